// Feeds arbitrary input reports to the air-flow module handle's decoder. The
// handle is opened once, then its device thread stopped; each input starts
// from the same decoded data report.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "protocols/qoz/qoz_family.h"
#include "protocols/qoz/qoz_frames.h"
#include "protocols/qoz/qoz_handle.h"
#include "stopped_handle.h"

namespace {

constexpr uint16_t kSerial = 4242;

kvn::Bytes baseline_report() {
    kvn::qoz::DataReport d;
    d.timestamp = 1000;
    d.version = 0x0105;
    d.flow = 12.5f;
    d.differential_pressure = -3.0f;
    d.barometric_pressure = 1013.0f;
    d.valve = 1;
    return kvn::qoz::encode_data_report(d);
}

kvn::QOZ_handle& handle() {
    static kvn::fuzz::StoppedHandle<kvn::QOZ_handle> module(
        [] {
            kvn::create_simulated_qoz(kSerial, false);
            return std::make_unique<kvn::QOZ_handle>(kSerial, false);
        },
        [](kvn::QOZ_handle& h) {
            static const kvn::Bytes baseline = baseline_report();
            h.parse_frame(baseline);
        },
        // Decoding queues nothing: one opening serves every input.
        LONG_MAX);
    return module.next();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    kvn::QOZ_handle& h = handle();
    h.parse_frame(kvn::Bytes(data, data + size));
    // Read back what the decoder stored.
    const kvn::QOZ_handle::Data d = h.GetData();
    const kvn::QOZ_handle::AllData all = h.GetAll();
    volatile float sink = d.flow + d.differential_pressure + d.barometric_pressure + all.flow;
    (void)sink;
    (void)h.GetVersion();
    return 0;
}
