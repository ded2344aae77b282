#pragma once

#include <QWidget>

namespace quorvane {

// A one-pixel line in the separator colour, across (horizontal) or down (vertical) its parent.
class Divider : public QWidget {
    Q_OBJECT
  public:
    explicit Divider(Qt::Orientation orientation, QWidget* parent = nullptr);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Qt::Orientation orientation_;
};

}  // namespace quorvane
