#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace quorvane {

// A group box drawn as a rounded, framed panel with a faint fill, optionally titled above the
// frame. Children go into body(), which has the panel's inner padding plus `padding`.
class Panel : public QWidget {
    Q_OBJECT
  public:
    explicit Panel(const QString& title = {}, int padding = 4, QWidget* parent = nullptr);

    QVBoxLayout* body() const { return body_; }
    QLabel* titleLabel() const { return title_; }
    // The rectangle of the frame, in this widget's coordinates.
    QRect frameRect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* title_ = nullptr;
    QWidget* frame_ = nullptr;
    QVBoxLayout* body_ = nullptr;
};

}  // namespace quorvane
