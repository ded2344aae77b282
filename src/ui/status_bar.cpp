/*
 * Shows the application's status text, the model's state and a fixed offline note in one row,
 * painted on its own band of colour. AppState drives it: status changes go straight to the elided
 * label, while model changes pass through updateModel, which feeds the indicator first and then
 * words the caption. The constructor shows the current values once, and the signals keep them up
 * to date.
 */
#include "ui/status_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "core/app_state.h"
#include "ui/model_indicator.h"
#include "ui/widgets/divider.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/theme.h"

namespace quorvane {

StatusBar::StatusBar(AppState* app, QWidget* parent) : QWidget(parent), app_(app) {
    setFont(Theme::font(Theme::TextStyle::callout));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The bar material: a band a shade off the window colour, under the texts of the bar.
    Theme::derivePalette(this, [](QPalette inherited) {
        const QColor window = inherited.color(QPalette::Window);
        // The shade follows the brightness: a light window grey of 240 is divided by 1.04 to about
        // 230, a dark one of 50 is multiplied by 1.12 to 56.
        return Theme::withWindow(
            inherited, Theme::isDark(inherited) ? window.lighter(112) : window.darker(104));
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(8);

    status_ = new ElidedLabel(Qt::ElideRight, this);
    status_->setObjectName(QStringLiteral("status"));
    indicator_ = new ModelIndicator(this);
    modelCaption_ = new QLabel(this);
    Theme::setTextStyle(modelCaption_, Theme::TextStyle::caption);
    // Fixed in width, so that a long status text is cut rather than this caption.
    modelCaption_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    note_ = new QLabel(
        QStringLiteral("Офлайн-режим: всё распознаётся и переводится на этом компьютере"), this);
    Theme::setTextStyle(note_, Theme::TextStyle::caption);
    Theme::setSecondary(note_);
    note_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    // The status text takes the room the model's state and the note leave.
    row->addWidget(status_, 1);
    row->addSpacing(8);
    row->addWidget(new Divider(Qt::Vertical, this));
    row->addSpacing(4);
    row->addWidget(indicator_);
    row->addWidget(modelCaption_);
    row->addSpacing(12);
    row->addWidget(note_);

    // The signals bring only later changes, which is why the current status and model state are
    // also put in by hand below.
    connect(app_, &AppState::statusChanged, status_, &ElidedLabel::setText);
    connect(app_, &AppState::modelStateChanged, this, &StatusBar::updateModel);
    status_->setText(app_->working().status);
    updateModel(app_->working().modelState);
}

void StatusBar::updateModel(const ModelState& state) {
    indicator_->setState(state);
    switch (state.kind) {
        case ModelState::Kind::loading:
            modelCaption_->setText(QStringLiteral("Модель загружается"));
            break;
        case ModelState::Kind::ready:
            modelCaption_->setText(state.text);
            break;
        case ModelState::Kind::failed:
            modelCaption_->setText(QStringLiteral("Модель не загрузилась"));
            break;
        case ModelState::Kind::none:
            modelCaption_->setText(QStringLiteral("Нет модели"));
            break;
    }
    // The tooltip is borrowed from the indicator, so it has to be read after setState has given
    // the indicator the new state.
    modelCaption_->setToolTip(indicator_->toolTip());
}

void StatusBar::paintEvent(QPaintEvent*) {
    // The bar material, with a hairline above it.
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Window));
    // Drawn after the fill, which would otherwise cover it; the row's top margin of 6 keeps the
    // texts clear of this pixel.
    p.fillRect(QRect(0, 0, width(), 1), Theme::separator(pal));
}

}  // namespace quorvane
