// Arbitrary input reports to the pressure-controller handle, then every
// getter and command on what they left behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_handle.h"

namespace {

// Built once: opening waits for the handle's initialisation.
kvn::QPC_handle& handle() {
    static kvn::QPC_handle& h = []() -> kvn::QPC_handle& {
        kvn::create_simulated_qpc(0x0F1A, 0, {4, 1, 0, 0, 6, 3, 2, 5}, false);
        static kvn::QPC_handle instance(0x0F1A, kvn::kvn_INSTRUMENT_TYPE::QPC);
        return instance;
    }();
    return h;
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
