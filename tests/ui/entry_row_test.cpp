/*
 * Checks how one radio call, held in an Entry, turns into the labels, buttons, tooltips and pixels
 * of a row. The row tests hand an Entry to setEntry() and read the result back through the row's
 * accessors; the constructor's flag picks the alert pane (true) or the transcript (false), and
 * several tests run the same entry through both. Tests that look only at labels leave the row
 * hidden, while those that compare pixels, heights or mouse reactions first give it a size and let
 * pending events run. The drawing test takes the longer path, from the application's models
 * through a list view, and compares the painted row with the widget opened in its place.
 */
#include "ui/entry_row.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolTip>

#include "core/entry_list_model.h"
#include "ui/entry_list_view.h"
#include "ui/entry_row_delegate.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"
#include "widget_support.h"

using quorvane::Entry;
using quorvane::EntryRow;
namespace Theme = quorvane::Theme;

namespace {

// Builds an entry at a fixed local time, 09:05:42, so that nothing depends on the clock. Passing
// nullopt as the translation stands for speech that was not translated. Word probabilities, clip
// length, progress and acknowledgement keep their defaults, and the tests that need them set them
// afterwards.
Entry makeEntry(QString original, std::optional<QString> translated, QStringList reasons = {}) {
    Entry e;
    e.id = QUuid::createUuid();
    e.time = QDateTime(QDate(2026, 5, 17), QTime(9, 5, 42));
    e.original = std::move(original);
    e.translated = std::move(translated);
    e.languageName = QStringLiteral("Английский");
    e.reasons = std::move(reasons);
    return e;
}

// Hue is an angle, so the difference is taken the short way round: 355 and 5 differ by 350, which
// becomes 360 - 350 = 10 and counts as the same. The saturation check on the first colour is
// needed because Qt gives greys a hue of -1, which would otherwise pass as close to a red at 0.
// Pass the colour under test first and the reference second.
bool sameHue(const QColor& a, const QColor& b) {
    const int d = std::abs(a.hslHue() - b.hslHue());
    return std::min(d, 360 - d) <= 20 && a.hslSaturationF() > 0.3;
}

// rgb() leaves the alpha out, so it is compared apart, with a small tolerance for the rounding of
// stored alpha values.
bool sameColour(const QColor& a, const QColor& b) {
    return a.rgb() == b.rgb() && std::abs(a.alphaF() - b.alphaF()) < 0.01;
}

}  // namespace

