// Text contrast of the main window in a light and in dark desktop palettes, measured on what is
// drawn: each text is rendered at twice the resolution, once as it is and once blanked, and
// every pixel its text changes is compared with the pixel under it (WCAG contrast, at least 4.5).
// So a colour taken from anywhere (the palette, a hard-coded one, a delegate's) is caught when it
// does not stand out from the background it lands on.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalBlocker>

#include <functional>

#include "core/entry_list_model.h"
#include "language/request_templates.h"
#include "support/shown_state.h"
#include "support/steered_whisper_model.h"
#include "ui/control_panel.h"
#include "ui/entry_list_view.h"
#include "ui/entry_row.h"
#include "ui/main_window.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"
#include "widget_support.h"

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

constexpr qreal renderScale = 4;  // even a caption's thin strokes have cores of pure text colour

QPalette makePalette(QColor window, QColor text, QColor base, QColor button, QColor highlight,
                     QColor highlightedText, QColor placeholder) {
    QPalette p(button, window);  // Qt's own shades for the bevels
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::Window, window);
        p.setColor(g, QPalette::WindowText, text);
        p.setColor(g, QPalette::Base, base);
        p.setColor(g, QPalette::AlternateBase, base.lighter(110));
        p.setColor(g, QPalette::Text, text);
        p.setColor(g, QPalette::Button, button);
        p.setColor(g, QPalette::ButtonText, text);
        p.setColor(g, QPalette::Highlight, highlight);
        p.setColor(g, QPalette::HighlightedText, highlightedText);
        p.setColor(g, QPalette::PlaceholderText, placeholder);
        p.setColor(g, QPalette::Link, highlight.lighter(115));
        p.setColor(g, QPalette::ToolTipBase, base);
        p.setColor(g, QPalette::ToolTipText, text);
    }
    QColor faded = text;
    faded.setAlphaF(0.4);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, faded);
    return p;
}

struct DesktopPalette {
    const char* name;
    QPalette palette;
};

// Fusion's light one, and dark ones as two common desktop themes hand them to Qt: one whose
// accent is light enough for white text, one whose accent is not (white on it is about 4:1) and
// whose placeholder is the text at half opacity.
QList<DesktopPalette> desktopPalettes() {
    return {
        {"light", Theme::lightPalette()},
        {"dark",
         makePalette(QColor(0x2a, 0x2e, 0x32), QColor(0xfc, 0xfc, 0xfc), QColor(0x1b, 0x1e, 0x20),
                     QColor(0x31, 0x36, 0x3b), QColor(0x3d, 0xae, 0xe9), QColor(0xfc, 0xfc, 0xfc),
                     QColor(0xa1, 0xa9, 0xb1))},
        {"dark-blue-accent",
         makePalette(QColor(0x30, 0x30, 0x30), QColor(0xff, 0xff, 0xff), QColor(0x2d, 0x2d, 0x2d),
                     QColor(0x3a, 0x3a, 0x3a), QColor(0x35, 0x84, 0xe4), QColor(0xff, 0xff, 0xff),
                     QColor(255, 255, 255, 128))},
    };
}

QImage renderRegion(QWidget* window, const QRect& area) {
    QImage image(area.size() * renderScale, QImage::Format_RGB32);
    image.setDevicePixelRatio(renderScale);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    window->render(&painter, QPoint(), QRegion(area));
    return image;
}

struct Reading {
    double contrast = 0;  // the text's best pixel against what lies under it
    QColor text, background;
    int pixels = 0;  // pixels the text changes
};

Reading compare(const QImage& shown, const QImage& blanked);

// Renders `area` with the text and again with it blanked.
Reading measure(QWidget* window, const QRect& area, const std::function<void()>& blank,
                const std::function<void()>& restore) {
    const QImage shown = renderRegion(window, area);
    blank();
    const QImage blanked = renderRegion(window, area);
    restore();
    return compare(shown, blanked);
}

