// Controller of the modular chain (regular and OEM), answering for its head
// unit: power, status, digital outputs, all electro-valves of a module at
// once, and the positions of the channels its modules carry.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "model/class_mutex.h"
#include "model/master.h"
#include "protocols/tessel/tessel_handle.h"

namespace kvn {

class Ankor : public Master {
public:
    Ankor(std::shared_ptr<Tessel_handle> handle, uint16_t serial);

    static std::mutex& instanceMutex() { return class_mutex<Ankor>(); }
    std::mutex& object_mutex() const override { return instanceMutex(); }

    // 0 until the head unit has identified itself.
    uint16_t get_version() override;
    uint16_t get_serial() override;
    std::shared_ptr<Handle_Framework> get_handle() override;
    void set_power(kvn_POWER power) override;
    kvn_POWER get_power() override;
    // 0 while the head unit is on; a sleeping head unit refuses with code 5.
    uint8_t get_status() override;
    void set_digital_output(uint8_t port, uint8_t state) override;
    // Slot numbers of the pressure modules.
    std::vector<uint8_t> get_PressuresChanIndex() override;
    // Slot numbers of the pressure modules that carry a flow sensor.
    std::vector<uint8_t> get_SensorsChanIndex() override;
    // slot << 3 | valve: the bypass valve of an air-flow module, the valves of
    // a valve module, the eight valves of an electro-valve module.
    std::vector<uint8_t> get_ValvesChanIndex() override;
    // Every valve of the electro-valve module in slot `module` on (position
    // not 0) or off; a module or position that is no byte is refused with 8.
    void set_valvePositions(unsigned module, int position) override;

private:
    std::shared_ptr<Tessel_handle> handle;
};

}  // namespace kvn
