// The program's state listening to recorded radio audio (a tone burst every 1.5 s through the
// external feed), printing "shown N" the moment the N-th entry is on the transcript, until it is
// killed: the crash test kills it with SIGKILL right after such a line. Settings and data come
// from the XDG folders of its environment, as the program's do.
//   core_shown_entries_helper

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "core/app_state.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    quorvane::AppState::Options options;
    options.externalRadioFeed = true;
    options.bundledModelsRoot = QString();
    quorvane::AppState state(options);
    QObject::connect(&state, &quorvane::AppState::entriesChanged, [&state] {
        std::printf("shown %lld\n", static_cast<long long>(state.entries().size()));
        std::fflush(stdout);
    });
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    QTimer bursts;
    QObject::connect(&bursts, &QTimer::timeout, [&] {
        if (!state.working().isListening) {
            if (state.working().modelState.isReady()) state.toggleListening();
            return;
        }
        // 0.3 s of quiet, 0.8 s of tone, 1 s of quiet, in 20 ms chunks.
        std::vector<float> samples;
        for (int i = 0; i < 4800; ++i) samples.push_back(noise(random));
        for (int i = 0; i < 12800; ++i) {
            samples.push_back(0.3f * float(std::sin(2 * std::numbers::pi * 440 * i / 16000.0)));
        }
        for (int i = 0; i < 16000; ++i) samples.push_back(noise(random));
        for (std::size_t i = 0; i < samples.size(); i += 320) {
            state.feedRadio(std::vector<float>(samples.begin() + std::ptrdiff_t(i),
                                               samples.begin() + std::ptrdiff_t(i + 320)));
        }
    });
    bursts.start(300);
    return QCoreApplication::exec();
}
