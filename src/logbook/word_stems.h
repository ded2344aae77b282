#pragma once

#include <QString>
#include <QStringList>

struct sb_stemmer;

namespace quorvane {

// Word stems for searching the logbook, so that a search finds the other forms of a word
// ("вода" finds "воду", "mile" finds "miles"): Snowball's Russian stemmer for words in Cyrillic,
// its English one for the rest (Debian's libstemmer). Words are runs of letters and digits of
// an already folded text (LogbookDatabase::fold()).
//
// Not thread-safe: a stemmer keeps its work area between calls, so each thread that stems
// makes its own (the logbook's writer thread makes one).
class WordStems {
  public:
    WordStems();
    ~WordStems();
    WordStems(const WordStems&) = delete;
    WordStems& operator=(const WordStems&) = delete;

    static QStringList words(const QString& folded);
    QString stem(const QString& word);
    // Every distinct stem of the text's words, each with a space before and after
    // (" вод набира судн "), so that a stem is found as " stem " and never as part of another.
    QString stemLine(const QString& folded);

  private:
    sb_stemmer* russian_;
    sb_stemmer* english_;
};

}  // namespace quorvane
