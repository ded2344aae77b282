#pragma once

#include <QWidget>

class QPlainTextEdit;

namespace quorvane {

// A multi-line plain-text editor on a rounded rectangle in the text-background colour, outlined
// in the separator colour; the outline takes the highlight colour while the editor has focus.
class RoundedTextEditor : public QWidget {
    Q_OBJECT
  public:
    explicit RoundedTextEditor(QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return editor_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPlainTextEdit* editor_;
};

}  // namespace quorvane
