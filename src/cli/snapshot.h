#pragma once

#include <QString>

namespace quorvane {

class AppState;

// The --snapshot mode: the main window with sample content, rendered into a PNG file.
namespace Snapshot {

// How long the window is given to lay itself out and let started work settle.
inline constexpr int settleMilliseconds = 2000;

// Fills a state object with the sample moment: a marina clearance and a Mayday in the
// transcript, the Mayday among the alerts, a composed request with its back-translation, and
// the listening status. The request is composed in the stored request language and scenario;
// nothing is written to the settings store.
void fillSample(AppState& app);

// Renders the window on a state object that does not touch the settings, waits
// settleMilliseconds, and writes the PNG (an existing file is replaced). Needs a QApplication,
// whose style and palette it sets to Fusion's light ones, whatever the desktop uses. On success
// prints "saved <path>" and returns 0; otherwise prints the reason on standard error and returns 1.
int render(const QString& path);

}  // namespace Snapshot
}  // namespace quorvane
