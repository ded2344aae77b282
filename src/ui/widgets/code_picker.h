#pragma once

#include <QComboBox>
#include <QString>

namespace quorvane {

// A pop-up whose entries each stand for a code (a language code, "auto", a scenario's raw
// value). Shows the entry of the current code, or none when no entry has it.
class CodePicker : public QComboBox {
    Q_OBJECT
  public:
    explicit CodePicker(const QString& accessibleName, QWidget* parent = nullptr);

    void addCode(const QString& text, const QString& code);
    void setCode(const QString& code);
    QString code() const;

  signals:
    // The user chose the entry of `code`.
    void codeChosen(const QString& code);
};

}  // namespace quorvane
