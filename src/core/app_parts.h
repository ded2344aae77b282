#pragma once

// The components AppState owns and the pipelines that run on them. Private to core.

#include <functional>
#include <memory>

#include "adapters/transcriber.h"
#include "adapters/translator.h"
#include "audio/atomic_flag.h"
#include "audio/audio_device_watch.h"
#include "audio/radio_front_end.h"
#include "audio/segmenter.h"
#include "audio/sound_player.h"
#include "audio/speaker.h"
#include "core/alarm_pipeline.h"
#include "core/app_state.h"
#include "core/channel_activity.h"
#include "core/listening_pipeline.h"
#include "core/logbook_pipeline.h"
#include "core/model_manager.h"
#include "core/pack_manager.h"
#include "core/radio_link.h"
#include "core/recording_pipeline.h"
#include "core/reply_pipeline.h"
#include "engine/nn/compute_pool.h"
#include "packs/pack_store.h"

namespace quorvane {

// Teardown: the captures stop and a transmission is cut first; then the components go (they
// finish or cancel the work they have started, and its results are posted to the pipelines,
// which still exist but never run them); the pipelines last. Qt 6.4's future continuations
// need their context object to outlive the future they wait for. The logbook pipeline ends its
// writer thread itself, first thing in its destruction.
struct AppState::Parts {
    Parts(const AppState::Options& options, Settings& settings, const WorkingState& state,
          std::function<bool()> channelBusy, std::function<int()> waitingAlerts);
    ~Parts();

    // The pipelines: they keep references to the components below and use them only after
    // construction. They read the settings and the published state, and report through their
    // signals, which AppState connects.
    ModelManager models;
    PackManager packs;
    ListeningPipeline listening;
    RecordingPipeline recording;
    ReplyPipeline reply;
    LogbookPipeline logbook;
    AlarmPipeline alarms;

    // The application's one thread budget: recognition and every translation model compute
    // here, so a transcription and two translations at once share the cores.
    std::shared_ptr<nn::ComputePool> compute;
    PackStore packStore;
    SoundPlayer sounds;
    Transcriber transcriber;
    Translator translator;
    Speaker speaker;
    AtomicFlag gate;  // true: the radio feed is muted
    RadioFrontEnd frontEnd;
    Segmenter segmenter;
    ChannelActivity channel;
    RadioLink radio;  // the transmitters; after the reply pipeline, which keys them
    std::unique_ptr<AudioDeviceWatch> deviceWatch;
};

}  // namespace quorvane