TEST(EntryRow, LooksFollowTheEntryAndThePane) {
    const Entry mayday = makeEntry(QStringLiteral("Mayday, Mayday, Mayday, taking on water."),
                                   QStringLiteral("Мэйдэй, мэйдэй, мэйдэй, судно набирает воду."),
                                   {QStringLiteral("mayday"), QStringLiteral("taking on water")});
    const Entry russian = makeEntry(QStringLiteral("Подходим к понтону"), std::nullopt);
    struct Case {
        const char* name;
        Entry entry;
        bool red;
        QString main;
        QString source;   // empty: no second line
        QString reasons;  // empty: no reasons in the header
    };
    // The first two cases share one entry and differ only in the pane, so whatever differs between
    // them comes from the constructor's flag. The transcript puts a warning sign before the
    // reasons, with a selector that asks for its text form rather than an emoji; the alert pane
    // leaves it out. The English reasons come out as Russian names in the order they were given.
    const QList<Case> cases = {
        {"translated Mayday in the transcript", mayday, false, *mayday.translated, mayday.original,
         QStringLiteral("\u26A0\uFE0E Мэйдэй, течь")},
        {"the same Mayday in the alert pane", mayday, true, *mayday.translated, mayday.original,
         QStringLiteral("Мэйдэй, течь")},
        {"untranslated Russian speech", russian, false, russian.original, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryRow row(c.red);
        row.setEntry(c.entry);
        const QPalette& pal = row.palette();
        const QColor red = Theme::tone(Theme::Tone::red, pal);
        EXPECT_EQ(row.mainLabel()->text(), c.main);
        // The row is not shown in this test, so isVisible() would be false for each label.
        // isVisibleTo() asks whether the label would appear if the row did.
        EXPECT_EQ(row.sourceLabel()->isVisibleTo(&row), !c.source.isEmpty());
        EXPECT_EQ(row.sourceLabel()->text(), c.source);
        EXPECT_EQ(row.reasonsLabel()->isVisibleTo(&row), !c.reasons.isEmpty());
        if (!c.reasons.isEmpty()) {
            EXPECT_EQ(row.reasonsLabel()->text(), c.reasons);
        }
        EXPECT_EQ(row.languageLabel()->text(), QStringLiteral("Английский"));

        // The Russian text is the large line; red rows draw it bold in red.
        EXPECT_GT(row.mainLabel()->font().pointSizeF(), row.sourceLabel()->font().pointSizeF());
        EXPECT_GT(row.mainLabel()->font().pointSizeF(), row.timeLabel()->font().pointSizeF());
        EXPECT_EQ(row.mainLabel()->font().bold(), c.red);
        EXPECT_EQ(row.reasonsLabel()->font().bold(), c.red);
        // Red rows draw their texts in red, plain ones in the primary colour with the source
        // line fainter; every text is legible on the row's background.
        const QColor window = pal.color(QPalette::Window);
        // Label colours are judged after being laid over the window colour, since a translucent
        // text colour says little about contrast until it is blended with what lies behind it.
        auto shown = [&](const QLabel* label) {
            return Theme::over(label->palette().color(QPalette::WindowText), window);
        };
        if (c.red) {
            EXPECT_TRUE(sameHue(shown(row.mainLabel()), red));
            EXPECT_TRUE(sameHue(shown(row.sourceLabel()), red));
        } else {
            EXPECT_TRUE(sameColour(shown(row.mainLabel()), pal.color(QPalette::WindowText)));
        }
        // This and the contrast checks below run for the Russian case too, where the reasons and
        // source labels are hidden, so a label needs its proper colour even while it has nothing
        // to show.
        EXPECT_TRUE(sameHue(shown(row.reasonsLabel()), red));
        EXPECT_LE(Theme::contrast(shown(row.sourceLabel()), window),
                  Theme::contrast(shown(row.mainLabel()), window));
        for (const QLabel* label : {row.timeLabel(), row.languageLabel(), row.reasonsLabel(),
                                    row.mainLabel(), row.sourceLabel()}) {
            EXPECT_GE(Theme::contrast(shown(label), window), Theme::legibleContrast)
                << label->text().toStdString();
        }
        // Every text can be selected with the mouse.
        for (QLabel* label : {row.timeLabel(), row.languageLabel(), row.reasonsLabel(),
                              row.mainLabel(), row.sourceLabel()}) {
            EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        }
    }
}

// A call still being spoken: marked, grey, the unconfirmed words lighter; then, finished, the
// same row is an ordinary one again.
TEST(EntryRow, ACallInProgressIsMarkedAndGreyWithItsTailLighter) {
    // The angle brackets here and the ampersand in the tail are deliberate: the main label holds
    // HTML while a call is in progress, and an unescaped "<Blue>" would be taken for a tag and
    // vanish from the text.
    Entry live = makeEntry(QStringLiteral("Mayday, Mayday, this is <Blue>"), std::nullopt,
                           {QStringLiteral("mayday")});
    live.inProgress = true;
    live.unconfirmed = QStringLiteral("Heron & co");
    for (const bool red : {false, true}) {
        SCOPED_TRACE(red ? "alert pane" : "transcript");
        EntryRow row(red);
        row.setEntry(live);
        EXPECT_TRUE(row.progressLabel()->isVisibleTo(&row));
        EXPECT_EQ(row.progressLabel()->text(), QStringLiteral("идёт приём…"));
        EXPECT_TRUE(row.reasonsLabel()->isVisibleTo(&row));
        EXPECT_FALSE(row.sourceLabel()->isVisibleTo(&row));
        EXPECT_EQ(row.plainText(), QStringLiteral("Mayday, Mayday, this is <Blue> Heron & co"));
        // What it shows: both parts, escaped, each in its own colour, the tail paler.
        QTextDocument shown;
        // Parsing the label's HTML into a document gives back both the visible text and the format
        // of each character, so the checks do not depend on how the markup is written.
        shown.setHtml(row.mainLabel()->text());
        EXPECT_EQ(shown.toPlainText(), row.plainText());
        const QColor window = row.palette().color(QPalette::Window);
        // A text cursor reports the format of the character before it, hence the + 1: colourAt(0)
        // puts the cursor at 1 and reads the first letter.
        const auto colourAt = [&](int position) {
            QTextCursor cursor(&shown);
            cursor.setPosition(position + 1);
            return cursor.charFormat().foreground().color();
        };
        const QColor confirmed = colourAt(0);
        // The original has 30 characters, at positions 0 to 29, and the joining space is at 30, so
        // the tail starts at 31. Position 32 is its second letter, safely past the space. The
        // cursor set to size + 3 further down reads the same letter.
        const QColor tail = colourAt(int(live.original.size()) + 2);
        // Distance from the background rather than plain lightness, so that "paler" means closer
        // to the window colour in a light theme and in a dark one.
        const auto distance = [&](const QColor& c) {
            return std::abs(c.lightness() - window.lightness());
        };
        EXPECT_NE(confirmed.rgb(), row.palette().color(QPalette::WindowText).rgb());
        // Lighter, or (where the colour has no room left above legibility) in italics; both
        // legible.
        QTextCursor atTail(&shown);
        atTail.setPosition(int(live.original.size()) + 3);
        EXPECT_TRUE(distance(tail) < distance(confirmed) || atTail.charFormat().fontItalic())
            << "the unconfirmed words are told apart";
        EXPECT_GE(Theme::contrast(tail, window), Theme::legibleContrast);
        EXPECT_GE(Theme::contrast(confirmed, window), Theme::legibleContrast);
    }
    Entry finished = live;
    finished.inProgress = false;
    finished.unconfirmed.clear();
    finished.translated = QStringLiteral("Мэйдэй");
    EntryRow row(false);
    row.setEntry(live);
    // The same row takes both entries, one after the other, so anything left over from the call in
    // progress, such as the marker or the rich text format, would show up in the checks below.
    row.setEntry(finished);
    EXPECT_FALSE(row.progressLabel()->isVisibleTo(&row));
    EXPECT_EQ(row.mainLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row.mainLabel()->text(), QStringLiteral("Мэйдэй"));
    EXPECT_EQ(row.sourceLabel()->text(), finished.original);
}

// The probabilities match the words of the original, split at spaces, one to one. A word marked in
// the original is marked in the translation only where it appears there unchanged: "B2," does,
// while "pontoon" has become another word, which gives one mark in the main line and two in the
// source line.
TEST(EntryRow, DoubtfulWordsAreMarkedAndTellTheirProbability) {
    struct Case {
        const char* name;
        Entry entry;
        QString description;  // empty: nothing marked
        int mainMarks, sourceMarks;
        QStringList hovers;  // what each doubtful word says, in order
    };
    Entry berth = makeEntry(QStringLiteral("Proceed to pontoon B2, berth 14."),
                            QStringLiteral("Следуйте к понтону B2, место 14."));
    // "pontoon" is an ordinary word under its threshold, "B2," a figure under its higher one;
    // "14." is a figure above it.
    berth.wordProbabilities = {0.99f, 0.98f, 0.25f, 0.4f, 0.97f, 0.6f};
    Entry russian = makeEntry(QStringLiteral("Подходим к понтону 7"), std::nullopt);
    russian.wordProbabilities = {0.9f, 0.95f, 0.99f, 0.3f};
    // Five probabilities for six words: there is no telling which word lost its value, so the
    // expected result is no marks at all rather than marks that may sit on the wrong words.
    Entry miscounted = berth;
    miscounted.wordProbabilities.pop_back();
    Entry unknown = berth;
    unknown.wordProbabilities.clear();
    Entry sure = berth;
    sure.wordProbabilities = {0.99f, 0.98f, 0.97f, 0.96f, 0.95f, 0.94f};
    const QString askAgain = QStringLiteral(" — переспросите");
    const QList<Case> cases = {
        {"a translated call: the doubtful figure is marked in the translation as well",
         berth,
         QStringLiteral("Распознано неуверенно: pontoon (25\u00A0%), B2, (40\u00A0%)"),
         1,
         2,
         {QStringLiteral("Распознано неуверенно: вероятность 25\u00A0%"),
          QStringLiteral("Распознано неуверенно: вероятность 40\u00A0%") + askAgain}},
        {"Russian speech: the large line is the original",
         russian,
         QStringLiteral("Распознано неуверенно: 7 (30\u00A0%)"),
         1,
         0,
         {QStringLiteral("Распознано неуверенно: вероятность 30\u00A0%") + askAgain}},
        {"probabilities that do not fit the words are not shown", miscounted, {}, 0, 0, {}},
        {"no probabilities", unknown, {}, 0, 0, {}},
        {"every word sure", sure, {}, 0, 0, {}},
    };
    for (const bool red : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (red ? ", alert pane" : ", transcript"));
            EntryRow row(red);
            row.setEntry(c.entry);
            EXPECT_EQ(row.accessibleDescription(), c.description);
            for (const auto& [label, marks] :
                 {std::pair{row.mainLabel(), c.mainMarks}, {row.sourceLabel(), c.sourceMarks}}) {
                // Rich text is expected only where a word is marked, each mark being one link; a
                // label without marks stays plain, so its text needs no escaping.
                EXPECT_EQ(label->textFormat(), marks ? Qt::RichText : Qt::PlainText);
                EXPECT_EQ(label->text().count(QStringLiteral("<a href=")), marks);
                EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
            }
            // The index counts doubtful words, not all words: for the berth call 0 is "pontoon",
            // the third word, and 1 is "B2,". Only the figure asks the reader to have it repeated.
            for (qsizetype i = 0; i < c.hovers.size(); ++i)
                EXPECT_EQ(row.doubtText(int(i)), c.hovers[i]);
            // One past the last doubtful word gives an empty text. With nothing marked this checks
            // index 0.
            EXPECT_EQ(row.doubtText(int(c.hovers.size())), QString());
            // Copying takes the texts as they are.
            EXPECT_EQ(row.plainText(), c.entry.translated
                                           ? *c.entry.translated + u'\n' + c.entry.original
                                           : c.entry.original);
        }
    }
}

