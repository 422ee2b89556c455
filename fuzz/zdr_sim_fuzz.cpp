// Writes arbitrary output reports to simulated inline pressure sensors.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "protocols/zdr/zdr_frames.h"
#include "protocols/zdr/zdr_sim.h"

namespace {

std::shared_ptr<kvn::ZDR_sim> sim(unsigned which) {
    static const std::shared_ptr<kvn::ZDR_sim> sims[] = {
        std::make_shared<kvn::ZDR_sim>(1, 512, *kvn::ZDR_sim::full_scale_of(9)),
        std::make_shared<kvn::ZDR_sim>(2, 512, *kvn::ZDR_sim::full_scale_of(10)),
        std::make_shared<kvn::ZDR_sim>(3, 512, *kvn::ZDR_sim::full_scale_of(11)),
    };
    return sims[which % 3];
}

}  // namespace

// The first byte picks the sensor, the rest is the frame written.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto device = sim(data[0]);
    const kvn::Bytes frame(data + 1, data + size);
    device->write(frame);

    const kvn::Bytes report = device->read(kvn::zdr::kReportLength);
    const auto decoded = kvn::zdr::decode_report(report);
    if (report.size() != kvn::zdr::kReportLength || !decoded) {
        __builtin_trap();
    }
    if (kvn::zdr::is_zero_request(frame) && decoded->raw != decoded->zero) {
        __builtin_trap();  // zeroing must make the next reading zero
    }
    return 0;
}
