// The window on the screens a skipper has: a 1366 × 768 laptop at scale 1, a 1920 × 1080 one at
// 1.5, a 2560 × 1440 one at 2, and a 14-point desktop font. At its minimum size (with the alert
// banner and the demo-model notice showing, the tallest moment) the window fits the screen less
// what the desktop keeps, and every control of the column is whole (its size hint fits its
// geometry) and can be scrolled to. The scale comes from the environment (QT_SCALE_FACTOR, set
// by the test's registrations in scaling.cmake); at scale 1 the large font is checked too.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>

#include "support/steered_whisper_model.h"
#include "ui/alert_banner.h"
#include "ui/control_panel.h"
#include "ui/demo_notice.h"
#include "ui/devices_box.h"
#include "ui/entry_list_view.h"
#include "ui/main_window.h"
#include "ui/transcript_pane.h"
#include "ui/widgets/tint_button.h"
#include "widget_support.h"

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

struct Screen {
    qreal scale;
    QSize pixels;
};

const Screen screens[] = {{1.0, {1366, 768}}, {1.5, {1920, 1080}}, {2.0, {2560, 1440}}};

// What a desktop keeps for itself, in its own (scaled) units: a dock at the side, a panel at the
// top or bottom, and the window's title bar.
constexpr QSize desktopReserve{64, 44 + 40};

QSize room(const Screen& screen) {
    return (QSizeF(screen.pixels) / screen.scale).toSize() - desktopReserve;
}

Entry entry(const QString& text, QStringList reasons = {}) {
    return test::heardEntry(text, std::move(reasons), QStringLiteral("English"));
}

// Scrolls the column just far enough to show all of `w` (ensureWidgetVisible shows only a text
// field's cursor).
void scrollTo(QScrollArea* column, QWidget* w) {
    QScrollBar* bar = column->verticalScrollBar();
    const int top = w->mapTo(column->widget(), QPoint()).y();
    const int height = column->viewport()->height();
    if (top < bar->value()) {
        bar->setValue(top);
    } else if (top + w->height() > bar->value() + height) {
        bar->setValue(top + w->height() - height);
    }
}

std::string describe(const QWidget* w) {
    QString text;
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    if (auto* c = qobject_cast<const QComboBox*>(w)) text = c->currentText();
    return (QString::fromLatin1(w->metaObject()->className()) + " «" + text.left(40) + "» " +
            w->accessibleName())
        .toStdString();
}

class WindowScaling : public test::WidgetTest {
  protected:
    void SetUp() override {
        // The first start: the demo model in use, so that its notice shows.
        ASSERT_NO_FATAL_FAILURE(startOnTheDemoModel());
        QList<Entry> traffic;
        for (int i = 0; i < 40; ++i) traffic.append(entry(QStringLiteral("Radio check %1").arg(i)));
        const Entry mayday = entry(QStringLiteral("Mayday, Mayday, Mayday, taking on water"),
                                   {QStringLiteral("mayday"), QStringLiteral("taking on water")});
        traffic.append(mayday);
        app().setEntries(traffic);
        app().setAlerts({mayday});
    }
    void TearDown() override {
        window_.reset();
        QApplication::setFont(savedFont_);
        WidgetTest::TearDown();
    }
    void settle() { test::runEventLoopFor(40ms); }

