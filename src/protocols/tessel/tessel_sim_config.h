// The modules of a simulated chain: translation and validation of the
// configuration vector (ten integers per module), and the default chain that
// a serial number alone selects.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "protocols/tessel/flowvx_data.h"
#include "protocols/tessel/tessel_frames.h"
#include "protocols/tessel/tessel_records.h"

namespace kvn::tessel {

using SimModule = std::variant<std::monostate, FlowVxData, RvoData, SwitchVxData>;

struct SimSlot {
    std::optional<TesselModuleData> identity;
    SimModule module;
};
using SimSlots = std::array<SimSlot, kSlotCount>;

constexpr std::size_t kConfigEntriesPerModule = 10;
// Head-unit version of a chain created with version 0.
constexpr uint16_t kDefaultHeadVersion = 264;
// What a pressure-sensor calibration writes into the zero word.
constexpr uint16_t kSimZeroValue = 400;
constexpr uint16_t kSimFullScaleRaw = 16384;

// Throws sdk_error 8 for a pressure model outside 1-11, a flow-sensor model
// outside 0-8 and 12-15 or a bad valve configuration, and std::out_of_range
// for more than ten modules.
SimSlots build_sim_slots(const std::vector<int>& configuration, bool oem);

uint16_t default_chain_version(uint16_t serial);
std::vector<int> default_chain_configuration(uint16_t serial);

}  // namespace kvn::tessel
