#pragma once

#include "core/app_options.h"

namespace quorvane {

// The windowed application: one state object and its main window, for the whole process.
namespace QuorvaneApp {

// Creates the Qt application, the state object (made with `options`) and the window, and runs
// the event loop until the window is closed. Needs a display; returns the exit status.
int run(int argc, char** argv, const AppOptions& options);

// What every graphical mode sets up on a fresh QApplication: names, the desktop entry, the
// icon theme, and Qt's own texts (file dialog, context menus) in Russian.
void prepareApplication();

}  // namespace QuorvaneApp
}  // namespace quorvane