    const Screen& screen() const {
        const qreal scale = qApp->devicePixelRatio();
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
            EXPECT_DOUBLE_EQ(scale, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble())
                << "the scale did not take";
        }
        for (const Screen& s : screens) {
            if (qFuzzyCompare(s.scale, scale)) return s;
        }
        ADD_FAILURE() << "no screen listed for scale " << scale;
        return screens[0];
    }

    void expectFitsAndWhole(const std::string& name) {
        window_ = std::make_unique<MainWindow>(&app());
        window_->resize(1, 1);  // held at its minimum size
        window_->show();
        settle();
        MainWindow* window = window_.get();
        ASSERT_TRUE(window->alertBanner()->isVisible());
        ASSERT_TRUE(window->demoNotice()->isVisible());
        const QSize fits = room(screen());
        SCOPED_TRACE(name + ", minimum " + std::to_string(window->width()) + "×" +
                     std::to_string(window->height()) + ", room " + std::to_string(fits.width()) +
                     "×" + std::to_string(fits.height()));
        EXPECT_EQ(window->size(), window->minimumSize());
        EXPECT_LE(window->width(), fits.width());
        EXPECT_LE(window->height(), fits.height());
        saveShot(name + "-minimum");

        // Every control of the column: as wide and as tall as it asks (device pickers may
        // shorten a long device name: as wide as their minimum), inside the column's width, and
        // wholly in view once scrolled to.
        ControlPanel* column = window->controlPanel();
        QWidget* viewport = column->viewport();
        int checked = 0;
        for (QWidget* w : column->widget()->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(window)) continue;
            auto* label = qobject_cast<QLabel*>(w);
            auto* combo = qobject_cast<QComboBox*>(w);
            const bool control = qobject_cast<QAbstractButton*>(w) || combo ||
                                 qobject_cast<QLineEdit*>(w) || qobject_cast<QProgressBar*>(w) ||
                                 (label && !label->text().isEmpty());
            if (!control) continue;
            SCOPED_TRACE(describe(w));
            ++checked;
            const bool shortens = combo && combo->sizeAdjustPolicy() ==
                                               QComboBox::AdjustToMinimumContentsLengthWithIcon;
            if (!(label && label->wordWrap()) && !qobject_cast<QLineEdit*>(w)) {
                EXPECT_GE(w->width() + 1,
                          shortens ? w->minimumSizeHint().width() : w->sizeHint().width());
            }
            // (The level meter is a thin bar by design.)
            if (!label && !qobject_cast<QProgressBar*>(w)) {
                EXPECT_GE(w->height(), w->sizeHint().height());
            }
            const QRect inColumn(w->mapTo(viewport, QPoint()), w->size());
            EXPECT_GE(inColumn.left(), 0);
            EXPECT_LE(inColumn.right(), viewport->width() - 1);
            scrollTo(column, w);
            const QRect shown(w->mapTo(viewport, QPoint()), w->size());
            EXPECT_TRUE(viewport->rect().contains(shown))
                << "out of reach: " << shown.y() << "…" << shown.bottom() << " in "
                << viewport->height();
        }
        EXPECT_GT(checked, 25);
        // Nor is a button or a one-line text elsewhere cut (the pane headers, the banner).
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(window) || column->isAncestorOf(w)) continue;
            auto* label = qobject_cast<QLabel*>(w);
            if (!qobject_cast<QAbstractButton*>(w) && !(label && !label->wordWrap())) continue;
            EXPECT_GE(w->width() + 1, w->sizeHint().width()) << describe(w);
        }
        // Taller than the window: the column scrolls (rather than squeezing its boxes), and the
        // listen button can be brought into view.
        if (column->widget()->height() > viewport->height()) {
            EXPECT_TRUE(column->verticalScrollBar()->isVisible());
            EXPECT_GE(column->verticalScrollBar()->maximum(),
                      column->widget()->height() - viewport->height());
        }
        TintButton* listen = column->devicesBox()->listenButton();
        scrollTo(column, listen);
        EXPECT_TRUE(
            viewport->rect().contains(QRect(listen->mapTo(viewport, QPoint()), listen->size())));
        // The transcript scrolls too: forty calls do not fit, none is squeezed.
        EntryListView* list = window->transcriptPane()->list();
        EXPECT_GT(list->verticalScrollBar()->maximum(), 0);

        window->resize(MainWindow::defaultSize.boundedTo(fits));
        column->verticalScrollBar()->setValue(0);
        settle();
        saveShot(name);
    }

    // With QUORVANE_TEST_SHOTS set, the window is saved there (in device pixels).
    void saveShot(const std::string& name) {
        const QString dir = qEnvironmentVariable("QUORVANE_TEST_SHOTS");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        window_->grab().save(dir + "/scaling-" + QString::fromStdString(name) + ".png");
    }

    QFont savedFont_ = QApplication::font();
    std::unique_ptr<MainWindow> window_;
};

}  // namespace

TEST_F(WindowScaling, TheMinimumSizeFitsTheScreenAndTheColumnIsWholeAndReachable) {
    const std::string scale = "scale-" + QString::number(screen().scale).toStdString();
    expectFitsAndWhole(scale);
}

TEST_F(WindowScaling, ALargeDesktopFontWidensTheColumnAndStillFits) {
    if (!qFuzzyCompare(qApp->devicePixelRatio(), 1.0)) GTEST_SKIP() << "checked at scale 1";
    int widthBefore = 0;
    {
        MainWindow plain(&app());
        plain.show();
        settle();
        widthBefore = plain.controlPanel()->width();
    }
    QFont large = QApplication::font();
    large.setPointSizeF(14);
    QApplication::setFont(large);
    expectFitsAndWhole("font-14pt");
    // The column follows the font.
    EXPECT_GT(window_->controlPanel()->width(), widthBefore * 14 / 9 * 9 / 10);
}
