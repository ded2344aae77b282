#pragma once

#include <QString>
#include <QWidget>

namespace quorvane {

// One line of text that is cut with an ellipsis when it does not fit, never wrapped. Its
// minimum width is small so that the layout may squeeze it; the whole text is the tooltip
// while it is cut.
class ElidedLabel : public QWidget {
    Q_OBJECT
  public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    // What is drawn at the current width.
    QString displayedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void updateToolTip();

    QString text_;
    Qt::TextElideMode mode_;
};

}  // namespace quorvane
