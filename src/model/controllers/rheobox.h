// Controller of the flow-sensor board: its identity, whether it is connected,
// and the positions of its sensor channels.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "model/class_mutex.h"
#include "model/master.h"
#include "protocols/snb/snb_handle.h"

namespace kvn {

class Rheobox : public Master {
public:
    Rheobox(std::shared_ptr<SNB_handle> handle, uint16_t serial);

    static std::mutex& instanceMutex() { return class_mutex<Rheobox>(); }
    std::mutex& object_mutex() const override { return instanceMutex(); }

    uint16_t get_version() override;
    // The board's serial word read as the decimal number its hex digits spell.
    uint16_t get_serial() override;
    std::shared_ptr<Handle_Framework> get_handle() override;
    kvn_POWER get_power() override;
    uint8_t get_status() override;
    std::vector<uint8_t> get_SensorsChanIndex() override;

private:
    std::shared_ptr<SNB_handle> handle;
};

}  // namespace kvn
