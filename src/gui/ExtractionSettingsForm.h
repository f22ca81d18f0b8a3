#pragma once
// The editor of the extraction settings, shared by the PDF tab's options
// dialog and the batch settings dialog: the group "추출 범위 설정 (여백 제외)"
// with the four margin spin boxes (0.0 to 300.0 mm, one decimal) and the
// page count "추출 쪽수" (1 to 9999, or 0 shown as "전체" for all pages) and
// "글자 인식(OCR)" (자동, 끄기, 항상), and the group "스타일 추출 옵션" with the
// six style check boxes. GUI thread only.
//
// Use: construct it inside the dialog's layout, call load_from() to fill it,
// connect margins_changed for a live preview, and call store_into() when the
// dialog is accepted (the caller saves the settings file).

#include <QVariantMap>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

namespace xp {
class ConfigManager;
}

class ExtractionSettingsForm : public QWidget {
    Q_OBJECT
public:
    // Titles of the two groups and the script box's text. The batch settings
    // dialog words them its own way; the defaults are the PDF tab's.
    struct Labels {
        QString margins_group;
        QString styles_group;
        QString script_box;
        static Labels pdf_tab();
    };

    explicit ExtractionSettingsForm(QWidget* parent = nullptr);
    ExtractionSettingsForm(const Labels& labels, QWidget* parent);

    // Fills the widgets from the settings map; a missing key or one of
    // another type shows its default (10, 25, 10, 10 mm; boxes ticked).
    void load_from(const xp::ConfigManager& config);
    // Writes the ten keys into the settings map (margins as reals in mm,
    // switches as booleans), and extract_page_limit (an integer, 0 for all
    // pages) and ocr_mode ("auto", "off", "always") each when the map had it
    // or the user changed it. Does not save the file.
    void store_into(xp::ConfigManager& config) const;

    // margin_top, margin_bottom, margin_left, margin_right -> mm (double).
    QVariantMap margins() const;

    QDoubleSpinBox* spin_top = nullptr;
    QDoubleSpinBox* spin_bottom = nullptr;
    QDoubleSpinBox* spin_left = nullptr;
    QDoubleSpinBox* spin_right = nullptr;
    QCheckBox* chk_font = nullptr;
    QCheckBox* chk_size = nullptr;
    QCheckBox* chk_italic = nullptr;
    QCheckBox* chk_bold = nullptr;
    QCheckBox* chk_color = nullptr;
    QCheckBox* chk_script = nullptr;
    QSpinBox* spin_pages = nullptr;
    // "글자 인식(OCR)": 자동, 끄기, 항상 (item data: the ocr_mode values).
    // Disabled, with the reason as its tool tip, where OCR is unavailable.
    QComboBox* combo_ocr = nullptr;

Q_SIGNALS:
    // Any margin changed; carries margins().
    void margins_changed(const QVariantMap& margins);

private:
    bool page_limit_stored_ = false;   // the map had extract_page_limit
    int page_limit_loaded_ = 10;
    bool ocr_stored_ = false;          // the map had ocr_mode
    int ocr_loaded_ = 0;               // combo index shown at loading
};
