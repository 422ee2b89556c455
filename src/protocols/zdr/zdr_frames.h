// Wire layouts of the inline pressure sensor, shared by the handle and its
// simulator. Words are big-endian, coefficients little-endian floats.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "foundation/device.h"

namespace kvn::zdr {

constexpr std::size_t kReportLength = 64;
constexpr uint8_t kReportMarker = 0x5A;
constexpr uint8_t kZeroCommand = 0xB0;
constexpr uint8_t kMemoryWriteCommand = 0xA0;

// One report or one command, always the full report length.
using Frame = std::array<uint8_t, kReportLength>;

// What the sensor sends every poll.
struct Report {
    uint8_t counter = 0;
    uint16_t version = 0;
    uint16_t serial = 0;
    uint8_t range_code = 0;  // full scale in psi
    uint16_t raw = 0;
    uint16_t zero = 0;
    float e = 0.0f;
    float f = 0.0f;
    float g = 0.0f;
};

Frame encode_report(const Report& report);
// Empty for a report shorter than the full length; the marker byte is not
// checked, the sensor's reports are taken whatever it holds.
std::optional<Report> decode_report(const Bytes& bytes);

// Commands, without the report id that the device thread puts in front.
Frame encode_zero_command();
Frame encode_memory_write(uint16_t address, uint8_t value);

// Whether a written output report (report id first) asks for zeroing. Only a
// report longer than the full length (so one that carries the report id)
// counts.
bool is_zero_request(const Bytes& written);

// The pressure a report stands for, in bar, in single precision.
struct Reading {
    float scaled = 0.0f;    // linear pressure
    float pressure = 0.0f;  // after the calibration polynomial
};

// The scale divisor of a sensor, chosen by its range code.
float divisor_for(uint8_t range_code);
Reading convert(const Report& report);

}  // namespace kvn::zdr
