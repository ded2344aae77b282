#pragma once

#include <QList>
#include <QWidget>

#include <vector>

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
// Words the recogniser was unsure of (WordConfidence::isDoubtful) are drawn lighter in the
// source text, and so are the same numbers and call signs where the translation repeats them;
// hovering such a word tells its probability, so that the skipper knows what to ask again for.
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
    // What hovering a doubtful word says; the index is the word's place among them.
    QString doubtText(int index) const;
    // The doubtful words of a text with their probabilities ("Распознано неуверенно: B2, (40 %)"),
    // empty when there are none or the probabilities do not fit the words. The row's accessible
    // description, and the logbook's tooltip of a received text.
    static QString doubtSummary(const QString& original, const std::vector<float>& probabilities);
    // Text selected in any of the labels.
    bool hasSelectedText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The time as shown: hours and minutes in the locale's short format.
    static QString timeText(const QDateTime& time);

  signals:
    void acknowledgeClicked(const QUuid& id);
    void playClicked(const QUuid& id);

  protected:
    // The shades written into the texts follow the palette.
    void changeEvent(QEvent* event) override;

  private:
    struct Doubt {
        QString word;
        float probability;
        bool figure;
    };

    void applyLook();
    // The texts of a call still being spoken.
    void showInProgress();
    // Fills the two text lines from the entry, with the doubtful words marked in the colours of
    // the current look.
    void showTexts();
    void showDoubt(QLabel* label, const QString& link);

    bool red_;
    Entry entry_;
    QList<Doubt> doubts_;
    QList<int> doubtAt_;  // for each word of the original: its place in doubts_, or -1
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
