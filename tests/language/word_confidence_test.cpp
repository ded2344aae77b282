/*
 * Checks, for a table of words, which of them count as figures and how that decides when a
 * recognised word is doubtful: figures are held to the higher figureThreshold, other words to
 * wordThreshold.
 */
#include "language/word_confidence.h"

#include <gtest/gtest.h>

#include <QString>

namespace WordConfidence = quorvane::WordConfidence;

TEST(WordConfidence, FiguresAreMarkedAtAHigherProbability) {
    struct Case {
        const char16_t* word;
        bool figure;
    };
    const Case cases[] = {
        {u"14.", true},  {u"YLFS1,", true}, {u"Sv1234", true},   {u"MMSI", true},
        {u"ЯХТА", true}, {u"16", true},     {u"Mayday", false},  {u"I", false},
        {u"A.", false},  {u"пять", false},  {u"Pan-Pan", false}, {u"-", false},
    };
    for (const Case& c : cases) {
        const QString word = QString::fromUtf16(c.word);
        EXPECT_EQ(WordConfidence::isFigure(word), c.figure) << word.toStdString();
        // Between the two thresholds only a figure is doubtful.
        const float between = (WordConfidence::wordThreshold + WordConfidence::figureThreshold) / 2;
        EXPECT_EQ(WordConfidence::isDoubtful(word, between), c.figure) << word.toStdString();
        // Just under the lower threshold each word in the table is doubtful, and exactly at the
        // higher one none is, so a probability equal to its threshold passes.
        EXPECT_TRUE(WordConfidence::isDoubtful(word, WordConfidence::wordThreshold - 0.01f));
        EXPECT_FALSE(WordConfidence::isDoubtful(word, WordConfidence::figureThreshold));
    }
}
