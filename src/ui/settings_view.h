#pragma once

#include <QDialog>
#include <QHash>

#include "ui/sheet_fields.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace quorvane {

class AppState;
class CodePicker;
class ElidedLabel;
class PackRowView;
class Spinner;
class SymbolLabel;
class TintButton;
class DemoNotice;

// The models and languages sheet: the Whisper model (folder, choice, state, download), the
// translation packs the chosen languages need, three fine-tuning sliders and the reply voice
// (the radio has a sheet of its own, RadioView). Window-modal on the main window; "Готово" (the
// default button, so Return presses it) closes it. Everything it shows is AppState's; it keeps
// nothing of its own. Each time it is shown it lists the model folders anew and refreshes the pack
// table. It scrolls when it is taller than the screen.
class SettingsView : public QDialog {
    Q_OBJECT
  public:
    static constexpr int sheetWidth = SheetFields::sheetWidth;

    explicit SettingsView(AppState* app, QWidget* parent = nullptr);

    QPushButton* doneButton() const { return done_; }
    QPushButton* chooseFolderButton() const { return chooseFolder_; }
    ElidedLabel* modelsRootLabel() const { return root_; }
    CodePicker* modelPicker() const { return models_; }
    QLabel* noModelsText() const { return noModels_; }
    QLabel* modelStateText() const { return stateText_; }
    QPushButton* downloadButton() const { return download_; }
    QProgressBar* downloadBar() const { return downloadBar_; }
    // The line shown while the demo model is in use.
    DemoNotice* demoNotice() const { return demoNotice_; }
    QList<PackRowView*> packRows() const;
    TintButton* refreshPacksButton() const { return refreshPacks_; }
    QSlider* sensitivitySlider() const { return sensitivity_; }
    QSlider* pttDelaySlider() const { return pttDelay_; }
    QSlider* speechRateSlider() const { return speechRate_; }
    CodePicker* voiceEnginePicker() const { return voiceEngine_; }
    QLabel* sensitivityText() const { return sensitivityText_; }
    QLabel* pttDelayText() const { return pttDelayText_; }
    QLabel* speechRateText() const { return speechRateText_; }

    // The value texts of the sliders.
    static QString sensitivityValueText(double dB);
    static QString pttDelayValueText(double seconds);
    static QString speechRateValueText(double rate);

    // Opens the folder dialog and hands the chosen folder to the state (cancel: nothing).
    void chooseModelsRoot();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* buildRecognition();
    QWidget* buildPacks();
    QWidget* buildTuning();
    void updateModels();
    void updateModelState();
    void updateDownload();
    void updatePacks();
    void updateTuning();
    void fitHeight();

    AppState* app_;
    ElidedLabel* root_;
    QPushButton* chooseFolder_;
    QWidget* pickerRow_;
    CodePicker* models_;
    QLabel* noModels_;
    Spinner* stateSpinner_;
    SymbolLabel* stateSymbol_;
    QLabel* stateText_;
    QPushButton* download_;
    QProgressBar* downloadBar_;
    DemoNotice* demoNotice_;
    QVBoxLayout* packList_;
    QHash<QString, PackRowView*> packRows_;
    TintButton* refreshPacks_;
    QSlider* sensitivity_;
    QSlider* pttDelay_;
    QSlider* speechRate_;
    CodePicker* voiceEngine_;
    QLabel* sensitivityText_;
    QLabel* pttDelayText_;
    QLabel* speechRateText_;
    QPushButton* done_;
};

}  // namespace quorvane
