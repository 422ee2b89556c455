// Controller of the pressure controller (regular and compact): regulation on
// and off, purge, status and the positions of its pressure channels.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "model/class_mutex.h"
#include "model/master.h"
#include "protocols/qpc/qpc_handle.h"

namespace kvn {

class QPC_M : public Master {
public:
    QPC_M(std::shared_ptr<QPC_handle> handle, uint16_t serial);

    static std::mutex& instanceMutex() { return class_mutex<QPC_M>(); }
    std::mutex& object_mutex() const override { return instanceMutex(); }

    // 0 until the controller has identified itself.
    uint16_t get_version() override;
    uint16_t get_serial() override;
    std::shared_ptr<Handle_Framework> get_handle() override;
    // Off and Sleep pause the regulation, On starts it; other values do nothing.
    void set_power(kvn_POWER power) override;
    kvn_POWER get_power() override;
    uint8_t get_status() override;
    // Only the regular controller has a purge: 1 on, 0 off. No purge starts
    // while a channel's zero is being calibrated (14); it may always stop.
    void set_purge(uint8_t state) override;
    std::vector<uint8_t> get_PressuresChanIndex() override;

private:
    std::shared_ptr<QPC_handle> handle;
};

}  // namespace kvn
