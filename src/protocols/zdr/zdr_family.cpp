/*
 * Connects the public functions for inline pressure sensors to one shared DeviceFamily registry,
 * so detection, opening, creation and removal all work on the same set of simulators. The short
 * form of create_simulated_zdr only picks a sensor type and then goes through the full form.
 */
#include "protocols/zdr/zdr_family.h"

#include "foundation/errors.h"
#include "foundation/no_destructor.h"
#include "protocols/device_family.h"
#include "protocols/family_table.h"
#include "protocols/zdr/zdr_sim.h"

namespace kvn {

namespace {
constexpr bool kNoVariant = false;
constexpr uint16_t kDefaultVersion = 512;

// The registry is built on first use, so callers do not depend on the order in which static
// objects are initialised.
DeviceFamily<ZDR_sim>& family() {
    static NoDestructor<DeviceFamily<ZDR_sim>> registry(kZdrFamily);
    return *registry;
}
}  // namespace

namespace zdr {

std::vector<DeviceInfo> detect() { return family().detect(kNoVariant); }

std::shared_ptr<IDevice> initialize(const DeviceInfo& info) { return family().initialize(info); }

std::vector<uint16_t> detect_serials() { return family().detect_serials(kNoVariant); }

DeviceInfo match(uint16_t serial) { return family().match(serial, kNoVariant); }

}  // namespace zdr

void create_simulated_zdr(uint16_t serial, uint16_t version, const std::vector<int>& configuration) {
    // The factory captures the parameters by reference, so it must not be kept and run after this
    // call returns.
    family().create(serial, kNoVariant, [&] {
        const int sensor_type = configuration.empty() ? 0 : configuration.front();
        const std::optional<double> full_scale = ZDR_sim::full_scale_of(sensor_type);
        if (!full_scale) {
            throw_code(kvn_ERROR_CODE::Wrong_parameter);
        }
        return std::make_shared<ZDR_sim>(serial, version == 0 ? kDefaultVersion : version,
                                         *full_scale);
    });
}

void create_simulated_zdr(uint16_t serial) {
    static constexpr int kTypeByDigit[] = {9, 10, 11};
    // Indexed by the low hex digit, with digits from 2 up sharing the last entry: serial 0x0125
    // has digit 5 and gets type 11.
    const unsigned digit = serial & 0xFu;
    create_simulated_zdr(serial, kDefaultVersion, {kTypeByDigit[digit < 2 ? digit : 2]});
}

unsigned remove_simulated_zdr(uint16_t serial) { return family().remove(serial, kNoVariant); }

void remove_all_simulated_zdr() { family().remove_all(); }

}  // namespace kvn
