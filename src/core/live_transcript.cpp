#include "core/live_transcript.h"

#include <QRegularExpression>

#include <algorithm>

#include "language/text_folding.h"

namespace quorvane {

namespace {

QString keyOf(const QString& word) {
    static const QRegularExpression edges(QStringLiteral("^[\\p{P}\\p{S}]+|[\\p{P}\\p{S}]+$"));
    return TextFolding::foldDiacritics(TextFolding::lowerCase(word)).remove(edges);
}

// How many words from the start the two lists share.
qsizetype sharedPrefix(const QStringList& a, const QStringList& b) {
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < n && a.at(i) == b.at(i)) ++i;
    return i;
}

}  // namespace

qsizetype LiveTranscript::tailStart(const QStringList& keys) const {
    const qsizetype known = confirmed_.size();
    if (sharedPrefix(keys, confirmedKeys_) == known) return known;
    // A pass that tells the start differently: its tail follows where it repeats the last
    // confirmed words, if it does; otherwise it is taken word for word.
    const qsizetype anchor = std::min<qsizetype>(known, 3);
    const QStringList last = confirmedKeys_.mid(known - anchor);
    for (qsizetype i = 0; anchor > 0 && i + anchor <= keys.size(); ++i) {
        if (keys.mid(i, anchor) == last) return i + anchor;
    }
    return std::min(known, keys.size());
}

void LiveTranscript::addPass(const QString& text) {
    ++passes_;
    const QStringList words =
        text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QStringList keys;
    keys.reserve(words.size());
    for (const QString& word : words) keys << keyOf(word);

    const qsizetype known = confirmed_.size();
    // Agreement can only extend the confirmed words when both recognitions still hold them.
    const qsizetype agreed = sharedPrefix(previousKeys_, keys);
    if (agreed > known && sharedPrefix(keys, confirmedKeys_) == known) {
        confirmed_ << words.mid(known, agreed - known);
        confirmedKeys_ << keys.mid(known, agreed - known);
    }
    tail_ = words.mid(tailStart(keys));
    previousKeys_ = keys;
}

}  // namespace quorvane