Reading compare(const QImage& shown, const QImage& blanked) {
    // Pixels the text changes, grouped into glyphs (8-connected); each glyph counts with its
    // best pixel (its core), the text with its worst glyph, so that a word in a lighter colour
    // among darker ones is seen. Specks of a few pixels are edges of something larger.
    constexpr int speck = 6;
    const int w = shown.width(), h = shown.height();
    std::vector<char> changed(std::size_t(w) * h, 0);
    auto rgb = [](QRgb c) { return c & 0xffffff; };
    for (int y = 0; y < h; ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        const QRgb* b = reinterpret_cast<const QRgb*>(blanked.constScanLine(y));
        for (int x = 0; x < w; ++x) changed[std::size_t(y) * w + x] = rgb(a[x]) != rgb(b[x]);
    }
    Reading worst;
    worst.contrast = 1e9;
    bool any = false;
    std::vector<int> stack;
    for (int start = 0; start < w * h; ++start) {
        if (!changed[std::size_t(start)]) continue;
        Reading glyph;
        changed[std::size_t(start)] = 0;
        stack.assign(1, start);
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            const int x = at % w, y = at / w;
            ++glyph.pixels;
            const QColor a(shown.pixel(x, y)), b(blanked.pixel(x, y));
            const double c = Theme::contrast(a, b);
            if (c > glyph.contrast) glyph = {c, a, b, glyph.pixels};
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const std::size_t n = std::size_t(ny) * w + nx;
                    if (changed[n]) {
                        changed[n] = 0;
                        stack.push_back(int(n));
                    }
                }
            }
        }
        if (glyph.pixels < speck) continue;
        any = true;
        const int total = worst.pixels + glyph.pixels;
        if (glyph.contrast < worst.contrast) worst = glyph;
        worst.pixels = total;
    }
    return any ? worst : Reading{};
}

// The part of `w` the window shows, in the window's coordinates: cut by every ancestor (a row
// scrolled half out of its list shows only its visible half).
// A text less than half shown (a row scrolled out but for its last pixels) is not read there:
// an empty area then.
QRect shownArea(const QWidget* w, const QWidget* window) {
    QRect area(w->mapTo(window, QPoint()), w->size());
    for (const QWidget* a = w->parentWidget(); a && a != window; a = a->parentWidget())
        area &= QRect(a->mapTo(window, QPoint()), a->size());
    area &= window->rect();
    return area.height() * 2 < w->height() ? QRect() : area;
}

struct Text {
    QWidget* widget;
    QString what;
    std::function<void()> blank, restore;
};

// Every text the window shows now, with a way to blank it and put it back.
QList<Text> textsOf(QWidget* window) {
    QList<Text> texts;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || !w->isEnabled()) continue;  // inactive controls are exempt
        const QString name = QString::fromLatin1(w->metaObject()->className()) + " «";
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
            const QString text = label->text();
            texts.append({w, name + text + "»", [label] { label->setText(QString()); },
                          [label, text] { label->setText(text); }});
        } else if (auto* elided = qobject_cast<ElidedLabel*>(w);
                   elided && !elided->text().isEmpty()) {
            const QString text = elided->text();
            texts.append({w, name + text + "»", [elided] { elided->setText(QString()); },
                          [elided, text] { elided->setText(text); }});
        } else if (auto* button = qobject_cast<QAbstractButton*>(w);
                   button && !button->text().isEmpty()) {
            const QString text = button->text();
            const QIcon icon = button->icon();
            texts.append({w, name + text + "»",
                          [button] {
                              button->setText(QString());
                              button->setIcon(QIcon());
                          },
                          [button, text, icon] {
                              button->setText(text);
                              button->setIcon(icon);
                          }});
        } else if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->currentIndex() >= 0) {
            const int index = combo->currentIndex();
            texts.append({w, name + combo->currentText() + "»",
                          [combo] {
                              const QSignalBlocker quiet(combo);
                              combo->setCurrentIndex(-1);
                          },
                          [combo, index] {
                              const QSignalBlocker quiet(combo);
                              combo->setCurrentIndex(index);
                          }});
        } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
            const QString text = field->text();
            const QString placeholder = field->placeholderText();
            if (text.isEmpty() && placeholder.isEmpty()) continue;
            texts.append({w, name + (text.isEmpty() ? placeholder : text) + "»",
                          [field] {
                              const QSignalBlocker quiet(field);
                              field->setText(QString());
                              field->setPlaceholderText(QString());
                          },
                          [field, text, placeholder] {
                              const QSignalBlocker quiet(field);
                              field->setText(text);
                              field->setPlaceholderText(placeholder);
                          }});
        } else if (auto* editor = qobject_cast<QPlainTextEdit*>(w);
                   editor && !editor->toPlainText().isEmpty()) {
            const QString text = editor->toPlainText();
            texts.append({editor->viewport(), name + text.left(30) + "»",
                          [editor] {
                              const QSignalBlocker quiet(editor);
                              editor->document()->setPlainText(QString());
                          },
                          [editor, text] {
                              const QSignalBlocker quiet(editor);
                              editor->document()->setPlainText(text);
                          }});
        } else if (auto* list = qobject_cast<EntryListView*>(w);
                   list && list->model()->rowCount() == 0 && !list->emptyText().isEmpty()) {
            const QString text = list->emptyText();
            const int padding = list->emptyTopPadding();
            texts.append({list->viewport(), name + text.left(30) + "»",
                          [list] { list->setEmptyText(QString(), 0); },
                          [list, text, padding] { list->setEmptyText(text, padding); }});
        }
    }
    return texts;
}

