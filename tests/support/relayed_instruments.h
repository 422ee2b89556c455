// Simulated chains, boxes and pressure controllers opened on a relay device,
// and the commands read back off the relay.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_handle.h"
#include "protocols/qpc/qpc_sim.h"
#include "protocols/qvs/qvs_handle.h"
#include "protocols/qvs/qvs_sim.h"
#include "protocols/tessel/tessel_handle.h"
#include "protocols/tessel/tessel_sim.h"
#include "protocols/tessel/tessel_sim_config.h"
#include "support/relay_device.h"

namespace kvn::test {

template <class Handle>
struct Relayed {
    std::shared_ptr<RelayDevice> relay;
    std::shared_ptr<Handle> handle;
};

// A chain of the given modules (ten integers each, as the simulator takes
// them), head version 264; edit applies to every report from the start.
inline Relayed<Tessel_handle> open_relayed_chain(uint16_t serial, const std::vector<int>& modules,
                                                 bool oem = false, RelayDevice::Edit edit = {}) {
    auto sim = std::make_shared<Tessel_sim>(serial, kvn::tessel::kDefaultHeadVersion,
                                            kvn::tessel::build_sim_slots(modules, oem), oem);
    auto relay = std::make_shared<RelayDevice>(std::move(sim));
    relay->set_edit(std::move(edit));
    auto handle = open_on_relay<Tessel_handle>(
        relay, serial, oem ? kvn_INSTRUMENT_TYPE::Tessel_OEM : kvn_INSTRUMENT_TYPE::Tessel);
    return {relay, handle};
}

// A pressure controller with a channel per configuration code (0-6, as the
// simulator takes them), version 13; edit applies to every report from the
// start.
inline Relayed<QPC_handle> open_relayed_qpc(uint16_t serial, const std::vector<int>& codes,
                                            bool vx = false, RelayDevice::Edit edit = {}) {
    std::array<uint16_t, qpc::kChannelCount> ranges{};
    for (std::size_t c = 0; c < codes.size() && c < ranges.size(); ++c) {
        ranges[c] = qpc::configuration_range_word(codes[c]);
    }
    auto relay = std::make_shared<RelayDevice>(std::make_shared<QPC_sim>(serial, vx, 13, ranges));
    relay->set_edit(std::move(edit));
    auto handle = open_on_relay<QPC_handle>(
        relay, serial, vx ? kvn_INSTRUMENT_TYPE::QPCVX : kvn_INSTRUMENT_TYPE::QPC);
    return {relay, handle};
}

// The 4-byte commands of the frames written to a pressure controller so far
// (report id first, then two commands each), without the empty ones.
inline std::vector<std::array<uint8_t, 4>> qpc_commands(const RelayDevice& relay) {
    std::vector<std::array<uint8_t, 4>> found;
    for (const Bytes& frame : relay.written()) {
        for (std::size_t at = 1; at + 4 <= frame.size(); at += 4) {
            const std::array<uint8_t, 4> command = {frame[at], frame[at + 1], frame[at + 2],
                                                    frame[at + 3]};
            if (command != std::array<uint8_t, 4>{}) {
                found.push_back(command);
            }
        }
    }
    return found;
}

// A box of the given configuration words, as the simulator takes them.
inline Relayed<QVS_handle> open_relayed_box(uint16_t serial, const std::vector<int>& configs) {
    auto relay = std::make_shared<RelayDevice>(QVS_sim::from_configuration(serial, 0, configs));
    auto handle = open_on_relay<QVS_handle>(relay, serial);
    return {relay, handle};
}

// The 8-byte sub-commands of the frames written to a chain so far (report id
// first, then eight sub-commands each) that start with the prefix.
inline std::vector<std::vector<uint8_t>> chain_sub_commands(const RelayDevice& relay,
                                                            const std::vector<uint8_t>& prefix) {
    constexpr std::size_t kSize = 8;
    std::vector<std::vector<uint8_t>> found;
    for (const Bytes& frame : relay.written()) {
        for (std::size_t at = 1; at + kSize <= frame.size(); at += kSize) {
            const auto begin = frame.begin() + static_cast<std::ptrdiff_t>(at);
            if (std::equal(prefix.begin(), prefix.end(), begin)) {
                found.emplace_back(begin, begin + kSize);
            }
        }
    }
    return found;
}

// The (command, argument) pairs written to a box so far (report id first),
// without the zero padding.
inline std::vector<std::pair<uint8_t, uint8_t>> box_commands(const RelayDevice& relay) {
    std::vector<std::pair<uint8_t, uint8_t>> found;
    for (const Bytes& frame : relay.written()) {
        for (std::size_t at = 1; at + 2 <= frame.size(); at += 2) {
            if (frame[at] != 0) {
                found.emplace_back(frame[at], frame[at + 1]);
            }
        }
    }
    return found;
}

}  // namespace kvn::test
