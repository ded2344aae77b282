#pragma once

#include <QString>

#include <vector>

namespace quorvane {

// One radio model that the Hamlib library linked into the program can drive.
struct HamlibRig {
    int model = 0;   // the model number a CAT setting stores
    QString maker;   // as Hamlib spells it: "Icom", "Yaesu", "Hamlib" for its own
    QString name;    // "IC-M506", "FT-991"
    QString status;  // Hamlib's word on the driver: "Stable", "Beta", "Alpha", "Untested"
    bool operator==(const HamlibRig&) const = default;
};

// Every model Hamlib's backends know, ordered by maker and then model name (case-insensitive),
// the same list `rigctl --list` prints for the same library. Loads all of Hamlib's backends
// on first use (a few milliseconds); later calls answer the same list. Any thread.
const std::vector<HamlibRig>& hamlibRigs();

}  // namespace quorvane
