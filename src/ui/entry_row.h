#pragma once

#include <QWidget>

#include "core/entry.h"

class QLabel;

namespace quorvane {

class TintButton;

// One transcript entry: a header line (time, language, alert reasons) over the Russian text in
// the large style and, when the entry was translated, the source text in a smaller one. The
// plain look is for the transcript; the red look, for the alert pane, draws the texts and the
// reasons in red and adds a line of actions: "Принято" while the alert waits for an answer (the
// time of the answer after it) and the playing of its clip. Texts wrap and can be selected with
// the mouse.
//
// A call still being spoken (Entry::inProgress) is marked «идёт приём…» in its header and shows
// what has been recognised so far in grey: the confirmed words, then the unconfirmed ones
// lighter still (dimmed red in the red look).
class EntryRow : public QWidget {
    Q_OBJECT
  public:
    explicit EntryRow(bool red, QWidget* parent = nullptr);

    void setEntry(const Entry& entry);
    const Entry& entry() const { return entry_; }
    bool isRed() const { return red_; }

    // The labels, top to bottom (hidden ones included), for tests and accessibility.
    QLabel* timeLabel() const { return time_; }
    QLabel* languageLabel() const { return language_; }
    QLabel* reasonsLabel() const { return reasons_; }
    QLabel* progressLabel() const { return progress_; }
    QLabel* mainLabel() const { return main_; }
    QLabel* sourceLabel() const { return source_; }
    // The red look's actions (null in the plain look).
    TintButton* acknowledgeButton() const { return acknowledge_; }
    QLabel* acknowledgedLabel() const { return acknowledged_; }
    TintButton* playButton() const { return play_; }

    // The text a reader copies: the large line, then the small one.
    QString plainText() const;
    // Text selected in any of the labels.
    bool hasSelectedText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The time as shown: hours and minutes in the locale's short format.
    static QString timeText(const QDateTime& time);

  signals:
    void acknowledgeClicked(const QUuid& id);
    void playClicked(const QUuid& id);

  private:
    void applyLook();
    void showInProgress(const Entry& entry);

    bool red_;
    Entry entry_;
    QLabel* time_;
    QLabel* language_;
    QLabel* reasons_;
    QLabel* progress_;
    QLabel* main_;
    QLabel* source_;
    TintButton* acknowledge_ = nullptr;
    QLabel* acknowledged_ = nullptr;
    TintButton* play_ = nullptr;
};

}  // namespace quorvane