// Doubtful words are drawn lighter than the rest of their line, and hovering one shows what
// the model thought of it.
TEST(EntryRow, DoubtfulWordsAreLighterAndHoveringOneShowsItsProbability) {
    // Returns the grey level of the darkest pixel, from 0 for black to 255 for white. With dark
    // text on a light background that is the core of the strongest glyph, so a higher result means
    // paler text.
    const auto darkest = [](QWidget* widget) {
        const QImage image = widget->grab().toImage();
        int least = 255;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                least = std::min(least, qGray(image.pixel(x, y)));
        }
        return least;
    };
    Entry heard = makeEntry(QStringLiteral("Berth 14"), std::nullopt);
    EntryRow plain(false);
    plain.setEntry(heard);
    plain.resize(300, plain.heightForWidth(300));
    // Both words are made doubtful on purpose: a single sure word would still be drawn at full
    // strength and would set the darkest pixel for the whole line.
    heard.wordProbabilities = {0.2f, 0.1f};
    EntryRow marked(false);
    marked.setEntry(heard);
    marked.resize(300, marked.heightForWidth(300));
    marked.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&marked));
    EXPECT_GT(darkest(marked.mainLabel()), darkest(plain.mainLabel()) + 40);

    QLabel* line = marked.mainLabel();
    // Four pixels from the left edge at mid-height falls on the first word, which is why
    // doubtText(0) is expected. The tooltip is waited for, as it need not appear within the call
    // that moves the mouse.
    QTest::mouseMove(line, QPoint(4, line->height() / 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QToolTip::isVisible(); }, 2000));
    EXPECT_EQ(QToolTip::text(), marked.doubtText(0));
    // The label keeps it as its own tooltip, so that the toolkit's later help event shows it
    // again rather than reaching the list (whose rows have none) and hiding it.
    EXPECT_EQ(line->toolTip(), marked.doubtText(0));
}

