#include "audio/espeak_engine.h"

#include "audio/speech_collector.h"

#include <espeak-ng/speak_lib.h>

#include <QFileInfo>

namespace quorvane {

namespace {

// MBROLA voices are listed whether or not their diphone data is installed; only installed
// ones can speak.
bool mbrolaInstalled(const QString& identifier) {
    // Takes the last path part and drops its prefix: "mb/mb-de5" becomes "de5", looked up as
    // /usr/share/mbrola/de5.
    const QString base = identifier.section('/', -1).remove(QStringLiteral("mb-"));
    return !base.isEmpty() && QFileInfo::exists(QStringLiteral("/usr/share/mbrola/") + base);
}

}  // namespace

EspeakEngine& EspeakEngine::shared() {
    static EspeakEngine engine;
    return engine;
}

EspeakEngine::EspeakEngine() {
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    // On failure sampleRate_ stays 0, which makes voices and render return empty and the
    // destructor skip espeak_Terminate.
    if (rate <= 0) return;
    sampleRate_ = rate;
    espeak_SetSynthCallback([](short* wav, int samples, espeak_EVENT* events) {
        return onSynth(wav, samples, events);
    });
}

EspeakEngine::~EspeakEngine() {
    if (sampleRate_ > 0) espeak_Terminate();
}

int EspeakEngine::onSynth(short* wav, int samples, void*) {
    // espeak calls back on the thread inside espeak_Synth, which holds mutex_.
    EspeakEngine& self = shared();
    if (!self.collector_) return 1;
    if (wav && samples > 0) {
        self.collector_->add(std::span<const std::int16_t>(wav, static_cast<std::size_t>(samples)));
    } else if (!wav) {
        // A null wav marks the end of synthesis.
        self.collector_->finish();
    }
    // Non-zero aborts the render: espeak_Cancel cannot stop a synchronous one.
    return (*self.stopRequested_)() ? 1 : 0;
}

QList<SpeechVoice> EspeakEngine::voices() {
    std::lock_guard lock(mutex_);
    QList<SpeechVoice> list;
    if (sampleRate_ <= 0) return list;
    const espeak_VOICE** all = espeak_ListVoices(nullptr);
    for (const espeak_VOICE** v = all; v && *v; ++v) {
        SpeechVoice voice;
        voice.name = QString::fromUtf8((*v)->name ? (*v)->name : "");
        // languages: a priority byte, then a zero-terminated name; the first is the main one.
        if ((*v)->languages && (*v)->languages[0]) {
            voice.language = QString::fromUtf8((*v)->languages + 1);
        }
        voice.identifier = QString::fromUtf8((*v)->identifier ? (*v)->identifier : "");
        // MBROLA voices rank 2 and the rest 1; the same test decides which voices need the data
        // check below.
        voice.quality = voice.identifier.startsWith(QStringLiteral("mb/")) ? 2 : 1;
        if (voice.quality == 2 && !mbrolaInstalled(voice.identifier)) continue;
        if (!voice.language.isEmpty()) list.append(voice);
    }
    return list;
}

std::vector<float> EspeakEngine::render(const QString& text,
                                        const std::optional<SpeechVoice>& voice,
                                        const QString& localeID, int wordsPerMinute,
                                        const std::function<bool()>& stopRequested) {
    std::lock_guard lock(mutex_);
    if (sampleRate_ <= 0) return {};
    // Another engine's voice says nothing about espeak's: the locale chooses then.
    const std::optional<SpeechVoice> own =
        voice && voice->engine == SpeechEngine::espeak ? voice : std::nullopt;
    const QByteArray name = own ? own->name.toUtf8() : QByteArray();
    const QByteArray language =
        (own ? own->language : localeID).toLower().replace('_', '-').toUtf8();
    espeak_VOICE spec{};
    spec.name = name.isEmpty() ? nullptr : name.constData();
    spec.languages = language.isEmpty() ? nullptr : language.constData();
    if (espeak_SetVoiceByProperties(&spec) != EE_OK) espeak_SetVoiceByName("en");
    espeak_SetParameter(espeakRATE, wordsPerMinute, 0);

    SpeechCollector collector;
    collector_ = &collector;
    stopRequested_ = &stopRequested;
    const QByteArray utf8 = text.toUtf8();
    espeak_Synth(utf8.constData(), static_cast<size_t>(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                 espeakCHARS_UTF8, nullptr, nullptr);
    collector_ = nullptr;
    stopRequested_ = nullptr;
    collector.finish();  // an aborted render sends no end marker
    return collector.take();
}

}  // namespace quorvane
