#include "core/app_parts.h"

#include "core/model_store.h"

namespace quorvane {

namespace {

PackStore makeStore(const AppState::Options& options) {
    return PackStore(options.packsRoot.value_or(PackStore::defaultRoot()),
                     options.packCatalog.value_or(PackCatalog::builtIn()));
}

}  // namespace

AppState::Parts::Parts(AppState& app, const AppState::Options& options)
    : packStore(makeStore(options)),
      sounds(options.soundsFolder.value_or(SoundPlayer::defaultFolder())),
      translator(packStore),
      models(app, *this,
             options.bundledModelsRoot ? options.bundledModelsRoot : ModelStore::bundledRoot()),
      packs(app, *this),
      listening(app, *this, options.externalRadioFeed),
      reply(app, *this) {}

}  // namespace quorvane
