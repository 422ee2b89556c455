/*
 * Ties the generic device family to the flow-sensor board through one process-wide registry that
 * detection, opening, creation and removal all go through. Each call that takes a variant passes
 * false.
 */
#include "protocols/snb/snb_family.h"

#include "foundation/no_destructor.h"
#include "protocols/family_table.h"

namespace kvn {

namespace {
constexpr uint16_t kDefaultVersion = 256;
}

namespace snb {

DeviceFamily<SNB_sim>& family() {
    // Built once, on the first call, even when several threads race to it.
    static NoDestructor<DeviceFamily<SNB_sim>> registry(kSnbFamily);
    return *registry;
}

std::vector<DeviceInfo> detect() { return family().detect(false); }

std::shared_ptr<IDevice> initialize(const DeviceInfo& info) { return family().initialize(info); }

}  // namespace snb

void create_simulated_snb(uint16_t serial, uint16_t version, const std::vector<int>& configs) {
    const uint16_t board_version = version == 0 ? kDefaultVersion : version;
    // The models are looked up inside the factory, so an unknown one throws from there.
    snb::family().create(serial, false, [&] {
        return std::make_shared<SNB_sim>(serial, board_version, SNB_sim::channels_of_models(configs));
    });
}

void create_simulated_snb(uint16_t serial) {
    create_simulated_snb(serial, kDefaultVersion, SNB_sim::default_models(serial));
}

unsigned remove_simulated_snb(uint16_t serial) { return snb::family().remove(serial, false); }

void remove_all_simulated_snb() { snb::family().remove_all(); }

}  // namespace kvn
