// A switch of the valve/switch box: positions 0-15 are its two-position
// switches, 16-19 its rotary switches A-D.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "model/class_mutex.h"
#include "model/valve_channels/switch_base_v.h"

namespace kvn {

class QVS_handle;

class SwitchQVS_V final : public SwitchBase_V {
public:
    // sdk_error 3 for a switch that is absent, in error, unusable or of an
    // unknown sub-type, and for a position above 19.
    SwitchQVS_V(std::shared_ptr<QVS_handle> handle, uint16_t controller_serial, uint8_t index);

    static std::mutex& instanceMutex() { return class_mutex<SwitchQVS_V>(); }
    std::mutex& object_mutex() const override { return instanceMutex(); }

    // The box's.
    uint16_t get_version() override;
    uint16_t get_serial() override;
    int get_ValvePosition() override;
    // direction is the rotation mode of a 10- or 6-position rotary switch.
    void set_ValvePosition(int position, int direction, bool wait) override;
    void update_valve_type() override;

private:
    ValveKind derive_kind() const;
    void set_two_switch(int position, bool wait);
    void set_rotary(kvn_VALVE_TYPE type, int position, int direction, bool wait,
                    std::unique_lock<std::mutex>& lock);
    uint8_t rotary_number() const;

    std::shared_ptr<QVS_handle> handle;
};

}  // namespace kvn
