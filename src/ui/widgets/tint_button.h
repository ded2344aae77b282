#pragma once

#include <QColor>
#include <QPushButton>

#include <optional>

class QPainter;

#include "ui/widgets/icons.h"
#include "ui/widgets/theme.h"

namespace quorvane {

// A push button in one of the window's three looks, with a symbol drawn in the colour of its
// label:
//  - prominent: filled with the tint (the highlight colour unless set), white label;
//  - bordered: the style's own button, its label and symbol in the tint;
//  - borderless: text only, in the tint, no frame (links and small actions).
class TintButton : public QPushButton {
    Q_OBJECT
  public:
    enum class Look { prominent, bordered, borderless };

    explicit TintButton(Look look, QWidget* parent = nullptr);

    Look look() const { return look_; }
    void setSymbol(std::optional<Symbol> symbol);
    std::optional<Symbol> symbol() const { return symbol_; }
    // An invalid colour means the palette's highlight colour (the desktop's accent); bordered
    // buttons without a tint keep the ordinary text colour. A tone follows the palette. Either is
    // drawn legibly: a label is moved off its background, a fill off its label, until they
    // contrast enough (Theme::legible).
    void setTint(const QColor& tint);
    void setTint(Theme::Tone tone);
    QColor tint() const;
    // The colour the label is drawn in now.
    QColor labelColor() const;
    QColor fillColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The label as drawn at the present width (cut with an ellipsis when it does not fit).
    QString shownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    QColor effectiveTint() const;
    int sidePadding() const;
    void drawLabel(QPainter& painter);
    void refresh();

    Look look_;
    std::optional<Symbol> symbol_;
    QColor tint_;
    std::optional<Theme::Tone> tone_;
    bool hovered_ = false;
    bool refreshing_ = false;
};

}  // namespace quorvane
