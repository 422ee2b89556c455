// What the core tests share: simulated chains on a recording relay made
// instruments of the core, the commands read back off the relay, and the
// regulation lines of the log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_test_access.h"
#include "core/instruments_core.h"
#include "foundation/log_capture.h"
#include "protocols/snb/snb_family.h"
#include "protocols/snb/snb_handle.h"
#include "protocols/snb/snb_sim.h"
#include "protocols/tessel/tessel_family.h"
#include "protocols/tessel/tessel_frames.h"
#include "support/relayed_instruments.h"
#include "support/wait_for.h"

namespace kvn::test {

// A chain of the given modules on a relay, made an instrument of the core: its
// handle goes through InitInstrument, and a simulator of the same serial lets
// detection list it, so that CreateAll sees it open and grows the regulation
// tables without opening anything.
inline Relayed<Tessel_handle> add_relayed_chain(InstrumentsCore& core, uint16_t serial,
                                                const std::vector<int>& modules,
                                                RelayDevice::Edit edit = {}, bool oem = false) {
    Relayed<Tessel_handle> chain = open_relayed_chain(serial, modules, oem, std::move(edit));
    create_simulated_tessel(serial, 0, modules, oem);
    core.InitInstrument(chain.handle);
    core.CreateAll();
    return chain;
}

// A flow-sensor board of the given sensor models on a relay, made an
// instrument of the core as add_relayed_chain does. Give it a serial whose
// hexadecimal text holds a letter, so that detection lists it by that number.
inline Relayed<SNB_handle> add_relayed_board(InstrumentsCore& core, uint16_t serial,
                                             const std::vector<int>& models,
                                             RelayDevice::Edit edit = {}) {
    constexpr uint16_t kVersion = 256;
    auto relay = std::make_shared<RelayDevice>(
        std::make_shared<SNB_sim>(serial, kVersion, SNB_sim::channels_of_models(models)));
    relay->set_edit(std::move(edit));
    Relayed<SNB_handle> board{relay, open_on_relay<SNB_handle>(relay, serial)};
    create_simulated_snb(serial, kVersion, models);
    core.InitInstrument(board.handle);
    core.CreateAll();
    return board;
}

// The set points written to a chain's pressure module so far, in mbar.
inline std::vector<double> set_points(const RelayDevice& relay, uint8_t slot) {
    std::vector<double> values;
    const auto commands = chain_sub_commands(
        relay, {tessel::code::kSetPoint, tessel::kFlowVxKind, static_cast<uint8_t>(slot + 1)});
    for (const auto& command : commands) {
        const std::string text(command.begin() + 3, command.end());
        values.push_back(tessel::parse_set_point(text).value_or(-1e9));
    }
    return values;
}

// The bypass-valve commands written to a chain's pressure module so far
// (true: open).
inline std::vector<bool> bypass_commands(const RelayDevice& relay, uint8_t slot) {
    std::vector<bool> opened;
    for (const auto& command : chain_sub_commands(
             relay, {tessel::code::kBypass, tessel::kFlowVxKind, static_cast<uint8_t>(slot + 1)})) {
        opened.push_back(command[3] == '1');
    }
    return opened;
}

// The set points ("sp <mbar>") and bypass commands ("open", "close") written
// to a chain's pressure module so far, in the order they were written.
inline std::vector<std::string> module_events(const RelayDevice& relay, uint8_t slot) {
    constexpr std::size_t kSize = 8;
    std::vector<std::string> events;
    for (const Bytes& frame : relay.written()) {
        for (std::size_t at = 1; at + kSize <= frame.size(); at += kSize) {
            const uint8_t* s = frame.data() + at;
            if (s[1] != tessel::kFlowVxKind || s[2] != slot + 1) {
                continue;
            }
            if (s[0] == tessel::code::kSetPoint) {
                const std::string text(s + 3, s + kSize);
                char value[32];
                std::snprintf(value, sizeof value, "sp %g",
                              tessel::parse_set_point(text).value_or(-1));
                events.emplace_back(value);
            } else if (s[0] == tessel::code::kBypass) {
                events.emplace_back(s[3] == '1' ? "open" : "close");
            }
        }
    }
    return events;
}

// An edit that reports a chain's pressure module in local control while
// *local is true.
inline RelayDevice::Edit local_control_of(uint8_t slot, std::shared_ptr<std::atomic<bool>> local) {
    return [slot, local](Bytes& report) {
        constexpr std::size_t kSlotStatusByte = 14;
        constexpr uint8_t kLocalControlBit = 0x02;
        const bool status = report.size() == 64 && (report[0] == 0x5A || report[0] == 0x6A);
        if (status && local->load()) {
            report[kSlotStatusByte + 5u * slot] |= kLocalControlBit;
        }
    };
}

// The regulation lines of the log, without their "REG\t"; each must be an
// INFO line.
class RegulationLog {
public:
    explicit RegulationLog(unsigned verbosity = 3) { capture_log_in_queue(verbosity); }

    // The lines written since the last call.
    std::vector<std::string> take() {
        static const std::string kTag = "REG\t";
        std::vector<std::string> texts;
        for (const std::string& line : drain_log()) {
            const std::string text = text_of(line);
            if (text.compare(0, kTag.size(), kTag) == 0) {
                EXPECT_EQ(level_of(line), "INFO") << line;
                texts.push_back(text.substr(kTag.size()));
            }
        }
        return texts;
    }
};

inline const std::string kStartSensor = "Starting sensor regulation";
inline const std::string kStartCustom = "Starting custom regulation";
inline const std::string kStopSensorByCall = "Stopping sensor regulation due to function call";
inline const std::string kStopCustomByCall = "Stopping custom regulation due to function call";
inline const std::string kStopSensorLocal =
    "Stopping sensor regulation because pressure controller was changed to local mode";
inline const std::string kStopCustomTimeout = "Stopping custom regulation due to timeout";

// Waits until the regulation thread has completed `passes` more passes.
inline bool wait_for_passes(const InstrumentsCore& core, uint32_t passes) {
    const uint32_t until = core.GetCounter() + passes;
    return wait_for([&] { return core.GetCounter() >= until; });
}

}  // namespace kvn::test
