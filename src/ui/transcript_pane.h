#pragma once

#include <QWidget>

class QLabel;

namespace quorvane {

class AppState;
class EntryListView;
class Spinner;
class TintButton;

// The upper pane: everything heard on the channel. The header shows whether listening is on
// (a green dot) and how many utterances are still being processed.
class TranscriptPane : public QWidget {
    Q_OBJECT
  public:
    explicit TranscriptPane(AppState* app, QWidget* parent = nullptr);

    EntryListView* list() const { return list_; }
    TintButton* clearButton() const { return clear_; }
    QWidget* listeningDot() const { return dot_; }
    Spinner* pendingSpinner() const { return spinner_; }
    QLabel* pendingLabel() const { return pendingText_; }

  private:
    void updateHeader();

    AppState* app_;
    EntryListView* list_;
    TintButton* clear_;
    QWidget* dot_;
    Spinner* spinner_;
    QLabel* pendingText_;
};

}  // namespace quorvane
