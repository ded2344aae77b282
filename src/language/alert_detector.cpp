/*
 * Finds distress and weather phrases in recognised speech and names the reasons for an alert.
 * detect folds and splits each text, joins words that were spelled letter by letter, and slides
 * every phrase over the resulting words. The phrases go through the same tokenizer once, on first
 * use, and are then kept as rules, so both sides are compared in the same folded form. What detect
 * returns are labels, the phrases without their stars; reasonTitles turns these into a shorter
 * list of Russian titles. The phrase list and the title table are therefore tied by exact spelling
 * and have to be changed together.
 */
#include "language/alert_detector.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "language/text_folding.h"

namespace quorvane::AlertDetector {
namespace {

// Noisy radio speech is often recognised with a letter wrong, so long words are matched with a
// tolerance; the phrases pass through the same folding as the text, which is why accents are
// left out and the Turkish words appear with and without the dotless ı.
// clang-format off
const QStringList& phrases() {
    // A final star makes the last word a prefix: "пожар*" also matches "пожарный". Within one text
    // the order of this list is the order of the labels found. Spellings that split into the same
    // words, such as "pan pan" and "pan-pan", match together and give two labels, which later
    // share one title.
    static const QStringList list = {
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
    };
    return list;
}
// clang-format on

// A word with its user-perceived characters. Words of the Latin, Greek and Cyrillic scripts are
// one code unit per character, so those skip the boundary finder.
struct Word {
    QString text;
    std::vector<qsizetype> bounds;  // cluster starts plus the end; empty when one unit each
    qsizetype length = 0;           // in user-perceived characters

    // Finds the character boundaries once, so that the comparisons need not search for them again.
    // An empty string counts as simple and gets length 0.
    explicit Word(QString s) : text(std::move(s)) {
        if (isSimple(text)) {
            length = text.size();
            return;
        }
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        bounds.push_back(0);
        // The finder answers -1 after the last boundary, which ends the loop.
        for (qsizetype b = finder.toNextBoundary(); b > 0; b = finder.toNextBoundary()) {
            bounds.push_back(b);
        }
        if (bounds.back() != text.size()) bounds.push_back(text.size());
        length = qsizetype(bounds.size()) - 1;
    }

    // Needs 0 <= i < length. The end stored as the last bound lets the last character be cut like
    // any other.
    QStringView at(qsizetype i) const {
        if (bounds.empty()) return QStringView(text).sliced(i, 1);
        return QStringView(text).sliced(bounds[i], bounds[i + 1] - bounds[i]);
    }

    // The ranges leave out the combining marks at U+0300 to U+036F and U+0483 to U+0489, which
    // join the letter before them, and surrogates, where one character takes two units. One such
    // unit sends the whole word to the boundary finder.
    static bool isSimple(QStringView s) {
        return std::all_of(s.begin(), s.end(), [](QChar qc) {
            const char16_t c = qc.unicode();
            return (c >= 0x20 && c < 0x300) || (c >= 0x370 && c < 0x483) ||
                   (c >= 0x48A && c < 0x530);
        });
    }
};

// For a starred token the word still contains the star, so only the stem may be compared with
// text; tokenMatches tests star first for this reason.
struct Token {
    Word word;
    bool star = false;
    QString stem;  // the token without its final star

