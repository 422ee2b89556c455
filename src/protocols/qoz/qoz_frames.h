// Wire layouts of the air-flow module: its 64-byte input reports (data 'X',
// answers 'R') and its 32-byte command frames ('q' 'C' id payload). Written
// once here and shared by the handle and the simulator. Offsets are those of
// the report or frame itself, without the HID report id.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/device.h"

namespace kvn {

// The module's electronic signature. Only the first field is known for sure
// (the firmware version); the others are kept as the module sends them.
struct Electronic_signature_t {
    uint16_t field1 = 0;
    std::vector<char> field2;  // 11 characters
    std::vector<char> field3;  // 7 characters
    uint8_t field4 = 0;
    uint16_t field5 = 0;
    uint16_t field6 = 0;
    uint8_t field7 = 0;
    uint8_t field8 = 0;
    uint16_t field9 = 0;

    friend bool operator==(const Electronic_signature_t& a, const Electronic_signature_t& b);
};

namespace qoz {

constexpr std::size_t kReportLength = 64;
constexpr std::size_t kCommandLength = 32;
constexpr std::size_t kSlotCount = 5;
constexpr std::size_t kPartNumberLength = 16;
// Bytes 3-31 of a command frame.
constexpr std::size_t kMaxPayloadLength = kCommandLength - 3;

constexpr uint8_t kStart = 'q';
constexpr uint8_t kCommand = 'C';
constexpr uint8_t kData = 'X';
constexpr uint8_t kAnswer = 'R';
constexpr uint8_t kValveCommand = '0';

// Parameter writes.
enum class QOZSetParameters : uint8_t {
    Serial = 0x11,
    OverpressureEnableSecurity = 0x20,
    OverpressureThreshold = 0x21,
    Calibration = 0x41,
    RestrictorCoefficient = 0x61,
    PartNumber = 0x81,
};

// Parameter requests; the answer report carries the same id.
enum class QOZGetParameters : uint8_t {
    Calibration = 0x40,
    RestrictorCoefficient = 0x60,
    ElectronicSignature = 0x70,
    PartNumber = 0x80,
};

// Answers the module (and the simulator) also sends without the handle
// asking: its flow-rate and pressure ranges.
constexpr uint8_t kFlowrateRangeAnswer = 'P';
constexpr uint8_t kPressureRangeAnswer = 'Q';

using Slots = std::array<float, kSlotCount>;
using IntSlots = std::array<uint32_t, kSlotCount>;
using PartNumber = std::array<char, kPartNumberLength>;

// Firmware up to version 6 sends flows in thousands of the library's unit.
float flow_from_wire(float wire, uint16_t version);
float flow_to_wire(float flow, uint16_t version);

// ---- input reports -------------------------------------------------------

// The decoded content of a data report; flow in the library's unit.
struct DataReport {
    uint32_t timestamp = 0;
    uint16_t version = 0;
    float flow = 0.0f;
    float differential_pressure = 0.0f;
    float barometric_pressure = 0.0f;
    uint8_t valve = 0;
    uint8_t status = 0;
};

// Shorter reports carry nothing the decoders may read.
inline bool is_full_report(const Bytes& report) { return report.size() >= kReportLength; }
inline uint8_t report_kind(const Bytes& report) { return report.size() > 1 ? report[1] : 0; }
inline uint8_t answer_id(const Bytes& report) { return report.size() > 2 ? report[2] : 0; }

Bytes encode_data_report(const DataReport& data);
DataReport decode_data_report(const Bytes& report);

// An answer 'q' 'R' id with the 32-bit big-endian words from byte 3 on.
Bytes encode_answer(uint8_t id, const std::vector<uint32_t>& words = {});
Slots decode_calibration_answer(const Bytes& report);
float decode_float_answer(const Bytes& report);
uint32_t decode_word_answer(const Bytes& report);
Electronic_signature_t decode_signature_answer(const Bytes& report);
PartNumber decode_part_number_answer(const Bytes& report);

// ---- command frames ------------------------------------------------------

Bytes encode_valve_command(uint8_t state);
Bytes encode_request(QOZGetParameters id);
Bytes encode_parameters(QOZSetParameters id, const IntSlots& values);
Bytes encode_parameters(QOZSetParameters id, const Slots& values);
// Copies exactly N bytes from byte 3 on; N is checked when compiled.
template <std::size_t N>
Bytes encode_parameters(QOZSetParameters id, const std::array<char, N>& payload);

// Readers of a command frame (without report id); bytes past a short frame
// read as 0.
uint8_t command_id(const Bytes& command);
uint8_t valve_state(const Bytes& command);
uint32_t word_slot(const Bytes& command, std::size_t slot);  // slot 1..5
float float_slot(const Bytes& command, std::size_t slot);
bool is_command(const Bytes& command);

// ---- template definition ---------------------------------------------------

Bytes command_frame(uint8_t id);

template <std::size_t N>
Bytes encode_parameters(QOZSetParameters id, const std::array<char, N>& payload) {
    static_assert(N <= kMaxPayloadLength, "payload does not fit a command frame");
    Bytes frame = command_frame(static_cast<uint8_t>(id));
    for (std::size_t i = 0; i < N; ++i) {
        frame[3 + i] = static_cast<uint8_t>(payload[i]);
    }
    return frame;
}

}  // namespace qoz
}  // namespace kvn
