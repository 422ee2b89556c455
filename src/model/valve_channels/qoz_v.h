// The bypass valve of the air-flow module. Unlike the other valve channels
// it guards its state with a mutex of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "model/valve_channels/switch_base_v.h"

namespace kvn {

class QOZ_handle;

class QOZ_V final : public SwitchBase_V {
public:
    QOZ_V(std::shared_ptr<QOZ_handle> handle, uint16_t controller_serial, uint8_t index);

    std::mutex& object_mutex() const override { return mutex; }

    uint16_t get_version() override;
    uint16_t get_serial() override;
    int get_ValvePosition() override;
    // Sends the valve state; there is no direction, and nothing is awaited.
    void set_ValvePosition(int position, int, bool) override;
    void update_valve_type() override {}

private:
    mutable std::mutex mutex;
    std::shared_ptr<QOZ_handle> handle;
};

}  // namespace kvn
