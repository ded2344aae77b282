#pragma once

#include <QTimer>
#include <QWidget>

namespace quorvane {

// A small indeterminate progress indicator: an arc that turns while the spinner is visible
// (the timer runs only then).
class Spinner : public QWidget {
    Q_OBJECT
  public:
    explicit Spinner(int diameter = 14, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    bool isTurning() const { return timer_.isActive(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    int diameter_;
    int angle_ = 0;
    QTimer timer_;
};

}  // namespace quorvane
