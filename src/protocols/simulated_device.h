// What every simulator shares: its serial number and variant, the identity it
// offers to detection, and a connected flag that removal clears for good.
#pragma once

#include <cstdint>
#include <mutex>

#include "foundation/device.h"
#include "protocols/family_table.h"

namespace kvn {

class SimulatedDevice : public IDevice {
public:
    SimulatedDevice(const FamilyTraits& family, uint16_t serial, bool variant)
        : family_(family), serial_(serial), variant_(variant) {}

    uint16_t serial() const { return serial_; }
    bool variant() const { return variant_; }
    // vendor and product id of the variant, release 0, path prefix + decimal
    // serial, serial string in the family's notation.
    DeviceInfo get_info() const;
    // From now on read and write throw connection_lost_error.
    void disconnect();

protected:
    ~SimulatedDevice() = default;
    // Throws connection_lost_error when removed; call with mutex_ held.
    void throw_if_removed_locked() const;

    mutable std::mutex mutex_;  // guards the simulator's whole state

private:
    const FamilyTraits& family_;
    uint16_t serial_;
    bool variant_;
    bool connected_ = true;
};

}  // namespace kvn
