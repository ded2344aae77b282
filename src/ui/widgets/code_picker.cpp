/*
 * Ties each combo box entry to a code kept as its item data, so that callers select and read by
 * code, not by index.
 */
#include "ui/widgets/code_picker.h"

#include <QSignalBlocker>

namespace quorvane {

CodePicker::CodePicker(const QString& accessibleName, QWidget* parent) : QComboBox(parent) {
    setAccessibleName(accessibleName);
    // activated fires for the user's choices only, unlike currentIndexChanged, which setCode would
    // otherwise trigger.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) emit codeChosen(itemData(index).toString());
    });
}

void CodePicker::addCode(const QString& text, const QString& code) {
    addItem(text, code);
}

void CodePicker::setCode(const QString& code) {
    const QSignalBlocker blocker(this);
    setCurrentIndex(findData(code, Qt::UserRole, Qt::MatchExactly));
}

QString CodePicker::code() const {
    return currentData().toString();
}

}  // namespace quorvane
