#pragma once

// Shared set-up of the AppState tests: a private home, an AppState built in it, and sound
// that the segmenter cuts into utterances.

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

#include "core/app_state.h"
#include "support/isolated_home.h"

namespace quorvane::test {

// Options for a state that finds nothing it was not given: no shipped models or packs, packs in
// the private home (the default), sounds from the build tree.
AppState::Options isolatedOptions();
// The same with the program's shipped demo model and packs (from the build tree) and two
// compute threads, as on a small laptop.
AppState::Options shippedOptions();

// What the settings file holds under `key` now (read fresh from disk).
QVariant storedSetting(const QString& key);
void storeSetting(const QString& key, const QVariant& value);

// 16 kHz mono: `lead` s of quiet noise, a `seconds` long tone burst, `tail` s of quiet noise.
// The segmenter cuts one utterance from it.
std::vector<float> toneBurst(double seconds, double lead = 1.0, double tail = 1.5,
                             float amplitude = 0.3f);

// Feeds samples in 20 ms chunks, as a capture would.
void feed(AppState& app, const std::vector<float>& samples);

// An .argosmodel archive of a small generated pack for `from` > `to`
// (tools/mt/make_ct2_model.py), made once per build tree. Translations are random but never
// empty.
QString packArchive(const QString& from, const QString& to);
// Installs that pack into `packsRoot` as the program does.
void installPack(const QString& packsRoot, const QString& from, const QString& to);
// The packs root of AppState in a private home.
QString packsRoot(const IsolatedHome& home);

class AppStateTest : public ::testing::Test {
  protected:
    // A state in the private home; waits for the start-up work to settle (the model rescan's
    // load, the first pack table).
    std::unique_ptr<AppState> makeApp(AppState::Options options = isolatedOptions());

    IsolatedHome home;
};

}  // namespace quorvane::test
