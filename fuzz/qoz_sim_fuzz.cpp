// Drives a simulated air-flow module with arbitrary writes and reads.
// Input: a sequence of records [length byte][frame bytes...]; after each
// write the simulator is read once, and a length byte of 0 reads instead.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "protocols/qoz/qoz_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    auto sim = std::make_shared<kvn::QOZ_sim>(7, static_cast<uint16_t>(data[0] % 9), data[0] & 1);
    std::size_t at = 1;
    while (at < size) {
        const std::size_t length = data[at++];
        if (length == 0) {
            (void)sim->read(at < size ? data[at++] : 64);
            continue;
        }
        const std::size_t end = at + length < size ? at + length : size;
        sim->write(kvn::Bytes(data + at, data + end));
        at = end;
        (void)sim->read(64);
    }
    return 0;
}
