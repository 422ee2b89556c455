// Arbitrary range words, then arbitrary writes and reads, to a simulated
// pressure controller.
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "protocols/qpc/qpc_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::array<uint16_t, 8> ranges{};
    std::size_t i = 0;
    for (auto& r : ranges) {
        if (i + 1 < size) {
            r = static_cast<uint16_t>((data[i] << 8) | data[i + 1]);
        }
        i += 2;
    }
    auto sim = std::make_shared<kvn::QPC_sim>(0x0F1A, false, 13, ranges);
    // Operations: an even byte reads (n = byte / 2 % 16); an odd one writes
    // the next byte / 2 % 24 bytes.
    while (i < size) {
        const uint8_t op = data[i++];
        try {
            if ((op & 1) == 0) {
                const kvn::Bytes report = sim->read((op >> 1) % 16);
                if (!report.empty() && report.size() != 8) {
                    __builtin_trap();
                }
            } else {
                const std::size_t length = (op >> 1) % 24;
                const std::size_t n = length < size - i ? length : size - i;
                sim->write(kvn::Bytes(data + i, data + i + n));
                i += n;
            }
        } catch (const std::exception&) {
            // A module address with bit 3 set fails the write, as on a device.
        }
    }
    return 0;
}
