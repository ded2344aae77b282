#pragma once

#include <QWidget>

class QLabel;

namespace quorvane {

class AppState;
class ElidedLabel;
class ModelIndicator;

// The bar along the bottom of the window: the model indicator, the status line (one line, cut
// with an ellipsis) and the offline note.
class StatusBar : public QWidget {
    Q_OBJECT
  public:
    explicit StatusBar(AppState* app, QWidget* parent = nullptr);

    ModelIndicator* indicator() const { return indicator_; }
    ElidedLabel* statusLabel() const { return status_; }
    QLabel* offlineNote() const { return note_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    AppState* app_;
    ModelIndicator* indicator_;
    ElidedLabel* status_;
    QLabel* note_;
};

}  // namespace quorvane
