#pragma once

#include <QWidget>

namespace quorvane {

class AppState;
class EntryListView;
class TintButton;

// The lower pane: only the entries with alert reasons, in red on a reddish wash that deepens
// while at least one alert is listed.
class AlertPane : public QWidget {
    Q_OBJECT
  public:
    explicit AlertPane(AppState* app, QWidget* parent = nullptr);

    EntryListView* list() const { return list_; }
    TintButton* clearButton() const { return clear_; }
    // The opacity of the red wash now: 0.1 with alerts, 0.04 without.
    qreal washOpacity() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    AppState* app_;
    EntryListView* list_;
    TintButton* clear_;
};

}  // namespace quorvane
