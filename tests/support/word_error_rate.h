#pragma once

// The word error rate of a recognised text against what was said, counted over lower-cased
// words without punctuation or accents (as the evaluation tools count them): substitutions,
// insertions and deletions over the words of the reference.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace quorvane::test {

inline QStringList spokenWords(const QString& text) {
    QString folded = text.toLower().normalized(QString::NormalizationForm_KD);
    static const QRegularExpression marks(QStringLiteral("\\p{Mn}"));
    folded.remove(marks);
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]+(?:['’][\\p{L}\\p{N}]+)*"));
    QStringList out;
    for (auto it = word.globalMatch(folded); it.hasNext();) out << it.next().captured();
    return out;
}

inline double wordErrorRate(const QString& reference, const QString& hypothesis) {
    const QStringList r = spokenWords(reference), h = spokenWords(hypothesis);
    std::vector<qsizetype> prev(h.size() + 1), cur(h.size() + 1);
    for (qsizetype j = 0; j <= h.size(); ++j) prev[j] = j;
    for (qsizetype i = 1; i <= r.size(); ++i) {
        cur[0] = i;
        for (qsizetype j = 1; j <= h.size(); ++j) {
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (r[i - 1] != h[j - 1])});
        }
        std::swap(prev, cur);
    }
    return double(prev[h.size()]) / double(std::max<qsizetype>(1, r.size()));
}

}  // namespace quorvane::test
