#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

#include "ui/widgets/icons.h"

namespace quorvane {

// A symbol in one colour, drawn at paint time so that it is sharp at the device pixel ratio of
// the screen it is on. Sized to a text style's line height unless given a size.
class SymbolLabel : public QWidget {
    Q_OBJECT
  public:
    SymbolLabel(Symbol symbol, const QColor& color, int size, QWidget* parent = nullptr);

    void setSymbol(Symbol symbol, const QColor& color);
    Symbol symbol() const { return symbol_; }
    QColor color() const { return color_; }

    QSize sizeHint() const override { return {size_, size_}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Symbol symbol_;
    QColor color_;
    QIcon icon_;
    int size_;
};

}  // namespace quorvane
