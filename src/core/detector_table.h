// The nine instrument types the core detects, in detection order, with what
// opens each and what creates and removes its simulators.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/handle_framework.h"
#include "foundation/instrument_type.h"

namespace kvn {

struct DetectorRow {
    kvn_INSTRUMENT_TYPE type;
    // Serial numbers of the listed instruments (real ones, then simulators).
    std::vector<uint16_t> (*detect)();
    // Opens the instrument and waits for its first data.
    std::shared_ptr<Handle_Framework> (*open)(uint16_t serial);
    // The simulator that the serial itself describes.
    void (*create_default_simulator)(uint16_t serial);
    void (*create_simulator)(uint16_t serial, uint16_t version, const std::vector<int>& configs);
    // The number of simulators removed.
    unsigned (*remove_simulator)(uint16_t serial);
};

const std::array<DetectorRow, 9>& detector_table();
// The row of a type, or nullptr for a type outside 1 to 9.
const DetectorRow* detector_row(kvn_INSTRUMENT_TYPE type);
// Forgets every simulator of every family (open handles keep theirs).
void remove_all_simulators();

}  // namespace kvn
