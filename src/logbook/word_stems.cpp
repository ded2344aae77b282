#include "logbook/word_stems.h"

#include <libstemmer.h>

#include <QSet>

namespace quorvane {

namespace {

bool isCyrillic(QChar c) {
    return c.script() == QChar::Script_Cyrillic;
}

}  // namespace

WordStems::WordStems()
    : russian_(sb_stemmer_new("russian", "UTF_8")), english_(sb_stemmer_new("english", "UTF_8")) {}

WordStems::~WordStems() {
    if (russian_) sb_stemmer_delete(russian_);
    if (english_) sb_stemmer_delete(english_);
}

QStringList WordStems::words(const QString& folded) {
    QStringList found;
    QString word;
    for (const QChar c : folded) {
        if (c.isLetterOrNumber() || c.category() == QChar::Mark_NonSpacing) {
            word += c;
        } else if (!word.isEmpty()) {
            found << word;
            word.clear();
        }
    }
    if (!word.isEmpty()) found << word;
    return found;
}

QString WordStems::stem(const QString& word) {
    // A word in Cyrillic is stemmed as Russian, any other as English; words with digits
    // (call signs, berth numbers) are kept as they are.
    if (word.isEmpty() ||
        std::any_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); }))
        return word;
    sb_stemmer* stemmer = std::any_of(word.begin(), word.end(), isCyrillic) ? russian_ : english_;
    if (!stemmer) return word;
    const QByteArray utf8 = word.toUtf8();
    const sb_symbol* stemmed = sb_stemmer_stem(
        stemmer, reinterpret_cast<const sb_symbol*>(utf8.constData()), int(utf8.size()));
    if (!stemmed) return word;  // out of memory: the word itself still finds itself
    return QString::fromUtf8(reinterpret_cast<const char*>(stemmed), sb_stemmer_length(stemmer));
}

QString WordStems::stemLine(const QString& folded) {
    QString line = QStringLiteral(" ");
    QSet<QString> seen;
    for (const QString& word : words(folded)) {
        const QString s = stem(word);
        if (s.isEmpty() || seen.contains(s)) continue;
        seen.insert(s);
        line += s + u' ';
    }
    return line;
}

}  // namespace quorvane
