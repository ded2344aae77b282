#pragma once

#include <QWidget>

#include "ui/widgets/icons.h"
#include "ui/widgets/theme.h"

class QHBoxLayout;
class QLabel;

namespace quorvane {

// The header row of a pane: a symbol and a title in the headline style on the left, room for
// indicators, and the pane's actions on the right. Padding 14 left and right, 8 top and bottom.
class PaneHeader : public QWidget {
    Q_OBJECT
  public:
    PaneHeader(Symbol symbol, const QString& title, Theme::Ink ink, QWidget* parent = nullptr);

    // Indicators go after the title; the stretch comes after them, then the actions.
    void addIndicator(QWidget* widget);
    void addAction(QWidget* widget);
    QLabel* titleLabel() const { return title_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    Symbol symbol_;
    Theme::Ink ink_;
    class SymbolLabel* icon_ = nullptr;
    QHBoxLayout* row_;
    QLabel* title_;
    int indicators_ = 0;
};

}  // namespace quorvane
