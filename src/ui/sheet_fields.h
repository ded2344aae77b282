#pragma once

// Pieces the settings sheets share: texts, number fields, form rows, and the rule that the
// wheel scrolls a sheet rather than changing the field under the pointer.

#include <QString>

#include "core/settings.h"

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QWidget;

namespace quorvane::SheetFields {

// A wrapping text in the callout style, in the secondary colour when `secondary`.
QLabel* callout(QWidget* parent, const QString& text, bool secondary);

// A field of seconds over the setting's range ("10 с"); the value counts once typed, not at
// every digit.
QDoubleSpinBox* seconds(QWidget* parent, Setting setting, const QString& accessibleName);

// A row of a form: its caption (the field's buddy) and the field; `caption` receives the label.
QWidget* formRow(QWidget* parent, const QString& text, QWidget* field, QLabel** caption = nullptr);

// Values shown without announcing a change. A line being edited keeps what is being typed.
void setQuietly(QDoubleSpinBox* box, double value);
void setQuietly(QSpinBox* box, int value);
void setQuietly(QLineEdit* edit, const QString& text);

// In a scrolling sheet the wheel scrolls: a picker, a number field or a slider under `content`
// takes it only once it has the focus, so that passing over one never changes a setting unseen.
void scrollWheelPastFields(QWidget* content);

}  // namespace quorvane::SheetFields
