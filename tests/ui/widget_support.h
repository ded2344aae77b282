#pragma once

// Shared set-up of the widget tests: one QApplication on the offscreen platform, with the
// settings store, the data folders and the runtime folder in a private temporary folder, so
// that nothing a test does reaches the real home.

#include <QImage>
#include <QString>

#include <chrono>
#include <functional>

class QWidget;

namespace quorvane::test {

// The private folder that stands in for the home (config, data, runtime below it).
QString privateHome();

// Runs the event loop until `done` holds or the timeout passes; answers `done()`.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Lets queued events, layouts and posted deletions run.
void settle(int milliseconds = 0);

// Share of pixels in the image that differ clearly from its most common colour.
double inkShare(const QImage& image);

}  // namespace quorvane::test
