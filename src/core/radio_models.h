#pragma once

#include <QList>
#include <QString>

namespace quorvane {

// A radio model the CAT keying can drive, as the radio sheet offers it.
struct RadioModel {
    int number = 0;  // Hamlib's model number, what Setting::pttRigModel stores
    QString maker;
    QString name;
    QString status;  // Hamlib's word on its driver ("Stable", "Beta", ...)
    bool operator==(const RadioModel&) const = default;
};

namespace RadioModels {

// Every model the linked Hamlib knows, by maker and then model name. Main thread.
const QList<RadioModel>& all();
// The model with this number; nullptr when Hamlib knows none.
const RadioModel* find(int number);
// The address a rigctld listens on unless told otherwise.
QString defaultRigctldAddress();

}  // namespace RadioModels

}  // namespace quorvane
