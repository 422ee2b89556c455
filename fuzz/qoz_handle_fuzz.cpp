// Feeds arbitrary input reports to the air-flow module handle's decoder.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "protocols/qoz/qoz_family.h"
#include "protocols/qoz/qoz_handle.h"

namespace {

// Built once on a simulator, which is then removed so that the device thread
// only idles and the decoder sees nothing but the fuzzer's reports.
kvn::QOZ_handle& handle() {
    static std::shared_ptr<kvn::QOZ_handle> instance = [] {
        kvn::create_simulated_qoz(4242, false);
        auto h = std::make_shared<kvn::QOZ_handle>(4242, false);
        kvn::remove_simulated_qoz(4242, false);
        return h;
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    kvn::QOZ_handle& h = handle();
    h.parse_frame(kvn::Bytes(data, data + size));
    // Read back what the decoder stored.
    const kvn::QOZ_handle::Data d = h.GetData();
    volatile float sink = d.flow + d.differential_pressure + d.barometric_pressure;
    (void)sink;
    (void)h.GetVersion();
    return 0;
}
