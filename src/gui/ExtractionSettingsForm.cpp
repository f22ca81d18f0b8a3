/*
 * Builds the Qt form for editing PDF extraction settings and carries its values to and from the
 * settings map. load_from() fills the widgets and notes whether the page limit and OCR mode were
 * present and what was shown; store_into() uses those notes to decide whether to write these two
 * keys, so loading has to come first. The four margins and six style switches are written on every
 * store. Margin edits also leave the form at once, as a signal carrying all four current values.
 */
#include "gui/ExtractionSettingsForm.h"

#include "core/ConfigManager.h"
#include "pdf/ExtractionSettings.h"
#include "pdf/OcrEngine.h"
#include "pdf/XhtmlExtractor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QDoubleSpinBox* margin_spin(QWidget* parent)
{
    auto* spin = new QDoubleSpinBox(parent);
    spin->setRange(0.0, 300.0);
    spin->setDecimals(1);
    spin->setSuffix(QStringLiteral(" mm"));
    return spin;
}

// An integer in the settings counts as a number too, so 10 reads as 10.0; a string such as "10"
// gives the fallback.
double real_or(const xp::ConfigManager& config, const char* key, double fallback)
{
    const xp::Json v = config.value(key);
    return v.is_number() ? v.get<double>() : fallback;
}

// Only a real JSON boolean is accepted: 1 or "true" yields the fallback.
bool bool_or(const xp::ConfigManager& config, const char* key, bool fallback)
{
    const xp::Json v = config.value(key);
    return v.is_boolean() ? v.get<bool>() : fallback;
}

} // namespace

ExtractionSettingsForm::Labels ExtractionSettingsForm::Labels::pdf_tab()
{
    return {QStringLiteral("추출 범위 설정 (여백 제외)"), QStringLiteral("스타일 추출 옵션"),
            QStringLiteral("첨자 (위첨자, 아래첨자)")};
}

ExtractionSettingsForm::ExtractionSettingsForm(QWidget* parent) : ExtractionSettingsForm(Labels::pdf_tab(), parent) {}

// Every widget gets a Qt parent, which deletes it, so the public pointers stay valid only as long
// as the form lives.
ExtractionSettingsForm::ExtractionSettingsForm(const Labels& labels, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    // No outer margin, so the groups line up with the other contents of the dialog that embeds the
    // form.
    layout->setContentsMargins(0, 0, 0, 0);

    auto* margins_group = new QGroupBox(labels.margins_group, this);
    auto* form = new QFormLayout(margins_group);
    spin_top = margin_spin(margins_group);
    spin_bottom = margin_spin(margins_group);
    spin_left = margin_spin(margins_group);
    spin_right = margin_spin(margins_group);
    form->addRow(QStringLiteral("상단:"), spin_top);
    form->addRow(QStringLiteral("하단:"), spin_bottom);
    form->addRow(QStringLiteral("좌측:"), spin_left);
    form->addRow(QStringLiteral("우측:"), spin_right);
    // Pages read from the start of the document; 0 (shown as "전체") reads all.
    spin_pages = new QSpinBox(margins_group);
    spin_pages->setRange(0, xp::kMaxPageLimit);
    // Qt shows this text in place of the minimum, here 0, and leaves the suffix off. Raising the
    // minimum would attach it to another value.
    spin_pages->setSpecialValueText(QStringLiteral("전체"));
    spin_pages->setSuffix(QStringLiteral("쪽"));
    form->addRow(QStringLiteral("추출 쪽수:"), spin_pages);
    // Pages without text that show images are read by OCR (자동), never
    // (끄기), or every page is (항상).
    combo_ocr = new QComboBox(margins_group);
    // The insertion order fixes the indexes 0, 1 and 2, while the item data holds the value that
    // is stored. The labels can therefore be reworded without touching saved settings.
    for (const auto& [label, mode] : {std::pair{"자동", xp::OcrMode::Auto}, std::pair{"끄기", xp::OcrMode::Off},
                                      std::pair{"항상", xp::OcrMode::Always}})
        combo_ocr->addItem(QString::fromUtf8(label), QString::fromLatin1(xp::ocr_mode_value(mode)));
    // An empty reason means OCR can be used.
    const QString unavailable = xp::ocr_unavailable_reason();
    if (!unavailable.isEmpty()) {
        combo_ocr->setEnabled(false);
        combo_ocr->setToolTip(QStringLiteral("글자 인식(OCR)을 쓸 수 없습니다: ") + unavailable);
    } else {
        combo_ocr->setToolTip(QStringLiteral("자동: 글자 없이 이미지만 있는 쪽을 글자 인식(OCR)으로 읽습니다"));
    }
    form->addRow(QStringLiteral("글자 인식(OCR):"), combo_ocr);
    layout->addWidget(margins_group);

    auto* style_group = new QGroupBox(labels.styles_group, this);
    auto* checks = new QVBoxLayout(style_group);
    chk_font = new QCheckBox(QStringLiteral("글꼴 (Font-family)"), style_group);
    chk_size = new QCheckBox(QStringLiteral("글자 크기 (Font-size)"), style_group);
    chk_italic = new QCheckBox(QStringLiteral("기울임 (Italic)"), style_group);
    chk_bold = new QCheckBox(QStringLiteral("진하게 (Bold)"), style_group);
    chk_color = new QCheckBox(QStringLiteral("글자색 (Color)"), style_group);
    chk_script = new QCheckBox(labels.script_box, style_group);
    for (QCheckBox* box : {chk_font, chk_size, chk_italic, chk_bold, chk_color, chk_script}) checks->addWidget(box);
    layout->addWidget(style_group);

    // Qt emits valueChanged for changes made in code as well as by the user, but not when the
    // value stays the same.
    for (QDoubleSpinBox* spin : {spin_top, spin_bottom, spin_left, spin_right})
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this] { Q_EMIT margins_changed(margins()); });
}

