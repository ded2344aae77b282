#pragma once

#include "radio/keyer.h"
#include "radio/ptt_settings.h"

struct s_rig;

namespace quorvane {

// Keys through Hamlib: a CAT radio by model number and port, or (with Hamlib's dummy radio as
// the carrier) the RTS or DTR line of a serial port or the GPIO of a CM108 sound card.
class HamlibKeyer : public Keyer {
  public:
    explicit HamlibKeyer(PttSettings settings);
    ~HamlibKeyer() override;
    HamlibKeyer(const HamlibKeyer&) = delete;
    HamlibKeyer& operator=(const HamlibKeyer&) = delete;

    void setKeyed(bool on) override;
    std::optional<bool> readBack() override;

  private:
    void open();
    void close();
    QString devicePath() const;

    PttSettings settings_;
    s_rig* rig_ = nullptr;
};

}  // namespace quorvane
