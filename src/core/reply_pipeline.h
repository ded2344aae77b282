#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/outcomes.h"
#include "language/langs.h"
#include "language/request_templates.h"
#include "logbook/logbook_entry.h"
#include "radio/ptt_settings.h"

namespace quorvane {

class AtomicFlag;
class PttError;
class RadioLink;
class Settings;
class SoundPlayer;
class Speaker;
class Translator;
struct WorkingState;

// The skipper's reply: its text (from a recording's translation, a quick phrase or a composed
// request), the delayed back-translation for checking, and the transmission. The gate mutes the
// radio feed while a reply goes out.
//
// A transmission: while the channel is busy it first waits for quiet (listen-before-talk; a
// Mayday composed from the template never waits), up to channelWait seconds, then asks the
// skipper, whose second press sends at once. Then the push-to-talk countdown runs while the
// speech is rendered; at its end the transmitter is keyed, the speech is played after the
// lead-in, and the transmitter is released after the tail (with VOX nothing is keyed and the
// old 0.4 s tail applies). The transmitter is released on every way out: the end, the stop
// button, a speech or device error, the time limit (the transmitter cuts by itself and the
// speech is stopped), and a chain dropped with its context (the Guard it holds). A keying
// failure speaks nothing. Every transmission that went on air is logged.
//
// A text goes out only in the language of its voice: typed in Russian, it is translated into the
// radio language first and sent in translation, the Russian kept as its original; a text in
// letters the voice cannot read is refused.
//
// It reads the settings and the published state (`channelBusy` answers whether the channel is
// busy now) and reports through its signals; what went on air is reported as sent.
//
// Threads: main thread.
class ReplyPipeline : public QObject {
    Q_OBJECT
  public:
    static constexpr int backTranslationDelayMs = 900;
    static constexpr int countdownStepMs = 1000;
    static constexpr int tailMs = 400;

    // The components it works on; they are used only after construction.
    struct Components {
        AtomicFlag& gate;  // true: the radio feed is muted
        RadioLink& radio;
        Speaker& speaker;
        SoundPlayer& sounds;
        Translator& translator;
    };

    ReplyPipeline(const Settings& settings, const WorkingState& state, Components components,
                  std::function<bool()> channelBusy);
    ~ReplyPipeline() override;

    // A recording's translation becomes the reply's text.
    void adoptTranslation(const QString& languageCode, const QString& text);
    void scheduleBackTranslation();
    void cancelBackTranslation() { ++backGeneration_; }
    void composeRequest();
    void insertQuickPhrase(const QString& russianPhrase);
    void speakOutgoing();
    void stopSpeaking();
    void checkTransmitter();
    // A transmitter cut a transmission at its time limit (posted from its worker).
    void timeLimitReached(std::uint64_t transmitter, const PttError& error);
    // Cuts a transmission for good (before the components go).
    void shutdown();

    // pttDelay rounded to whole seconds, halves away from zero; 0 for a value that is not a
    // sensible number of seconds.
    static int countdownSeconds(double pttDelay);

    // How often a waiting reply looks at the channel again.
    static constexpr int channelPollMs = 50;
    // Who puts the radio on air: VOX hears the speech, the skipper holds the key by hand, or the
    // program keys it (CAT, a serial line, a sound card's pin, rigctld).
    enum class Keying { vox, manual, program };
    static Keying keyingOf(PttSettings::Method method);
    // Texts of the transmission: the countdown says what happens at its end by this keying.
    static QString countdownText(int secondsLeft, Keying keying);
    static QString doneText(Keying keying);
    static QString cancelledText();
    // A reply typed in Russian has been translated and waits in the box to be checked.
    static QString translatedText();

  signals:
    void statusChanged(const QString& text);
    void speakingChanged(bool on);
    // The countdown before the speech, as the reply box shows it large; empty when none runs.
    void countdownChanged(const QString& text);
    void onAirChanged(bool on);
    void waitingForChannelChanged(bool on);
    void transmitterCheckChanged(const QString& text);
    void outgoingLangChanged(const QString& code);
    void outgoingTextChanged(const QString& text);
    void spokenOriginalChanged(const QString& text);
    void backTranslationChanged(const QString& text);
    // A transmission that went on air, in full or cut short.
    void sent(const quorvane::LogbookEntry& entry);
    // Every reply that began (waiting for the channel or counting down) ends with one
    // outcome, after the status and the flags say so.
    void transmissionEnded(quorvane::TransmissionOutcome outcome);

  private:
    struct Transmission;

    bool outgoingIsMayday(const QString& text) const;
    void send(const QString& text);
    void composeMayday(quint64 generation);
    void placeMayday(const MaydayDetails& details, const QString& detailsInEnglish,
                     const QString& problem);
    void translateForCheck(const QString& russianText);
    void refuseForeign();
    void startWaiting();
    void checkChannel();
    void stopWaiting();
    void begin();
    void countdown(int secondsLeft, std::shared_ptr<Transmission> t);
    void keyWhenReady(std::shared_ptr<Transmission> t);
    void play(std::shared_ptr<Transmission> t);
    void played(std::shared_ptr<Transmission> t);
    void finish(const std::shared_ptr<Transmission>& t, TransmissionOutcome outcome,
                const QString& status);

    const Settings& settings_;
    const WorkingState& state_;
    const Components parts_;
    const std::function<bool()> channelBusy_;
    quint64 backGeneration_ = 0;     // every new outgoing text cancels the pending back-translation
    quint64 composeGeneration_ = 0;  // a newer request replaces a Mayday still being translated
    bool maydayComposed_ = false;    // the outgoing text came from the Mayday template

    bool waiting_ = false;      // for the channel to clear
    bool askedToSend_ = false;  // the wait ran out: the skipper decides
    QElapsedTimer waitClock_;
    QTimer channelPoll_;
    std::shared_ptr<Transmission> current_;
    bool checking_ = false;     // the "Проверить" button's half second
    bool translating_ = false;  // a reply typed in Russian is being translated
};

}  // namespace quorvane
