// Feeds arbitrary input reports to modular-chain handles of both variants,
// opened on simulated chains whose modules cover every firmware class, and
// reads every module back after each input. The first byte picks the handle;
// the rest is cut into reports of up to 64 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "protocols/tessel/tessel_family.h"
#include "protocols/tessel/tessel_handle.h"

namespace {

using kvn::Tessel_handle;

std::vector<int> module(int type, int version, int a = 0, int b = 0, int c = 0, int d = 0) {
    return {type, 0x100 + version, version, a, b, c, d, 0, 0, 0};
}

std::vector<int> chain(std::initializer_list<std::vector<int>> modules) {
    std::vector<int> config;
    for (const auto& m : modules) {
        config.insert(config.end(), m.begin(), m.end());
    }
    return config;
}

struct Handles {
    std::vector<std::unique_ptr<Tessel_handle>> list;

    Handles() {
        // Each side of every firmware-class boundary of the regular chain.
        kvn::create_simulated_tessel(
            0x0F01, 0,
            chain({module(1, 511, 1, 3), module(1, 512, 3, 12), module(1, 847, 4, 5),
                   module(1, 848, 11, 14), module(1, 1023, 10, 7), module(1, 1024, 5, 13),
                   module(1, 1279, 2, 0), module(1, 1280, 11, 15), module(3, 0),
                   module(4, 0, 0x1, 0x2, 0x3, 0x201)}),
            false);
        // The OEM chain's boundary.
        kvn::create_simulated_tessel(
            0x0F02, 0,
            chain({module(1, 257, 1, 12), module(1, 258, 11, 14), module(1, 258, 3, 5),
                   module(3, 0), module(4, 0, 0x2, 0x1)}),
            true);
        list.push_back(std::make_unique<Tessel_handle>(0x0F01, kvn::kvn_INSTRUMENT_TYPE::Tessel));
        list.push_back(
            std::make_unique<Tessel_handle>(0x0F02, kvn::kvn_INSTRUMENT_TYPE::Tessel_OEM));
    }
};

template <class F>
void quietly(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

// Reads back what each slot claims to hold (the errors of empty slots are
// covered by the tests; throwing for every slot would only slow the fuzzer).
void read_back(Tessel_handle& h) {
    std::vector<kvn::ModuleType> types;
    quietly([&] { types = h.GetModuleTypes(); });
    for (uint8_t slot = 0; slot < types.size(); ++slot) {
        switch (types[slot]) {
            case kvn::ModuleType::FlowVX:
                quietly([&] { h.GetFlowvxModuleRead(slot); });
                quietly([&] { h.GetFlowvxModuleConfigEx(slot); });
                quietly([&] { h.GetQlyAbsolutePressure(slot); });
                break;
            case kvn::ModuleType::RVO:
                quietly([&] { h.GetRvoPos(slot, 3); });
                break;
            case kvn::ModuleType::SwitchVX:
                quietly([&] {
                    for (uint8_t valve : h.GetSwvxValves(slot)) {
                        h.GetSwvxData(slot, valve);
                    }
                });
                break;
            default:
                quietly([&] { h.GetModuleInfo(slot); });
                break;
        }
    }
    quietly([&] { h.GetAnkorStateTTLSingle(1, 0); });
    h.get_is_initialized();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Handles handles;
    if (size == 0) {
        return 0;
    }
    Tessel_handle& h = *handles.list[data[0] % handles.list.size()];
    constexpr std::size_t kMaxReports = 16;
    std::size_t pos = 1;
    for (std::size_t n = 0; n < kMaxReports && pos < size; ++n) {
        const std::size_t len = std::min<std::size_t>(64, size - pos);
        h.parse_frame(kvn::Bytes(data + pos, data + pos + len));
        pos += len;
    }
    read_back(h);
    return 0;
}
