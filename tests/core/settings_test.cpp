// The settings: what a fresh user gets, what a stored value restores, what every
// assignment saves, and that a saved value survives a killed process.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <cstdio>
#include <thread>

#include "audio/segmenter.h"
#include "core/app_state.h"
#include "core/core_fixture.h"
#include "radio/ptt_settings.h"
#include "radio/transmitter.h"
#include "support/qt_printers.h"
#include "support/qt_wait.h"

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

// Gives these tests a suite of their own on the common fixture. Most follow one path: write raw
// values with storeSetting, build a state that reads them, change them through Settings and look
// at the store again with storedSetting. The store is thus checked from outside, not through the
// object that wrote it.
class SettingsStore : public AppStateTest {};

// Pins the default of each basic setting. A changed default has to be changed here too, and it
// reaches every user who has nothing stored.
TEST_F(SettingsStore, AFreshUserGetsTheDefaultsAndConstructionWritesNothing) {
    const auto app = makeApp();
    EXPECT_EQ(app->settings().radioInputUID(), QString());
    EXPECT_EQ(app->settings().myMicUID(), QString());
    EXPECT_EQ(app->settings().outputUID(), QString());
    EXPECT_EQ(app->settings().airLang(), QStringLiteral("auto"));
    EXPECT_EQ(app->settings().myTarget(), QStringLiteral("en"));
    EXPECT_EQ(app->settings().requestLang(), QStringLiteral("en"));
    EXPECT_EQ(app->settings().scenario(), Scenario::enter);
    EXPECT_EQ(app->settings().fields(), RequestFields{});
    EXPECT_EQ(app->settings().sensitivity(), 9.0);
    EXPECT_EQ(app->segmenter().sensitivityDB(), 9.0f);
    EXPECT_EQ(app->settings().pttDelay(), 3.0);
    EXPECT_EQ(app->settings().speechRate(), 0.45);
    // The expected folder is built from the data folder of the test's own home, which shows that
    // the default follows that home and not the real user's.
    EXPECT_EQ(app->settings().modelsRoot(),
              QDir(home.dataHome()).filePath(QStringLiteral("Quorvane/Models")));
    EXPECT_EQ(app->settings().modelsRoot(), Settings::defaultModelsRoot());
    EXPECT_EQ(app->settings().modelFolder(), QString());
    // The working state starts empty; with no model anywhere the rescan says so.
    EXPECT_TRUE(app->entries().isEmpty());
    EXPECT_TRUE(app->alerts().isEmpty());
    EXPECT_EQ(app->working().modelState, ModelState::none());
    EXPECT_EQ(app->working().outgoingLang, QStringLiteral("en"));
    EXPECT_FALSE(app->working().downloadProgress);
    EXPECT_FALSE(app->working().prepConfig);
    EXPECT_EQ(app->working().status,
              QStringLiteral("Модель распознавания не найдена: откройте «Модели и языки»"));
    // Nothing was saved, and the default models folder was not created.
    EXPECT_FALSE(QFile::exists(home.settingsFile()));
    EXPECT_FALSE(QDir(app->settings().modelsRoot()).exists());
}

