#include "ui/control_panel.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_state.h"
#include "ui/devices_box.h"
#include "ui/languages_box.h"
#include "ui/reply_box.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"

namespace quorvane {

namespace {

// The column's background: the window colour one level off, at 30 %.
// It is the window colour of the boxes, so that their texts are made legible on it.
class ColumnBackground : public QWidget {
  public:
    explicit ColumnBackground(QWidget* parent) : QWidget(parent) {
        Theme::derivePalette(this, [](QPalette inherited) {
            const QColor window = inherited.color(QPalette::Window);
            QColor level = Theme::isDark(inherited) ? window.lighter(135) : window.darker(112);
            level.setAlphaF(0.3);
            return Theme::withWindow(inherited, Theme::over(level, window));
        });
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
    }
};

}  // namespace

ControlPanel::ControlPanel(AppState* app, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAccessibleName(QStringLiteral("Управление"));

    auto* content = new ColumnBackground(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    devices_ = new DevicesBox(app, content);
    languages_ = new LanguagesBox(app, content);
    reply_ = new ReplyBox(app, content);
    settings_ = new TintButton(TintButton::Look::borderless, content);
    settings_->setText(QStringLiteral("Модели и языки…"));
    settings_->setSymbol(Symbol::gear);
    settings_->setAccessibleName(QStringLiteral("Модели и языки"));
    settings_->setToolTip(QStringLiteral("Модели распознавания, языковые пакеты, голос (Ctrl+,)"));
    radio_ = new TintButton(TintButton::Look::borderless, content);
    radio_->setText(QStringLiteral("Радиостанция…"));
    radio_->setSymbol(Symbol::radio);
    radio_->setAccessibleName(QStringLiteral("Радиостанция"));
    radio_->setToolTip(QStringLiteral("Как включается передача, приём, тревоги и журнал"));
    logbook_ = new TintButton(TintButton::Look::borderless, content);
    logbook_->setText(QStringLiteral("Журнал…"));
    logbook_->setSymbol(Symbol::logbook);
    logbook_->setAccessibleName(QStringLiteral("Радиожурнал"));
    logbook_->setToolTip(
        QStringLiteral("Всё принятое и переданное: поиск, звук, выгрузка (Ctrl+J)"));
    column->addWidget(devices_);
    column->addWidget(languages_);
    column->addWidget(reply_);
    // Two to a row: three side by side do not fit the column.
    auto* links = new QGridLayout;
    links->setHorizontalSpacing(16);
    links->setVerticalSpacing(4);
    links->addWidget(settings_, 0, 0, Qt::AlignLeft);
    links->addWidget(radio_, 0, 1, Qt::AlignLeft);
    links->addWidget(logbook_, 1, 0, Qt::AlignLeft);
    links->setColumnStretch(2, 1);
    column->addLayout(links);
    column->addStretch(1);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
    // The boxes ask for more room as their texts change (a longer label, a bigger font).
    content->installEventFilter(this);
    fitWidth();
    connect(settings_, &QPushButton::clicked, this, &ControlPanel::settingsRequested);
    connect(radio_, &QPushButton::clicked, this, &ControlPanel::radioRequested);
    connect(logbook_, &QPushButton::clicked, this, &ControlPanel::logbookRequested);
    // In a column that scrolls, the way on air stays in sight: a composed Mayday or a
    // translation put into the box, and the countdown with its «Стоп», are never below the fold.
    connect(app, &AppState::outgoingTextChanged, this, [this] {
        QTimer::singleShot(0, this, [this] { keepInSight(reply_->transmitButton()); });
    });
    connect(app, &AppState::countdownChanged, this, [this](const QString& text) {
        if (text.isEmpty()) return;
        QTimer::singleShot(0, this, [this] { keepInSight(reply_->stopButton()); });
    });
}

void ControlPanel::keepInSight(QWidget* child) {
    if (child->isVisible()) ensureWidgetVisible(child, 0, 14);
}

int ControlPanel::columnWidth() const {
    const int byFont = qRound(QFontMetricsF(font()).height() * widthInLines);
    // The bar's room is kept whether it shows or not, so the boxes do not jump when it comes.
    const int byContent = widget()->minimumSizeHint().width() +
                          verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
    return std::max(byFont, byContent);
}

void ControlPanel::fitWidth() {
    const int width = columnWidth();
    if (width != this->width() || minimumWidth() != width) setFixedWidth(width);
}

void ControlPanel::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitWidth();
}

bool ControlPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) fitWidth();
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace quorvane
