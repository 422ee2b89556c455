// What the handle knows of one chain: the head unit, its TTL lines, the
// identity of every slot and the data of every module, as decoded from the
// input reports. No locking and no clock of its own: the handle holds its
// mutex around every call and passes the time in, so the decoding is the same
// in the handle, in tests and under the fuzzer.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "foundation/device.h"
#include "foundation/errors.h"
#include "protocols/tessel/flowvx_data.h"
#include "protocols/tessel/tessel_frames.h"
#include "protocols/tessel/tessel_records.h"

namespace kvn::tessel {

using Clock = std::chrono::steady_clock;

struct AnkorInfo {
    uint16_t version = 0;
    uint16_t serial = 0;
};

constexpr std::size_t kTtlLineCount = 2;
// Consecutive reports a pressure module's sensor bit must differ before the
// change is believed.
constexpr int32_t kSensorDebounceReports = 5;

class TesselChain {
public:
    explicit TesselChain(bool oem) : oem_(oem) {}

    bool oem() const { return oem_; }

    // Decodes one input report; false (and nothing changed) for a report
    // shorter than 64 bytes, which is no report at all.
    bool decode(const Bytes& report, Clock::time_point now);

    // Empties a slot's data (not its type).
    void invalidate_module_data(std::size_t slot);
    // What a lost device makes stale: every slot identity and module record.
    void invalidate();

    // Guard of every module operation: code 3 for a slot above 9, an empty
    // slot or a missing record of that kind, code 5 while the module sleeps
    // or has not reported its status yet.
    void check_module(uint8_t slot, uint8_t kind) const;
    // What check_module would refuse with; nothing when the module can be used.
    std::optional<kvn_ERROR_CODE> module_refusal(uint8_t slot, uint8_t kind) const;
    // Whether slot m holds an air-flow sensor whose values come multiplexed
    // in the status reports.
    bool multiplexes_airflow(std::size_t m) const;
    const FlowVxData& flowvx_module(uint8_t slot) const;
    FlowVxData& flowvx_module(uint8_t slot);
    const RvoData& rvo_module(uint8_t slot) const;
    const SwitchVxData& switchvx_module(uint8_t slot) const;
    SwitchVxData& switchvx_module(uint8_t slot);

    // The slot's type as the module operations see it: an electro-valve or
    // valve module without its record reads as no module.
    ModuleType visible_type(std::size_t slot) const;

    std::optional<AnkorInfo> ankor_info;
    std::array<TtlData, kTtlLineCount> ttl{};
    std::array<TesselModuleData, kSlotCount> modules{};
    std::array<std::optional<FlowVxData>, kSlotCount> flowvx{};
    std::array<std::optional<RvoData>, kSlotCount> rvo{};
    std::array<std::optional<SwitchVxData>, kSlotCount> swvx{};
    Bytes last_report;
    Clock::time_point refresh_window_start{};
    Clock::time_point last_refresh{};
    uint8_t ankor_status = 0;
    uint8_t module_count = 0;

private:
    void update_ankor(const Bytes& report);
    void update_module(const Bytes& report, std::size_t m);
    void update_module_2(const Bytes& report, std::size_t m);
    void initialize_module(const Bytes& report, Clock::time_point now);

    // Steps shared by both status reports; false while a sensor change is
    // being debounced (the rest of the slot is then left alone).
    bool take_flowvx_status(FlowVxData& d, uint8_t status, uint8_t counter, std::size_t m);
    void update_flow_vx(const Bytes& report, std::size_t m);
    void update_flow_vx_2(const Bytes& report, std::size_t m);
    void update_airflow(FlowVxData& d, uint8_t counter, const std::array<uint8_t, 2>& pair);
    void update_rvo(const Bytes& report, std::size_t m);
    void update_switch_vx(const Bytes& report, std::size_t m);
    void initialize_flow_vx(const Bytes& report, std::size_t m);
    void initialize_rvo(std::size_t m);
    void initialize_switch_vx(const Bytes& report, std::size_t m, Clock::time_point now);

    bool oem_;
};

// Edge detection of one TTL line from one input sample.
void update_ttl(TtlData& line, uint8_t sample);

}  // namespace kvn::tessel