class WindowContrast : public test::WidgetTest {
  protected:
    void TearDown() override {
        window_.reset();
        QApplication::setPalette(saved_);
        WidgetTest::TearDown();
    }

    void open(const QPalette& palette) {
        QApplication::setPalette(palette);
        window_ = std::make_unique<MainWindow>(&app());
        window_->show();
        settle();
    }
    void settle() { test::runEventLoopFor(40ms); }

    // Checks every text of the window now; `state` names the moment in failure messages.
    void expectLegible(const std::string& state) {
        settle();
        MainWindow* window = window_.get();
        saveShot(state);
        int checked = 0;
        for (const Text& t : textsOf(window)) {
            QWidget* w = t.widget;
            // A control of the column is scrolled into view first, as a reader would.
            if (window->controlPanel()->isAncestorOf(w))
                window->controlPanel()->ensureWidgetVisible(w, 0, 0);
            const QRect area = shownArea(w, window);
            if (area.isEmpty()) continue;
            const Reading r = measure(window, area, t.blank, t.restore);
            SCOPED_TRACE(state + ": " + t.what.toStdString());
            EXPECT_GT(r.pixels, 0) << "the text was not drawn";
            EXPECT_GE(r.contrast, Theme::legibleContrast)
                << r.text.name().toStdString() << " on " << r.background.name().toStdString();
            ++checked;
        }
        EXPECT_GT(checked, 25) << state;
        expectRowsLikeTheirLiveRows(state);
    }

    // The lists draw their rows through a delegate; each row is opened as the live row the
    // mouse brings up (a real EntryRow) and must look the same, and its texts are checked.
    void expectRowsLikeTheirLiveRows(const std::string& state) {
        MainWindow* window = window_.get();
        for (EntryListView* list : window->findChildren<EntryListView*>()) {
            for (int row = 0; row < list->model()->rowCount(); ++row) {
                const QModelIndex index = list->model()->index(row, 0);
                const QRect rect = list->visualRect(index).intersected(list->viewport()->rect());
                if (rect.isEmpty()) continue;
                const QRect area(list->viewport()->mapTo(window, rect.topLeft()), rect.size());
                const QImage painted = renderRegion(window, area);
                list->hoverRow(index);
                settle();
                auto* live = qobject_cast<EntryRow*>(list->indexWidget(index));
                ASSERT_NE(live, nullptr);
                SCOPED_TRACE(state + ": row " + std::to_string(row) + " «" +
                             live->mainLabel()->text().toStdString() + "»");
                for (const Text& t : textsOf(live)) {
                    const QRect at = shownArea(t.widget, window);
                    if (at.isEmpty()) continue;
                    // The live row as it is, then blanked; the delegate's drawing of the same
                    // place against the same background.
                    const Reading r = measure(window, at, t.blank, t.restore);
                    const QImage delegated = painted.copy(QRect(
                        (at.topLeft() - area.topLeft()) * renderScale, at.size() * renderScale));
                    t.blank();
                    const Reading d = compare(delegated, renderRegion(window, at));
                    t.restore();
                    for (const auto& [how, reading] : {std::pair{"live", r}, {"delegate", d}}) {
                        EXPECT_GT(reading.pixels, 0) << how << " " << t.what.toStdString();
                        EXPECT_GE(reading.contrast, Theme::legibleContrast)
                            << how << " " << t.what.toStdString() << ": "
                            << reading.text.name().toStdString() << " on "
                            << reading.background.name().toStdString();
                    }
                }
            }
        }
    }

    // With QUORVANE_TEST_SHOTS set, the window as measured is saved there.
    void saveShot(const std::string& state) {
        const QString dir = qEnvironmentVariable("QUORVANE_TEST_SHOTS");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        window_->grab().save(dir + "/contrast-" + QString::fromStdString(state) + ".png");
    }

