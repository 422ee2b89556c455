// Feeds arbitrary input reports to the modular chain's decoding state (what
// the handle holds under its mutex), together with the frame chosen after
// each report, and reads every module back. A fresh chain and a clock that
// moves one period per report make every input replay alike. The first byte
// picks the variant (bit 0: OEM chain); the rest is cut into reports of up to
// 64 bytes.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "protocols/family_table.h"
#include "protocols/tessel/tessel_chain.h"
#include "protocols/tessel/tessel_frames.h"
#include "protocols/tessel/tessel_schedule.h"

namespace {

namespace tessel = kvn::tessel;

template <class F>
void quietly(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

// What the handle's module operations read from each slot.
void read_back(tessel::TesselChain& chain) {
    for (uint8_t slot = 0; slot <= tessel::kSlotCount; ++slot) {
        const auto type = slot < tessel::kSlotCount ? chain.visible_type(slot) : kvn::ModuleType::None;
        switch (type) {
            case kvn::ModuleType::FlowVX:
                quietly([&] {
                    chain.check_module(slot, tessel::kFlowVxKind);
                    const kvn::FlowVxData& d = chain.flowvx_module(slot);
                    d.status->ThrowIfPressureError();
                    (void)d.GetPressure();
                    (void)d.GetPressureRange();
                    (void)d.GetTemperature();
                    (void)d.GetInletPressure();
                    (void)d.Qmax();
                    (void)d.GetAirflowRange();
                    (void)d.GetFlowrate();
                });
                break;
            case kvn::ModuleType::RVO:
                quietly([&] { (void)chain.rvo_module(slot).valves; });
                break;
            case kvn::ModuleType::SwitchVX:
                quietly([&] {
                    const kvn::SwitchVxData& d = chain.switchvx_module(slot);
                    for (const auto& valve : d.valves) {
                        if (valve) {
                            (void)valve->position;
                        }
                    }
                });
                break;
            default:
                quietly([&] { chain.check_module(slot, tessel::kFlowVxKind); });
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    tessel::TesselChain chain((data[0] & 1) != 0);
    auto now = tessel::Clock::time_point{} + std::chrono::hours(1);
    constexpr std::size_t kMaxReports = 16;
    std::size_t pos = 1;
    for (std::size_t n = 0; n < kMaxReports && pos < size; ++n) {
        const std::size_t len = std::min<std::size_t>(tessel::kFrameSize, size - pos);
        if (chain.decode(kvn::Bytes(data + pos, data + pos + len), now)) {
            (void)tessel::next_frame(chain, now);
        }
        pos += len;
        now += kvn::kTesselFamily.period;
    }
    (void)tessel::is_ready(chain);
    read_back(chain);
    return 0;
}
