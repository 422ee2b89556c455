// Feeds arbitrary output frames to the simulated valve/switch box, and, when
// the first byte is odd, arbitrary configuration words to its factory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "protocols/qvs/qvs_frames.h"
#include "protocols/qvs/qvs_sim.h"

namespace {

kvn::QVS_sim& simulator() {
    static const std::shared_ptr<kvn::QVS_sim> sim =
        kvn::QVS_sim::from_configuration(1, 256, kvn::QVS_sim::default_configuration(0x4F00));
    return *sim;
}

void build_from_words(const uint8_t* data, std::size_t size) {
    std::vector<int> words;
    for (std::size_t at = 0; at + 4 <= size && words.size() < 32; at += 4) {
        words.push_back(static_cast<int>(kvn::bytes::get_le32(data + at)));
    }
    try {
        const auto sim = kvn::QVS_sim::from_configuration(2, 0, words);
        if (!kvn::qvs::decode_status_report(sim->read(64))) {
            __builtin_trap();
        }
    } catch (const kvn::sdk_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > 0 && (data[0] & 1) != 0) {
        build_from_words(data + 1, size - 1);
        return 0;
    }
    kvn::QVS_sim& sim = simulator();
    try {
        sim.write(kvn::Bytes(data, data + size));
    } catch (const std::out_of_range&) {
        // a rotary command for a switch above D
    }
    // Whatever was written, the box still answers with a status report.
    if (!kvn::qvs::decode_status_report(sim.read(64))) {
        __builtin_trap();
    }
    return 0;
}
