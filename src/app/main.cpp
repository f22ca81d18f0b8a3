// Entry point of the desktop program.

#include "gui/DetachedWorkers.h"
#include "app/MainWindow.h"
#include "app/QtTranslation.h"
#include "app/UiFont.h"
#include "core/AppPaths.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"
#include "core/AppError.h"
#include "core/Log.h"
#include "gui/Dialogs.h"
#include "spacing/LlmClient.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
#ifdef Q_OS_WIN
    // Software rendering and the Windows platform plugin without Direct2D.
    qputenv("QT_OPENGL", "software");
    qputenv("QSG_RHI_BACKEND", "software");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_QPA_PLATFORM", "windows:direct2d=0");
    qputenv("QT_MEDIA_BACKEND", "dummy");
    static char platform_flag[] = "--platform";
    static char platform_value[] = "windows:direct2d=0";
    args.push_back(platform_flag);
    args.push_back(platform_value);
    // Qt's own file dialogs, in Korean through Qt's translation like every
    // other dialog of the program: the system's dialogs speak the Windows
    // display language, whatever it is.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
#endif
    int qt_argc = int(args.size());
    args.push_back(nullptr);

    // The application object comes first here: the executable's folder and the
    // per-user data folder are only known once it exists. Nothing is logged
    // before the log is opened just below.
    QApplication app(qt_argc, args.data());
    QCoreApplication::setApplicationName(QStringLiteral("xhtmlprep"));
    // The menu entry and icon an installation put in place (none in a build
    // folder: the window then has the platform's default icon).
    QGuiApplication::setDesktopFileName(QStringLiteral(XHTMLPREP_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(XHTMLPREP_APP_ID)));

    const xp::BaseDir base = xp::resolve_base_dir();
    xp::set_base_dir(base.path);
    xp::log::open(QDir(base.path).filePath(QStringLiteral("app.log")));
    xp::log::info(xp::base_dir_record(base));
    if (base.fell_back && !base.installed)
        xp::log::warning(QStringLiteral("프로그램 폴더에 쓸 수 없어 사용자 데이터 폴더를 사용합니다."));

    // Standard dialogs in Korean, like every other text of the program.
    if (!xp::install_qt_korean_translation())
        xp::log::warning(QStringLiteral("Qt 한국어 번역(qtbase_ko.qm)을 찾지 못해 표준 대화 상자의 단추가 영어로 나옵니다."));

    xp::use_korean_ui_font();

    xp::ConfigManager config(base.path, std::make_shared<xp::KeychainCredentialStore>());
    // The key is read from the store when a run or the settings dialog
    // first needs it, never during start-up.
    config.load_key_on_demand();
    xp::LlmClient::init(config);

    // The file dialogs start where the last one ended, in this run and the
    // next (settings.json keeps the folder).
    xp::set_dialog_folder_store(config.text("last_folder"), [&config](const QString& folder) {
        config.set_value("last_folder", folder.toStdString());
        try {
            config.save_settings();
        } catch (const std::exception& e) {
            xp::log::warning(QStringLiteral("마지막 폴더를 설정 파일에 쓰지 못했습니다: ") + xp::error_message(e));
        }
    });

    MainWindow window(config);
    window.show();
    const int rc = app.exec();
    // Judgement requests still in flight abort now instead of running on.
    xp::LlmClient::shutdown();
    // Workers that a tab detached at closing still use the store and the
    // log: let them end first. One that does not end in time must not see
    // them destroyed under it, so the process then ends without tearing down.
    if (!xp::wait_for_detached_workers(2000)) {
        xp::log::warning(QStringLiteral("종료 시 끝나지 않은 작업이 있어 기다리지 않고 종료합니다."));
        xp::log::close();
        std::_Exit(rc);
    }
    xp::log::close();
    return rc;
}
