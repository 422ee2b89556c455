/*
 * Keeps a picture of one chain up to date from its input reports. decode dispatches on the first
 * byte: a module-info report creates or refreshes the record of a slot, and the two status reports
 * then update the live values in it. Live values for a slot without a record are skipped, so
 * module info has to arrive first. When a status report contradicts a record, the record is
 * flagged through refresh_requested or query, and the next module info clears the flag. Module
 * operations reach the records through accessors that throw unless the module is present and
 * awake.
 */
#include "protocols/tessel/tessel_chain.h"

#include <algorithm>

#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "protocols/tessel/tessel_firmware.h"
#include "protocols/tessel/tessel_reports.h"

namespace kvn::tessel {
namespace {

constexpr uint8_t kSensorStatusBit = 0x80;
constexpr uint8_t kRecentAirBubbleStatusBit = 0x04;
constexpr uint8_t kAwakeStatusBit = 0x01;
// Has to be tested before the modulo, as 255 % 5 is 0 and would overwrite the first pair.
constexpr uint8_t kFrameCounterWithoutMultiplex = 255;
// Ten bytes arrive two at a time, so five consecutive counters make a full set.
constexpr std::size_t kMultiplexCycle = kAirflowByteCount / 2;

// A status that has not been reported yet counts as asleep.
bool awake(const std::optional<uint8_t>& status) {
    return status && (*status & kAwakeStatusBit) != 0;
}

std::optional<uint8_t> raw_status(const FlowVxData& d) {
    return d.status ? std::optional<uint8_t>(d.status->GetRawValue()) : std::nullopt;
}

}  // namespace

// Mode 0 looks for a rise and mode 1 for a fall. A detected edge stays latched at 1 through later
// samples: in mode 0, samples 0, 1, 0 leave edge at 1 and state at 0.
void update_ttl(TtlData& line, uint8_t sample) {
    // Value 2 restarts detection. The current sample becomes the reference level, so a change that
    // happened before the restart does not count as an edge.
    if (line.edge == 2) {
        line.edge = 0;
        line.state = sample;
    }
    const bool falling = line.mode == 1 && sample == 0 && line.state == 1;
    const bool rising = line.mode == 0 && sample == 1 && line.state == 0;
    if (falling || rising) {
        line.edge = 1;
    }
    line.state = sample;
}

bool TesselChain::decode(const Bytes& report, Clock::time_point now) {
    if (report.size() < kReportSize) {
        return false;
    }
    // Stored before the dispatch, so it also holds reports whose type the switch ignores.
    last_report = report;
    switch (report[0]) {
        case kStatusReport:
            update_ankor(report);
            for (std::size_t m = 0; m < kSlotCount; ++m) {
                update_module(report, m);
            }
            break;
        case kAltStatusReport:
            update_ankor(report);
            for (std::size_t m = 0; m < kSlotCount; ++m) {
                update_module_2(report, m);
            }
            break;
        case kHeadInfoReport: {
            const HeadInfo info = decode_head_info(report);
            ankor_info = AnkorInfo{info.version, info.serial};
            break;
        }
        case kModuleInfoReport:
            initialize_module(report, now);
            break;
        default:
            break;
    }
    return true;
}

// The slot's version and serial survive along with its type; the retry count starts over.
void TesselChain::invalidate_module_data(std::size_t slot) {
    modules[slot].retries = 0;
    flowvx[slot].reset();
    rvo[slot].reset();
    swvx[slot].reset();
}

// The head-unit fields, the TTL lines and last_report keep their values.
void TesselChain::invalidate() {
    modules.fill(TesselModuleData{});
    flowvx.fill(std::nullopt);
    rvo.fill(std::nullopt);
    swvx.fill(std::nullopt);
}

void TesselChain::check_module(uint8_t slot, uint8_t kind) const {
    if (const auto code = module_refusal(slot, kind)) {
        throw_code(*code);
    }
}

std::optional<kvn_ERROR_CODE> TesselChain::module_refusal(uint8_t slot, uint8_t kind) const {
    // The bound is tested first because the second half indexes modules with the slot.
    if (slot >= kSlotCount || modules[slot].type == ModuleType::None) {
        return kvn_ERROR_CODE::No_module_at_index;
    }
    std::optional<uint8_t> status;
    switch (kind) {
        case kFlowVxKind:
            if (!flowvx[slot]) {
                return kvn_ERROR_CODE::No_module_at_index;
            }
            status = raw_status(*flowvx[slot]);
            break;
        case kRvoKind:
            if (!rvo[slot]) {
                return kvn_ERROR_CODE::No_module_at_index;
            }
            status = rvo[slot]->status;
            break;
        case kSwitchVxKind:
            if (!swvx[slot]) {
                return kvn_ERROR_CODE::No_module_at_index;
            }
            status = swvx[slot]->status;
            break;
        default:
            // For a kind outside these three an occupied slot is enough; neither a record nor a
            // wake state is asked for.
            return std::nullopt;
    }
    if (!awake(status)) {
        return kvn_ERROR_CODE::Module_is_sleep;
    }
    return std::nullopt;
}

// The same condition under which update_flow_vx hands the slot to update_airflow, so the two have
// to change together.
bool TesselChain::multiplexes_airflow(std::size_t m) const {
    return flowvx[m] && flowvx[m]->IsAirflowSensor() &&
           firmware_class(modules[m].version, oem_) == FirmwareClass::Recent;
}

// check_module throws when the record is missing, which makes the dereference valid. The reference
// lasts until the slot's record is reset by an invalidation or by a status report that shows the
// slot empty.
const FlowVxData& TesselChain::flowvx_module(uint8_t slot) const {
    check_module(slot, kFlowVxKind);
    return *flowvx[slot];
}

FlowVxData& TesselChain::flowvx_module(uint8_t slot) {
    check_module(slot, kFlowVxKind);
    return *flowvx[slot];
}

const RvoData& TesselChain::rvo_module(uint8_t slot) const {
    check_module(slot, kRvoKind);
    return *rvo[slot];
}

const SwitchVxData& TesselChain::switchvx_module(uint8_t slot) const {
    check_module(slot, kSwitchVxKind);
    return *swvx[slot];
}

SwitchVxData& TesselChain::switchvx_module(uint8_t slot) {
    check_module(slot, kSwitchVxKind);
    return *swvx[slot];
}

// A pressure module keeps its type even before its record exists, unlike the other two kinds.
ModuleType TesselChain::visible_type(std::size_t slot) const {
    const ModuleType type = modules[slot].type;
    if ((type == ModuleType::RVO && !rvo[slot]) || (type == ModuleType::SwitchVX && !swvx[slot])) {
        return ModuleType::None;
    }
    return type;
}

void TesselChain::update_ankor(const Bytes& report) {
    const StatusHeader header = decode_status_header(report);
    ankor_status = (header.flags & kHeadOnFlag) != 0 ? 1 : 0;
    update_ttl(ttl[0], header.flags & 0x01);
    update_ttl(ttl[1], (header.flags >> 1) & 0x01);
    module_count = header.module_count;
}

void TesselChain::update_module(const Bytes& report, std::size_t m) {
    const auto type = static_cast<ModuleType>(bytes::at(report, kTypeBytes + m));
    // The type follows every status report, but version and serial change only with module info.
    modules[m].type = type;
    switch (type) {
        case ModuleType::None:
            invalidate_module_data(m);
            break;
        case ModuleType::FlowVX:
            update_flow_vx(report, m);
            break;
        case ModuleType::RVO:
            update_rvo(report, m);
            break;
        case ModuleType::SwitchVX:
            update_switch_vx(report, m);
            break;
        default:
            break;
    }
}

// Of this report's slots, only those of pressure modules carry data that is used; other modules
// have just their type updated.
void TesselChain::update_module_2(const Bytes& report, std::size_t m) {
    const auto type = static_cast<ModuleType>(bytes::at(report, kTypeBytes + m));
    modules[m].type = type;
    if (type == ModuleType::FlowVX) {
        update_flow_vx_2(report, m);
    } else if (type == ModuleType::None) {
        invalidate_module_data(m);
    }
}

// Accepts a status byte unless its sensor bit has just flipped. With 0x01 stored, four reports of
// 0x81 are refused and the fifth is taken and requests a refresh. A report that agrees with the
// stored bit restarts the count, and the very first status is accepted at once. Both status
// reports share this count.
bool TesselChain::take_flowvx_status(FlowVxData& d, uint8_t status, uint8_t counter,
                                     std::size_t m) {
    if (d.status && ((d.status->GetRawValue() ^ status) & kSensorStatusBit) != 0) {
        if (++d.debounce < kSensorDebounceReports) {
            return false;
        }
        d.debounce = 0;
        d.refresh_requested = true;  // a plugged or unplugged sensor: read its configuration
    } else {
        d.debounce = 0;
    }
    d.status = FlowVxStatus(status, modules[m].version, oem_);
    d.counter = counter;
    return true;
}

void TesselChain::update_flow_vx(const Bytes& report, std::size_t m) {
    if (!flowvx[m]) {
        return;
    }
    FlowVxData& d = *flowvx[m];
    const SlotBytes s = slot_bytes(report, m);
    const uint8_t counter = bytes::at(report, kCounterByte);
    // Stopping here keeps the previous pressure and flow while the sensor bit is in doubt, so the
    // slot bytes are not decoded for the wrong sensor state.
    if (!take_flowvx_status(d, s[0], counter, m)) {
        return;
    }
    const FirmwareClass firmware = firmware_class(modules[m].version, oem_);
    const bool airflow_sensor = d.IsAirflowSensor();
    const FlowVxSlot v = decode_flowvx_slot(s, {firmware, d.plus_code, airflow_sensor});
    // Has to be set before update_airflow runs, which derives the absolute pressure from it.
    d.raw_pressure = v.raw_pressure;
    switch (firmware) {
        case FirmwareClass::Old:
            d.raw_flow = v.raw_flow;
            break;
        case FirmwareClass::Intermediate:
            d.raw_flow = v.raw_flow;
            d.air_bubble = v.air_bubble;
            d.calibration = v.calibration;
            break;
        case FirmwareClass::Recent:
            // Recent firmware signals the bubble in the status byte, whereas intermediate firmware
            // has it among the decoded slot values. For an air-flow sensor update_airflow
            // overwrites it with false.
            d.air_bubble = (s[0] & kRecentAirBubbleStatusBit) != 0;
            if (airflow_sensor) {
                update_airflow(d, counter, v.multiplexed);
            } else {
                d.raw_flow = v.raw_flow;
                d.alt_table = v.alt_table ? 1 : 0;
                d.calibration = v.calibration;
            }
            break;
    }
}

// Collects ten bytes over five reports and publishes them together: bytes 0-3 are the flow as a
// big-endian float, 4-5 the differential pressure, 6-7 the temperature, 8 the bypass bit and 9 the
// checksum. Until a set is complete and correct, the record keeps the values of the last good one.
void TesselChain::update_airflow(FlowVxData& d, uint8_t counter,
                                 const std::array<uint8_t, 2>& pair) {
    d.air_bubble = false;
    if (counter == kFrameCounterWithoutMultiplex) {
        return;
    }
    // Counter 13 gives j = 3 and so fills bytes 6 and 7.
    const std::size_t j = counter % kMultiplexCycle;
    d.airflow_bytes[2 * j] = pair[0];
    d.airflow_bytes[2 * j + 1] = pair[1];
    // The set is judged on its last pair. When reception starts in the middle of a cycle, bytes
    // are missing here and the next cycle starts afresh.
    if (j != kMultiplexCycle - 1) {
        return;
    }
    const auto& b = d.airflow_bytes;
    const bool complete =
        std::all_of(b.begin(), b.end(), [](const auto& x) { return x.has_value(); });
    if (complete) {
        // The sum of bytes 0-8 wraps at 256, so 200 + 100 counts as 44.
        uint8_t sum = 0;
        for (std::size_t i = 0; i + 1 < kAirflowByteCount; ++i) {
            sum = static_cast<uint8_t>(sum + *b[i]);
        }
        if (sum == *b[9]) {
            const uint8_t flow_bytes[4] = {*b[0], *b[1], *b[2], *b[3]};
            d.airflow = bytes::get_be_float(flow_bytes);
            d.differential_pressure = to_int16(static_cast<uint16_t>((*b[4] << 8) | *b[5]));
            const double gauge = d.GetPressure();
            // Gauge mbar times 100 is Pa, and 101325 Pa is standard atmosphere. A gauge of 50 mbar
            // with a differential pressure of 25 gives 5000 + 101325 - 25 = 106300. A NaN gauge
            // makes the result NaN.
            d.absolute_pressure =
                static_cast<float>(gauge * 100.0 + 101325.0 - d.differential_pressure);
            d.temperature = to_int16(static_cast<uint16_t>((*b[6] << 8) | *b[7]));
            d.bypass = *b[8] & 0x01;
            d.airflow_received = true;
        }
    }
    // A cycle with a missing byte or a wrong sum is dropped.
    d.airflow_bytes.fill(std::nullopt);
}

void TesselChain::update_flow_vx_2(const Bytes& report, std::size_t m) {
    if (!flowvx[m]) {
        return;
    }
    FlowVxData& d = *flowvx[m];
    const SlotBytes s = slot_bytes(report, m);
    if (!take_flowvx_status(d, s[0], bytes::at(report, kCounterByte), m)) {
        return;
    }
    // An air-flow sensor gets its temperature from the multiplexed bytes, which this must not
    // overwrite.
    if (!d.IsAirflowSensor()) {
        d.temperature = decode_flowvx_alt_slot(s).temperature;
    }
}

void TesselChain::update_rvo(const Bytes& report, std::size_t m) {
    if (!rvo[m]) {
        return;
    }
    const RvoSlot v = decode_rvo_slot(slot_bytes(report, m));
    rvo[m]->status = v.status;
    rvo[m]->valves = v.valves;
}

// Compares the valves in the report with those in the record. At the first mismatch it sets query
// and stops, so later valves keep their old state until module info describes the module again.
void TesselChain::update_switch_vx(const Bytes& report, std::size_t m) {
    if (!swvx[m]) {
        return;
    }
    SwitchVxData& d = *swvx[m];
    const SwitchVxSlot v = decode_switchvx_slot(slot_bytes(report, m));
    d.status = v.status;
    for (std::size_t k = 0; k < kSwitchVxValveCount; ++k) {
        const bool rotary = ((v.rotary >> k) & 1u) != 0;
        const uint8_t n = v.nibbles[k];
        // A rotary valve is present by its rotary bit, a two-way valve by a flag inside its
        // nibble.
        const bool reported = rotary || (n & kTwoWayNibbleFlag) != 0;
        auto& valve = d.valves[k];
        if (!reported) {
            if (valve) {
                // The module no longer has this valve: ask what it has now.
                valve.reset();
                d.query = true;
                return;
            }
            continue;
        }
        if (!valve) {
            d.query = true;
            return;
        }
        // For a two-way valve only bit 0 is the position, so it cannot exceed 9 and is not shown
        // as moving.
        const uint8_t position = rotary ? n : static_cast<uint8_t>(n & 0x01);
        if (position <= 9) {
            valve->position = position;
            valve->moving = 0;
        } else {
            // The last position is kept during the move: a rotary value of 12 sets moving and
            // leaves position alone.
            valve->moving = 1;
        }
    }
}

void TesselChain::initialize_module(const Bytes& report, Clock::time_point now) {
    const ModuleInfoHeader header = decode_module_info_header(report);
    // The slot number comes from the report and indexes the arrays below, so it is checked before
    // use.
    if (header.slot >= kSlotCount) {
        return;
    }
    const std::size_t m = header.slot;
    modules[m].type = static_cast<ModuleType>(header.type);
    modules[m].version = header.version;
    modules[m].serial = header.serial;
    switch (modules[m].type) {
        case ModuleType::FlowVX:
            initialize_flow_vx(report, m);
            break;
        case ModuleType::RVO:
            initialize_rvo(m);
            break;
        case ModuleType::SwitchVX:
            initialize_switch_vx(report, m, now);
            break;
        default:
            break;
    }
}

void TesselChain::initialize_flow_vx(const Bytes& report, std::size_t m) {
    // Starting from the existing record keeps the live values, such as status, pressure and
    // half-collected air-flow bytes, across a refresh.
    FlowVxData d = flowvx[m] ? *flowvx[m] : FlowVxData{};
    const FlowVxInfo info = decode_flowvx_info(report);
    d.unit = info.unit;
    d.inlet_word = info.inlet_word;
    d.full_scale = info.full_scale;
    d.full_scale_raw = info.full_scale_raw;
    d.zero_word = info.zero_word;
    d.range_word = info.range_word;
    d.article_code = info.article_code;
    d.plus_code = d.article_code.find('+') != std::string::npos;
    // Reads article_code, so that has to be assigned first. The flow scaling fields are left
    // untouched for an air-flow sensor.
    if (d.IsAirflowSensor()) {
        d.airflow_range = info.airflow_range;
    } else {
        d.alt_table = info.alt_table;
        d.info_31 = info.info_31;
        d.divisor = info.divisor;
        d.volume_unit = info.volume_unit;
        d.time_unit = info.time_unit;
    }
    d.refresh_requested = false;
    flowvx[m] = std::move(d);
}

// Replaces the record instead of merging, so status and valves restart from their defaults.
void TesselChain::initialize_rvo(std::size_t m) { rvo[m] = RvoData{}; }

void TesselChain::initialize_switch_vx(const Bytes& report, std::size_t m, Clock::time_point now) {
    SwitchVxData d = swvx[m] ? *swvx[m] : SwitchVxData{};
    d.query = false;
    d.last_command = now;
    const SwitchVxInfo info = decode_switchvx_info(report);
    for (std::size_t k = 0; k < kSwitchVxValveCount; ++k) {
        const uint8_t c = info[k].config;
        // The low three bits are the kind, and zero means no valve is described here, which leaves
        // an existing entry as it was. Bit 3 marks a two-way valve: 0x0A gives two_way 1 and kind
        // 2.
        if ((c & 0x07) != 0) {
            SwitchVxValve valve;
            valve.two_way = (c >> 3) & 0x01;
            valve.kind = c & 0x07;
            valve.param = info[k].param & 0x3F;
            d.valves[k] = valve;
        }
    }
    swvx[m] = std::move(d);
}

}  // namespace kvn::tessel
