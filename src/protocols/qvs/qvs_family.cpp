/*
 * Keeps one process-wide registry of simulated valve/switch boxes and forwards detection, opening,
 * creation and removal to it.
 */
#include "protocols/qvs/qvs_family.h"

#include "foundation/no_destructor.h"
#include "protocols/family_table.h"

namespace kvn {

namespace qvs {

DeviceFamily<QVS_sim>& family() {
    // A function-local static is built once, even when several threads make the first call
    // together.
    static NoDestructor<DeviceFamily<QVS_sim>> registry(kQvsFamily);
    return *registry;
}

std::vector<DeviceInfo> detect() { return family().detect(false); }

std::shared_ptr<IDevice> initialize(const DeviceInfo& info) { return family().initialize(info); }

}  // namespace qvs

void create_simulated_qvs(uint16_t serial, uint16_t version, const std::vector<int>& configs) {
    // The lambda borrows version and configs by reference, so it must run before this call
    // returns.
    qvs::family().create(serial, false, [&] {
        return QVS_sim::from_configuration(serial, version, configs);
    });
}

void create_simulated_qvs(uint16_t serial) {
    create_simulated_qvs(serial, 256, QVS_sim::default_configuration(serial));
}

unsigned remove_simulated_qvs(uint16_t serial) { return qvs::family().remove(serial, false); }

void remove_all_simulated_qvs() { qvs::family().remove_all(); }

}  // namespace kvn
