// Keys a rigctld-driven transmitter and holds it until a signal ends the process, the way the
// program is keyed when it is told to stop mid-transmission.
//   radio_ptt_hold_helper <host:port>

#include "radio/termination_signals.h"
#include "radio/transmitter.h"

#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    quorvane::PttSettings settings;
    settings.method = quorvane::PttSettings::Method::rigctld;
    settings.address = QString::fromLocal8Bit(argv[1]);
    settings.txLimit = 3600.0;
    quorvane::TerminationSignals terminations;
    quorvane::Transmitter transmitter(settings);
    const auto registration = terminations.add(transmitter);
    try {
        transmitter.key().waitForFinished();
    } catch (const quorvane::PttError& e) {
        std::printf("ERROR: %s\n", e.what());
        return 1;
    }
    std::printf("keyed\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