TEST(EntryRow, TimeShowsHoursAndMinutesOnly) {
    // The digits are chosen to be told apart: 59 can come only from the seconds, and 07 is in the
    // minutes whether the locale writes the hour as 21 or as 9.
    const QDateTime at(QDate(2026, 5, 17), QTime(21, 7, 59));
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::Russian, QLocale::Russia),
                                  QLocale(QLocale::English, QLocale::UnitedStates)}) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        const QString text = EntryRow::timeText(at);
        EXPECT_FALSE(text.contains(QStringLiteral("59"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("07"))) << text.toStdString();
    }
    // The default locale belongs to the whole process, so it is set back to C for the tests that
    // run after this one. The checks in the loop do not abort the test, so this line is reached
    // even when one fails.
    QLocale::setDefault(QLocale::c());
}

class EntryRowDrawing : public quorvane::test::WidgetTest {};

// The row a reader sees painted and the live row opened under the mouse are the same pixels:
// both come from EntryRow, in the transcript and in the alert pane with its actions.
TEST_F(EntryRowDrawing, PaintedRowMatchesTheLiveRow) {
    auto& app = start();
    const Entry entry = makeEntry(
        QStringLiteral("Nordlys, this is Marina Kaldera, proceed to pontoon B2, berth fourteen."),
        QStringLiteral(
            "Нордлис, говорит марина Калдера, следуйте к понтону B2, место четырнадцать."),
        {QStringLiteral("pan-pan")});
    app.setEntries({entry});
    app.setAlerts({entry});
    for (const bool red : {false, true}) {
        SCOPED_TRACE(red ? "alert pane" : "transcript");
        quorvane::EntryListView view(red ? app.alertsModel() : app.entriesModel(), red);
        view.resize(520, 300);
        view.show();
        // Gives the view time to lay out and paint before the row's rectangle is read; both grabs
        // below use that same rectangle.
        quorvane::test::runEventLoopFor(std::chrono::milliseconds(50));
        const QModelIndex index = view.model()->index(0, 0);
        const QRect rect = view.visualRect(index);
        // A missing or collapsed row would leave next to nothing to compare, so the test stops
        // here instead of passing on it.
        ASSERT_GT(rect.height(), 30);
        const QImage painted = view.viewport()->grab(rect).toImage();

        view.hoverRow(index);
        quorvane::test::runEventLoopFor(std::chrono::milliseconds(50));
        // Without an open editor the second grab would show the painted row again, and the
        // comparison would pass without having looked at the live widget.
        ASSERT_TRUE(view.isPersistentEditorOpen(index));
        const QImage live = view.viewport()->grab(rect).toImage();
        // Two blank images are equal too. Checking one for ink is enough, since the other has to
        // match it.
        EXPECT_GT(quorvane::test::inkShare(painted), 0.02);
        if (painted != live) {
            painted.save(QStringLiteral("/tmp/row-painted.png"));
            live.save(QStringLiteral("/tmp/row-live.png"));
        }
        EXPECT_EQ(painted, live);
    }
}

