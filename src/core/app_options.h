#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "packs/pack_catalog.h"

namespace quorvane {

class Keyer;
class TerminationSignals;
struct PttSettings;

// How an AppState is made: where it finds its files, and what it starts.
struct AppOptions {
    // A state for showing, not for working (the snapshot's sample window): the settings
    // store is neither read nor written (every setting keeps its default), and construction
    // starts no device, model or pack work. Operations still work when called.
    bool detached = false;
    // Where installed packs live; default PackStore::defaultRoot().
    std::optional<QString> packsRoot;
    // The catalogue packs are downloaded from; default the shipped one.
    std::optional<PackCatalog> packCatalog;
    // The models shipped with the program; default ModelStore::bundledRoot().
    std::optional<QString> bundledModelsRoot;
    // The packs shipped with the program, behind the user's own; default
    // PackStore::defaultBundledRoot(), an empty text for none.
    std::optional<QString> bundledPacksRoot;
    // Folder of the alert and beep sounds; default SoundPlayer::defaultFolder().
    std::optional<QString> soundsFolder;
    // Threads of the application's one compute pool, shared by recognition and every
    // translation model; 0: the machine's physical cores.
    int computeThreads = 0;
    // Listening takes the radio audio from feedRadio() instead of a sound-server source
    // (benchmarks and long runs that feed recorded audio faster than real time). Such a state
    // never resumes listening by itself at start.
    bool externalRadioFeed = false;
    // The process's termination signals: each transmitter is released through them before
    // the process ends on SIGTERM, SIGINT or SIGHUP. None: no such release.
    TerminationSignals* terminations = nullptr;
    // Makes the keyer of each transmitter; default Keyer::make (tests wrap it to watch the
    // radio side).
    std::function<std::unique_ptr<Keyer>(const PttSettings&)> makeKeyer;
    // The start-up model rescan (with its load) and the first pack table; a state that
    // only transmits needs neither.
    bool startUpWork = true;
    // The logbook file; default <GenericDataLocation>/Quorvane/logbook.sqlite. An empty
    // path keeps no logbook. A detached state never keeps one.
    std::optional<QString> logbookPath;
};

}  // namespace quorvane
