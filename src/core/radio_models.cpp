#include "core/radio_models.h"

#include "radio/ptt_settings.h"

namespace quorvane::RadioModels {

QString defaultRigctldAddress() {
    return QString::fromLatin1(PttSettings::defaultAddress);
}

}  // namespace quorvane::RadioModels