    void fill() {
        auto entry = [](const char* original, const char* translated, QStringList reasons) {
            Entry e;
            e.id = QUuid::createUuid();
            e.time = QDateTime(QDate(2026, 7, 1), QTime(14, 32));
            e.original = QString::fromUtf8(original);
            if (translated) e.translated = QString::fromUtf8(translated);
            e.languageName = QStringLiteral("English");
            e.reasons = std::move(reasons);
            return e;
        };
        Entry mayday = entry("Mayday, Mayday, Mayday, this is Blue Heron, we are on fire",
                             "Мэйдэй, мэйдэй, мэйдэй, говорит «Голубая цапля», у нас пожар",
                             {QStringLiteral("mayday"), QStringLiteral("on fire")});
        mayday.clipSeconds = 0.5;
        Entry answered = entry("Pan-pan, engine failure", "Пан-пан, отказ двигателя",
                               {QStringLiteral("pan-pan")});
        answered.acknowledged = answered.time.addSecs(40);
        // Words the recogniser was unsure of are drawn lighter, in both lists.
        mayday.wordProbabilities = {0.9f, 0.9f, 0.9f, 0.95f, 0.95f, 0.2f,
                                    0.3f, 0.9f, 0.9f, 0.9f,  0.9f};
        Entry berth = entry("Proceed to berth 14, pontoon B", "Следуйте к месту 14, понтон B", {});
        berth.wordProbabilities = {0.9f, 0.9f, 0.9f, 0.15f, 0.9f, 0.2f};
        // A call still being heard: grey, its unconfirmed end lighter.
        Entry hearing = entry("Securite, securite, all stations", nullptr, {});
        hearing.inProgress = true;
        hearing.unconfirmed = QStringLiteral("this is coast guard");
        const Entry russian = entry("Подходим к понтону", nullptr, {});
        const Entry routine = entry("Nordlys, this is Marina Kaldera, berth fourteen",
                                    "Нордлис, говорит марина Калдера, место четырнадцать", {});
        app().setEntries({routine, berth, answered, russian, mayday, hearing});
        app().setAlerts({answered, mayday});
        test::showState(app(), [](WorkingState& s) {
            s.outgoingText = QStringLiteral("Marina Kaldera, this is yacht Nordlys. Over.");
            s.backTranslation = QStringLiteral("Марина Калдера, говорит яхта Нордлис. Приём.");
            s.spokenOriginal = QStringLiteral("Марина Калдера, это яхта Нордлис");
            s.status = QStringLiteral("Слушаю эфир…");
        });
    }

    // The states whose texts differ: a first start on the demo model with empty lists, then
    // traffic with a waiting alert, then listening and recording at once.
    void expectEveryStateLegible(const std::string& palette) {
        expectLegible(palette + "-empty");
        fill();
        expectLegible(palette + "-traffic");
        test::showState(app(), [](WorkingState& s) { s.isListening = true; });
        test::showState(app(), [](WorkingState& s) { s.isRecordingMine = true; });
        expectLegible(palette + "-listening");
        // A Mayday from its form on its way out: the form's fields, the large countdown and Stop.
        app().settings().setScenario(Scenario::mayday);
        test::showState(app(), [](WorkingState& s) {
            s.mayday.position = MaydayDetails::Position::coordinates;
            s.mayday.distress = Distress::fire;
            s.isSpeaking = true;
            s.countdown =
                QStringLiteral("Передача через 3 с — рация включится сама, по голосу (VOX)");
        });
        expectLegible(palette + "-mayday-countdown");
    }

    QPalette saved_ = QApplication::palette();
    std::unique_ptr<MainWindow> window_;
};

}  // namespace

TEST_F(WindowContrast, EveryTextIsLegibleInLightAndDarkPalettes) {
    startOnTheDemoModel();
    for (const DesktopPalette& desktop : desktopPalettes()) {
        SCOPED_TRACE(desktop.name);
        open(desktop.palette);
        expectEveryStateLegible(desktop.name);
        window_.reset();
        app().setEntries({});
        app().setAlerts({});
        test::showState(app(), [](WorkingState& s) {
            s.isListening = false;
            s.isRecordingMine = false;
            s.isSpeaking = false;
            s.countdown.clear();
        });
        app().settings().setScenario(Scenario::enter);
    }
}

// The desktop turns dark while the window is open: no colour may stay as the light palette
// made it.
TEST_F(WindowContrast, ColoursFollowThePaletteWhenTheDesktopTurnsDark) {
    startOnTheDemoModel();
    open(Theme::lightPalette());
    fill();
    settle();
    for (const DesktopPalette& desktop : desktopPalettes()) {
        SCOPED_TRACE(desktop.name);
        QApplication::setPalette(desktop.palette);
        expectLegible(std::string("switched-") + desktop.name);
    }
}
