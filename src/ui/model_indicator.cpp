/*
 * Shows one of two stacked child widgets, a spinner or a symbol, according to the ModelState last
 * handed to setState(). The constructor makes both pages before its own first setState() call,
 * which needs them. Each call picks the page and sets the same description as accessible name and
 * tooltip, so the two texts stay equal.
 */
#include "ui/model_indicator.h"

#include "ui/widgets/spinner.h"
#include "ui/widgets/symbol_label.h"
#include "ui/widgets/theme.h"

namespace quorvane {

namespace {
constexpr int side = 16;
}  // namespace

ModelIndicator::ModelIndicator(QWidget* parent) : QStackedWidget(parent) {
    // Two pixels less than the box: 16 - 2 = 14.
    spinner_ = new Spinner(side - 2, this);
    symbol_ = new SymbolLabel(Symbol::noticeCircle, Theme::tone(Theme::Tone::orange, palette()),
                              side, this);
    addWidget(spinner_);
    addWidget(symbol_);
    // With a fixed policy the layout keeps to sizeHint(), so nothing around it shifts when the
    // page changes.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setState(ModelState::none());
}

QSize ModelIndicator::sizeHint() const {
    return {side, side};
}

bool ModelIndicator::showsSpinner() const {
    return currentWidget() == spinner_;
}

void ModelIndicator::setState(const ModelState& state) {
    // The colours come from the palette as it is at the time of the call.
    const QPalette& pal = palette();
    QString description;
    switch (state.kind) {
        case ModelState::Kind::loading:
            setCurrentWidget(spinner_);
            description = QStringLiteral("Загружаю модель ") + state.text;
            break;
        case ModelState::Kind::ready:
            symbol_->setSymbol(Symbol::okCircle, Theme::tone(Theme::Tone::green, pal));
            setCurrentWidget(symbol_);
            description = QStringLiteral("Модель готова: ") + state.text;
            break;
        case ModelState::Kind::failed:
            symbol_->setSymbol(Symbol::errorOctagon, Theme::tone(Theme::Tone::red, pal));
            setCurrentWidget(symbol_);
            description = QStringLiteral("Модель не загрузилась: ") + state.text;
            break;
        case ModelState::Kind::none:
            symbol_->setSymbol(Symbol::noticeCircle, Theme::tone(Theme::Tone::orange, pal));
            setCurrentWidget(symbol_);
            description = QStringLiteral("Модель не загружена");
            break;
    }
    setAccessibleName(description);
    setToolTip(description);
}

}  // namespace quorvane
