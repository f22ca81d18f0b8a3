#pragma once
// "추출 옵션": edits the ten extraction settings with ExtractionSettingsForm.
// Every margin change is sent as preview_signal for the page view's frame;
// OK stores the values and saves the settings file, Cancel drops them.
// GUI thread only.

#include <QDialog>
#include <QVariantMap>

class QCheckBox;
class QDoubleSpinBox;
class ExtractionSettingsForm;

namespace xp {
class ConfigManager;
}

class ExtractionSettingsDialog : public QDialog {
    Q_OBJECT
public:
    ExtractionSettingsDialog(xp::ConfigManager& config_manager, QWidget* parent = nullptr);

    void emit_preview();
    // Stores and saves; a failed save shows "저장 실패" with the reason,
    // leaves the stored settings as they were and keeps the dialog open with
    // the entered values.
    void accept() override;

    xp::ConfigManager& config_manager;
    ExtractionSettingsForm* form = nullptr;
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

Q_SIGNALS:
    void preview_signal(const QVariantMap& margins);

private:
    void init_ui();
    void load_data();
};
