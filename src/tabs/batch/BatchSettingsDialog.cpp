#include "tabs/batch/BatchSettingsDialog.h"

#include "app/Dialogs.h"
#include "core/AppError.h"
#include "core/ConfigManager.h"
#include "core/Log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QDoubleSpinBox* margin_spin(QWidget* parent)
{
    auto* spin = new QDoubleSpinBox(parent);
    spin->setDecimals(1);
    spin->setRange(0.0, 300.0);
    spin->setSuffix(QStringLiteral(" mm"));
    return spin;
}
} // namespace

BatchSettingsDialog::BatchSettingsDialog(xp::ConfigManager& config_manager, QWidget* parent)
    : QDialog(parent), config_manager(config_manager)
{
    setWindowTitle(QStringLiteral("일괄 배치 설정"));
    resize(350, 450);
    init_ui();
    load_data();
}

void BatchSettingsDialog::init_ui()
{
    auto* layout = new QVBoxLayout(this);

    auto* margins = new QGroupBox(QStringLiteral("PDF 추출 범위 설정 (여백 제외)"), this);
    auto* margin_form = new QFormLayout(margins);
    spin_top = margin_spin(margins);
    spin_bottom = margin_spin(margins);
    spin_left = margin_spin(margins);
    spin_right = margin_spin(margins);
    margin_form->addRow(QStringLiteral("상단:"), spin_top);
    margin_form->addRow(QStringLiteral("하단:"), spin_bottom);
    margin_form->addRow(QStringLiteral("좌측:"), spin_left);
    margin_form->addRow(QStringLiteral("우측:"), spin_right);
    layout->addWidget(margins);

    auto* styles = new QGroupBox(QStringLiteral("PDF 스타일 추출 옵션"), this);
    auto* style_box = new QVBoxLayout(styles);
    chk_font = new QCheckBox(QStringLiteral("글꼴 (Font-family)"), styles);
    chk_size = new QCheckBox(QStringLiteral("글자 크기 (Font-size)"), styles);
    chk_italic = new QCheckBox(QStringLiteral("기울임 (Italic)"), styles);
    chk_bold = new QCheckBox(QStringLiteral("진하게 (Bold)"), styles);
    chk_color = new QCheckBox(QStringLiteral("글자색 (Color)"), styles);
    chk_script = new QCheckBox(QStringLiteral("첨자 (위/아래첨자)"), styles);
    for (QCheckBox* c : {chk_font, chk_size, chk_italic, chk_bold, chk_color, chk_script})
        style_box->addWidget(c);
    layout->addWidget(styles);

    auto* llm = new QGroupBox(QStringLiteral("LLM 교정 설정"), this);
    auto* llm_form = new QFormLayout(llm);
    combo_prompt = new QComboBox(llm);
    combo_prompt->addItems(config_manager.prompt_names());
    chk_parallel = new QCheckBox(QStringLiteral("LLM 병렬 통신 사용 (API 권장)"), llm);
    llm_form->addRow(QStringLiteral("프롬프트:"), combo_prompt);
    llm_form->addRow(QString(), chk_parallel);
    layout->addWidget(llm);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* btn_save = new QPushButton(QStringLiteral("저장 및 닫기"), this);
    auto* btn_cancel = new QPushButton(QStringLiteral("취소"), this);
    buttons->addWidget(btn_save);
    buttons->addWidget(btn_cancel);
    layout->addLayout(buttons);

    connect(btn_save, &QPushButton::clicked, this, &BatchSettingsDialog::accept);
    connect(btn_cancel, &QPushButton::clicked, this, &BatchSettingsDialog::reject);
}

void BatchSettingsDialog::load_data()
{
    spin_top->setValue(config_manager.real("margin_top"));
    spin_bottom->setValue(config_manager.real("margin_bottom"));
    spin_left->setValue(config_manager.real("margin_left"));
    spin_right->setValue(config_manager.real("margin_right"));
    chk_font->setChecked(config_manager.boolean("extract_style_font"));
    chk_size->setChecked(config_manager.boolean("extract_style_size"));
    chk_italic->setChecked(config_manager.boolean("extract_style_italic"));
    chk_bold->setChecked(config_manager.boolean("extract_style_bold"));
    chk_color->setChecked(config_manager.boolean("extract_style_color"));
    chk_script->setChecked(config_manager.boolean("extract_style_script"));

    const int index = combo_prompt->findText(config_manager.text("batch_prompt_key"));
    if (index >= 0) combo_prompt->setCurrentIndex(index);

    chk_parallel->setChecked(config_manager.boolean("use_llm_parallel"));
}

void BatchSettingsDialog::accept()
{
    auto set = [this](const char* key, xp::Json value) { config_manager.set_value(key, std::move(value)); };
    set("margin_top", spin_top->value());
    set("margin_bottom", spin_bottom->value());
    set("margin_left", spin_left->value());
    set("margin_right", spin_right->value());
    set("extract_style_font", chk_font->isChecked());
    set("extract_style_size", chk_size->isChecked());
    set("extract_style_italic", chk_italic->isChecked());
    set("extract_style_bold", chk_bold->isChecked());
    set("extract_style_color", chk_color->isChecked());
    set("extract_style_script", chk_script->isChecked());
    set("batch_prompt_key", combo_prompt->currentText().toStdString());
    set("use_llm_parallel", chk_parallel->isChecked());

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
    QDialog::accept();
}
