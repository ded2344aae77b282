#pragma once

#include "ui/widgets/panel.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace quorvane {

class AppState;
class CodePicker;
class RoundedTextEditor;
class TintButton;

// The third box: the request form, compose and transmit, the outgoing text, the language it
// will be spoken in, the quick phrases, what the skipper said and the back-translation.
class ReplyBox : public Panel {
    Q_OBJECT
  public:
    explicit ReplyBox(AppState* app, QWidget* parent = nullptr);

    QLineEdit* marinaField() const { return marina_; }
    QLineEdit* boatField() const { return boat_; }
    QLineEdit* callsignField() const { return callsign_; }
    CodePicker* requestLangPicker() const { return requestLang_; }
    CodePicker* scenarioPicker() const { return scenario_; }
    TintButton* transmitButton() const { return transmit_; }
    TintButton* composeButton() const { return compose_; }
    QPushButton* stopButton() const { return stop_; }
    QLabel* onAirLabel() const { return onAir_; }
    QPlainTextEdit* outgoingEditor() const;
    QLabel* outgoingLangLabel() const { return speaksIn_; }
    QToolButton* quickPhrasesButton() const { return phrases_; }
    QLabel* spokenOriginalLabel() const { return spoken_; }
    QLabel* backTranslationLabel() const { return back_; }

  private:
    void updateFields();
    void updateTransmit();
    void updateOutgoing();

    AppState* app_;
    QLineEdit* marina_;
    QLineEdit* boat_;
    QLineEdit* callsign_;
    CodePicker* requestLang_;
    CodePicker* scenario_;
    TintButton* transmit_;
    TintButton* compose_;
    QPushButton* stop_;
    QLabel* onAir_;
    RoundedTextEditor* outgoing_;
    QLabel* speaksIn_;
    QToolButton* phrases_;
    QLabel* spoken_;
    QLabel* back_;
};

}  // namespace quorvane
