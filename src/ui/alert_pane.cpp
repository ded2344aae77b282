#include "ui/alert_pane.h"

#include <QPainter>
#include <QVBoxLayout>

#include "core/app_state.h"
#include "ui/divider.h"
#include "ui/entry_list_view.h"
#include "ui/pane_header.h"
#include "ui/theme.h"
#include "ui/tint_button.h"

namespace quorvane {

AlertPane::AlertPane(AppState* app, QWidget* parent) : QWidget(parent), app_(app) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new PaneHeader(Symbol::warningTriangle, QStringLiteral("ВАЖНО"),
                                  Theme::tone(Theme::Tone::red, palette()), this);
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
    column->addWidget(list_, 1);

    connect(clear_, &QPushButton::clicked, app_, &AppState::clearAlerts);
    connect(app_, &AppState::alertsChanged, this, [this] {
        clear_->setEnabled(!app_->alerts().isEmpty());
        update();
    });
    clear_->setEnabled(!app_->alerts().isEmpty());
}

qreal AlertPane::washOpacity() const { return app_->alerts().isEmpty() ? 0.04 : 0.1; }

void AlertPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor wash = Theme::tone(Theme::Tone::red, palette());
    wash.setAlphaF(washOpacity());
    p.fillRect(rect(), wash);
}

}  // namespace quorvane