// Texts and usable numbers must return as stored, while a number that cannot be used gives way to
// its default without being corrected in the store.
TEST_F(SettingsStore, StoredValuesComeBackAndUnusableNumbersGiveTheirDefaults) {
    const QList<std::pair<QString, QVariant>> stored = {
        {"radioInputUID", "radio_rx.monitor"},
        {"myMicUID", "skipper_mic.monitor"},
        {"outputUID", "radio_tx"},
        {"airLang", "de"},
        {"myTarget", "es"},
        {"requestLang", "fr"},
        {"scenario", "mayday"},
        {"marina", "Marina Kaštela"},
        {"boat", "Ласточка"},
        {"callsign", "UBC2"},
        {"sensitivity", 12.5},
        {"pttDelay", "abc"},
        {"speechRate", "nan"},
        {"modelsRoot", "/srv/models"},
        {"modelFolder", "/srv/models/whisper-base"},
    };
    for (const auto& [key, value] : stored) storeSetting(key, value);
    const auto app = makeApp();
    EXPECT_EQ(app->settings().radioInputUID(), QStringLiteral("radio_rx.monitor"));
    EXPECT_EQ(app->settings().myMicUID(), QStringLiteral("skipper_mic.monitor"));
    EXPECT_EQ(app->settings().outputUID(), QStringLiteral("radio_tx"));
    EXPECT_EQ(app->settings().airLang(), QStringLiteral("de"));
    EXPECT_EQ(app->settings().myTarget(), QStringLiteral("es"));
    EXPECT_EQ(app->settings().requestLang(), QStringLiteral("fr"));
    EXPECT_EQ(app->settings().scenario(), Scenario::mayday);
    EXPECT_EQ(app->settings().fields(), (RequestFields{"Marina Kaštela", "Ласточка", "UBC2"}));
    EXPECT_EQ(app->settings().sensitivity(), 12.5);
    // 12.5 has an exact 32-bit form, so the comparison after narrowing to float can be strict.
    EXPECT_EQ(app->segmenter().sensitivityDB(), 12.5f);
    EXPECT_EQ(app->settings().pttDelay(), 3.0);     // "abc" is no number
    EXPECT_EQ(app->settings().speechRate(), 0.45);  // nor is a NaN a usable rate
    EXPECT_EQ(app->settings().modelsRoot(), QStringLiteral("/srv/models"));
    // The stored folder is returned as it is, with no model having been put there by this test.
    EXPECT_EQ(app->settings().modelFolder(), QStringLiteral("/srv/models/whisper-base"));
    // The store keeps the bad value until the field is next assigned.
    EXPECT_EQ(storedSetting("pttDelay").toString(), QStringLiteral("abc"));
    app->settings().set(Setting::pttDelay, 4);
    // The first assignment replaces the unusable text, so the store mends itself only when the
    // setting is next set.
    EXPECT_EQ(storedSetting("pttDelay").toDouble(), 4.0);
}

// Neither upper case nor a leading space is forgiven: "Mayday" and " leave" both fall back to
// enter, as an empty text does.
TEST_F(SettingsStore, TheScenarioMatchesItsRawTextExactly) {
    const std::pair<const char*, Scenario> cases[] = {
        {"mayday", Scenario::mayday}, {"Mayday", Scenario::enter}, {"leave", Scenario::leave},
        {"enter", Scenario::enter},   {" leave", Scenario::enter}, {"", Scenario::enter},
    };
    for (const auto& [raw, expected] : cases) {
        SCOPED_TRACE(raw);
        storeSetting("scenario", QString::fromUtf8(raw));
        // Each round builds a new state, because the row has just overwritten the stored key and a
        // state that already exists would not show what a fresh start reads.
        EXPECT_EQ(makeApp()->settings().scenario(), expected);
    }
}

