#pragma once

#include <QWidget>

class QLabel;

namespace quorvane {

class AppState;
class ElidedLabel;
class ModelIndicator;
struct ModelState;

// The bar along the bottom of the window: the status line (one line, cut with an ellipsis), the
// model's state (its indicator beside a short caption, apart from the status line, so that a
// green check never reads as the verdict on the latest message) and the offline note.
class StatusBar : public QWidget {
    Q_OBJECT
  public:
    explicit StatusBar(AppState* app, QWidget* parent = nullptr);

    ModelIndicator* indicator() const { return indicator_; }
    QLabel* modelCaption() const { return modelCaption_; }
    ElidedLabel* statusLabel() const { return status_; }
    QLabel* offlineNote() const { return note_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void updateModel(const ModelState& state);

    AppState* app_;
    ModelIndicator* indicator_;
    QLabel* modelCaption_;
    ElidedLabel* status_;
    QLabel* note_;
};

}  // namespace quorvane
