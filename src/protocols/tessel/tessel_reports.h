// Input reports of the modular chain, encoded and decoded in one place for
// the handle and the simulator: the status reports with their five bytes per
// slot (laid out by module kind and firmware class), the head-unit info and
// the module info.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/device.h"
#include "protocols/tessel/tessel_firmware.h"
#include "protocols/tessel/tessel_frames.h"
#include "protocols/tessel/tessel_records.h"

namespace kvn::tessel {

constexpr std::size_t kReportSize = 64;

// Byte 0 of an input report.
constexpr uint8_t kStatusReport = 0x5A;
constexpr uint8_t kAltStatusReport = 0x6A;
constexpr uint8_t kHeadInfoReport = 0x80;
constexpr uint8_t kModuleInfoReport = 0x81;

// Status report layout.
constexpr std::size_t kCounterByte = 1;
constexpr std::size_t kFlagsByte = 2;
constexpr std::size_t kModuleCountByte = 3;
constexpr std::size_t kTypeBytes = 4;   // + slot
constexpr std::size_t kSlotBytes = 14;  // + 5 * slot
constexpr std::size_t kSlotByteCount = 5;
constexpr uint8_t kHeadOnFlag = 0x80;

// Module-info report layout.
constexpr std::size_t kInfoSlotByte = 2;
constexpr std::size_t kInfoTypeByte = 8;
constexpr std::size_t kInfoVersionBytes = 9;
constexpr std::size_t kInfoSerialBytes = 11;
constexpr std::size_t kArticleCodeBytes = 36;
constexpr std::size_t kValveConfigBytes = 16;  // + 4 * valve

using SlotBytes = std::array<uint8_t, kSlotByteCount>;

// A 16-bit wire word read as two's complement.
constexpr int16_t to_int16(uint16_t v) {
    return v >= 0x8000 ? static_cast<int16_t>(static_cast<int32_t>(v) - 0x10000)
                       : static_cast<int16_t>(v);
}

// A 64-byte report of that kind and frame counter, the rest zero.
Bytes make_report(uint8_t kind, uint8_t counter);

struct StatusHeader {
    uint8_t counter = 0;
    uint8_t flags = 0;  // bit 7 head unit on, bits 0-1 TTL input levels
    uint8_t module_count = 0;
    std::array<uint8_t, kSlotCount> types{};
};

// Either status report kind; the report must be 64 bytes long.
StatusHeader decode_status_header(const Bytes& report);
SlotBytes slot_bytes(const Bytes& report, std::size_t slot);
Bytes make_status_report(uint8_t kind, const StatusHeader& header,
                         const std::array<SlotBytes, kSlotCount>& slots);

// How a pressure module lays out its slot.
struct FlowVxLayout {
    FirmwareClass firmware = FirmwareClass::Old;
    bool plus_code = false;       // intermediate: one calibration bit instead of three
    bool airflow_sensor = false;  // recent: s3 s4 carry the multiplexed channel
};

// A pressure module's slot in the status report.
struct FlowVxSlot {
    uint8_t status = 0;
    int16_t raw_pressure = 0;
    int16_t raw_flow = 0;
    bool air_bubble = false;               // intermediate: s2 bit 1
    uint8_t calibration = 0;               // intermediate: low flow bits; recent: decoded s2 code
    bool alt_table = false;                // recent without air-flow sensor: status bit 6
    std::array<uint8_t, 2> multiplexed{};  // recent air-flow sensor
};

FlowVxSlot decode_flowvx_slot(const SlotBytes& s, const FlowVxLayout& layout);
SlotBytes encode_flowvx_slot(const FlowVxSlot& v, const FlowVxLayout& layout);

// The recent firmware's two-bit calibration code in s2.
uint8_t calibration_from_code(uint8_t code);
uint8_t code_from_calibration(uint8_t calibration);

struct RvoSlot {
    uint8_t status = 0;
    uint8_t valves = 0;
};
RvoSlot decode_rvo_slot(const SlotBytes& s);
SlotBytes encode_rvo_slot(const RvoSlot& v);

// A valve module's slot: a rotary flag per valve and a nibble per valve.
struct SwitchVxSlot {
    uint8_t status = 0;
    uint8_t rotary = 0;  // bit k: valve k is rotary
    std::array<uint8_t, kSwitchVxValveCount> nibbles{};
};
SwitchVxSlot decode_switchvx_slot(const SlotBytes& s);
SlotBytes encode_switchvx_slot(const SwitchVxSlot& v);
constexpr uint8_t kTwoWayNibbleFlag = 0x08;

// Alternate status report, pressure modules: the status and the temperature
// (s1 s2, read whole). The module also packs its air-bubble flag into s2 and
// its flow word with the calibration index into s3 s4; only the temperature
// is read back.
struct FlowVxAltSlot {
    uint8_t status = 0;
    int16_t temperature = 0;
    bool air_bubble = false;
    int16_t raw_flow = 0;
    uint8_t calibration = 0;
};
FlowVxAltSlot decode_flowvx_alt_slot(const SlotBytes& s);
SlotBytes encode_flowvx_alt_slot(const FlowVxAltSlot& v);

struct HeadInfo {
    uint16_t version = 0;
    uint16_t serial = 0;
};
HeadInfo decode_head_info(const Bytes& report);
Bytes make_head_info_report(uint8_t counter, const HeadInfo& info);

struct ModuleInfoHeader {
    uint8_t slot = 0;
    uint8_t type = 0;
    uint16_t version = 0;
    uint16_t serial = 0;
};

// A pressure module's configuration. Bytes 30-35 hold either the flow-sensor
// group or the air-flow range; both readings are decoded and the article code
// decides which one counts.
struct FlowVxInfo {
    uint16_t inlet_word = 0;
    uint8_t unit = 0;
    uint16_t full_scale = 0;
    uint16_t full_scale_raw = 0;
    uint16_t zero_word = 0;
    uint16_t range_word = 0;
    uint8_t alt_table = 0;
    uint8_t info_31 = 0;
    uint16_t divisor = 0;
    uint8_t volume_unit = 0;
    uint8_t time_unit = 0;
    float airflow_range = 0.0f;
    std::string article_code;  // 17 bytes
};

struct SwitchVxValveConfig {
    uint8_t config = 0;  // bits 0-2 kind (0 no valve), bit 3 two-position
    uint8_t param = 0;
};
using SwitchVxInfo = std::array<SwitchVxValveConfig, kSwitchVxValveCount>;

ModuleInfoHeader decode_module_info_header(const Bytes& report);
FlowVxInfo decode_flowvx_info(const Bytes& report);
SwitchVxInfo decode_switchvx_info(const Bytes& report);

Bytes make_module_info_report(uint8_t counter, const ModuleInfoHeader& header);
// Writes the pressure module's fields; the air-flow range instead of the
// flow-sensor group when airflow_sensor is set.
void put_flowvx_info(Bytes& report, const FlowVxInfo& info, bool airflow_sensor);
void put_switchvx_info(Bytes& report, const SwitchVxInfo& info);

}  // namespace kvn::tessel
