#pragma once

#include "ui/widgets/panel.h"

class QComboBox;

namespace quorvane {

class AppState;

// The second box: the language spoken on the channel ("Авто" for detection) and the language
// the skipper's Russian is translated into.
class LanguagesBox : public Panel {
    Q_OBJECT
  public:
    explicit LanguagesBox(AppState* app, QWidget* parent = nullptr);

    QComboBox* airPicker() const { return air_; }
    QComboBox* targetPicker() const { return target_; }

  private:
    AppState* app_;
    QComboBox* air_;
    QComboBox* target_;
};

}  // namespace quorvane
