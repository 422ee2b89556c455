// Writes arbitrary output frames to simulated modular chains of both variants
// and several head-unit versions, then reads every answer back. The first
// byte picks the simulator; the rest is cut into frames of up to 65 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "protocols/tessel/tessel_sim.h"
#include "protocols/tessel/tessel_sim_config.h"

namespace {

using kvn::Tessel_sim;

std::vector<int> chain() {
    return {1, 1, 511,  1,  3,  0, 0, 0, 0, 0, 1, 2, 516,  11,  12,  0,   0,     0,   0,     0,
            1, 3, 1024, 7,  13, 0, 0, 0, 0, 0, 1, 4, 1280, 11,  14,  0,   0,     0,   0,     0,
            1, 5, 848,  10, 15, 0, 0, 0, 0, 0, 1, 6, 0,    4,   5,   0,   0,     0,   0,     0,
            3, 7, 0,    0,  0,  0, 0, 0, 0, 0, 4, 8, 0,    0x1, 0x2, 0x3, 0x201, 0x6, 0x705, 0,
            0, 0, 0,    0,  0,  0, 0, 0, 0, 0, 1, 9, 258,  2,   8,   0,   0,     0,   0,     0};
}

struct Sims {
    std::vector<std::shared_ptr<Tessel_sim>> list;
    Sims() {
        for (uint16_t version : {260, 261, 264}) {
            list.push_back(std::make_shared<Tessel_sim>(
                version, version, kvn::tessel::build_sim_slots(chain(), false), false));
        }
        list.push_back(std::make_shared<Tessel_sim>(
            1, 257, kvn::tessel::build_sim_slots(chain(), true), true));
    }
};

void drain(Tessel_sim& sim) {
    // Every answer waiting, then one status report.
    for (std::size_t i = 0; i <= Tessel_sim::kMaxPendingAnswers; ++i) {
        const kvn::Bytes report = sim.read(64);
        if (!report.empty() && report[0] == 0x5A) {
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Sims sims;
    if (size == 0) {
        return 0;
    }
    Tessel_sim& sim = *sims.list[data[0] % sims.list.size()];
    constexpr std::size_t kMaxFrames = 8;
    std::size_t pos = 1;
    for (std::size_t n = 0; n < kMaxFrames && pos < size; ++n) {
        const std::size_t len = std::min<std::size_t>(65, size - pos);
        try {
            sim.write(kvn::Bytes(data + pos, data + pos + len));
        } catch (const std::out_of_range&) {
            // a slot or valve number that cannot exist: the handle never sends it
        }
        pos += len;
        sim.read(8);  // another family's read size: nothing happens
        drain(sim);
    }
    return 0;
}
