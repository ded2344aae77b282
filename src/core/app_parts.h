#pragma once

// The components AppState owns and the pipelines that run on them. Private to core.

#include <memory>

#include "audio/atomic_flag.h"
#include "audio/audio_device_watch.h"
#include "audio/segmenter.h"
#include "audio/sound_player.h"
#include "audio/speaker.h"
#include "core/app_state.h"
#include "core/listening_pipeline.h"
#include "core/model_manager.h"
#include "core/pack_manager.h"
#include "core/reply_pipeline.h"
#include "language/transcriber.h"
#include "language/translator.h"
#include "packs/pack_store.h"

namespace quorvane {

// Members are torn down in reverse order: the pipelines first (they stop their captures, and
// the results of work still running on the components' threads then find no one to deliver
// to), the components after them.
struct AppState::Parts {
    Parts(AppState& app, const AppState::Options& options);

    PackStore packStore;
    SoundPlayer sounds;
    Transcriber transcriber;
    Translator translator;
    Speaker speaker;
    AtomicFlag gate;  // true: the radio feed is muted
    Segmenter segmenter;
    std::unique_ptr<AudioDeviceWatch> deviceWatch;

    ModelManager models;
    PackManager packs;
    ListeningPipeline listening;
    ReplyPipeline reply;
};

}  // namespace quorvane
