// A valve of the modular chain: the bypass valve of a pressure module, an
// electro-valve of an electro-valve module or a valve of a valve module.
// Its position on the controller is slot << 3 | valve.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "model/class_mutex.h"
#include "model/valve_channels/switch_base_v.h"

namespace kvn {

class Tessel_handle;
struct TesselModuleData;

class SwitchTessel_V final : public SwitchBase_V {
public:
    // sdk_error 11 for a module of another kind or a valve of an unknown
    // kind; the handle's errors for a slot or valve without data.
    SwitchTessel_V(std::shared_ptr<Tessel_handle> handle, uint16_t controller_serial,
                   uint8_t index);

    static std::mutex& instanceMutex() { return class_mutex<SwitchTessel_V>(); }
    std::mutex& object_mutex() const override { return instanceMutex(); }

    // The module's, read without the lock.
    uint16_t get_version() override { return version.load(); }
    uint16_t get_serial() override { return serial.load(); }
    int get_ValvePosition() override;
    // direction goes to a valve module's valve as it is (one byte).
    void set_ValvePosition(int position, int direction, bool wait) override;
    void update_valve_type() override;

private:
    ValveKind derive_kind(const TesselModuleData& module_data) const;
    int current_position() const;
    void command(int position, int direction);

    std::shared_ptr<Tessel_handle> handle;
    // Rewritten by update_valve_type while the getters read them unlocked.
    std::atomic<uint16_t> version{0};
    std::atomic<uint16_t> serial{0};
    const uint8_t module;
    const uint8_t valve;
};

}  // namespace kvn