// Removes the file first and then assigns every basic setting, many to the value it already has. A
// shortcut that skips unchanged values would leave its key out of the store and be caught below.
TEST_F(SettingsStore, EveryAssignmentSavesEvenAnUnchangedValueAndHasItsEffect) {
    const auto app = makeApp();
    QFile::remove(home.settingsFile());
    QSignalSpy table(app.get(), &AppState::packStatusChanged);

    app->settings().set(Setting::airLang,
                        app->settings().airLang());  // unchanged, still saved and refreshed
    // The refresh arrives later, by signal. Waiting for it before the next assignment lets each of
    // the two languages show a refresh of its own.
    ASSERT_TRUE(waitForSignals(table, 1));
    app->settings().set(Setting::myTarget, app->settings().myTarget());
    ASSERT_TRUE(waitForSignals(table, 2));
    // An empty value must be written as an empty text. The key has to exist afterwards, which is
    // different from never having been saved.
    app->settings().set(Setting::radioInputUID, {});
    app->settings().set(Setting::myMicUID, {});
    app->settings().set(Setting::outputUID, QStringLiteral("radio_tx"));
    app->settings().set(Setting::requestLang, QStringLiteral("de"));
    app->settings().setScenario(Scenario::leave);
    // One call that writes three keys: marina, boat and callsign.
    app->settings().setFields({"A", "B", "C"});
    app->settings().set(Setting::sensitivity, 9);
    app->settings().set(Setting::pttDelay, 2.5);
    app->settings().set(Setting::speechRate, 0.45);
    app->settings().set(Setting::modelsRoot, app->settings().modelsRoot());
    app->settings().set(Setting::modelFolder, {});

    const QList<std::pair<QString, QVariant>> expected = {
        {"airLang", "auto"},
        {"myTarget", "en"},
        {"radioInputUID", ""},
        {"myMicUID", ""},
        {"outputUID", "radio_tx"},
        {"requestLang", "de"},
        {"scenario", "leave"},
        {"marina", "A"},
        {"boat", "B"},
        {"callsign", "C"},
        {"sensitivity", 9},
        {"pttDelay", 2.5},
        {"speechRate", 0.45},
        {"modelsRoot", app->settings().modelsRoot()},
        {"modelFolder", ""},
    };
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key.toStdString());
        const QVariant saved = storedSetting(key);
        // A missing key and a stored empty text both turn into an empty string, so only this check
        // tells them apart.
        ASSERT_TRUE(saved.isValid()) << "not saved";
        // Compared as text, so that it does not matter in which type the store hands a number
        // back.
        EXPECT_EQ(saved.toString(), value.toString());
    }

    // The threshold reaches the segmenter at once, as a 32-bit float.
    app->settings().set(Setting::sensitivity, 14.25);
    // Read straight after the assignment with no event loop between, so the segmenter must be told
    // within the call itself.
    EXPECT_EQ(app->segmenter().sensitivityDB(), 14.25f);
    // A change of language refreshes the table for the new pairs.
    app->settings().set(Setting::airLang, QStringLiteral("es"));
    ASSERT_TRUE(waitForSignals(table, 3));
    ASSERT_EQ(app->working().packStatus.size(), 3);
    // The first row is the pair from the language on the air to Russian, here from the new
    // language es.
    EXPECT_EQ(app->working().packStatus.at(0).id(), QStringLiteral("es>ru"));
}

