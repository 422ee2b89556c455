/*
 * Routes detection, opening, creation and removal of Tessel devices through one shared registry.
 * The oem flag accompanies each detection, creation and single removal, while
 * remove_all_simulated_tessel takes none. Creating a simulated chain hands the registry a callable
 * that builds it.
 */
#include "protocols/tessel/tessel_family.h"

#include "foundation/errors.h"
#include "foundation/no_destructor.h"
#include "protocols/family_table.h"

namespace kvn {

namespace tessel {

DeviceFamily<Tessel_sim>& family() {
    // Built on the first call and not destroyed at exit, so code running during shutdown can still
    // use it.
    static NoDestructor<DeviceFamily<Tessel_sim>> registry(kTesselFamily);
    return *registry;
}

std::vector<DeviceInfo> detect(bool oem) { return family().detect(oem); }
std::vector<DeviceInfo> detect_regular() { return detect(false); }
std::vector<DeviceInfo> detect_oem() { return detect(true); }

std::shared_ptr<IDevice> initialize(const DeviceInfo& info) { return family().initialize(info); }

// Any type other than the two Tessel ones throws instead of returning an empty list.
std::vector<uint16_t> detect_as_integer(kvn_INSTRUMENT_TYPE type) {
    if (type == kvn_INSTRUMENT_TYPE::Tessel) {
        return family().detect_serials(false);
    }
    if (type == kvn_INSTRUMENT_TYPE::Tessel_OEM) {
        return family().detect_serials(true);
    }
    throw connection_failed_error();
}

}  // namespace tessel

void create_simulated_tessel(uint16_t serial, uint16_t version,
                             const std::vector<int>& configuration, bool oem) {
    // The lambda captures the arguments by reference, so it must run before this function returns.
    // A version of 0 selects the default head version.
    tessel::family().create(serial, oem, [&] {
        const uint16_t head_version = version != 0 ? version : tessel::kDefaultHeadVersion;
        return std::make_shared<Tessel_sim>(serial, head_version,
                                            tessel::build_sim_slots(configuration, oem), oem);
    });
}

void create_simulated_tessel(uint16_t serial, bool oem) {
    create_simulated_tessel(serial, tessel::default_chain_version(serial),
                            tessel::default_chain_configuration(serial), oem);
}

unsigned remove_simulated_tessel(uint16_t serial, bool oem) {
    return tessel::family().remove(serial, oem);
}

void remove_all_simulated_tessel() { tessel::family().remove_all(); }

}  // namespace kvn
