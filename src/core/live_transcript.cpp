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
    tail_ = words.mid(std::min(confirmed_.size(), words.size()));
    previousKeys_ = keys;
}

}  // namespace quorvane