// Covers the settings that reach further than their own value: those of keying build the
// transmitter, and the radio front end also switches how the segmenter follows noise.
TEST_F(SettingsStore, TheRadioSettingsComeBackSaveAndTakeEffect) {
    {
        // The inner block destroys this state before the values are stored, so the one built below
        // is a true second start.
        const auto fresh = makeApp();
        EXPECT_EQ(fresh->settings().pttMethod(), "vox");
        EXPECT_EQ(fresh->settings().pttRigModel(), 0);
        EXPECT_EQ(fresh->settings().pttLeadIn(), 0.3);
        EXPECT_EQ(fresh->settings().pttTail(), 0.2);
        EXPECT_EQ(fresh->settings().txLimit(), 60.0);
        EXPECT_EQ(fresh->settings().channelWait(), 10.0);
        EXPECT_EQ(fresh->settings().alertRepeat(), 10.0);
        EXPECT_EQ(fresh->settings().logbookRetention(), 90);
        EXPECT_FALSE(fresh->settings().radioFrontEnd())
            << "off: it costs the recogniser more than it gives";
        EXPECT_FALSE(fresh->segmenter().followsSteadyNoise()) << "follows with the front end";
        EXPECT_EQ(fresh->settings().voiceEngine(), "auto") << "the best voice of any engine";
        EXPECT_TRUE(fresh->settings().liveTranscript());
        EXPECT_EQ(fresh->settings().livePassInterval(), 1.0);
        EXPECT_EQ(fresh->working().pttProblem, QString());
        ASSERT_NE(fresh->transmitter(), nullptr);
        // Ties the defaults in the settings to those of PttSettings. Changing one without the
        // other fails here.
        EXPECT_EQ(fresh->transmitter()->settings(), PttSettings{});
    }
    const QList<std::pair<QString, QVariant>> stored = {
        {"pttMethod", "rigctld"},  {"pttAddress", "127.0.0.1:4599"},
        {"pttLeadIn", 0.5},        {"pttTail", 0.1},
        {"txLimit", 30},           {"channelWait", 4},
        {"alertRepeat", 20},       {"logbookRetention", 7},
        {"radioFrontEnd", true},   {"voiceEngine", "espeak"},
        {"liveTranscript", false}, {"livePassInterval", 0.5},
    };
    for (const auto& [key, value] : stored) storeSetting(key, value);
    const auto app = makeApp();
    EXPECT_EQ(app->settings().pttMethod(), "rigctld");
    EXPECT_EQ(app->settings().pttAddress(), "127.0.0.1:4599");
    EXPECT_EQ(app->settings().channelWait(), 4.0);
    EXPECT_EQ(app->settings().alertRepeat(), 20.0);
    EXPECT_EQ(app->settings().logbookRetention(), 7);
    EXPECT_TRUE(app->settings().radioFrontEnd());
    EXPECT_TRUE(app->segmenter().followsSteadyNoise());
    ASSERT_NE(app->transmitter(), nullptr);
    // Only the stored fields are set and the rest stay at their defaults. Comparing the whole
    // struct also catches a setting that lands in the wrong field.
    PttSettings keyed;
    keyed.method = PttSettings::Method::rigctld;
    keyed.address = "127.0.0.1:4599";
    keyed.leadIn = 0.5;
    keyed.tail = 0.1;
    keyed.txLimit = 30;
    EXPECT_EQ(app->transmitter()->settings(), keyed);

    // Each keying setting makes a new transmitter, or says why it cannot.
    QSignalSpy problems(app.get(), &AppState::pttProblemChanged);
    // The radio model is still 0, which this method cannot work with: there is no transmitter, and
    // the reason names the setting to fill in.
    app->settings().set(Setting::pttMethod, "cat");
    EXPECT_EQ(app->transmitter(), nullptr);
    EXPECT_TRUE(app->working().pttProblem.startsWith("Настройка передатчика «Модель радиостанции»"))
        << app->working().pttProblem.toStdString();
    app->settings().set(Setting::pttRigModel, 1);
    EXPECT_EQ(app->working().pttProblem, QString());
    ASSERT_NE(app->transmitter(), nullptr);
    EXPECT_EQ(app->transmitter()->settings().rigModel, 1);
    // One signal when the problem appeared and one when the model cleared it.
    EXPECT_EQ(problems.count(), 2);
    app->settings().set(Setting::txLimit,
                        0.2);  // shorter than the lead-in and below the least limit
    EXPECT_FALSE(app->working().pttProblem.isEmpty());
    app->settings().set(Setting::txLimit, 45);
    app->settings().set(Setting::pttLeadIn, 0.25);
    app->settings().set(Setting::pttTail, 0.35);
    app->settings().set(Setting::pttPort, "/dev/ttyUSB3");
    // The transmitter is asked for again after the assignments, since each keying setting replaces
    // it; a pointer kept from before would belong to the old one.
    ASSERT_NE(app->transmitter(), nullptr);
    EXPECT_EQ(app->transmitter()->settings().txLimit, 45.0);
    EXPECT_EQ(app->transmitter()->settings().leadIn, 0.25);
    EXPECT_EQ(app->transmitter()->settings().tail, 0.35);
    EXPECT_EQ(app->transmitter()->settings().port, "/dev/ttyUSB3");
    app->settings().set(Setting::radioFrontEnd, true);
    EXPECT_TRUE(app->segmenter().followsSteadyNoise());
    EXPECT_EQ(app->settings().voiceEngine(), "espeak");
    EXPECT_FALSE(app->settings().liveTranscript());
    EXPECT_EQ(app->settings().livePassInterval(), 0.5);
    app->settings().set(Setting::channelWait, 12);
    app->settings().set(Setting::alertRepeat, 5);
    app->settings().set(Setting::logbookRetention, -3);  // no negative days: everything is kept
    // The negative number is raised to 0 in memory, and the table below expects 0 in the store as
    // well, not the -3 that was passed in.
    EXPECT_EQ(app->settings().logbookRetention(), 0);

    // The last value assigned to each key. The limit is 45 and not the 0.2 that was refused in
    // between.
    const QList<std::pair<QString, QVariant>> saved = {
        {"pttMethod", "cat"},    {"pttRigModel", 1}, {"pttPort", "/dev/ttyUSB3"},
        {"pttLeadIn", 0.25},     {"pttTail", 0.35},  {"txLimit", 45},
        {"channelWait", 12},     {"alertRepeat", 5}, {"logbookRetention", 0},
        {"radioFrontEnd", true},
    };
    for (const auto& [key, value] : saved) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(storedSetting(key).toString(), value.toString());
    }
}