// The alert row's line of actions: "Принято" while the alert waits, the time of the answer
// after it, "Воспроизвести" only with a clip; the labels get their full width and the row keeps
// its height when it is answered.
TEST(EntryRow, AlertActionsFollowTheAnswerAndTheClip) {
    Entry mayday = makeEntry(QStringLiteral("Mayday, Mayday, Mayday, taking on water."),
                             QStringLiteral("Мэйдэй, мэйдэй, мэйдэй, судно набирает воду."),
                             {QStringLiteral("mayday")});
    EntryRow plain(false);
    plain.setEntry(mayday);
    EXPECT_EQ(plain.acknowledgeButton(), nullptr) << "the transcript has no actions";

    EntryRow row(true);
    row.setEntry(mayday);
    row.resize(520, row.heightForWidth(520));
    row.show();
    // Applies the layout at once instead of waiting for the posted layout request, so that the
    // buttons have their final widths when their shown text is read.
    row.layout()->activate();
    quorvane::test::runEventLoopFor(std::chrono::milliseconds(20));
    // Taken while the alert still waits, before the entry changes, to be compared with the
    // answered row at the end.
    const int waitingHeight = row.heightForWidth(520);
    EXPECT_TRUE(row.acknowledgeButton()->isVisibleTo(&row));
    EXPECT_FALSE(row.acknowledgedLabel()->isVisibleTo(&row));
    EXPECT_FALSE(row.playButton()->isVisibleTo(&row)) << "no clip, nothing to play";
    EXPECT_EQ(row.acknowledgeButton()->shownText(), QStringLiteral("Принято"));

    // Clip and answer arrive together, so one setEntry() has to bring in the play button and swap
    // the acknowledge button for its label.
    mayday.clipSeconds = 1.0;
    mayday.acknowledged = QDateTime(QDate(2026, 5, 17), QTime(9, 7, 3));
    row.setEntry(mayday);
    row.layout()->activate();
    EXPECT_FALSE(row.acknowledgeButton()->isVisibleTo(&row));
    EXPECT_TRUE(row.acknowledgedLabel()->isVisibleTo(&row));
    // The expected time comes from timeText() rather than a literal, so the check holds in
    // whatever form the locale gives it; the label may have other words around it.
    EXPECT_TRUE(row.acknowledgedLabel()->text().contains(EntryRow::timeText(*mayday.acknowledged)));
    EXPECT_TRUE(row.playButton()->isVisibleTo(&row));
    EXPECT_EQ(row.playButton()->shownText(), QStringLiteral("Воспроизвести"));
    EXPECT_EQ(row.heightForWidth(520), waitingHeight);
}
