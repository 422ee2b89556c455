// Controller of the inline pressure sensor: its identity, whether it is
// connected, and its one sensor channel.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "model/class_mutex.h"
#include "model/master.h"
#include "protocols/zdr/zdr_handle.h"

namespace kvn {

class ZDR : public Master {
public:
    ZDR(std::shared_ptr<ZDR_handle> handle, uint16_t serial);

    static std::mutex& instanceMutex() { return class_mutex<ZDR>(); }
    std::mutex& object_mutex() const override { return instanceMutex(); }

    uint16_t get_version() override;
    uint16_t get_serial() override;
    std::shared_ptr<Handle_Framework> get_handle() override;
    kvn_POWER get_power() override;
    uint8_t get_status() override;
    // Always position 0.
    std::vector<uint8_t> get_SensorsChanIndex() override;

private:
    std::shared_ptr<ZDR_handle> handle;
};

}  // namespace kvn