// Every row of the settings table: its value is saved under its key as its type, a new state
// reads it back, and a value of another type in the store never counts for a number or a flag.
TEST_F(SettingsStore, EverySettingOfTheTableSavesUnderItsKeyAndComesBack) {
    // Gives each setting a value that differs from its default and that it will accept: the top of
    // its range where there is one, the opposite for a flag. A text carries its own key, so two
    // swapped keys would show. The scenario needs a real name, as an unknown one would come back
    // as enter.
    const auto other = [](const SettingDescriptor& d) -> QVariant {
        switch (d.type) {
            case SettingType::text:
                return d.id == Setting::scenario ? QStringLiteral("leave")
                                                 : QStringLiteral("x-") + QLatin1String(d.key);
            case SettingType::number:
                return d.range ? d.range->maximum : 1.5;
            case SettingType::integer:
                return d.range ? int(d.range->maximum) : 7;
            case SettingType::flag:
                return !d.fallback.toBool();
        }
        return {};
    };
    {
        const auto app = makeApp();
        // Walks the enum by number, which needs the settings to be numbered from 0 without gaps up
        // to settingCount.
        for (int i = 0; i < settingCount; ++i) {
            const SettingDescriptor& d = describe(Setting(i));
            SCOPED_TRACE(d.key);
            ASSERT_EQ(d.id, Setting(i)) << "the table follows the enum";
            // If the two were equal, a setting that was never saved would still read back
            // correctly and the round trip would prove nothing.
            ASSERT_NE(other(d), Settings::defaultValue(d.id)) << "the test needs a new value";
            app->settings().set(d.id, other(d));
            EXPECT_EQ(storedSetting(QLatin1String(d.key)).toString(), other(d).toString());
        }
    }
    // The first state is gone by now, so what this one returns can come only from the store.
    const auto back = makeApp();
    const auto typed = [](const SettingDescriptor& d) { return d.type != SettingType::text; };
    for (const SettingDescriptor& d : settingDescriptors()) {
        SCOPED_TRACE(d.key);
        EXPECT_EQ(back->settings().value(d.id), other(d));
        // Spoiled only after its own check, and only for numbers and flags, since for a text
        // setting these words would be a valid value.
        if (typed(d)) storeSetting(QLatin1String(d.key), QStringLiteral("not a value"));
    }
    const auto unreadable = makeApp();
    for (const SettingDescriptor& d : settingDescriptors()) {
        SCOPED_TRACE(d.key);
        if (!typed(d)) continue;
        // For a flag this matters most: QVariant by itself turns such a text into true, so a plain
        // conversion would switch on settings that are off by default.
        EXPECT_EQ(unreadable->settings().value(d.id), Settings::defaultValue(d.id));
    }
}

