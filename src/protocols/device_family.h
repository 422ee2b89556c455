// The pattern every instrument family follows: list its devices (real ones,
// then its simulators), open one (a simulator with the same path, else the
// real device), turn the list into serial numbers, match a serial when a
// handle is built, and create and remove simulators.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/conversions.h"
#include "foundation/device.h"
#include "foundation/errors.h"
#include "foundation/hid_instrument_base.h"
#include "protocols/family_table.h"

namespace kvn {

// Sim derives from SimulatedDevice.
template <class Sim>
class DeviceFamily {
public:
    // Hook run on the real devices before simulators are displaced (the
    // pressure controller's serial probe).
    using RealDevicesHook = std::function<void(std::vector<DeviceInfo>&, bool variant)>;

    explicit DeviceFamily(const FamilyTraits& traits, RealDevicesHook hook = {})
        : traits_(traits), hook_(std::move(hook)) {}
    DeviceFamily(const DeviceFamily&) = delete;
    DeviceFamily& operator=(const DeviceFamily&) = delete;

    const FamilyTraits& traits() const { return traits_; }

    // Real devices first, then the simulators of the variant. A real device
    // takes the place of a simulator with the same serial number.
    std::vector<DeviceInfo> detect(bool variant) {
        const FamilyVariant& v = traits_.variant(variant);
        std::vector<DeviceInfo> list = detect_real_devices(traits_.vendor_id, v.product_id);
        if (hook_) {
            hook_(list, variant);
        }
        for (const DeviceInfo& real : list) {
            if (const auto serial = parse_serial16(real.serial_number, traits_.serial_base())) {
                remove(*serial, variant);
            }
        }
        std::scoped_lock lock(simulated_devices_mutex_);
        for (const auto& sim : simulated_devices_) {
            DeviceInfo info = sim->get_info();
            if (info.product_id == v.product_id) {
                list.push_back(std::move(info));
            }
        }
        return list;
    }

    std::shared_ptr<IDevice> initialize(const DeviceInfo& info) {
        {
            std::scoped_lock lock(simulated_devices_mutex_);
            for (const auto& sim : simulated_devices_) {
                if (sim->get_info().path == info.path) {
                    return sim;
                }
            }
        }
        return initialize_real_device(info);
    }

    // The serial number a listed device is known by; empty when its text
    // does not parse or does not fit 16 bits.
    std::optional<uint16_t> serial_of(const DeviceInfo& info) const {
        const auto value = parse_serial16(info.serial_number, traits_.serial_base());
        if (value && traits_.serial_text == SerialText::HexadecimalThenDecimal) {
            return hex_to_dec(*value);
        }
        return value;
    }

    // The serial numbers of every listed device, in list order.
    std::vector<uint16_t> detect_serials(bool variant) {
        std::vector<uint16_t> serials;
        for (const DeviceInfo& info : detect(variant)) {
            if (const auto serial = serial_of(info)) {
                serials.push_back(*serial);
            }
        }
        return serials;
    }

    // The first listed device with that serial; connection_failed_error if none.
    DeviceInfo match(uint16_t serial, bool variant) {
        for (const DeviceInfo& info : detect(variant)) {
            const auto parsed = serial_of(info);
            if (parsed && *parsed == serial) {
                return info;
            }
        }
        throw connection_failed_error();
    }

    // What HidInstrumentBase needs to find and reopen a device of the variant.
    HidInstrumentBase::DetectFunction detect_function(bool variant) {
        return [this, variant] { return detect(variant); };
    }
    HidInstrumentBase::InitializeFunction initialize_function() {
        return [this](const DeviceInfo& info) { return initialize(info); };
    }

    // Disconnects and drops the simulators with that serial (and variant).
    unsigned remove(uint16_t serial, bool variant) {
        std::scoped_lock lock(simulated_devices_mutex_);
        return remove_locked(serial, variant);
    }

    // Forgets every simulator without disconnecting it: open handles keep it.
    void remove_all() {
        std::vector<std::shared_ptr<Sim>> released;
        {
            std::scoped_lock lock(simulated_devices_mutex_);
            released.swap(simulated_devices_);
        }
    }

    // Registers what build() makes in place of any simulator of that serial
    // and variant. The replacement is one locked step, so that concurrent
    // creations of one serial leave exactly one; a build that throws (a
    // refused configuration) leaves none of that serial behind.
    template <class Build>
    void create(uint16_t serial, bool variant, Build&& build) {
        std::shared_ptr<Sim> sim;
        try {
            sim = build();
        } catch (...) {
            remove(serial, variant);
            throw;
        }
        std::scoped_lock lock(simulated_devices_mutex_);
        remove_locked(serial, variant);
        simulated_devices_.push_back(std::move(sim));
    }

private:
    // Call with simulated_devices_mutex_ held.
    unsigned remove_locked(uint16_t serial, bool variant) {
        unsigned count = 0;
        auto matches = [&](const std::shared_ptr<Sim>& sim) {
            return sim->serial() == serial && sim->variant() == variant;
        };
        for (const auto& sim : simulated_devices_) {
            if (matches(sim)) {
                sim->disconnect();
                ++count;
            }
        }
        simulated_devices_.erase(
            std::remove_if(simulated_devices_.begin(), simulated_devices_.end(), matches),
            simulated_devices_.end());
        return count;
    }

    const FamilyTraits& traits_;
    RealDevicesHook hook_;
    std::mutex simulated_devices_mutex_;
    std::vector<std::shared_ptr<Sim>> simulated_devices_;
};

}  // namespace kvn
