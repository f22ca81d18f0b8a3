// Takes the README's pictures: each tab and dialog with realistic content,
// built from a generated PDF and judged by the loopback fake LLM server.
//   xhtmlprep-screenshots OUTDIR
// Run it under Xvfb (scripts/screenshots.sh) so the real platform renders.

#include "LlmTestEnv.h"
#include "PdfFixtures.h"
#include "app/MainWindow.h"
#include "app/SettingsDialog.h"
#include "core/AppPaths.h"
#include "core/Log.h"
#include "gui/ScriptedDialogs.h"
#include "pdf/ExtractionSettings.h"
#include "pdf/XhtmlExtractor.h"
#include "spacing/JudgeModeSetting.h"
#include "spacing/JudgementRun.h"
#include "spacing/TagMerge.h"
#include "core/TextFile.h"
#include "tabs/batch/BatchSettingsDialog.h"
#include "tabs/batch/BatchTab.h"
#include "tabs/pdf/ExtractionSettingsDialog.h"
#include "tabs/pdf/PdfTab.h"
#include "tabs/xhtml/XhtmlTab.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFont>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>

namespace {

// Runs the event loop for the full time given, for painting and loading that offer no condition to
// test. The loop is needed because processEvents returns as soon as nothing is pending, which may
// be long before its 20 ms limit.
void settle(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Renders the widget with its children into a picture and writes it. A failure is printed and
// returned, not fatal: callers collect it with &=, so one unwritable file still leaves the other
// pictures to be taken.
bool save(QWidget* w, const QString& path)
{
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Runs the event loop until done() holds. The condition is tested before the deadline, so one that
// became true in the last pass still counts as success, even when the time has run out by then.
template <typename Done>
bool wait_until(Done done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: xhtmlprep-screenshots OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    // The substitutes are used only where Malgun Gothic is not installed, in the order given. This
    // stands before any widget is built so that they all lay out with the same font.
    QFont::insertSubstitutions(QStringLiteral("Malgun Gothic"),
                               {QStringLiteral("Noto Sans CJK KR"), QStringLiteral("NanumGothic")});
    QFont font(QStringLiteral("Malgun Gothic"));
    font.setPointSize(10);
    QApplication::setFont(font);

    xp::test::LlmTestEnv env;
    // Set before the engines run and the window is built, so that whatever they resolve against
    // the base directory falls into the test environment's own directory.
    xp::set_base_dir(env.dir.path());
    xp::ConfigManager& config = *env.config;
    // Alternate verdicts so the word table shows all three kinds.
    env.server.set_verdict_rule([](const xp::Json& item) {
        // Ids 0, 1, 2 give nospaced, spaced, ambiguous, and id 3 starts again with nospaced. An
        // item without an id counts as 0.
        const int id = item.value("id", 0);
        return xp::Json(id % 3 == 0 ? "nospaced" : id % 3 == 1 ? "spaced" : "ambiguous");
    });
    env.server.set_models({"gemma2:9b", "llama3.1:8b", "qwen2.5:7b"});

    // Judged the "hybrid" way, so the word table's "근거" column shows the
    // document, dictionary and rule answers beside the LLM's, and the
    // settings dialog shows that mode.
    config.set_value(xp::kJudgeModeKey, std::string("hybrid"));

    // A document taken through the whole road by the engines.
    const QString pdf = xp::test::write_sample_document(env.path(QStringLiteral("report.pdf")));
    // Each step reads the file that the step before it wrote: raw, then merged, then judged. The
    // XHTML tab later loads the last of them.
    const QString raw = env.path(QStringLiteral("report_raw.xhtml"));
    const QString merged = env.path(QStringLiteral("report_raw_merged.xhtml"));
    const QString judged = env.path(QStringLiteral("report_raw_merged_llm_clean.xhtml"));
    std::atomic<bool> running{true};
    xp::extract_pdf(pdf, raw, xp::ExtractionSettings::from(config), xp::HeaderVariant::Export, running);
    xp::write_text_file(merged, *xp::merge_tag_lines(xp::read_text_file(raw)));
    xp::llm_clean(config, merged, judged, running);

    // Created before the window and kept until main ends. The batch waits below take its message
    // counts as the sign that a run is over.
    xp::test::ScriptedDialogs dialogs;
    MainWindow window(config);
    window.resize(1100, 800);
    window.show();
    settle(300);

    bool ok = true;
    window.pdf_tab->load_pdf(pdf);
    settle(1500);
    ok &= save(&window, out + QStringLiteral("/tab-pdf.png"));

    window.tabs->setCurrentIndex(1);
    window.xhtml_tab->load_xhtml(judged);
    settle(1500);
    ok &= save(&window, out + QStringLiteral("/tab-xhtml.png"));

    window.tabs->setCurrentIndex(2);
    window.batch_tab->append_file_to_table(pdf);
    window.batch_tab->append_file_to_table(xp::test::write_numbered_pages(env.path(QStringLiteral("annual.report.pdf")), 12));
    QFile broken(env.path(QStringLiteral("broken.pdf")));
    broken.open(QIODevice::WriteOnly);
    broken.write("not a pdf");
    broken.close();
    window.batch_tab->append_file_to_table(broken.fileName());
    const QString batch_out = env.path(QStringLiteral("batch-out"));
    QDir().mkpath(batch_out);
    // Both the member and the visible line edit get the directory, so that the picture shows the
    // path the tab holds.
    window.batch_tab->out_dir = batch_out;
    window.batch_tab->line_out_dir->setText(batch_out);
    config.set_value("batch_prompt_key", xp::kDefaultPromptName.toStdString());
    window.batch_tab->btn_run->click();
    // The broken file makes the closing message a warning ("… 1개 실패").
    ok &= wait_until([&] { return dialogs.count(QStringLiteral("information")) + dialogs.count(QStringLiteral("warning")) > 0; }, 60000);
    settle(300);
    ok &= save(&window, out + QStringLiteral("/tab-batch.png"));

    // The same batch again: the finished files are skipped ("완료된 파일 건너뛰기").
    const int closed = dialogs.count(QStringLiteral("information")) + dialogs.count(QStringLiteral("warning"));
    // The first run's message is already in the counts, so waiting for "> 0" would return at once.
    // With closed at 1, the wait ends when the sum reaches 2.
    window.batch_tab->btn_run->click();
    ok &= wait_until([&] { return dialogs.count(QStringLiteral("information")) + dialogs.count(QStringLiteral("warning")) > closed; }, 60000);
    settle(300);
    ok &= save(&window, out + QStringLiteral("/tab-batch-resumed.png"));

    {
        // The block destroys each dialog before the next one opens and before its parent window
        // closes.
        SettingsDialog d(config, &window, &window);
        d.show();
        settle(300);
        ok &= save(&d, out + QStringLiteral("/dialog-settings-api.png"));
        d.input_url->setText(env.server.url("/api/generate"));
        d.btn_fetch->click();
        d.btn_test->click();
        // One line break means that the log holds at least two lines. The result is not added to
        // ok: after 10 s the picture is taken with whatever the log shows.
        wait_until([&] { return d.txt_log->toPlainText().count(QLatin1Char('\n')) >= 1; }, 10000);
        settle(200);
        ok &= save(&d, out + QStringLiteral("/dialog-settings-api-test.png"));
        d.tab_widget->setCurrentIndex(1);
        settle(200);
        ok &= save(&d, out + QStringLiteral("/dialog-settings-prompts.png"));
        d.reject();
    }
    {
        ExtractionSettingsDialog d(config, window.pdf_tab);
        d.show();
        settle(200);
        ok &= save(&d, out + QStringLiteral("/dialog-extraction-options.png"));
        d.reject();
    }
    {
        BatchSettingsDialog d(config, window.batch_tab);
        d.show();
        settle(200);
        ok &= save(&d, out + QStringLiteral("/dialog-batch-settings.png"));
        d.reject();
    }
    window.close();
    // 1 means that a picture could not be written or a batch run did not report its end in time; a
    // missing argument gives 2.
    return ok ? 0 : 1;
}