// Detached means cut off in both directions: the stored language is not read, and what is assigned
// stays out of the store.
TEST_F(SettingsStore, ADetachedStateNeitherReadsNorWritesTheStore) {
    storeSetting("airLang", "de");
    AppState::Options options = isolatedOptions();
    options.detached = true;
    AppState app(options);
    EXPECT_EQ(app.settings().airLang(), QStringLiteral("auto"));
    EXPECT_TRUE(app.working().devices.isEmpty());
    EXPECT_EQ(app.working().status, QString());
    app.settings().set(Setting::airLang, QStringLiteral("es"));
    app.settings().set(Setting::pttDelay, 7);
    // Gives work that was queued for the event loop a chance to run, so that a late write or a
    // refresh of the packs would be seen below.
    runEventLoopFor(100ms);
    EXPECT_EQ(storedSetting("airLang").toString(), QStringLiteral("de"));
    EXPECT_FALSE(storedSetting("pttDelay").isValid());
    EXPECT_TRUE(app.working().packStatus.isEmpty());  // no pack work either
    EXPECT_EQ(app.working().modelState, ModelState::none());
}

// The child half of the next test: sets a value, says so, and waits to be killed.
TEST(SettingsChild, SetsAValueAndWaits) {
    // The variable carries the value to set and is also the switch: without it, as in an ordinary
    // run, the test skips itself.
    const QByteArray value = qgetenv("QUORVANE_SETTINGS_CHILD");
    if (value.isEmpty())
        GTEST_SKIP() << "runs only as the child of AValueSurvivesAKill9OfTheProcessThatSetIt";
    // The child's store is the parent's, because the parent passes its own configuration and data
    // folders in the environment.
    AppState::Options options = isolatedOptions();
    AppState app(options);
    app.settings().set(Setting::pttDelay, value.toDouble());
    app.settings().set(Setting::myTarget, QStringLiteral("de"));
    std::printf("SET\n");
    // Into a pipe the output is buffered in full, so without the flush the parent would not see
    // the line while the child sleeps.
    std::fflush(stdout);
    // No event loop runs here, so a save put off to a timer would never happen: the values must be
    // written by the time set returns. The 60 s outlast the parent's wait of 30 s, yet let a
    // forgotten child end by itself.
    std::this_thread::sleep_for(60s);
}

// Runs this same program again as a child limited to one test, kills it after it has reported its
// assignments, and reads the settings in a new state.
TEST_F(SettingsStore, AValueSurvivesAKill9OfTheProcessThatSetIt) {
    QProcess child;
    // Starts from the parent's environment, so that whatever else the program needs to run is
    // kept, and changes only these three variables.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home.configHome());
    env.insert("XDG_DATA_HOME", home.dataHome());
    env.insert("QUORVANE_SETTINGS_CHILD", "7.5");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SettingsChild.SetsAValueAndWaits"});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray output;
    ASSERT_TRUE(waitUntil(
        [&] {
            child.waitForReadyRead(10);
            output += child.readAllStandardOutput();
            // The leading newline makes sure that SET is a line of its own. A child that ends
            // early also stops the wait, so a failure does not cost the full 30 s.
            return output.contains("\nSET\n") || child.state() == QProcess::NotRunning;
        },
        30s));
    // Separates the two ways out of the wait. A child that had already ended could have saved its
    // values on the way out, which would prove nothing.
    ASSERT_EQ(child.state(), QProcess::Running);
    child.kill();  // SIGKILL: no destructor, no exit handler runs
    ASSERT_TRUE(child.waitForFinished(10000));
    // Confirms that the child was ended by the signal and did not finish in the ordinary way.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    const auto app = makeApp();
    // Both values differ from their defaults of 3.0 and en, so a lost save cannot pass unnoticed.
    EXPECT_EQ(app->settings().pttDelay(), 7.5);
    EXPECT_EQ(app->settings().myTarget(), QStringLiteral("de"));
}

}  // namespace
