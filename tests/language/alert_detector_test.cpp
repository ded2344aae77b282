#include "language/alert_detector.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <array>
#include <memory>

#include "support/qt_printers.h"

namespace AlertDetector = quorvane::AlertDetector;

namespace {

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

// Keeps the order of the items and any duplicates. An empty initializer gives an empty list, which
// the tables use both for "no texts" and for "no labels".
QStringList list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* s : items) out.append(u8(s));
    return out;
}

// Used for failure messages. The bars keep the borders between strings visible: one text "a b"
// prints as [a b], two texts as [a|b]. An empty list and a list holding one empty string both
// print as [].
std::string show(const QStringList& l) {
    return ('[' + l.join(u"|") + ']').toStdString();
}

// The full phrase list, in the order that decides the order of labels.
// clang-format off
const QStringList& allPhrases() {
    // A trailing star marks a stem: "пожар*" also covers "пожарный", and its label is the phrase
    // without the star. The order has to agree with the detector's, because whole label lists are
    // compared. Mind the commas: C++ joins neighbouring string literals, so a lost comma would
    // merge two phrases without a compile error, and only the size check further down would count
    // one phrase too few.
    static const QStringList phrases = list({
        "mayday", "may day", "mayday relay", "pan pan", "panpan", "pan-pan", "securite", "sos",
        "man overboard", "person overboard", "overboard", "sinking", "taking on water",
        "taking water", "on fire", "fire on board", "fire", "aground", "collision", "collided",
        "capsized", "abandon ship", "abandoning ship", "heart attack", "unconscious", "bleeding",
        "injured", "medical emergency", "medical assistance", "need help", "send help",
        "require assistance", "need assistance", "distress", "emergency", "gale warning", "gale",
        "storm warning", "storm", "severe weather", "bad weather", "high winds", "hurricane",
        "tsunami", "dismasted", "flooding", "мэйдэй", "майдей", "мейдей", "мэйдей",
        "сигнал бедствия", "бедстви*", "помогите", "спасите", "нужна помощь", "требуется помощь",
        "срочная помощь", "тону", "тонем", "тонет", "тонут", "тонуть", "пожар*", "горим", "горит",
        "человек за бортом", "кровотеч*", "истекает кровью", "ранен*", "травм*", "без сознания",
        "сердечный приступ", "шторм*", "штормовое предупреждение", "плохая погода", "сильный ветер",
        "ураган*", "авари*", "столкновени*", "сел на мель", "на мель", "течь", "пробоин*",
        "заливает", "покидаем судно", "спасател*", "эвакуац*", "пан пан", "медицинская помощь",
        "socorro", "auxilio", "hombre al agua", "incendio", "hundiendo", "tormenta", "temporal",
        "emergencia", "aiuto", "uomo in mare", "affondando", "tempesta", "emergenza", "soccorso",
        "au secours", "homme a la mer", "incendie", "detresse", "tempete", "urgence", "seenot",
        "mann uber bord", "feuer", "sinkt", "sturm", "notfall", "hilfe", "βοηθεια", "φωτια",
        "κινδυνος", "θυελλα", "ανθρωπος στη θαλασσα", "upomoc", "pozar", "oluja", "yardim",
        "yangin", "batiyor", "firtina", "yardım", "yangın", "fırtına",
    });
    return phrases;
}
// clang-format on

}  // namespace

TEST(AlertDetector, DetectsDistressPhrases) {
    struct Case {
        // The arrays behind these lists live as long as the table, because brace initialisation of
        // an aggregate extends their lifetime. A Case filled by assignment from a temporary list
        // would be left with dangling pointers.
        std::initializer_list<const char*> texts;
        std::initializer_list<const char*> labels;
    };
    // One text can set off several rules. "Pan-Pan" splits at the hyphen into pan and pan, and so
    // do the phrases "pan pan" and "pan-pan", so both labels come back; "panpan" is a single word
    // and stays apart. "yardım" equals its own entry and is one letter of six away from "yardim",
    // which stands earlier in the list and so comes first.
    const Case cases[] = {
        {{"MAYDAY MAYDAY MAYDAY"}, {"mayday"}},
        {{"Pan-Pan"}, {"pan pan", "pan-pan"}},
        {{"pan pan"}, {"pan pan", "pan-pan"}},
        {{"panpan"}, {"panpan"}},
        {{"maydey"}, {"mayday"}},  // one substitution in a six-letter token
        {{"fires"}, {}},           // four-letter tokens match exactly only
        {{"sos!"}, {"sos"}},
        {{"Пожарный катер"}, {"пожар"}},
        {{"Mann über Bord"}, {"mann uber bord"}},
        {{"Homme à la mer"}, {"homme a la mer"}},
        {{"yardım"}, {"yardim", "yardım"}},
        {{"man is overboard"}, {"overboard"}},
        {{"Man overboard, starboard side!", "Человек за бортом, правый борт!"},
         {"man overboard", "overboard", "человек за бортом"}},
        {{}, {}},
        {{""}, {}},
        {{" ?!, ... -- "}, {}},
        {{"", "Mayday"}, {"mayday"}},
        // Spelled out letter by letter, as recognisers write it: the letters make one word.
        {{"S.O.S."}, {"sos"}},
        {{"s o s"}, {"sos"}},
        {{"M A Y D A Y"}, {"mayday"}},
        {{"S. O. S. we are sinking"}, {"sos", "sinking"}},
        {{"M A Y D A Y relay"}, {"mayday", "mayday relay"}},
        {{"P A N P A N"}, {"panpan"}},
        {{"S-O-S"}, {}},          // only dots and spaces join letters
        {{"S.O.S.16"}, {"sos"}},  // a digit is not a letter: it ends the run
        {{"Il y a un homme à la mer"}, {"homme a la mer"}},  // lone letters stay words
        {{"B O A T"}, {}},
    };
    for (const Case& c : cases) {
        const QStringList texts = list(c.texts);
        // The whole list is compared, so a surplus label or a swapped pair fails just like a
        // missing label.
        EXPECT_EQ(AlertDetector::detect(texts), list(c.labels)) << show(texts);
    }
}

