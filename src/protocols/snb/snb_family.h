// Detection, opening and the simulator registry of the flow-sensor board.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/device.h"
#include "protocols/device_family.h"
#include "protocols/snb/snb_sim.h"

namespace kvn {

namespace snb {

// Real boards first, then the simulated ones.
std::vector<DeviceInfo> detect();
// A simulated board with that path, else the real device.
std::shared_ptr<IDevice> initialize(const DeviceInfo& info);
// The family's registry, for the handle's matching and reconnection.
DeviceFamily<SNB_sim>& family();

}  // namespace snb

// A board with one channel per model (0 = none; see SNB_sim); version 0
// stands for 256. An unknown model: sdk_error 8, and no board of that serial
// is left.
void create_simulated_snb(uint16_t serial, uint16_t version, const std::vector<int>& configs);
// The default board that the serial number describes.
void create_simulated_snb(uint16_t serial);
// Disconnects and forgets the boards created with that serial; their count.
unsigned remove_simulated_snb(uint16_t serial);
// Forgets every simulated board; open handles keep theirs.
void remove_all_simulated_snb();

}  // namespace kvn
