/*
 * Converts the Hamlib rig table into the program's own list of radio models and looks models up by
 * number.
 */
#include "core/radio_models.h"

#include "radio/hamlib_rigs.h"
#include "radio/ptt_settings.h"

namespace quorvane::RadioModels {

// Built at the first call and never changed, so pointers returned by find() stay valid until the
// program ends.
const QList<RadioModel>& all() {
    static const QList<RadioModel> models = [] {
        QList<RadioModel> list;
        for (const HamlibRig& rig : hamlibRigs())
            list.append({rig.model, rig.maker, rig.name, rig.status});
        return list;
    }();
    return models;
}

const RadioModel* find(int number) {
    for (const RadioModel& model : all()) {
        if (model.number == number) return &model;
    }
    return nullptr;
}

QString defaultRigctldAddress() {
    return QString::fromLatin1(PttSettings::defaultAddress);
}

}  // namespace quorvane::RadioModels
