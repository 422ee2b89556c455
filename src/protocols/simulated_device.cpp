/*
 * Gives a simulated box its identity, put together from its family's variant entry and its serial,
 * and its one-way removal flag, which is tested with the mutex held.
 */
#include "protocols/simulated_device.h"

#include <string>

#include "foundation/conversions.h"
#include "foundation/errors.h"

namespace kvn {

// Takes no lock: it reads only members that are set at construction.
DeviceInfo SimulatedDevice::get_info() const {
    const FamilyVariant& v = family_.variant(variant_);
    DeviceInfo info;
    info.vendor_id = family_.vendor_id;
    info.product_id = v.product_id;
    info.release_number = 0;
    info.path = std::string(v.path_prefix) + std::to_string(serial_);
    info.serial_number = family_.serial_text == SerialText::Decimal ? std::to_wstring(serial_)
                                                                     : to_hex_wide(serial_);
    return info;
}

void SimulatedDevice::disconnect() {
    std::scoped_lock lock(mutex_);
    connected_ = false;
}

void SimulatedDevice::throw_if_removed_locked() const {
    if (!connected_) {
        throw connection_lost_error();
    }
}

}  // namespace kvn