TEST(AlertDetector, LabelsFollowTextOrderThenRuleOrderAndAppearOnce) {
    struct Case {
        std::initializer_list<const char*> texts;
        std::initializer_list<const char*> labels;
    };
    // A label keeps the place of its first appearance: in the "Mayday" case the second text adds
    // only "mayday relay", since "mayday" is already there. YANGIN is lowercased with a dotted i,
    // so it equals "yangin" and reaches "yangın" through the tolerance of one letter.
    const Case cases[] = {
        // Within one text rule order counts, not the position in the text.
        {{"fire on board, we are sinking"}, {"sinking", "fire on board", "fire"}},
        {{"Пожар на борту", "Fire on board"}, {"пожар", "fire on board", "fire"}},
        {{"Mayday", "Mayday relay, mayday"}, {"mayday", "mayday relay"}},
        {{"Штормовое предупреждение"}, {"шторм", "штормовое предупреждение"}},
        {{"ΚΙΝΔΥΝΟΣ! Βοήθεια"}, {"βοηθεια", "κινδυνος"}},
        {{"YANGIN VAR"}, {"yangin", "yangın"}},
        {{"Sturm und Feuer, Notfall"}, {"feuer", "sturm", "notfall"}},
        {{"medical emergensy"}, {"medical emergency", "emergency"}},  // one wrong letter
        {{"he is unkonscios"}, {"unconscious"}},  // two in an eleven-letter token
        {{"he is unkonskios"}, {}},               // three are too many
        {{"Vessel Aurora, channel 16, position 43 north"}, {}},
        // Accents, capitals and the scripts of the other radio languages.
        {{"¡Socorro! Hombre al agua"}, {"socorro", "hombre al agua"}},
        {{"Pożar na jachcie, UPOMOĆ"}, {"upomoc", "pozar"}},
        {{"Φωτιά στο σκάφος"}, {"φωτια"}},
        {{"Tekne BATIYOR"}, {"batiyor"}},
        {{"Au secours, DÉTRESSE"}, {"au secours", "detresse"}},
        {{"Hilfe! Mann über Bord!"}, {"mann uber bord", "hilfe"}},
    };
    for (const Case& c : cases) {
        const QStringList texts = list(c.texts);
        EXPECT_EQ(AlertDetector::detect(texts), list(c.labels)) << show(texts);
    }
}

TEST(AlertDetector, EveryPhraseIsDetectedWithItsLabelInOrder) {
    // Stops the test at once if the list has changed length, since the comparisons below would
    // then only produce noise. Adding a phrase means updating this number, and the starred count
    // too if it is a stem.
    ASSERT_EQ(allPhrases().size(), 131);
    QStringList labels;
    int starred = 0;
    for (const QString& phrase : allPhrases()) {
        // The phrase is copied first because remove() edits the string in place and the list is
        // const.
        labels.append(QString(phrase).remove(u'*'));
        starred += phrase.endsWith(u'*') ? 1 : 0;
    }
    EXPECT_EQ(starred, 12);
    // All phrases in one text: every rule matches, so the result is the whole label list in
    // rule order.
    EXPECT_EQ(AlertDetector::detect({labels.join(u8(". "))}), labels);
    // And each one on its own.
    for (const QString& label : labels) {
        // Only membership is checked, because a phrase can contain shorter ones: "mayday relay"
        // also yields "mayday".
        EXPECT_TRUE(AlertDetector::detect({label}).contains(label)) << label.toStdString();
    }
}