// Filling a new form emits margins_changed while it is half loaded: after the top margin is set to
// 10 the others still read 0. Connecting a preview after this call avoids these intermediate
// values.
void ExtractionSettingsForm::load_from(const xp::ConfigManager& config)
{
    spin_top->setValue(real_or(config, "margin_top", 10.0));
    spin_bottom->setValue(real_or(config, "margin_bottom", 25.0));
    spin_left->setValue(real_or(config, "margin_left", 10.0));
    spin_right->setValue(real_or(config, "margin_right", 10.0));
    chk_font->setChecked(bool_or(config, "extract_style_font", true));
    chk_size->setChecked(bool_or(config, "extract_style_size", true));
    chk_italic->setChecked(bool_or(config, "extract_style_italic", true));
    chk_bold->setChecked(bool_or(config, "extract_style_bold", true));
    chk_color->setChecked(bool_or(config, "extract_style_color", true));
    chk_script->setChecked(bool_or(config, "extract_style_script", true));
    // A key counts as present with any non-null value, even one of the wrong type.
    page_limit_stored_ = !config.value(xp::kPageLimitKey).is_null();
    page_limit_loaded_ = xp::ExtractionSettings::from(config).page_limit;
    spin_pages->setValue(page_limit_loaded_);
    ocr_stored_ = !config.value(xp::kOcrModeKey).is_null();
    // The index is looked up by item data. A disabled box still takes it, so the stored mode
    // survives a load and store where OCR is unavailable.
    ocr_loaded_ = combo_ocr->findData(QString::fromLatin1(xp::ocr_mode_value(xp::ExtractionSettings::from(config).ocr)));
    combo_ocr->setCurrentIndex(ocr_loaded_);
}

void ExtractionSettingsForm::store_into(xp::ConfigManager& config) const
{
    config.set_value("margin_top", spin_top->value());
    config.set_value("margin_bottom", spin_bottom->value());
    config.set_value("margin_left", spin_left->value());
    config.set_value("margin_right", spin_right->value());
    config.set_value("extract_style_font", chk_font->isChecked());
    config.set_value("extract_style_size", chk_size->isChecked());
    config.set_value("extract_style_italic", chk_italic->isChecked());
    config.set_value("extract_style_bold", chk_bold->isChecked());
    config.set_value("extract_style_color", chk_color->isChecked());
    config.set_value("extract_style_script", chk_script->isChecked());
    // Written only once the user has set a page count, so a settings file
    // that never had the key keeps its layout.
    if (page_limit_stored_ || spin_pages->value() != page_limit_loaded_)
        config.set_value(xp::kPageLimitKey, spin_pages->value());
    // The same rule as for the page count: with no stored mode and index 0 loaded, choosing index
    // 1 writes the key, while returning to 0 before storing leaves it out.
    if (ocr_stored_ || combo_ocr->currentIndex() != ocr_loaded_)
        config.set_value(xp::kOcrModeKey, combo_ocr->currentData().toString().toStdString());
}

QVariantMap ExtractionSettingsForm::margins() const
{
    // The names equal the settings keys, so a receiver can use the same names for both.
    return QVariantMap{
        {QStringLiteral("margin_top"), spin_top->value()},
        {QStringLiteral("margin_bottom"), spin_bottom->value()},
        {QStringLiteral("margin_left"), spin_left->value()},
        {QStringLiteral("margin_right"), spin_right->value()},
    };
}
