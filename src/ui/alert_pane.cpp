/*
 * Frames the list of alerts with a header that counts the unanswered ones and offers to answer or
 * clear them all. The pane changes no alert itself: clicks in the header and requests from the
 * rows go straight to AppState, and its alertsChanged signal comes back to updateHeader(). That
 * method refreshes the header and, when the list turns empty or stops being empty, derives a new
 * palette whose window colour paintEvent() fills in.
 */
#include "ui/alert_pane.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/app_state.h"
#include "ui/entry_list_view.h"
#include "ui/entry_row_delegate.h"
#include "ui/widgets/divider.h"
#include "ui/widgets/pane_header.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"

namespace quorvane {

AlertPane::AlertPane(AppState* app, QWidget* parent) : QWidget(parent), app_(app) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header =
        new PaneHeader(Symbol::warningTriangle, QStringLiteral("ВАЖНО"), Theme::Ink::red, this);
    waiting_ = new QLabel(header);
    Theme::setTextStyle(waiting_, Theme::TextStyle::subheadline);
    // Copied after setTextStyle(), so that bold is added to the font the style has set and does
    // not replace it.
    QFont bold = waiting_->font();
    bold.setBold(true);
    waiting_->setFont(bold);
    Theme::setInk(waiting_, Theme::Ink::red);
    header->addIndicator(waiting_);
    acknowledgeAll_ = new TintButton(TintButton::Look::borderless, header);
    acknowledgeAll_->setText(QStringLiteral("Принять все"));
    acknowledgeAll_->setSymbol(Symbol::check);
    acknowledgeAll_->setTint(Theme::Tone::red);
    acknowledgeAll_->setAccessibleName(QStringLiteral("Принять все тревоги"));
    acknowledgeAll_->setToolTip(QStringLiteral("Тревоги услышаны: сигнал смолкнет (Ctrl+Shift+A)"));
    header->addAction(acknowledgeAll_);
    clear_ = new TintButton(TintButton::Look::borderless, header);
    clear_->setText(QStringLiteral("Очистить"));
    clear_->setAccessibleName(QStringLiteral("Очистить тревожные сообщения"));
    header->addAction(clear_);
    column->addWidget(header);
    column->addWidget(new Divider(Qt::Horizontal, this));

    list_ = new EntryListView(app->alertsModel(), true, this);
    list_->setEmptyText(QStringLiteral("Сюда красным попадают тревожные сообщения: Mayday, "
                                       "Pan-Pan, пожар, шторм, кровотечение…"),
                        14);
    list_->setAccessibleName(QStringLiteral("Тревожные сообщения"));
    list_->setAccessibleDescription(
        QStringLiteral("Стрелки выбирают тревогу, Enter — принято, пробел — воспроизвести"));
    column->addWidget(list_, 1);

    connect(clear_, &QPushButton::clicked, app_, &AppState::clearAlerts);
    connect(acknowledgeAll_, &QPushButton::clicked, app_, &AppState::acknowledgeAllAlerts);
    // The list's delegate speaks for all rows, so these two connections serve rows that are added
    // later as well.
    connect(list_->rowDelegate(), &EntryRowDelegate::acknowledgeRequested, app_,
            &AppState::acknowledgeAlert);
    connect(list_->rowDelegate(), &EntryRowDelegate::clipRequested, app_, &AppState::playEntryClip);
    connect(app_, &AppState::alertsChanged, this, &AlertPane::updateHeader);
    updateHeader();
}

// Two different questions are asked here: the count and the button that answers all depend on
// unanswered alerts, while clearing depends on the list having entries at all. With three alerts
// listed and all answered, the count is hidden but clearing stays enabled.
void AlertPane::updateHeader() {
    const int waiting = app_->unacknowledgedAlerts();
    waiting_->setText(QStringLiteral("не принято: %1").arg(waiting));
    waiting_->setVisible(waiting > 0);
    acknowledgeAll_->setVisible(waiting > 0);
    clear_->setEnabled(!app_->alerts().isEmpty());
    // The wash is the window colour of everything in the pane, so that its texts are measured
    // against what they are drawn on.
    const qreal opacity = washOpacity();
    // shownWash_ starts at -1, which is neither opacity, so the first call always derives the
    // palette. Later calls do so only when the wash changes, say from 0.04 to 0.1 with the first
    // alert. Comparing the numbers exactly works because both sides come from the same two
    // literals.
    if (opacity != shownWash_) {
        shownWash_ = opacity;
        // The opacity is captured by value, so the function does not depend on this call's local
        // variable.
        Theme::derivePalette(this, [opacity](QPalette inherited) {
            QColor wash = Theme::tone(Theme::Tone::red, inherited);
            wash.setAlphaF(opacity);
            return Theme::withWindow(inherited,
                                     Theme::over(wash, inherited.color(QPalette::Window)));
        });
    }
    update();
}

qreal AlertPane::washOpacity() const {
    return app_->alerts().isEmpty() ? 0.04 : 0.1;
}

// Fills the pane with the blended wash from the palette, the same colour its texts are measured
// against.
void AlertPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
}

}  // namespace quorvane
