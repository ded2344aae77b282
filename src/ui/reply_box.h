#pragma once

#include "ui/widgets/panel.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace quorvane {

class AppState;
class CodePicker;
class MaydayForm;
class RoundedTextEditor;
class TintButton;

// The third box: the request form, compose and transmit, the outgoing text, the language it
// will be spoken in, the quick phrases, what the skipper said and the back-translation.
class ReplyBox : public Panel {
    Q_OBJECT
  public:
    // The constructor reads from app at once, so it must not be null.
    explicit ReplyBox(AppState* app, QWidget* parent = nullptr);

    QLineEdit* marinaField() const { return marina_; }
    QLineEdit* boatField() const { return boat_; }
    QLineEdit* callsignField() const { return callsign_; }
    CodePicker* requestLangPicker() const { return requestLang_; }
    CodePicker* scenarioPicker() const { return scenario_; }
    TintButton* transmitButton() const { return transmit_; }
    TintButton* composeButton() const { return compose_; }
    QPushButton* stopButton() const { return stop_; }
    // Shown while a transmission waits, counts down or runs.
    QFrame* countdownPanel() const { return countdownPanel_; }
    QLabel* countdownLabel() const { return countdown_; }
    QLabel* onAirLabel() const { return onAir_; }
    QPlainTextEdit* outgoingEditor() const;
    QLabel* outgoingLangLabel() const { return speaksIn_; }
    QToolButton* quickPhrasesButton() const { return phrases_; }
    QLabel* spokenOriginalLabel() const { return spoken_; }
    QLabel* backTranslationLabel() const { return back_; }
    // Shown while the request is a Mayday, in place of the marina.
    MaydayForm* maydayForm() const { return mayday_; }

  protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fitEditorToText();
    void updateFields();
    void updateScenario();
    void updateTransmit();
    void updateOutgoing();

    AppState* app_;
    QLineEdit* marina_;
    QLineEdit* boat_;
    QLineEdit* callsign_;
    CodePicker* requestLang_;
    CodePicker* scenario_;
    QLabel* marinaCaption_ = nullptr;
    MaydayForm* mayday_;
    TintButton* transmit_;
    TintButton* compose_;
    QPushButton* stop_;
    QFrame* countdownPanel_;
    QLabel* countdown_;
    QLabel* onAir_;
    RoundedTextEditor* outgoing_;
    QLabel* speaksIn_;
    QToolButton* phrases_;
    QLabel* spoken_;
    QLabel* back_;
};

}  // namespace quorvane
