// Controller of the air-flow module (regular and OEM): its identity, whether
// it is connected, and its one sensor and one valve channel.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "model/class_mutex.h"
#include "model/master.h"
#include "protocols/qoz/qoz_handle.h"

namespace kvn {

class QOZ_M : public Master {
public:
    QOZ_M(std::shared_ptr<QOZ_handle> handle, uint16_t serial);

    static std::mutex& instanceMutex() { return class_mutex<QOZ_M>(); }
    std::mutex& object_mutex() const override { return instanceMutex(); }

    uint16_t get_version() override;
    uint16_t get_serial() override;
    // The handle's Handle_Framework part, which is not its first base.
    std::shared_ptr<Handle_Framework> get_handle() override;
    kvn_POWER get_power() override;
    uint8_t get_status() override;
    // Always position 0.
    std::vector<uint8_t> get_SensorsChanIndex() override;
    std::vector<uint8_t> get_ValvesChanIndex() override;

private:
    std::shared_ptr<QOZ_handle> handle;
};

}  // namespace kvn