TEST(AlertDetector, Tokenize) {
    struct Case {
        const char* text;
        // When true, a star counts as part of a word, which phrases with a stem marker need. When
        // false it separates words like other punctuation, so "a*b" becomes a and b.
        bool keepStar;
        std::initializer_list<const char*> words;
    };
    // Folding drops accents after decomposition, which is why "йод" becomes "иод" while the
    // dotless ı, a letter of its own, survives. Capital sigma turns into the final form at the end
    // of a word but stays σ when it stands alone. The literal with the letter beyond the BMP is
    // cut before "b" because a \x escape swallows every hex digit that follows, and b is one.
    const Case cases[] = {
        {"Mann über Bord", false, {"mann", "uber", "bord"}},
        {"MAYDAY, mayday!!", false, {"mayday", "mayday"}},
        {"pan-pan", true, {"pan", "pan"}},
        {"пожар*", true, {"пожар*"}},
        {"пожар*", false, {"пожар"}},
        {"a*b *", true, {"a*b", "*"}},
        {"a*b *", false, {"a", "b"}},
        {"Ёлка, йод", false, {"елка", "иод"}},
        {"yardım YARDIM", false, {"yardım", "yardim"}},
        {"ΚΙΝΔΥΝΟΣ ΟΔΟΣ. Σ", false, {"κινδυνος", "οδος", "σ"}},
        {"ΣΑΣ", false, {"σας"}},
        {"Channel 16, 2 knots", false, {"channel", "16", "2", "knots"}},
        {"l'eau\ttab\nline", false, {"l", "eau", "tab", "line"}},
        {"a\xF0\x9D\x90\x80"
         "b c",
         false,
         {"a\xF0\x9D\x90\x80"
          "b",
          "c"}},                                              // letter beyond BMP
        {"help\xF0\x9F\x86\x98now", false, {"help", "now"}},  // an emoji separates
        {"x\xCC\x81y", false, {"xy"}},                        // a lone combining mark folds away
        {"", false, {}},
        {"?! ... --", true, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AlertDetector::tokenize(u8(c.text), c.keepStar), list(c.words)) << c.text;
    }
}

