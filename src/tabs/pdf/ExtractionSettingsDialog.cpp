/*
 * Wraps the shared settings form in a modal frame with OK and Cancel. The form is filled from the
 * configuration at construction, and its widgets are also reachable through the dialog's own
 * pointers. Margin edits go out at once as a preview, while the configuration changes only in
 * accept(), which puts the old values back if saving fails.
 */
#include "tabs/pdf/ExtractionSettingsDialog.h"

#include "gui/Dialogs.h"
#include "core/AppError.h"
#include "core/ConfigManager.h"
#include "gui/ExtractionSettingsForm.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The keys accept() remembers and restores. A key that the form stores but this list lacks would
// keep its new value after a failed save.
const char* const kKeys[] = {
    "margin_top", "margin_bottom", "margin_left", "margin_right", "extract_style_font",
    "extract_style_size", "extract_style_italic", "extract_style_bold", "extract_style_color", "extract_style_script",
};
} // namespace

ExtractionSettingsDialog::ExtractionSettingsDialog(xp::ConfigManager& config_manager, QWidget* parent)
    : QDialog(parent), config_manager(config_manager)
{
    setWindowTitle(QStringLiteral("추출 옵션"));
    resize(320, 380);
    init_ui();
}

void ExtractionSettingsDialog::init_ui()
{
    auto* layout = new QVBoxLayout(this);
    form = new ExtractionSettingsForm(this);
    layout->addWidget(form);
    spin_top = form->spin_top;
    spin_bottom = form->spin_bottom;
    spin_left = form->spin_left;
    spin_right = form->spin_right;
    chk_font = form->chk_font;
    chk_size = form->chk_size;
    chk_italic = form->chk_italic;
    chk_bold = form->chk_bold;
    chk_color = form->chk_color;
    chk_script = form->chk_script;
    // Connected before load_data(), so filling the form may already emit previews. Nobody can be
    // listening during construction, which is why the caller invokes emit_preview() itself once it
    // has connected.
    for (QDoubleSpinBox* spin : {spin_top, spin_bottom, spin_left, spin_right})
        connect(spin, &QDoubleSpinBox::valueChanged, this, &ExtractionSettingsDialog::emit_preview);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("확인"), this);
    auto* cancel = new QPushButton(QStringLiteral("취소"), this);
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &ExtractionSettingsDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &ExtractionSettingsDialog::reject);

    load_data();
}

void ExtractionSettingsDialog::load_data()
{
    form->load_from(config_manager);
}

void ExtractionSettingsDialog::emit_preview()
{
    Q_EMIT preview_signal(form->margins());
}

void ExtractionSettingsDialog::accept()
{
    // Must be read before store_into() overwrites the values.
    std::vector<xp::Json> previous;
    for (const char* key : kKeys) previous.push_back(config_manager.value(key));
    form->store_into(config_manager);
    try {
        config_manager.save_settings();
    } catch (const std::exception& e) {
        // Undoes the change in memory, pairing keys and old values by index. The form is left
        // alone, so the user's input survives.
        for (size_t i = 0; i < std::size(kKeys); ++i) config_manager.set_value(kKeys[i], previous[i]);
        xp::dialogs().critical(this, QStringLiteral("저장 실패"),
                               QStringLiteral("설정 파일을 저장하지 못했습니다.\n%1").arg(xp::error_message(e)));
        return;
    }
    QDialog::accept();
}
