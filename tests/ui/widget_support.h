#pragma once

// Shared set-up of the widget tests: a QApplication on the offscreen platform (made by the
// shared harness), a private runtime folder, no sound server (so the device list is empty and
// nothing can autospawn one), and a fixture that builds a real AppState in a private home.

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

#include "core/app_state.h"
#include "core/entry.h"
#include "support/isolated_home.h"
#include "support/qt_printers.h"
#include "support/qt_wait.h"
#include "ui/widgets/theme.h"

class QWidget;

namespace quorvane::test {

// Whether a label's text is in `tone` (its hue, made legible on the label's window colour).
::testing::AssertionResult showsTone(const QWidget* label, Theme::Tone tone);

// Share of pixels that differ clearly from the image's most common colour.
double inkShare(const QImage& image);

// A fresh user: settings and data in a private home, packs in a private folder, no bundled
// models; the AppState is made by start() (so a test can store settings first).
class WidgetTest : public ::testing::Test {
  protected:
    void TearDown() override;

    // Builds the state object as the window would (settings read, model rescan, pack status).
    AppState& start(AppState::Options options = {});
    AppState& app() { return *app_; }
    // Writes a setting as a previous run would have, before start().
    void store(const char* key, const QVariant& value);
    // A first start: start() with a shipped demo model, which is ready on return (so its
    // notice shows).
    void startOnTheDemoModel();
    QString packsRoot() const { return packs_.path(); }

    IsolatedHome home_;
    QTemporaryDir packs_;
    QTemporaryDir noModels_;
    QTemporaryDir shipped_;
    std::unique_ptr<AppState> app_;
};

// A settings sheet of type View, opened over a started AppState.
template <class View>
class SheetTest : public WidgetTest {
  protected:
    View& open() {
        if (!app_) start();
        sheet_ = std::make_unique<View>(&app());
        sheet_->show();
        settle();
        return *sheet_;
    }
    void TearDown() override {
        sheet_.reset();
        WidgetTest::TearDown();
    }
    void settle() { runEventLoopFor(std::chrono::milliseconds(30)); }

    std::unique_ptr<View> sheet_;
};

// An entry heard on the radio, its translation marked as such.
Entry heardEntry(const QString& text, QStringList reasons, const QString& languageName);

}  // namespace quorvane::test
