// Detection, opening and the simulator registry of the modular chain. The
// variant flag is the OEM chain (product 0x0017, "sim/brio/").
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/device.h"
#include "foundation/instrument_type.h"
#include "protocols/device_family.h"
#include "protocols/tessel/tessel_sim.h"

namespace kvn {

namespace tessel {

DeviceFamily<Tessel_sim>& family();

std::vector<DeviceInfo> detect(bool oem);
std::vector<DeviceInfo> detect_regular();
std::vector<DeviceInfo> detect_oem();
std::shared_ptr<IDevice> initialize(const DeviceInfo& info);
// Serial numbers of the chains of type 4 or 7; connection_failed_error for
// any other type.
std::vector<uint16_t> detect_as_integer(kvn_INSTRUMENT_TYPE type);

}  // namespace tessel

// Version 0 selects 264. Ten integers per module; see tessel_sim_config.h.
// A refused configuration throws and leaves no simulator of that serial.
void create_simulated_tessel(uint16_t serial, uint16_t version,
                             const std::vector<int>& configuration, bool oem);
// The default chain for a serial: its version and module count come from it.
void create_simulated_tessel(uint16_t serial, bool oem);
unsigned remove_simulated_tessel(uint16_t serial, bool oem);
void remove_all_simulated_tessel();

}  // namespace kvn
