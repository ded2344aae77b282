/*
 * Builds the sorted list of radio models once, by loading Hamlib's backends, collecting their
 * descriptions through a callback and ordering them.
 */
#include "radio/hamlib_rigs.h"

#include <hamlib/rig.h>

#include <algorithm>

namespace quorvane {

namespace {

QString hamlibString(const char* text) {
    return text ? QString::fromUtf8(text).simplified() : QString();
}

// Hamlib calls this for each registered model, with `data` being the vector given to
// rig_list_foreach(); returning 0 would end the walk early.
int collect(const rig_caps* caps, rig_ptr_t data) {
    auto* rigs = static_cast<std::vector<HamlibRig>*>(data);
    if (caps && caps->rig_model > 0) {
        rigs->push_back({int(caps->rig_model), hamlibString(caps->mfg_name),
                         hamlibString(caps->model_name),
                         hamlibString(rig_strstatus(caps->status))});
    }
    return 1;  // go on
}

std::vector<HamlibRig> listRigs() {
    rig_set_debug(RIG_DEBUG_NONE);
    rig_load_all_backends();
    std::vector<HamlibRig> rigs;
    rig_list_foreach(collect, &rigs);
    // The model number breaks ties, so equal names keep a fixed order.
    std::sort(rigs.begin(), rigs.end(), [](const HamlibRig& a, const HamlibRig& b) {
        if (const int c = a.maker.compare(b.maker, Qt::CaseInsensitive)) return c < 0;
        if (const int c = a.name.compare(b.name, Qt::CaseInsensitive)) return c < 0;
        return a.model < b.model;
    });
    return rigs;
}

}  // namespace

const std::vector<HamlibRig>& hamlibRigs() {
    // Initialised once even when threads race; the others wait for it.
    static const std::vector<HamlibRig> rigs = listRigs();
    return rigs;
}

}  // namespace quorvane
