#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quorvane {

class AppState;
struct HubModel;

// Shown for as long as the demo model is the one in use (loading or ready): a line saying
// that it understands only the synthetic speech of the examples, beside a button that
// downloads and installs the recommended real model. Hidden otherwise. With `withProgress` it
// also shows the download's progress while one runs (where no other bar shows it).
class DemoNotice : public QWidget {
    Q_OBJECT
  public:
    static constexpr char text[] =
        "Демо-модель: понимает только синтетическую речь из примеров — для эфира скачайте "
        "настоящую модель";

    DemoNotice(AppState* app, bool withProgress, QWidget* parent = nullptr);

    QLabel* textLabel() const { return text_; }
    QPushButton* downloadButton() const { return download_; }
    QProgressBar* progressBar() const { return progress_; }

    // Whether the model in use is the demo model.
    static bool demoInUse(const AppState& app);
    // The download menu's text for a hub model: its name, what it is good for, its size.
    static QString hubModelLabel(const HubModel& model);
    // "Whisper small" for "openai/whisper-small".
    static QString hubModelName(const QString& repository);

  private:
    void update();

    AppState* app_;
    QLabel* text_;
    QPushButton* download_;
    QProgressBar* progress_ = nullptr;
};

}  // namespace quorvane