TEST(AlertDetector, Levenshtein) {
    struct Case {
        const char* a;
        const char* b;
        int distance;
    };
    // The cap looks at the lengths only: a difference above 2 gives 3 without the real distance,
    // so "abcd" against the empty string is 3, not 4. It is no upper limit for the result, as the
    // 4 for "aaaa" and "bbbb" shows. Lengths count user-perceived characters; a flag takes four
    // UTF-16 units, and counting those would make the flag followed by x differ from x by 4
    // instead of 1.
    const Case cases[] = {
        {"", "", 0},
        {"abc", "", 3},
        {"abcd", "", 3},  // lengths differ by more than 2: capped
        {"abcdef", "abcdefghijk", 3},
        {"abc", "abcde", 2},
        {"kitten", "sitting", 3},
        {"flaw", "lawn", 2},
        {"ab", "ba", 2},      // no transposition
        {"aaaa", "bbbb", 4},  // close lengths are computed in full
        {"mayday", "maydey", 1},
        {"mayday", "mayday", 0},
        {"yardim", "yardım", 1},
        {"пожар", "пажар", 1},
        {"e\xCC\x81", "e", 1},  // one user-perceived character against another
        {"\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7x", "x", 1},  // a flag is one character
        {"\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7", "\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7", 0},
    };
    for (const Case& c : cases) {
        // Both argument orders are tried, since the distance has to be symmetric whichever string
        // is the longer one.
        EXPECT_EQ(AlertDetector::levenshtein(u8(c.a), u8(c.b)), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(AlertDetector::levenshtein(u8(c.b), u8(c.a)), c.distance) << c.b << " / " << c.a;
    }
    // Rows longer than a typical word.
    const QString longA(100, u'a');
    // A length difference of exactly 2 is still computed. The next check has equal lengths, so all
    // 100 substitutions are counted.
    EXPECT_EQ(AlertDetector::levenshtein(longA, longA + u8("bb")), 2);
    EXPECT_EQ(AlertDetector::levenshtein(longA, QString(100, u'b')), 100);
}

TEST(AlertDetector, Matches) {
    struct Case {
        std::initializer_list<const char*> tokens;
        std::initializer_list<const char*> words;
        bool expected;
    };
    // The tokens must match neighbouring words, in order, starting at any word. In "man man
    // overbord" the first start fails at the second word, the next one succeeds because "overbord"
    // is one letter short of a nine-letter token. The tolerance is none for four letters, one for
    // six and two for ten, measured on the phrase token. An empty phrase matches nothing. A star
    // inside a token is an ordinary character; it marks a stem only at the end.
    const Case cases[] = {
        {{}, {"mayday"}, false},
        {{"man", "overboard"}, {"overboard"}, false},
        {{"пожар*"}, {"пожар"}, true},  // the bare stem
        {{"пожар*"}, {"пожарный"}, true},
        {{"пожар*"}, {"по"}, false},
        {{"пожар*"}, {"пажар"}, false},  // starred tokens never match by distance
        {{"fire"}, {"fira"}, false},     // too short for tolerance
        {{"sos"}, {"soss"}, false},
        {{"mayday"}, {"maydey"}, true},
        {{"mayday"}, {"mydey"}, false},  // two wrong in six letters
        {{"seenot"}, {"senot"}, true},   // the phrase token's length counts
        {{"sinking"}, {"sinkingg"}, true},
        {{"assistance"}, {"asistanse"}, true},  // two wrong in ten letters
        {{"assistance"}, {"asistans"}, false},
        {{"man", "overboard"}, {"man", "is", "overboard"}, false},
        {{"man", "overboard"}, {"the", "man", "overboard"}, true},
        {{"man", "overboard"}, {"man", "man", "overbord"}, true},
        {{"a*b"}, {"a*b"}, true},
        {{"a*b"}, {"ab"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AlertDetector::matches(list(c.tokens), list(c.words)), c.expected)
            << show(list(c.tokens)) << " in " << show(list(c.words));
    }
}

TEST(AlertDetector, ConcurrentFirstUseGivesTheSameAnswer) {
    constexpr int kThreads = 8;
    // The array has its full size before any thread starts, and each thread writes only its own
    // slot, so no lock is needed.
    std::array<QStringList, kThreads> results;
    std::vector<std::unique_ptr<QThread>> threads;
    const QStringList texts = {u8("Mayday, fire on board"), u8("Мэйдэй, пожар на борту")};
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop changes it while the threads run. The
        // other two are references to locals, which must outlive the threads.
        threads.emplace_back(
            QThread::create([&results, &texts, i] { results[i] = AlertDetector::detect(texts); }));
        threads.back()->start();
    }
    // Waiting comes before the results are read and before the locals go out of scope.
    for (auto& t : threads) t->wait();
    // "Мэйдэй" also brings "мэйдей", one letter away, but not "майдей" or "мейдей", which differ
    // in two.
    const QStringList expected =
        list({"mayday", "fire on board", "fire", "мэйдэй", "мэйдей", "пожар"});
    for (const QStringList& r : results) EXPECT_EQ(r, expected) << show(r);
}

TEST(AlertDetector, ReasonsAreOneRussianTitleEachWhateverTheLanguageOrSpelling) {
    // Every label the detector gives has a title of Cyrillic words (the procedure words are
    // written the Russian way) without a comma, which separates the reasons of a row, so no
    // alert shows an English or a Turkish reason.
    static const QRegularExpression russian(QStringLiteral("^[А-Яа-яЁё]+([ -][А-Яа-яЁё]+)*$"));
    QSet<QString> titles;
    for (const QString& phrase : allPhrases()) {
        const QString label = QString(phrase).remove(u'*');
        const QString title = AlertDetector::reasonTitle(label);
        EXPECT_TRUE(russian.match(title).hasMatch())
            << label.toStdString() << " -> " << title.toStdString();
        titles.insert(title);
    }
    // Far fewer kinds than phrases, but not one catch-all.
    EXPECT_GE(titles.size(), 15);
    EXPECT_LE(titles.size(), 40);

    struct Case {
        const char* heard;
        std::initializer_list<const char*> titles;
    };
    const Case cases[] = {
        // Spellings of one word, and the same call heard in English and its translation.
        {"MAYDAY MAYDAY MAYDAY. Мэйдэй, мэйдэй, мэйдэй", {"Мэйдэй"}},
        {"Pan-Pan, pan pan", {"Пан-пан"}},
        {"Yardım, yangın! Fire on board", {"пожар", "просят помощи"}},
        {"Man overboard! Человек за бортом", {"человек за бортом"}},
        {"Mayday relay, mayday", {"Мэйдэй", "ретрансляция Мэйдэй"}},
        {"Sinking, taking on water. Тонем, течь", {"тонет", "течь"}},
        {"Gale warning, storm force 10. Штормовое предупреждение", {"шторм"}},
        {"Пожарный катер идёт, пожар на борту", {"пожар"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heard);
        const QStringList labels = AlertDetector::detect({u8(c.heard)});
        EXPECT_EQ(AlertDetector::reasonTitles(labels), list(c.titles)) << show(labels);
    }
    // A reason stored before titles existed (an old logbook) still shows.
    EXPECT_EQ(AlertDetector::reasonTitles({u8("хлопок"), u8("fire")}), list({"хлопок", "пожар"}));
}
