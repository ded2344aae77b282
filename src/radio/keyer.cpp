#include "radio/keyer.h"

#include "radio/hamlib_keyer.h"
#include "radio/rigctld_keyer.h"

namespace quorvane {

namespace {

// VOX: the radio keys itself on the audio; by hand: the skipper holds its key. Nothing to switch.
class VoxKeyer : public Keyer {
  public:
    void setKeyed(bool) override {}
    std::optional<bool> readBack() override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<Keyer> Keyer::make(const PttSettings& settings) {
    switch (settings.method) {
        case PttSettings::Method::vox:
        case PttSettings::Method::manual:
            return std::make_unique<VoxKeyer>();
        case PttSettings::Method::rigctld:
            return std::make_unique<RigctldKeyer>(settings.address);
        case PttSettings::Method::cat:
        case PttSettings::Method::rts:
        case PttSettings::Method::dtr:
        case PttSettings::Method::cm108:
            return std::make_unique<HamlibKeyer>(settings);
    }
    return std::make_unique<VoxKeyer>();
}

}  // namespace quorvane
