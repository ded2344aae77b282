#pragma once

#include <QSet>
#include <QUuid>
#include <QWidget>

class QLabel;

namespace quorvane {

class AppState;
class SymbolLabel;
class TintButton;

// The band across the top of the main window while any alert waits for an answer: the newest
// waiting alert's reasons, time and Russian text in large type on red, with its «Принято» and
// «Воспроизвести», and how many more wait. It follows the alert list whoever adds to it; it
// hides when the last waiting alert is answered (here, in its row or with the shortcut).
class AlertBanner : public QWidget {
    Q_OBJECT
  public:
    explicit AlertBanner(AppState* app, QWidget* parent = nullptr);

    // The alert shown, null while none waits.
    QUuid shownAlert() const { return shown_; }
    QLabel* reasonsLabel() const { return reasons_; }
    QLabel* timeLabel() const { return time_; }
    QLabel* textLabel() const { return text_; }
    QLabel* moreLabel() const { return more_; }
    TintButton* acknowledgeButton() const { return acknowledge_; }
    TintButton* playButton() const { return play_; }

  signals:
    // A waiting alert appeared that was not waiting before: the window is to ask for the
    // skipper's attention.
    void attentionNeeded();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void update();

    AppState* app_;
    QUuid shown_;
    QSet<QUuid> waiting_;
    SymbolLabel* symbol_ = nullptr;
    QLabel* reasons_;
    QLabel* time_;
    QLabel* text_;
    QLabel* more_;
    TintButton* acknowledge_;
    TintButton* play_;
};

}  // namespace quorvane
