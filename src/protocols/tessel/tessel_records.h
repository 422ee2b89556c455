// The modular chain's records: slot identities, head-unit TTL lines, the
// status byte of a pressure module, and the electro-valve and valve modules.
// The pressure module's own record is in flowvx_data.h.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kvn {

// Stored in one byte. Reports may carry other values; they are kept as they
// come and never decoded.
enum class ModuleType : uint8_t {
    None = 0,
    FlowVX = 1,    // pressure module
    RVO = 3,       // electro-valve module
    SwitchVX = 4,  // valve module
};

// One TTL line of the head unit.
struct TtlData {
    uint8_t mode = 0;   // kvn_TTL_MODE: 0, 1 inputs; 2, 3 outputs
    uint8_t state = 0;  // last sampled input level
    uint8_t edge = 2;   // 0 none, 1 an edge of the watched kind, 2 re-arm
};

// Identity of one slot.
struct TesselModuleData {
    ModuleType type = ModuleType::None;
    uint16_t version = 0;
    uint16_t serial = 0;
    int32_t retries = 0;  // module-info queries counted since the slot was cleared
};

// A pressure module's status byte, with what is needed to read it.
class FlowVxStatus {
public:
    FlowVxStatus() = default;
    FlowVxStatus(uint8_t raw, uint16_t version, bool oem)
        : raw_(raw), version_(version), oem_(oem) {}

    bool IsRunning() const { return bit(0); }
    bool IsInLocalControl() const { return bit(1); }
    // Only recent firmware reports an air bubble in the status byte.
    bool HasAirBubble() const;
    bool IsInSmoothMode() const { return bit(3); }
    bool IsUnderPressure() const { return bit(4); }
    bool IsOverPressure() const { return bit(5); }
    bool IsAltCalibTable() const { return bit(6); }
    bool HasSensor() const { return bit(7); }

    uint8_t GetRawValue() const { return raw_; }
    uint16_t GetVersion() const { return version_; }
    bool IsOem() const { return oem_; }

    // Underpressure (10) before overpressure (9); otherwise the raw byte.
    uint8_t ThrowIfPressureError() const;

private:
    bool bit(unsigned n) const { return ((raw_ >> n) & 1u) != 0; }

    uint8_t raw_ = 0;
    uint16_t version_ = 0;
    bool oem_ = false;
};

// One electro-valve module: valves are the bits of one byte.
struct RvoData {
    std::optional<uint8_t> status;  // bit 0: awake
    uint8_t valves = 0;
};

// One valve of a valve module.
struct SwitchVxValve {
    uint8_t two_way = 0;  // 1 two-position valve, 0 rotary valve
    uint8_t kind = 0;     // 1..7
    uint8_t position = 0;
    uint8_t param = 0;   // carried, not interpreted
    uint8_t moving = 0;  // 1 while the module reports a position above 9
};

// A valve command waiting to be sent.
struct SwitchVxCommand {
    uint8_t two_way = 0;
    uint8_t position = 0;
    uint8_t direction = 0;
};

constexpr std::size_t kSwitchVxValveCount = 6;

// One valve module.
struct SwitchVxData {
    std::optional<uint8_t> status;
    std::array<std::optional<SwitchVxValve>, kSwitchVxValveCount> valves{};
    std::array<std::optional<SwitchVxCommand>, kSwitchVxValveCount> pending{};
    std::chrono::steady_clock::time_point last_command{};
    bool query = false;  // the module's info must be asked again
};

// The two valves of a pressure module.
enum class FlowVxValve : uint8_t { First = 0, Second = 1 };

struct FlowVxReading {
    FlowVxStatus status;
    double pressure = 0.0;  // mbar
    double flow = 0.0;      // ul/min
    uint8_t counter = 0;
};

struct FlowVxModuleConfig {
    double pressure_min = 0.0;  // mbar
    double pressure_max = 0.0;
    double qmax = 0.0;        // full-scale flow of the active calibration, 0 when none
    uint8_t calibration = 0;  // active calibration index
    std::string article_code;
};

}  // namespace kvn
