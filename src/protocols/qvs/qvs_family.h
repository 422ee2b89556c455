// Finding, opening and simulating valve/switch boxes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/device.h"
#include "protocols/device_family.h"
#include "protocols/qvs/qvs_sim.h"

namespace kvn {

namespace qvs {

// The registry of simulated boxes (built on first use, never destroyed).
DeviceFamily<QVS_sim>& family();

// Real boxes first, then the simulated ones.
std::vector<DeviceInfo> detect();
// A simulated box with the same path, else the real device.
std::shared_ptr<IDevice> initialize(const DeviceInfo& info);

}  // namespace qvs

// Replaces any simulated box of that serial by one built from the
// configuration words (see QVS_sim::from_configuration). A refused
// configuration throws sdk_error(Wrong_parameter) and leaves no box of that
// serial behind.
void create_simulated_qvs(uint16_t serial, uint16_t version, const std::vector<int>& configs);
// The default box that the serial describes, version 256.
void create_simulated_qvs(uint16_t serial);
// Disconnects and drops the simulated boxes of that serial; how many there were.
unsigned remove_simulated_qvs(uint16_t serial);
// Forgets every simulated box; handles that hold one keep using it.
void remove_all_simulated_qvs();

}  // namespace kvn
