// Detection, opening and the simulator registry of the air-flow module
// (regular and OEM variants; serial strings are decimal).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/device.h"
#include "protocols/device_family.h"

namespace kvn {

class QOZ_sim;

namespace qoz {

// The family's registry and device functions (for the handle).
DeviceFamily<QOZ_sim>& family();

// Real modules of the variant first, then its simulators.
std::vector<DeviceInfo> detect(bool oem);
std::vector<DeviceInfo> detect_regular();
std::vector<DeviceInfo> detect_oem();
// A registered simulator with the same path, else the real device.
std::shared_ptr<IDevice> initialize(const DeviceInfo& info);
// The serial numbers that detect lists.
std::vector<uint16_t> detect_as_integer(bool oem);

}  // namespace qoz

// The configuration is accepted and not used; version 0 means 256.
void create_simulated_qoz(uint16_t serial, uint16_t version, const std::vector<int>& configs,
                          bool oem);
void create_simulated_qoz(uint16_t serial, bool oem);
unsigned remove_simulated_qoz(uint16_t serial, bool oem);
void remove_all_simulated_qoz();

}  // namespace kvn
