#pragma once

#include <QWidget>

class QLabel;

namespace quorvane {

class AppState;
class EntryListView;
class TintButton;

// The lower pane: only the entries with alert reasons, in red on a reddish wash that deepens
// while at least one alert is listed. The header counts the alerts that wait for an answer and
// answers all of them at once; each row has its own "Принято" and plays its clip.
class AlertPane : public QWidget {
    Q_OBJECT
  public:
    explicit AlertPane(AppState* app, QWidget* parent = nullptr);

    EntryListView* list() const { return list_; }
    TintButton* clearButton() const { return clear_; }
    TintButton* acknowledgeAllButton() const { return acknowledgeAll_; }
    QLabel* waitingLabel() const { return waiting_; }
    // The opacity of the red wash now: 0.1 with alerts, 0.04 without.
    qreal washOpacity() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void updateHeader();

    AppState* app_;
    EntryListView* list_;
    TintButton* clear_;
    TintButton* acknowledgeAll_;
    QLabel* waiting_;
    qreal shownWash_ = -1;
};

}  // namespace quorvane
