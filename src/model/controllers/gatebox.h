// Controller of the valve/switch box: its identity, whether it is connected,
// the positions of its switches and all two-position switches at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "model/class_mutex.h"
#include "model/master.h"
#include "protocols/qvs/qvs_handle.h"

namespace kvn {

class Gatebox : public Master {
public:
    Gatebox(std::shared_ptr<QVS_handle> handle, uint16_t serial);

    static std::mutex& instanceMutex() { return class_mutex<Gatebox>(); }
    std::mutex& object_mutex() const override { return instanceMutex(); }

    uint16_t get_version() override;
    uint16_t get_serial() override;
    std::shared_ptr<Handle_Framework> get_handle() override;
    kvn_POWER get_power() override;
    uint8_t get_status() override;
    // The usable two-position switches 0-15, then 16 + k for the rotary
    // switches k = 0-3 (A-D) without error.
    std::vector<uint8_t> get_ValvesChanIndex() override;
    // Every usable two-position switch to `position` (0 or 1); the module is
    // ignored. Not recorded: a failure reaches the caller only.
    void set_valvePositions(unsigned module, int position) override;

private:
    std::shared_ptr<QVS_handle> handle;
};

}  // namespace kvn
