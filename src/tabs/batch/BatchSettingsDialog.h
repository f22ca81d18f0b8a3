#pragma once
// Settings of a batch run: extraction margins and style switches (shared with
// the PDF tab's extraction options), the batch prompt and parallel requests.
// Nothing is stored until the dialog is accepted. GUI thread only.

#include <QDialog>

namespace xp {
class ConfigManager;
}
class ExtractionSettingsForm;
class QCheckBox;
class QComboBox;
class QLabel;
class QDoubleSpinBox;

class BatchSettingsDialog : public QDialog {
    Q_OBJECT
public:
    BatchSettingsDialog(xp::ConfigManager& config_manager, QWidget* parent);

    xp::ConfigManager& config_manager;

    // The ten extraction settings, shared with the PDF tab's options dialog;
    // the spin boxes and check boxes below are its widgets.
    ExtractionSettingsForm* extraction = nullptr;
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
    QLabel* lbl_judge_mode = nullptr;   // the judge mode the batch follows
    QComboBox* combo_prompt = nullptr;
    QCheckBox* chk_parallel = nullptr;
    QCheckBox* chk_write_final = nullptr;   // "최종본도 저장": batch_write_final

public Q_SLOTS:
    // Writes the twelve keys and saves the settings file.
    void accept() override;

private:
    void init_ui();
    void load_data();
};
