#pragma once

// Pieces the settings sheets share: their frame and height, texts, number fields, form rows,
// and the rule that the wheel scrolls a sheet rather than changing the field under the pointer.

#include <QList>
#include <QString>

#include <functional>

#include "core/settings.h"

class QDialog;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QWidget;

namespace quorvane::SheetFields {

inline constexpr int sheetWidth = 600;

// Lays out `sheet` (window-modal, `sheetWidth` wide): `title` over the sections `build` makes
// (called once the scrolling column exists, so that the focus runs through them in that
// order), and "Готово" below, which accepts the sheet and is the default button wherever the
// focus is. `done` receives the button.
void frame(QDialog* sheet, const QString& title, const std::function<QList<QWidget*>()>& build,
           QPushButton** done);

// Once the layout has settled: the height of a sheet laid out by `frame` follows what its
// column shows, up to what the screen and the window the sheet belongs to have room for (it
// scrolls beyond that), and a sheet grown past the bottom of that window moves back over its
// middle.
void fitHeight(QDialog* sheet);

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
