/*
 * Splits a transcript into words and marks a word as doubtful when its probability lies below the
 * threshold for its kind.
 */
#include "language/word_confidence.h"

namespace quorvane::WordConfidence {

QStringList words(const QString& text) {
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool isFigure(const QString& word) {
    int capitals = 0;
    bool lower = false;
    for (const QChar c : word) {
        if (c.isDigit()) return true;
        if (c.isUpper()) ++capitals;
        if (c.isLower()) lower = true;
    }
    // Two capitals are needed so that "I" or "A" counts as an ordinary word.
    return capitals >= 2 && !lower;
}

bool isDoubtful(const QString& word, float probability) {
    return probability < (isFigure(word) ? figureThreshold : wordThreshold);
}

}  // namespace quorvane::WordConfidence
