// Finding, opening and simulating inline pressure sensors.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/device.h"

namespace kvn {

namespace zdr {
// Real sensors first, then the simulators.
std::vector<DeviceInfo> detect();
// A simulator with the same path, else the real device.
std::shared_ptr<IDevice> initialize(const DeviceInfo& info);
// The serial numbers of every listed sensor, in list order.
std::vector<uint16_t> detect_serials();
// The first listed sensor with that serial; connection_failed_error if none.
DeviceInfo match(uint16_t serial);
}  // namespace zdr

// Replaces any simulator of that serial. Only the first configuration entry
// counts (none counts as 0) and must be a sensor type 9, 10 or 11, else
// sdk_error 8; a version of 0 stands for 512.
void create_simulated_zdr(uint16_t serial, uint16_t version, const std::vector<int>& configuration);
// The sensor type follows the serial's low digit: 0 -> 9, 1 -> 10, else 11.
void create_simulated_zdr(uint16_t serial);
// The number of simulators removed; a handle that holds one sees it lost.
unsigned remove_simulated_zdr(uint16_t serial);
// Forgets every simulator; handles that hold one keep using it.
void remove_all_simulated_zdr();

}  // namespace kvn
