// Arbitrary input reports to the pressure-controller handle, then every
// getter and command on what they left behind. Each input starts from the
// same ready controller: every word of every module forgotten, then given
// again by fixed reports.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_frames.h"
#include "protocols/qpc/qpc_handle.h"
#include "stopped_handle.h"

namespace {

constexpr uint16_t kSerial = 0x0F1A;

kvn::Bytes report(kvn::qpc::ReportKind kind, uint8_t module, uint16_t a, uint16_t b) {
    kvn::qpc::Report r;
    r.kind = static_cast<uint8_t>(kind);
    r.module = module;
    r.value_a = a;
    r.value_b = b;
    return kvn::qpc::encode_report(r);
}

// The identification, then per module its range, zero, full-scale and
// measured words: module 1 has no channel, the others two of several ranges.
std::vector<kvn::Bytes> ready_controller() {
    using Kind = kvn::qpc::ReportKind;
    const uint16_t ranges[4][2] = {{0x200F, 0x100A}, {0, 0}, {0x2091, 0x2005}, {0x2001, 0x201E}};
    std::vector<kvn::Bytes> reports = {report(Kind::Identification, 0, 13, kSerial)};
    for (uint8_t m = 0; m < 4; ++m) {
        reports.push_back(report(Kind::Range, m, ranges[m][0], ranges[m][1]));
        reports.push_back(report(Kind::Zero, m, 0x0400, 0x0410));
        reports.push_back(report(Kind::FullScale, m, 0xF000, 0xF100));
        reports.push_back(report(Kind::Measurement, m, 0x2000, 0x3000));
    }
    return reports;
}

kvn::QPC_handle& handle() {
    static kvn::fuzz::StoppedHandle<kvn::QPC_handle> controller(
        [] {
            kvn::create_simulated_qpc(kSerial, 0, {4, 1, 0, 0, 6, 3, 2, 5}, false);
            return std::make_unique<kvn::QPC_handle>(kSerial, kvn::kvn_INSTRUMENT_TYPE::QPC);
        },
        [](kvn::QPC_handle& h) {
            static const std::vector<kvn::Bytes> baseline = ready_controller();
            h.invalidate_data_on_disconnect();
            for (const kvn::Bytes& r : baseline) {
                h.parse_frame(r);
            }
        },
        // The commands queue frames that nobody writes.
        2000);
    return controller.next();
}

template <class F>
void quietly(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvn::QPC_handle& h = handle();
    double value = 0.0;
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
    }
    // Each report: one length byte (0-11), then that many bytes.
    std::size_t i = 0;
    while (i < size) {
        const std::size_t length = data[i++] % 12;
        const std::size_t n = length < size - i ? length : size - i;
        h.parse_frame(kvn::Bytes(data + i, data + i + n));
        i += n;
    }
    quietly([&] { h.GetChannelNumbers(); });
    quietly([&] { h.GetStatus(); });
    for (uint8_t c : {0, 1, 2, 3, 4, 5, 6, 7, 8, 254, 255}) {
        quietly([&] { h.ReadPressure(c); });
        quietly([&] { h.GetChannelRange(c); });
        quietly([&] { h.GetChanData(c); });
        quietly([&] { h.SetPressure(c, value); });
        quietly([&] { h.SetManual(c, value); });
    }
    return 0;
}
