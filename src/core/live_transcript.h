#pragma once

#include <QString>
#include <QStringList>

namespace quorvane {

// Live passes of a listening pipeline since it was made (for tests and measurements).
struct LivePassCounts {
    int started = 0;
    int skipped = 0;  // due, but something else came first
};

// What is known of a call while it is still being spoken, from recognitions of its audio so far,
// each made on more audio than the one before. A recogniser given a call cut off mid-word guesses
// at the last words and may change its mind about them once it hears more; words on which two
// successive recognitions agree, from the start of the call, are taken as heard. Those confirmed
// words never change or shrink afterwards, even when a later recognition disagrees with them; the
// rest of the latest recognition is the unconfirmed tail (after the point where it repeats the
// last confirmed words, when it tells the start differently).
//
// Words are compared without case, diacritics and the punctuation around them ("Mayday," and
// "mayday" agree); the confirmed words are shown as the recognition that confirmed them wrote them.
class LiveTranscript {
  public:
    // Takes the text of the latest recognition (empty when it found no speech).
    void addPass(const QString& text);

    QString confirmed() const { return confirmed_.join(QLatin1Char(' ')); }
    QString tail() const { return tail_.join(QLatin1Char(' ')); }
    int passes() const { return passes_; }

  private:
    // Where the unconfirmed words of a pass with these word keys begin.
    qsizetype tailStart(const QStringList& keys) const;

    QStringList confirmed_;
    QStringList confirmedKeys_;
    QStringList previousKeys_;  // the words of the recognition before the latest
    QStringList tail_;
    int passes_ = 0;
};

}  // namespace quorvane
