#pragma once

#include <QString>

namespace quorvane::Say {

// Speaks `text` into the radio the way a reply goes out of the window (the configured output,
// voice rate, countdown, keying with its lead-in, tail and time limit), for setting the radio's
// audio level from a terminal. Each status of the transmission is printed as a line; the last
// one is the outcome. A termination signal during it releases the transmitter first. `lang` is
// the language code of the text (empty: English). Returns 0 when the text went out, 1 after an
// "ERROR: " line.
int run(const QString& text, const QString& lang);

}  // namespace quorvane::Say
