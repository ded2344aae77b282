#include "ui/sheet_fields.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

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
        return true;
    }
};

}  // namespace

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
    const QSignalBlocker blocker(box);
    box->setValue(value);
}

void setQuietly(QSpinBox* box, int value) {
    const QSignalBlocker blocker(box);
    box->setValue(value);
}

void setQuietly(QLineEdit* edit, const QString& text) {
    if (edit->text() != text && !edit->hasFocus()) edit->setText(text);
}

void scrollWheelPastFields(QWidget* content) {
    auto* wheel = new WheelOnlyWithFocus(content);
    for (QWidget* field : content->findChildren<QWidget*>()) {
        if (qobject_cast<QComboBox*>(field) || qobject_cast<QAbstractSpinBox*>(field) ||
            qobject_cast<QSlider*>(field)) {
            field->setFocusPolicy(Qt::StrongFocus);
            field->installEventFilter(wheel);
        }
    }
}

}  // namespace quorvane::SheetFields
