/*
 * Edits the batch settings held by the config manager. The constructor builds the widgets and
 * fills them from the current values; accept writes them back and saves the settings file, while
 * cancelling leaves the configuration as it was. The extraction part is delegated to
 * ExtractionSettingsForm, which loads and stores its own widgets. The judge mode is only
 * displayed.
 */
#include "tabs/batch/BatchSettingsDialog.h"

#include "gui/Dialogs.h"
#include "core/AppError.h"
#include "core/ConfigManager.h"
#include "core/Log.h"
#include "gui/ExtractionSettingsForm.h"
#include "spacing/JudgeModeSetting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

BatchSettingsDialog::BatchSettingsDialog(xp::ConfigManager& config_manager, QWidget* parent)
    : QDialog(parent), config_manager(config_manager)
{
    setWindowTitle(QStringLiteral("일괄 배치 설정"));
    resize(350, 450);
    // The widgets must exist before load_data, which fills them through the member pointers.
    init_ui();
    load_data();
}

void BatchSettingsDialog::init_ui()
{
    auto* layout = new QVBoxLayout(this);

    extraction = new ExtractionSettingsForm(
        {QStringLiteral("PDF 추출 범위 설정 (여백 제외)"), QStringLiteral("PDF 스타일 추출 옵션"),
         QStringLiteral("첨자 (위/아래첨자)")},
        this);
    // These pointers are aliases of the form's widgets, not further controls: a change through
    // either is the same change, and load_from and store_into see it.
    spin_top = extraction->spin_top;
    spin_bottom = extraction->spin_bottom;
    spin_left = extraction->spin_left;
    spin_right = extraction->spin_right;
    chk_font = extraction->chk_font;
    chk_size = extraction->chk_size;
    chk_italic = extraction->chk_italic;
    chk_bold = extraction->chk_bold;
    chk_color = extraction->chk_color;
    chk_script = extraction->chk_script;
    layout->addWidget(extraction);

    auto* llm = new QGroupBox(QStringLiteral("LLM 교정 설정"), this);
    auto* llm_form = new QFormLayout(llm);
    combo_prompt = new QComboBox(llm);
    // The names are read once per dialog, before load_data looks for the stored one among them.
    combo_prompt->addItems(config_manager.prompt_names());
    chk_parallel = new QCheckBox(QStringLiteral("LLM 병렬 통신 사용 (API 권장)"), llm);
    // The batch's third stage follows the program's judge mode: shown here,
    // changed in the settings dialog.
    lbl_judge_mode = new QLabel(llm);
    lbl_judge_mode->setWordWrap(true);
    llm_form->addRow(QStringLiteral("판정 방식:"), lbl_judge_mode);
    llm_form->addRow(QStringLiteral("프롬프트:"), combo_prompt);
    llm_form->addRow(QString(), chk_parallel);
    chk_write_final = new QCheckBox(QStringLiteral("최종본도 저장"), llm);
    chk_write_final->setToolTip(
        QStringLiteral("판정대로 띄어쓰기를 적용하고 표시를 없앤 이름_final.xhtml도 씁니다."));
    llm_form->addRow(QString(), chk_write_final);
    layout->addWidget(llm);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* btn_save = new QPushButton(QStringLiteral("저장 및 닫기"), this);
    auto* btn_cancel = new QPushButton(QStringLiteral("취소"), this);
    buttons->addWidget(btn_save);
    buttons->addWidget(btn_cancel);
    layout->addLayout(buttons);

    // Saving goes through the accept override below, so closing with this button always stores
    // first; reject has no override here and stores nothing.
    connect(btn_save, &QPushButton::clicked, this, &BatchSettingsDialog::accept);
    connect(btn_cancel, &QPushButton::clicked, this, &BatchSettingsDialog::reject);
}

void BatchSettingsDialog::load_data()
{
    extraction->load_from(config_manager);

    // findText gives -1 when the stored prompt is not in the list. The box then keeps its current
    // entry, and accept would store that one.
    const int index = combo_prompt->findText(config_manager.text("batch_prompt_key"));
    if (index >= 0) combo_prompt->setCurrentIndex(index);

    const xp::JudgeMode mode = xp::judge_mode(config_manager);
    lbl_judge_mode->setText(xp::judge_mode_label(mode) + QStringLiteral("\n(\"API/프롬프트 설정\"에서 바꿉니다)"));
    chk_parallel->setChecked(config_manager.boolean("use_llm_parallel"));
    chk_write_final->setChecked(config_manager.boolean("batch_write_final"));
}

// With no prompt in the list currentText is empty, and an empty batch_prompt_key makes BatchTab
// ask for a prompt before a run, unless the judge mode is local.
void BatchSettingsDialog::accept()
{
    extraction->store_into(config_manager);
    config_manager.set_value("batch_prompt_key", combo_prompt->currentText().toStdString());
    config_manager.set_value("use_llm_parallel", chk_parallel->isChecked());
    // Off by default: the key reaches the settings file only once it was
    // turned on.
    if (chk_write_final->isChecked() || config_manager.value("batch_write_final").is_boolean())
        config_manager.set_value("batch_write_final", chk_write_final->isChecked());

    // The values are already set in memory at this point, so a failed save loses only the copy on
    // disk.
    try {
        config_manager.save_settings();
    } catch (const std::exception& e) {
        // The values stay in force for this session; the user learns that
        // they were not written to disk.
        xp::log::error(QStringLiteral("배치 설정 저장 실패: ") + xp::error_message(e));
        xp::dialogs().critical(this, QStringLiteral("저장 실패"),
                               QStringLiteral("설정 파일을 저장하지 못했습니다:\n%1\n\n"
                                              "변경한 설정은 프로그램을 닫을 때까지만 적용됩니다.")
                                   .arg(xp::error_message(e)));
    }
    // Reached after a failed save too: the base class closes the dialog with the accepted result.
    // Calling the override here instead would recurse.
    QDialog::accept();
}
