/*
 * Builds the shell of a settings sheet and the small fields that go in it. frame puts the sections
 * in a scroll area above a row with the closing button, then hands the filled column to
 * scrollWheelPastFields, which reaches only the fields already there. fitHeight is a separate call
 * that finds that scroll area again as a direct child of the sheet. Nothing is stored between
 * calls; the widgets and the wheel filter belong to their Qt parents.
 */
#include "ui/sheet_fields.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/widgets/theme.h"

namespace quorvane::SheetFields {

namespace {

class WheelOnlyWithFocus : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::Wheel || !widget || widget->hasFocus()) return false;
        event->ignore();  // on to the parents, up to the scroll area
        // True keeps the field from handling the event; because it was ignored first, Qt goes on
        // to offer it to the parent widget.
        return true;
    }
};

}  // namespace

void frame(QDialog* sheet, const QString& title, const std::function<QList<QWidget*>()>& build,
           QPushButton** done) {
    sheet->setWindowTitle(title);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedWidth(sheetWidth);

    auto* outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(0, 0, 0, 20);
    outer->setSpacing(12);
    auto* scroll = new QScrollArea(sheet);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 8);
    column->setSpacing(16);
    auto* heading = new QLabel(title, content);
    heading->setFont(Theme::font(Theme::TextStyle::title2));
    column->addWidget(heading);
    for (QWidget* section : build()) column->addWidget(section);
    scroll->setWidget(content);
    scrollWheelPastFields(content);
    outer->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(20, 0, 20, 0);
    bottom->addStretch(1);
    *done = new QPushButton(QStringLiteral("Готово"), sheet);
    (*done)->setDefault(true);
    (*done)->setAutoDefault(true);
    bottom->addWidget(*done);
    outer->addLayout(bottom);
    QObject::connect(*done, &QPushButton::clicked, sheet, &QDialog::accept);
    // Return presses "Готово" wherever the focus is: no other button may take over as default.
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
        // A QDialog makes its push buttons autoDefault, so one with the focus would answer Return
        // itself; a button added after this loop still would.
        if (button != *done) button->setAutoDefault(false);
    }
}

void fitHeight(QDialog* sheet) {
    // A zero timer fires once the pending events are handled; with the sheet as context, the call
    // is dropped if the sheet is deleted first.
    QTimer::singleShot(0, sheet, [sheet] {
        auto* scroll = sheet->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
        if (!scroll || !scroll->widget()) return;
        const QScreen* shown = sheet->screen();
        int room = shown ? shown->availableGeometry().height() - 140 : 700;
        const QWidget* owner = sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
        if (owner) room = std::min(room, owner->height() - 100);
        const int wanted = scroll->widget()->sizeHint().height();
        // With 1080 available on the screen and an owner 800 high, room is min(940, 700) = 700: a
        // column wanting 900 gets 700 and scrolls, one wanting 150 gets 200.
        scroll->setFixedHeight(std::max(200, std::min(wanted, room)));
        sheet->adjustSize();
        if (owner && sheet->isVisible() &&
            sheet->geometry().bottom() > owner->geometry().bottom()) {
            const int top = owner->geometry().center().y() - sheet->height() / 2;
            // The max keeps the sheet from starting above its owner: an owner at y 100 and 800
            // high has its centre at 499, so a sheet 600 high moves to 199.
            sheet->move(sheet->x(), std::max(owner->geometry().top(), top));
        }
    });
}

QLabel* callout(QWidget* parent, const QString& text, bool secondary) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    Theme::setTextStyle(label, Theme::TextStyle::callout);
    if (secondary) Theme::setSecondary(label);
    return label;
}

QDoubleSpinBox* seconds(QWidget* parent, Setting setting, const QString& accessibleName) {
    const SettingRange range = *describe(setting).range;
    auto* box = new QDoubleSpinBox(parent);
    box->setRange(range.minimum, range.maximum);
    box->setSingleStep(range.step);
    box->setDecimals(range.decimals);
    box->setSuffix(QStringLiteral(" с"));
    box->setAccessibleName(accessibleName);
    // With tracking on, typing 15 would report 1 and then 15; off, valueChanged waits for Return,
    // a step or the loss of focus.
    box->setKeyboardTracking(false);
    return box;
}

QWidget* formRow(QWidget* parent, const QString& text, QWidget* field, QLabel** caption) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(text, row);
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field, 1);
    if (caption) *caption = label;
    return row;
}

void setQuietly(QDoubleSpinBox* box, double value) {
    // Holds back valueChanged until the end of the scope, so that showing a value does not run the
    // handlers meant for an edit.
    const QSignalBlocker blocker(box);
    box->setValue(value);
}

void setQuietly(QSpinBox* box, int value) {
    const QSignalBlocker blocker(box);
    box->setValue(value);
}

void setQuietly(QLineEdit* edit, const QString& text) {
    // setText moves the cursor to the end and clears the undo history, so an unchanged text is
    // left alone.
    if (edit->text() != text && !edit->hasFocus()) edit->setText(text);
}

void scrollWheelPastFields(QWidget* content) {
    auto* wheel = new WheelOnlyWithFocus(content);
    for (QWidget* field : content->findChildren<QWidget*>()) {
        if (qobject_cast<QComboBox*>(field) || qobject_cast<QAbstractSpinBox*>(field) ||
            qobject_cast<QSlider*>(field)) {
            // StrongFocus leaves out focus by wheel; with WheelFocus Qt would focus the field
            // before delivering the event, and the filter would then let it through.
            field->setFocusPolicy(Qt::StrongFocus);
            field->installEventFilter(wheel);
        }
    }
}

}  // namespace quorvane::SheetFields
