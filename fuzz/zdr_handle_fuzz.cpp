// Feeds arbitrary input reports to the inline pressure sensor's decoder. The
// handle is opened once, then its device thread stopped; each input starts
// from the same decoded report.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/byte_order.h"
#include "protocols/zdr/zdr_family.h"
#include "protocols/zdr/zdr_frames.h"
#include "protocols/zdr/zdr_handle.h"
#include "stopped_handle.h"

namespace {

constexpr uint16_t kSerial = 0x0F0F;

kvn::Bytes baseline_report() {
    kvn::zdr::Report r;
    r.counter = 7;
    r.version = 0x0102;
    r.serial = kSerial;
    r.range_code = 15;
    r.raw = 0x4000;
    r.zero = 0x0100;
    r.e = 1.0f;
    const kvn::zdr::Frame frame = kvn::zdr::encode_report(r);
    return kvn::Bytes(frame.begin(), frame.end());
}

kvn::ZDR_handle& handle() {
    static kvn::fuzz::StoppedHandle<kvn::ZDR_handle> sensor(
        [] {
            kvn::create_simulated_zdr(kSerial, 0, {9});
            return std::make_unique<kvn::ZDR_handle>(kSerial);
        },
        [](kvn::ZDR_handle& h) {
            static const kvn::Bytes baseline = baseline_report();
            h.parse_frame(baseline);
        },
        // Decoding queues nothing: one opening serves every input.
        LONG_MAX);
    return sensor.next();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvn::ZDR_handle& h = handle();
    const uint8_t counter_before = h.counter();
    const uint32_t data_before = h.GetData();
    h.parse_frame(kvn::Bytes(data, data + size));

    if (size >= 64) {
        // A full report is taken field by field.
        if (h.counter() != data[1] || h.GetVersion() != kvn::bytes::get_be16(data + 2) ||
            h.GetSerial() != kvn::bytes::get_be16(data + 4) || h.range_code() != data[6] ||
            h.raw() != kvn::bytes::get_be16(data + 8) ||
            h.zero() != kvn::bytes::get_be16(data + 10) ||
            h.GetData() != static_cast<uint32_t>(h.zero()) * 65536u + h.range_code()) {
            __builtin_trap();
        }
    } else if (h.counter() != counter_before || h.GetData() != data_before) {
        __builtin_trap();  // a short report must change nothing
    }
    volatile float sink = h.pressure() + h.scaled() + h.GetPressure();
    (void)sink;
    return 0;
}