    // Only a star at the very end counts. A phrase needs letters before it, since an empty stem
    // would be a prefix of whatever is said.
    explicit Token(const QString& s) : word(s), star(s.endsWith(u'*')) {
        if (star) stem = s.chopped(1);
    }
};

struct Rule {
    QString label;
    std::vector<Token> tokens;
};

// Built on the first call and shared from then on; C++ makes the initialisation of a local static
// happen once even with several threads.
const std::vector<Rule>& rules() {
    static const std::vector<Rule> built = [] {
        std::vector<Rule> list;
        list.reserve(phrases().size());
        for (const QString& phrase : phrases()) {
            // The label drops the star, so "бедстви*" is reported as "бедстви", the spelling
            // titlesByLabel uses as its key.
            Rule rule{QString(phrase).remove(u'*'), {}};
            // Stars are kept here; otherwise they would be treated as separators and the prefix
            // would turn into an ordinary word.
            for (const QString& t : tokenize(phrase, true)) rule.tokens.emplace_back(t);
            list.push_back(std::move(rule));
        }
        return list;
    }();
    return built;
}

// Classic two-row edit distance with unit costs. With a bound, gives up (returning bound + 1)
// as soon as a whole row exceeds it, since the distance can only grow from there.
int editDistance(const Word& a, const Word& b, int bound) {
    const qsizetype n = b.length;
    constexpr qsizetype kStackRow = 64;
    std::array<int, 2 * kStackRow> stack;
    std::vector<int> heap;
    int* prev = stack.data();
    // Both rows lie in one buffer of 2·(n + 1) cells. The array on the stack is enough up to n =
    // 63; longer words take the heap.
    if (n + 1 > kStackRow) {
        heap.resize(2 * std::size_t(n + 1));
        prev = heap.data();
    }
    int* cur = prev + n + 1;
    // When both words have one unit per character, the units are compared directly; if either does
    // not, both go through at(), which compares whole characters.
    const bool units = a.bounds.empty() && b.bounds.empty();
    for (qsizetype j = 0; j <= n; ++j) prev[j] = int(j);
    for (qsizetype i = 1; i <= a.length; ++i) {
        cur[0] = int(i);
        int rowMin = cur[0];
        for (qsizetype j = 1; j <= n; ++j) {
            const bool same = units ? a.text[i - 1] == b.text[j - 1] : a.at(i - 1) == b.at(j - 1);
            // The three candidates are dropping a character of a, inserting one of b, and
            // replacing one by the other, which is free when they are equal.
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
            rowMin = std::min(rowMin, cur[j]);
        }
        if (rowMin > bound) return bound + 1;
        std::swap(prev, cur);
    }
    // The swap has made the last filled row prev. The result can still exceed bound, when another
    // cell of that row was within it, so callers compare it themselves. With an empty a it is n,
    // from the first row.
    return prev[n];
}

int distance(const Word& a, const Word& b, int bound) {
    // The distance is at least the difference in length, and tokenMatches accepts 2 at most, so
    // the table is not needed. The 3 means "too far" and is not an exact count.
    if (std::abs(a.length - b.length) > 2) return 3;
    return editDistance(a, b, bound);
}

// A starred token is a plain prefix test without tolerance. For others the allowance depends on
// the phrase's word, not the heard one: under 6 characters exact, 6 to 9 one error, from 10 two.
// So "mayday" accepts "maday" (1) but not "monday" (2), and "unconscious" accepts "unconsius" (2).
bool tokenMatches(const Token& p, const Word& w) {
    if (p.star) return w.text.startsWith(p.stem);
    if (p.word.text == w.text) return true;
    const qsizetype length = p.word.length;
    if (length < 6) return false;
    const int allowed = length >= 10 ? 2 : 1;
    return distance(p.word, w, allowed) <= allowed;
}

bool phraseMatches(const std::vector<Token>& tokens, const std::vector<Word>& words) {
    // An empty phrase must be refused here, since in the loop it would match at the first position
    // without comparing anything.
    if (tokens.empty() || words.size() < tokens.size()) return false;
    // Tries each start that leaves room for the whole phrase. Its words must follow one another
    // directly: "man overboard" is found in "a man overboard now" at s = 1, but not in "man is
    // overboard".
    for (std::size_t s = 0; s + tokens.size() <= words.size(); ++s) {
        std::size_t k = 0;
        while (k < tokens.size() && tokenMatches(tokens[k], words[s + k])) ++k;
        if (k == tokens.size()) return true;
    }
    return false;
}

// Done once per text, so the boundaries of each word are not worked out again for every rule.
std::vector<Word> prepare(const QStringList& words) {
    std::vector<Word> prepared;
    prepared.reserve(words.size());
    for (const QString& w : words) prepared.emplace_back(w);
    return prepared;
}

bool isWordCharacter(char32_t c, bool keepStar) {
    // A star is punctuation and would otherwise end the word.
    if (keepStar && c == U'*') return true;
    switch (QChar::category(c)) {
        // Marks belong to the word, so scripts that write vowels as combining signs are not cut
        // apart at them. Hyphens, apostrophes and other punctuation fall to the default and
        // separate words.
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
            return true;
        default:
            return false;
    }
}

// The words of `text` as tokenize() gives them. With `spelled`, also whether the separators
// before each word are only dots and white space (false for the first word).
QStringList split(const QString& text, bool keepStar, std::vector<bool>* spelled) {
    // Folding may change the length, so all positions below refer to the folded text and not to
    // the one passed in.
    const QString folded = TextFolding::foldDiacritics(TextFolding::lowerCase(text));
    QStringList words;
    qsizetype start = -1;
    bool dotsAndSpaces = false;
    for (qsizetype i = 0; i < folded.size(); ++i) {
        char32_t c = folded[i].unicode();
        qsizetype units = 1;
        // Characters outside the basic plane are put together from their two units before being
        // classified. A surrogate without its partner is no word character and separates.
        if (folded[i].isHighSurrogate() && i + 1 < folded.size() &&
            folded[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(folded[i], folded[i + 1]);
            units = 2;
        }
        if (isWordCharacter(c, keepStar)) {
            if (start < 0) {
                start = i;
                // Pushed when a word starts, so that spelled keeps one entry per word at the same
                // index. The word itself is appended only when it ends, so words still holds just
                // the earlier ones here.
                if (spelled) spelled->push_back(!words.isEmpty() && dotsAndSpaces);
            }
        } else {
            if (start >= 0) {
                words.append(folded.sliced(start, i - start));
                start = -1;
                // Starts afresh for the gap after this word; the separator at hand is judged right
                // below. One other character makes the gap false until the next word ends, so "s,
                // o" is not taken as spelled.
                dotsAndSpaces = true;
            }
            dotsAndSpaces = dotsAndSpaces && (c == U'.' || QChar::isSpace(c));
        }
        i += units - 1;
    }
    // A text that ends inside a word has no separator to close it.
    if (start >= 0) words.append(folded.sliced(start));
    return words;
}

// One code unit that is a letter, so digits do not count, nor does a letter that carries a
// separate combining mark.
bool isSingleLetter(const QString& word) {
    return word.size() == 1 && word[0].isLetter();
}

// Recognisers write a spelled-out word letter by letter: "S.O.S.", "s o s", "M A Y D A Y". A run
// of two or more single letters separated only by dots and white space becomes one word, so the
// phrases match it like any other word; every other word stays as it is.
QStringList joinSpelledWords(const QStringList& words, const std::vector<bool>& spelled) {
    // Relies on spelled having as many entries as words. "S.O.S. now" comes in as "s", "o", "s",
    // "now" and leaves as "sos", "now"; the run stops at "now" because it is longer than one
    // letter.
    QStringList joined;
    for (qsizetype i = 0; i < words.size(); ++i) {
        qsizetype end = i + 1;
        if (isSingleLetter(words[i])) {
            while (end < words.size() && spelled[std::size_t(end)] && isSingleLetter(words[end])) {
                ++end;
            }
        }
        // Covers longer words as well as a letter standing alone; both pass through unchanged.
        if (end - i < 2) {
            joined.append(words[i]);
            continue;
        }
        QString word;
        for (qsizetype k = i; k < end; ++k) word += words[k];
        joined.append(word);
        // The loop's own increment then moves on to the first word after the run.
        i = end - 1;
    }
    return joined;
}

}  // namespace

// Does not join spelled-out letters: "S.O.S." gives three words here, and only detect puts them
// together.
QStringList tokenize(const QString& text, bool keepStar) {
    return split(text, keepStar, nullptr);
}

// The bound is one below the maximum because editDistance may compute bound + 1, which must not
// overflow. Words differing by more than two characters in length give 3 whatever their real
// distance.
int levenshtein(const QString& a, const QString& b) {
    const Word wa(a);
    const Word wb(b);
    return distance(wa, wb, std::numeric_limits<int>::max() - 1);
}

// Compares the strings as given, without folding, so both lists should come from tokenize, with
// the stars kept in tokens. Tokens are prepared anew on each call, unlike the rules detect uses.
bool matches(const QStringList& tokens, const QStringList& words) {
    std::vector<Token> prepared;
    prepared.reserve(tokens.size());
    for (const QString& t : tokens) prepared.emplace_back(t);
    return phraseMatches(prepared, prepare(words));
}

QStringList detect(const QStringList& texts) {
    QStringList found;
    // Each text is searched by itself, so a phrase does not match across the end of one text and
    // the start of the next.
    for (const QString& text : texts) {
        std::vector<bool> spelled;
        const QStringList pieces = split(text, false, &spelled);
        if (pieces.isEmpty()) continue;
        const QStringList tokens = joinSpelledWords(pieces, spelled);
        const std::vector<Word> words = prepare(tokens);
        for (const Rule& rule : rules()) {
            // Keeps each label once, at the place where it was first found, and saves matching the
            // phrase again in later texts.
            if (found.contains(rule.label)) continue;
            if (phraseMatches(rule.tokens, words)) found.append(rule.label);
        }
    }
    return found;
}

namespace {

// The reasons an alert is shown with: one Russian title per kind of trouble, with the labels
// of every language and spelling that mean it.
struct ReasonTitle {
    // The labels must be spelled as rules() produces them, without the star: "пробоин", not
    // "пробоин*".
    const char* title;
    std::initializer_list<const char*> labels;
};

// clang-format off
const QHash<QString, QString>& titlesByLabel() {
    static const QHash<QString, QString> table = [] {
        static const ReasonTitle titles[] = {
            {"Мэйдэй", {"mayday", "may day", "мэйдэй", "майдей", "мейдей", "мэйдей"}},
            {"ретрансляция Мэйдэй", {"mayday relay"}},
            {"Пан-пан", {"pan pan", "panpan", "pan-pan", "пан пан"}},
            {"Секюрите", {"securite"}},
            {"сигнал бедствия", {"sos", "distress", "сигнал бедствия", "бедстви", "detresse",
                                 "seenot"}},
            {"человек за бортом", {"man overboard", "person overboard", "overboard",
                                   "человек за бортом", "hombre al agua", "uomo in mare",
                                   "homme a la mer", "mann uber bord", "ανθρωπος στη θαλασσα"}},
            {"тонет", {"sinking", "тону", "тонем", "тонет", "тонут", "тонуть", "hundiendo",
                       "affondando", "sinkt", "batiyor"}},
            {"течь", {"taking on water", "taking water", "flooding", "течь", "пробоин",
                      "заливает"}},
            {"пожар", {"on fire", "fire on board", "fire", "пожар", "горим", "горит", "incendio",
                       "incendie", "feuer", "φωτια", "pozar", "yangin", "yangın"}},
            {"на мели", {"aground", "сел на мель", "на мель"}},
            {"столкновение", {"collision", "collided", "столкновени"}},
            {"опрокинулось", {"capsized"}},
            {"покидают судно", {"abandon ship", "abandoning ship", "покидаем судно"}},
            {"сердечный приступ", {"heart attack", "сердечный приступ"}},
            {"без сознания", {"unconscious", "без сознания"}},
            {"кровотечение", {"bleeding", "кровотеч", "истекает кровью"}},
            {"ранение", {"injured", "ранен", "травм"}},
            {"нужна медицинская помощь", {"medical emergency", "medical assistance",
                                          "медицинская помощь"}},
            {"просят помощи", {"need help", "send help", "require assistance", "need assistance",
                               "помогите", "спасите", "нужна помощь", "требуется помощь",
                               "срочная помощь", "спасател", "socorro", "auxilio", "aiuto",
                               "soccorso", "au secours", "hilfe", "βοηθεια", "upomoc", "yardim",
                               "yardım"}},
            {"чрезвычайная ситуация", {"emergency", "emergencia", "emergenza", "urgence",
                                       "notfall", "κινδυνος"}},
            {"авария", {"авари"}},
            {"эвакуация", {"эвакуац"}},
            {"шторм", {"gale warning", "gale", "storm warning", "storm", "шторм",
                       "штормовое предупреждение", "tormenta", "temporal", "tempesta", "tempete",
                       "sturm", "θυελλα", "oluja", "firtina", "fırtına"}},
            {"ураган", {"hurricane", "ураган"}},
            {"цунами", {"tsunami"}},
            {"плохая погода", {"severe weather", "bad weather", "плохая погода"}},
            {"сильный ветер", {"high winds", "сильный ветер"}},
            {"потеря мачты", {"dismasted"}},
        };
        QHash<QString, QString> byLabel;
        for (const ReasonTitle& t : titles) {
            // A label listed under two titles would keep the later one, because insert replaces an
            // existing entry.
            for (const char* label : t.labels)
                byLabel.insert(QString::fromUtf8(label), QString::fromUtf8(t.title));
        }
        return byLabel;
    }();
    return table;
}
// clang-format on

}  // namespace

QString reasonTitle(const QString& label) {
    // A label without an entry is shown as it is, so a phrase added to the list alone still gives
    // a readable reason.
    return titlesByLabel().value(label, label);
}

// Several labels often mean one thing: "fire on board" is found both as itself and as "fire", and
// the two become a single "пожар". Titles keep the order in which they first appear.
QStringList reasonTitles(const QStringList& labels) {
    QStringList titles;
    for (const QString& label : labels) {
        const QString title = reasonTitle(label);
        if (!titles.contains(title)) titles.append(title);
    }
    return titles;
}

}  // namespace quorvane::AlertDetector
