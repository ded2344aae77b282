/*
 * Builds the components and pipelines behind AppState, links some of the pipelines directly to
 * each other, and stops them in order. One compute pool is created here and handed to both the
 * pack engine and the speech recogniser. A finished recording flows from the recording pipeline to
 * the reply, and a sent reply flows on to the logbook.
 */
#include "core/app_parts.h"

#include <QFile>

#include "engine/mt/translator_model.h"
#include "engine/whisper/whisper.h"
#include "models/model_store.h"

namespace quorvane {

namespace {

// value_or evaluates its argument even when the option is set, so the default roots and the
// built-in catalogue are computed on every call.
PackStore makeStore(const AppState::Options& options, std::shared_ptr<nn::ComputePool> pool) {
    return PackStore(options.packsRoot.value_or(PackStore::defaultRoot()),
                     options.packCatalog.value_or(PackCatalog::builtIn()),
                     PackStore::engineLoader(pool), {},
                     options.bundledPacksRoot.value_or(PackStore::defaultBundledRoot()));
}

Transcriber::ModelLoader modelLoader(std::shared_ptr<nn::ComputePool> pool) {
    // Captured by value: the loader holds its own share of the pool.
    return [pool](const std::string& path) -> std::shared_ptr<const whisper::Model> {
        return whisper::Model::load(path, whisper::LoadOptions{.pool = pool});
    };
}

}  // namespace

// Members initialise in declaration order, so compute must stay declared before packStore and
// transcriber, which copy its pointer. The callers() lambda captures this and reads compute only
// when called.
AppState::Parts::Parts(const AppState::Options& options, Settings& settings,
                       const WorkingState& state, std::function<bool()> channelBusy,
                       std::function<int()> waitingAlerts)
    : models(settings, state, transcriber,
             options.bundledModelsRoot ? options.bundledModelsRoot : ModelStore::bundledRoot()),
      packs(settings, state, translator, packStore),
      listening(settings, state,
                {gate, frontEnd, segmenter, channel, transcriber, translator,
                 [this] { return compute->callers() > 0; }},
                options.externalRadioFeed),
      recording(settings, state, {gate, transcriber, translator}),
      reply(settings, state, {gate, radio, speaker, sounds, translator}, std::move(channelBusy)),
      logbook(std::ref(sounds)),  // only bound here: the player is built below
      alarms(settings, sounds, std::move(waitingAlerts)),
      compute(std::make_shared<nn::ComputePool>(options.computeThreads)),
      packStore(makeStore(options, compute)),
      sounds(options.soundsFolder.value_or(SoundPlayer::defaultFolder())),
      transcriber(modelLoader(compute)),
      translator(packStore),
      radio(options.terminations, options.makeKeyer) {
    radio.setTimeLimitReceiver(&reply, [this](std::uint64_t serial, const PttError& e) {
        reply.timeLimitReached(serial, e);
    });
    // A recording's translation becomes the reply; what went on air is logged.
    QObject::connect(&recording, &RecordingPipeline::translated, &reply,
                     &ReplyPipeline::adoptTranslation);
    // With logbook as context, the connection ends when logbook is destroyed, which happens before
    // reply goes.
    QObject::connect(&reply, &ReplyPipeline::sent, &logbook,
                     [this](const LogbookEntry& entry) { logbook.sent(entry); });
}

AppState::Parts::~Parts() {
    // Nothing may reach the segmenter, the gate or the recording buffer once they go.
    listening.shutdown();
    recording.shutdown();
    reply.shutdown();
    // Declared last, the watch would go first among the members anyway; resetting it here makes
    // that independent of declaration order.
    deviceWatch.reset();
}

}  // namespace quorvane
