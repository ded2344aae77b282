#pragma once

#include <QStackedWidget>

#include "core/model_state.h"

namespace quorvane {

class Spinner;
class SymbolLabel;

// The model's state at a glance: a spinner while it loads, a green check when ready, a red mark
// when loading failed, an orange notice when none is loaded. The names and messages are not
// shown here (the accessible name and the tooltip carry them).
class ModelIndicator : public QStackedWidget {
    Q_OBJECT
  public:
    explicit ModelIndicator(QWidget* parent = nullptr);

    void setState(const ModelState& state);
    bool showsSpinner() const;
    // The symbol shown when not loading.
    SymbolLabel* symbolLabel() const { return symbol_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  private:
    Spinner* spinner_;
    SymbolLabel* symbol_;
};

}  // namespace quorvane
