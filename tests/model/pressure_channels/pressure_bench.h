// A pressure channel opened through the factory on a simulated instrument:
// channel 0 of a pressure controller, or the pressure module in slot 0 of a
// chain whose device passes through a relay (the chain's simulator ignores
// some commands, so their frames are read off the relay).
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/handle_framework.h"
#include "model/pressure_channel.h"
#include "support/relay_device.h"

namespace kvn::test {

struct PressureBench {
    std::shared_ptr<Handle_Framework> handle;
    std::shared_ptr<PressureChannel_Framework> channel;
    std::shared_ptr<RelayDevice> relay;  // the chain's only
    // How close a reading lands to its set point: one raw count of the
    // controller; the chain simulator's noise and the low bits its module
    // drops.
    double tolerance = 0.0;
};

// Configuration code 4: 0 to 1034 mbar. Needs remove_simulated_qpc after.
PressureBench open_qpc_channel(uint16_t serial);
// Pressure model 4 (0 to 1000 mbar) with the given flow-sensor model.
PressureBench open_chain_channel(uint16_t serial, int flow_model = 0);

}  // namespace kvn::test
