#include "ui/status_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "core/app_state.h"
#include "ui/model_indicator.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/theme.h"

namespace quorvane {

StatusBar::StatusBar(AppState* app, QWidget* parent) : QWidget(parent), app_(app) {
    setFont(Theme::font(Theme::TextStyle::callout));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The bar material: a band a shade off the window colour, under the texts of the bar.
    Theme::derivePalette(this, [](QPalette inherited) {
        const QColor window = inherited.color(QPalette::Window);
        return Theme::withWindow(
            inherited, Theme::isDark(inherited) ? window.lighter(112) : window.darker(104));
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(8);

    indicator_ = new ModelIndicator(this);
    status_ = new ElidedLabel(Qt::ElideRight, this);
    status_->setObjectName(QStringLiteral("status"));
    note_ = new QLabel(
        QStringLiteral("Офлайн-режим: всё распознаётся и переводится на этом компьютере"), this);
    Theme::setTextStyle(note_, Theme::TextStyle::caption);
    Theme::setSecondary(note_);
    note_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    row->addWidget(indicator_);
    // The status text takes the room the indicator and the note leave; the flexible space
    // between them is what it does not use.
    row->addWidget(status_, 1);
    row->addWidget(note_);

    connect(app_, &AppState::statusChanged, status_, &ElidedLabel::setText);
    connect(app_, &AppState::modelStateChanged, indicator_, &ModelIndicator::setState);
    status_->setText(app_->working().status);
    indicator_->setState(app_->working().modelState);
}

void StatusBar::paintEvent(QPaintEvent*) {
    // The bar material, with a hairline above it.
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Window));
    p.fillRect(QRect(0, 0, width(), 1), Theme::separator(pal));
}

}  // namespace quorvane
