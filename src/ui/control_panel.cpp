#include "ui/control_panel.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/devices_box.h"
#include "ui/languages_box.h"
#include "ui/reply_box.h"
#include "ui/theme.h"
#include "ui/tint_button.h"

namespace quorvane {

namespace {

// The column's background: the window colour one level off, at 30 %.
class ColumnBackground : public QWidget {
  public:
    explicit ColumnBackground(QWidget* parent) : QWidget(parent) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor window = palette().color(QPalette::Window);
        QColor level = Theme::isDark(palette()) ? window.lighter(135) : window.darker(112);
        level.setAlphaF(0.3);
        p.fillRect(rect(), level);
    }
};

}  // namespace

ControlPanel::ControlPanel(AppState* app, QWidget* parent) : QScrollArea(parent) {
    setFixedWidth(columnWidth);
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
    settings_->setToolTip(QStringLiteral("Модели распознавания, языковые пакеты, настройка (Ctrl+,)"));
    column->addWidget(devices_);
    column->addWidget(languages_);
    column->addWidget(reply_);
    column->addWidget(settings_, 0, Qt::AlignLeft);
    column->addStretch(1);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
    connect(settings_, &QPushButton::clicked, this, &ControlPanel::settingsRequested);
}

}  // namespace quorvane
