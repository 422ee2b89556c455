/*
 * Routes detection, opening and simulator management for both variants to one shared registry, so
 * that a simulator created here can be found by the detection and opening functions.
 */
#include "protocols/qoz/qoz_family.h"

#include "foundation/no_destructor.h"
#include "protocols/family_table.h"
#include "protocols/qoz/qoz_sim.h"

namespace kvn {

namespace {
constexpr uint16_t kDefaultVersion = 256;
}

namespace qoz {

DeviceFamily<QOZ_sim>& family() {
    // Built on the first call; later calls return the same object.
    static NoDestructor<DeviceFamily<QOZ_sim>> registry(kQozFamily);
    return *registry;
}

std::vector<DeviceInfo> detect(bool oem) { return family().detect(oem); }
std::vector<DeviceInfo> detect_regular() { return detect(false); }
std::vector<DeviceInfo> detect_oem() { return detect(true); }

std::shared_ptr<IDevice> initialize(const DeviceInfo& info) { return family().initialize(info); }

std::vector<uint16_t> detect_as_integer(bool oem) { return family().detect_serials(oem); }

}  // namespace qoz

void create_simulated_qoz(uint16_t serial, uint16_t version, const std::vector<int>& /*configs*/,
                          bool oem) {
    // The default 256 lies above version 6, so such a simulator sends its flows unscaled.
    const uint16_t effective = version == 0 ? kDefaultVersion : version;
    // The lambda refers to this call's locals, so it may only run before this function returns.
    qoz::family().create(serial, oem,
                         [&] { return std::make_shared<QOZ_sim>(serial, effective, oem); });
}

void create_simulated_qoz(uint16_t serial, bool oem) {
    create_simulated_qoz(serial, kDefaultVersion, {0}, oem);
}

unsigned remove_simulated_qoz(uint16_t serial, bool oem) { return qoz::family().remove(serial, oem); }

void remove_all_simulated_qoz() { qoz::family().remove_all(); }

}  // namespace kvn
