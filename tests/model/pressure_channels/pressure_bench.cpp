/*
 * Builds ready-to-use pressure channels on simulated instruments: create the simulator, open a
 * handle on it, let the factory make channel 0, then attach the tolerance that suits the
 * instrument.
 */
#include "model/pressure_channels/pressure_bench.h"

#include "model/pressure_channels/pressure_channel_factory.h"
#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_handle.h"
#include "support/relayed_instruments.h"

namespace kvn::test {
namespace {

// About 1034.19 mbar.
constexpr double kFullScale = 15 * 68.946;  // of both: 15 units of 68.946 mbar

}  // namespace

PressureBench open_qpc_channel(uint16_t serial) {
    create_simulated_qpc(serial, 0, {4, 4}, false);
    PressureBench bench;
    bench.handle = std::make_shared<QPC_handle>(serial, kvn_INSTRUMENT_TYPE::QPC);
    bench.channel = make_pressure_channel(bench.handle, serial, 0);
    // One count of 3800 is about 0.272 mbar; the extra percent absorbs rounding.
    bench.tolerance = kFullScale / 3800.0 * 1.01;
    return bench;
}

PressureBench open_chain_channel(uint16_t serial, int flow_model) {
    // The module's serial differs from the chain's, so the two cannot be confused.
    auto chain = open_relayed_chain(serial, {1, serial + 1, 0, 4, flow_model, 0, 0, 0, 0, 0});
    PressureBench bench;
    bench.relay = chain.relay;
    bench.handle = chain.handle;
    bench.channel = make_pressure_channel(bench.handle, serial, 0);
    // A thousandth of full scale, about 1.03 mbar.
    bench.tolerance = kFullScale * 0.001;
    return bench;
}

}  // namespace kvn::test
