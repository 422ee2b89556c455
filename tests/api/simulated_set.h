// Simulated instruments for the tests of the exported channel functions: a
// few families registered by serial, the ids that address their channels,
// the log lines the calls write, and the core closed at the end of a test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log_capture.h"
#include "kvn_devkit.h"
#include "support/instrument_sims.h"

namespace kvn::test {

// Serials whose hexadecimal texts hold a letter, so that every family,
// the flow-sensor board included, knows them by the same number.
constexpr uint16_t kChainSerial = 0x0A01;
constexpr uint16_t kBoardSerial = 0x0A02;
constexpr uint16_t kInlineSerial = 0x0A03;
constexpr uint16_t kBoxSerial = 0x0A04;
constexpr uint16_t kAirflowSerial = 0x0A05;
constexpr uint16_t kControllerSerial = 0x0A06;

enum Kind : uint32_t {
    kControllerKind = 0,
    kPressureKind = 2,
    kSensorKind = 4,
    kTtlKind = 6,
    kValveKind = 8
};

// Type in bits 28-31, controller serial in bits 12-27, kind in bits 8-11,
// position in bits 0-7.
constexpr uint32_t id_of(int32_t type, uint16_t serial, Kind kind, uint32_t position = 0) {
    return static_cast<uint32_t>(type) << 28 | static_cast<uint32_t>(serial) << 12 |
           static_cast<uint32_t>(kind) << 8 | position;
}

// The chain: slot 0 a 0-1000 mbar pressure module with a flow sensor of
// 120 ul/min (its flow follows its pressure: 100 ul/min at 1000 mbar), slot
// 1 a -1000-1000 mbar module with an air-flow sensor, slot 2 an
// electro-valve module, slot 3 a valve module with a 10-position rotary
// valve, a two-way valve and a 2-position rotary valve.
inline void register_chain() {
    create_simulated_tessel(kChainSerial, 0,
                            chain_of({flowvx_module(4, 4), flowvx_module(11, 14), rvo_module(),
                                      switchvx_module({0x1, 0x2, 0x3, 0, 0, 0})}),
                            false);
}
constexpr uint32_t kChainFlow = id_of(kvn_INSTR_TESSEL, kChainSerial, kSensorKind, 0);
constexpr uint32_t kChainAirflow = id_of(kvn_INSTR_TESSEL, kChainSerial, kSensorKind, 1);
constexpr uint32_t kChainPressure = id_of(kvn_INSTR_TESSEL, kChainSerial, kPressureKind, 0);
constexpr uint32_t kChainController = id_of(kvn_INSTR_TESSEL, kChainSerial, kControllerKind);
constexpr uint32_t kChainBypassValve = id_of(kvn_INSTR_TESSEL, kChainSerial, kValveKind, 1 << 3);
constexpr uint32_t kChainElectroValve = id_of(kvn_INSTR_TESSEL, kChainSerial, kValveKind, 2 << 3);
constexpr uint32_t kChainRotaryValve = id_of(kvn_INSTR_TESSEL, kChainSerial, kValveKind, 3 << 3);
constexpr uint32_t kChainTwoWayValve =
    id_of(kvn_INSTR_TESSEL, kChainSerial, kValveKind, 3 << 3 | 1);
constexpr uint32_t kChainTtl0 = id_of(kvn_INSTR_TESSEL, kChainSerial, kTtlKind, 0);
constexpr uint32_t kChainTtl1 = id_of(kvn_INSTR_TESSEL, kChainSerial, kTtlKind, 1);

// A flow-sensor board with one S_IPA unit (8 ul/min, 100 with table 2),
// reading -1 ul/min at 21.0 degrees Celsius.
inline void register_board() { create_simulated_snb(kBoardSerial, 0, {3}); }
constexpr uint32_t kBoardFlow = id_of(kvn_INSTR_SNB, kBoardSerial, kSensorKind, 0);

// An inline pressure sensor of type 10 (15 psi); its channel sits at
// position 0x80.
inline void register_inline_sensor() { create_simulated_zdr(kInlineSerial, 0, {10}); }
constexpr uint32_t kInlinePressure = id_of(kvn_INSTR_ZDR, kInlineSerial, kSensorKind, 0x80);

// A valve/switch box: rotary switch A of 10 positions, B of 2 positions,
// usable two-position switches 0 and 1.
inline void register_box() {
    create_simulated_qvs(kBoxSerial, 0, {0x101, 0x301, 0, 0, 0x102, 0x202});
}
constexpr uint32_t kBoxTwoPosition0 = id_of(kvn_INSTR_QVS, kBoxSerial, kValveKind, 0);
constexpr uint32_t kBoxTwoPosition1 = id_of(kvn_INSTR_QVS, kBoxSerial, kValveKind, 1);
constexpr uint32_t kBoxRotary10 = id_of(kvn_INSTR_QVS, kBoxSerial, kValveKind, 16);
constexpr uint32_t kBoxRotary2 = id_of(kvn_INSTR_QVS, kBoxSerial, kValveKind, 17);
constexpr uint32_t kBoxController = id_of(kvn_INSTR_QVS, kBoxSerial, kControllerKind);

// An air-flow module: one air-flow sensor and its bypass valve.
inline void register_airflow_module() { create_simulated_qoz(kAirflowSerial, 0, {}, false); }
constexpr uint32_t kAirflowSensor = id_of(kvn_INSTR_QOZ, kAirflowSerial, kSensorKind, 0);
constexpr uint32_t kAirflowValve = id_of(kvn_INSTR_QOZ, kAirflowSerial, kValveKind, 0);

// A pressure controller: pressure channels only.
inline void register_pressure_controller() { create_simulated_qpc(kControllerSerial, false); }
constexpr uint32_t kControllerOfPressure = id_of(kvn_INSTR_QPC, kControllerSerial, kControllerKind);

// Every output a call may write, filled with a pattern first: a call that
// fails must leave all of it as it was.
struct Storage {
    float first;
    float second;
    uint16_t stamp;
    uint8_t byte;
    int32_t number;
    uint32_t state;
    char text[72];
};

class Outputs : public Storage {
public:
    Outputs() { std::memset(static_cast<Storage*>(this), kPattern, sizeof(Storage)); }
    bool untouched() const {
        Storage pristine;
        std::memset(&pristine, kPattern, sizeof pristine);
        return std::memcmp(static_cast<const Storage*>(this), &pristine, sizeof pristine) == 0;
    }

private:
    static constexpr int kPattern = 0xA5;
};

// Every test starts with the log in the queue and ends with the library
// closed and no simulator left.
class SimulatedSetTest : public ::testing::Test {
protected:
    void SetUp() override { capture_log_in_queue(4); }
    void TearDown() override {
        kvn_close();
        remove_all_simulators();
        Logging::set_verbosity(0);
        drain_log();
    }

    // The texts of the lines written since the last call.
    static std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const std::string& line : drain_log()) {
            out.push_back(text_of(line));
        }
        return out;
    }
    static std::size_t count_of(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
    }
};

}  // namespace kvn::test
