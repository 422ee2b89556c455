// Feeds arbitrary input reports to the inline pressure sensor's decoder.
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <memory>
#include <thread>

#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "protocols/zdr/zdr_family.h"
#include "protocols/zdr/zdr_handle.h"

namespace {

constexpr uint16_t kSerial = 0x0F0F;

// Built once on a simulator, which is then removed so that the device thread
// stays idle and only the fuzzer's reports are decoded.
kvn::ZDR_handle& handle() {
    static const std::unique_ptr<kvn::ZDR_handle> instance = [] {
        kvn::create_simulated_zdr(kSerial, 0, {9});
        // The first report must arrive within a very short wait; try again
        // when the machine is too busy for that.
        for (int attempt = 1;; ++attempt) {
            try {
                auto h = std::make_unique<kvn::ZDR_handle>(kSerial);
                kvn::remove_simulated_zdr(kSerial);
                while (h->get_is_connected()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return h;
            } catch (const kvn::initialization_timeout_error&) {
                if (attempt == 50) {
                    throw;
                }
            }
        }
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvn::ZDR_handle& h = handle();
    const kvn::Bytes report(data, data + size);
    const uint8_t counter_before = h.counter();
    h.parse_frame(report);

    if (size >= 64) {
        // A full report is taken field by field.
        if (h.counter() != data[1] || h.GetVersion() != kvn::bytes::get_be16(data + 2) ||
            h.GetSerial() != kvn::bytes::get_be16(data + 4) || h.range_code() != data[6] ||
            h.raw() != kvn::bytes::get_be16(data + 8) || h.zero() != kvn::bytes::get_be16(data + 10)) {
            __builtin_trap();
        }
    } else if (h.counter() != counter_before) {
        __builtin_trap();  // a short report must change nothing
    }
    volatile float sink = h.pressure() + h.scaled();
    (void)sink;
    try {
        (void)h.GetData();  // disconnected: refused, never answered
        __builtin_trap();
    } catch (const kvn::connection_lost_error&) {
    }
    return 0;
}
