#include "protocols/tessel/tessel_sim.h"

#include <stdexcept>
#include <string_view>

#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "protocols/family_table.h"
#include "protocols/tessel/tessel_firmware.h"
#include "protocols/tessel/tessel_frames.h"
#include "protocols/tessel/tessel_reports.h"
#include "protocols/tessel/tessel_sim_physics.h"

namespace kvn {

using namespace tessel;

namespace {

constexpr std::size_t kWrittenFrameSize = 1 + kFrameSize;  // report id first
constexpr uint8_t kAltTableStatusBit = 0x40;
constexpr uint8_t kAwakeBit = 0x01;  // of every module's status byte
// Head units from these versions on answer module-info queries of these kinds.
constexpr uint16_t kFirstRvoInfoVersion = 261;
constexpr uint16_t kFirstSwitchVxInfoVersion = 264;

bool has_plus(const std::string& code) { return code.find('+') != std::string::npos; }

// Slots count from 1 in a command and from 0 in slots_. Zero and anything above kSlotCount throw,
// so the result can be used as an index directly.
std::size_t wire_slot(uint8_t byte) {
    if (byte < 1 || byte > kSlotCount) {
        throw std::out_of_range("module command for a slot that cannot exist");
    }
    return byte - 1u;
}

}  // namespace

Tessel_sim::Tessel_sim(uint16_t serial, uint16_t version, SimSlots slots, bool oem)
    : SimulatedDevice(kTesselFamily, serial, oem),
      version_(version),
      oem_(oem),
      slots_(std::move(slots)) {}

std::size_t Tessel_sim::get_module_count() const {
    std::scoped_lock lock(mutex_);
    return module_count_locked();
}

// Changes bit 0 and keeps the other status bits. A module that has no status yet stays without
// one.
void Tessel_sim::set_module_awake(std::size_t slot, bool awake) {
    std::scoped_lock lock(mutex_);
    const auto with_awake_bit = [awake](uint8_t status) {
        return static_cast<uint8_t>(awake ? (status | kAwakeBit) : (status & ~kAwakeBit));
    };
    SimModule& module = slots_.at(slot).module;
    if (auto* d = std::get_if<FlowVxData>(&module); d && d->status) {
        // FlowVxStatus has no setters, so it is rebuilt with the same version and OEM flag, which
        // decide how its bits are read.
        d->status = FlowVxStatus(with_awake_bit(d->status->GetRawValue()), d->status->GetVersion(),
                                 d->status->IsOem());
    } else if (auto* r = std::get_if<RvoData>(&module); r && r->status) {
        r->status = with_awake_bit(*r->status);
    } else if (auto* v = std::get_if<SwitchVxData>(&module); v && v->status) {
        v->status = with_awake_bit(*v->status);
    }
}

// Kept apart from get_module_count so that status_header, which runs with mutex_ already held, can
// count without locking again. A slot counts by its identity, not by what its module holds.
std::size_t Tessel_sim::module_count_locked() const {
    std::size_t n = 0;
    for (const SimSlot& slot : slots_) {
        n += slot.identity ? 1 : 0;
    }
    return n;
}

std::array<uint8_t, kSlotCount> Tessel_sim::type_bytes() const {
    std::array<uint8_t, kSlotCount> types{};
    for (std::size_t m = 0; m < kSlotCount; ++m) {
        if (slots_[m].identity) {
            types[m] = static_cast<uint8_t>(slots_[m].identity->type);
        }
    }
    return types;
}

Bytes Tessel_sim::read(std::size_t length) {
    std::scoped_lock lock(mutex_);
    throw_if_removed_locked();
    // A request too short for a report returns before anything advances, so it uses up neither a
    // counter value nor a queued answer.
    if (length < kReportSize) {
        return {};
    }
    // The modules are simulated with the previous counter value; the increment then gives this
    // read's status report its own number.
    simulate_modules();
    ++counter_;
    // Answers go out one per read, ahead of status reports. They carry the counter from when they
    // were queued, while the current one has already moved on.
    if (!answers_.empty()) {
        Bytes answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;  // an empty answer reads as nothing arrived
    }
    return status_report();
}

void Tessel_sim::simulate_modules() {
    for (std::size_t m = 0; m < kSlotCount; ++m) {
        if (auto* d = std::get_if<FlowVxData>(&slots_[m].module)) {
            const uint32_t lo = noise_source_.next();
            const uint32_t hi = noise_source_.next();
            const double noise = noise_from(lo, hi);
            simulate_pressure_module(*d, set_points_[m], counter_, noise);
        }
    }
}

// When the queue is full the new answer is dropped and the older ones stay. Empty answers are
// queued as well, so an unanswered module query costs one read that returns nothing.
void Tessel_sim::queue_answer(Bytes answer) {
    if (answers_.size() < kMaxPendingAnswers) {
        answers_.push_back(std::move(answer));
    }
}

// Not const, because an air-flow frame also records the bytes it sends in airflow_bytes, which the
// checksum pair needs later.
SlotBytes Tessel_sim::flowvx_slot(FlowVxData& d, const TesselModuleData& identity) {
    // The module's own OEM flag counts once it has a status, and the head unit's until then. It
    // helps to choose the firmware class and so the slot layout.
    const bool oem = d.status ? d.status->IsOem() : oem_;
    const FirmwareClass firmware = firmware_class(identity.version, oem);
    const bool plus = has_plus(d.article_code);
    FlowVxSlot v;
    v.status = d.status ? d.status->GetRawValue() : 0;
    v.raw_pressure = d.raw_pressure;
    v.raw_flow = d.raw_flow;
    v.alt_table = d.alt_table != 0;
    // With a plus code, intermediate firmware has a single calibration bit, and that bit carries
    // the alternate-table flag instead of the index.
    v.calibration = (firmware == FirmwareClass::Intermediate && plus) ? d.alt_table : d.calibration;
    // Frame counter 255 carries the plain flow word even on an air-flow sensor.
    const bool multiplexed =
        firmware == FirmwareClass::Recent && d.IsAirflowSensor() && counter_ != 255;
    if (multiplexed) {
        // The counter selects which two bytes go out, so a reader needs several consecutive frames
        // to collect them all. Pairs 0 and 1 are the two halves of the big-endian flow float.
        const std::size_t j = counter_ % (kAirflowByteCount / 2);
        uint8_t b[2] = {0, 0};
        uint8_t flow[4];
        bytes::put_be_float(flow, d.airflow);
        switch (j) {
            case 0:
            case 1:
                b[0] = flow[2 * j];
                b[1] = flow[2 * j + 1];
                break;
            case 2:
                bytes::put_be16(b, static_cast<uint16_t>(d.differential_pressure));
                break;
            case 3:
                bytes::put_be16(b, static_cast<uint16_t>(d.temperature.value_or(0)));
                break;
            default: {
                b[0] = d.bypass;
                uint8_t sum = b[0];
                for (std::size_t i = 0; i < 8; ++i) {
                    // The sum uses the bytes as last sent, not the current values, so it matches
                    // what the reader has received even if the flow changed in between. Bytes not
                    // sent yet count as 0, and the sum wraps at 256: 200 + 100 gives 44.
                    sum = static_cast<uint8_t>(sum + d.airflow_bytes[i].value_or(0));
                }
                b[1] = sum;
                break;
            }
        }
        d.airflow_bytes[2 * j] = b[0];
        d.airflow_bytes[2 * j + 1] = b[1];
        v.multiplexed = {b[0], b[1]};
    }
    // The layout gets multiplexed rather than the sensor kind, so that frame 255 is encoded with
    // the plain flow word.
    return encode_flowvx_slot(v, {firmware, plus, multiplexed});
}

StatusHeader Tessel_sim::status_header() const {
    StatusHeader header;
    header.counter = counter_;
    header.flags = flags_;
    header.module_count = static_cast<uint8_t>(module_count_locked());
    header.types = type_bytes();
    return header;
}

Bytes Tessel_sim::status_report() {
    const StatusHeader header = status_header();
    std::array<SlotBytes, kSlotCount> slots{};
    for (std::size_t m = 0; m < kSlotCount; ++m) {
        SimSlot& slot = slots_[m];
        if (!slot.identity) {
            continue;
        }
        if (auto* d = std::get_if<FlowVxData>(&slot.module)) {
            slots[m] = flowvx_slot(*d, *slot.identity);
        } else if (auto* r = std::get_if<RvoData>(&slot.module)) {
            slots[m] = encode_rvo_slot({r->status.value_or(0), r->valves});
        } else if (auto* s = std::get_if<SwitchVxData>(&slot.module)) {
            SwitchVxSlot v;
            v.status = s->status.value_or(0);
            for (std::size_t k = 0; k < kSwitchVxValveCount; ++k) {
                if (const auto& valve = s->valves[k]) {
                    // A rotary valve has the whole nibble for its position and is marked in the
                    // rotary byte. An absent valve leaves both at zero, which differs from a
                    // two-position valve at position 0, whose nibble is 8.
                    if (valve->two_way == 0) {
                        v.rotary |= static_cast<uint8_t>(1u << k);
                        v.nibbles[k] = valve->position;
                    } else {
                        // The flag bit must survive whatever position was set.
                        v.nibbles[k] =
                            static_cast<uint8_t>(kTwoWayNibbleFlag | (valve->position & 0x07));
                    }
                }
            }
            slots[m] = encode_switchvx_slot(v);
        }
    }
    return make_status_report(kStatusReport, header, slots);
}

// Leaves the modules unchanged, unlike status_report, which updates airflow_bytes. Electro-valve
// and valve modules send only their status here, and their other four bytes stay zero.
Bytes Tessel_sim::alternate_status_report() const {
    const StatusHeader header = status_header();
    std::array<SlotBytes, kSlotCount> slots{};
    for (std::size_t m = 0; m < kSlotCount; ++m) {
        const SimModule& module = slots_[m].module;
        if (const auto* d = std::get_if<FlowVxData>(&module)) {
            FlowVxAltSlot v;
            v.status = d->status ? d->status->GetRawValue() : 0;
            v.temperature = d->temperature.value_or(0);
            v.air_bubble = d->air_bubble.value_or(false);
            v.raw_flow = d->raw_flow;
            v.calibration = d->calibration;
            slots[m] = encode_flowvx_alt_slot(v);
        } else if (const auto* r = std::get_if<RvoData>(&module)) {
            slots[m][0] = r->status.value_or(0);
        } else if (const auto* s = std::get_if<SwitchVxData>(&module)) {
            slots[m][0] = s->status.value_or(0);
        }
    }
    return make_status_report(kAltStatusReport, header, slots);
}

// Takes the slot counted from 0 and reports it that way too, although the query counts from 1. An
// empty result stands for a module that does not answer.
Bytes Tessel_sim::module_info_report(std::size_t m) const {
    const SimSlot& slot = slots_[m];
    if (!slot.identity) {
        return {};
    }
    ModuleInfoHeader header;
    header.slot = static_cast<uint8_t>(m);
    header.type = static_cast<uint8_t>(slot.identity->type);
    header.version = slot.identity->version;
    header.serial = slot.identity->serial;
    Bytes report = make_module_info_report(counter_, header);
    if (const auto* d = std::get_if<FlowVxData>(&slot.module)) {
        FlowVxInfo info;
        info.inlet_word = d->inlet_word;
        info.unit = d->unit;
        info.full_scale = d->full_scale;
        info.full_scale_raw = d->full_scale_raw;
        info.zero_word = d->zero_word;
        info.range_word = d->range_word;
        info.alt_table = d->alt_table;
        info.info_31 = d->info_31;
        info.divisor = d->divisor;
        info.volume_unit = d->volume_unit;
        info.time_unit = d->time_unit;
        info.airflow_range = d->airflow_range;
        info.article_code = d->article_code;
        // The sensor kind decides which group fills the shared bytes from 32 on.
        put_flowvx_info(report, info, d->IsAirflowSensor());
        return report;
    }
    if (std::holds_alternative<RvoData>(slot.module)) {
        // Such a module has nothing to add to the common header. An OEM head unit answers whatever
        // its version; others stay silent below the limit.
        return (oem_ || version_ >= kFirstRvoInfoVersion) ? report : Bytes{};
    }
    if (const auto* s = std::get_if<SwitchVxData>(&slot.module)) {
        if (!oem_ && version_ < kFirstSwitchVxInfoVersion) {
            return {};
        }
        SwitchVxInfo info{};
        for (std::size_t k = 0; k < kSwitchVxValveCount; ++k) {
            if (const auto& valve = s->valves[k]) {
                // Kind 3 as a two-position valve gives 0x0B, and as a rotary valve 0x03. A missing
                // valve keeps config 0, which means no valve.
                info[k].config = static_cast<uint8_t>((valve->two_way << 3) | valve->kind);
                info[k].param = valve->param;
            }
        }
        put_switchvx_info(report, info);
        return report;
    }
    return {};
}

void Tessel_sim::write(Bytes frame) {
    std::scoped_lock lock(mutex_);
    throw_if_removed_locked();
    // A short frame is ignored whole, before any sub-command takes effect.
    if (frame.size() < kWrittenFrameSize) {
        return;
    }
    for (std::size_t i = 0; i < kSubCommandsPerFrame; ++i) {
        // The 1 skips the report id. Sub-commands run in order, so if one throws, those before it
        // have already been applied.
        handle_sub_command(&frame[1 + i * kSubCommandSize]);
    }
}

void Tessel_sim::handle_sub_command(const uint8_t* s) {
    switch (s[0]) {
        case 0x00:
        case code::kTtlMode:
        case code::kTtlTrigger:
        case code::kDigitalOutput0:
        case code::kDigitalOutput0 + 1:
            break;  // TTL lines and digital outputs are not simulated
        case code::kInfoQuery:
            // Target 0 is the head unit and 1 to kSlotCount are the module slots. A higher number
            // queues nothing at all, not even an empty answer.
            if (s[1] == 0) {
                queue_answer(make_head_info_report(counter_, {version_, serial()}));
            } else if (s[1] <= kSlotCount) {
                queue_answer(module_info_report(s[1] - 1u));
            }
            break;
        case code::kHeadPower:
            // Any value other than 1 clears the whole flags byte, not just the head-on bit.
            flags_ = s[1] == 1 ? static_cast<uint8_t>(flags_ | kHeadOnFlag) : 0;
            break;
        case code::kAltStatusQuery:
            // The report is built now, so it shows the modules as they are at the write and not at
            // the later read.
            queue_answer(alternate_status_report());
            break;
        default:
            // Every code not listed above ends up here, so an unknown one still needs a valid slot
            // in s[2] or wire_slot throws.
            module_command(s);
            break;
    }
}

// s[1] names the module kind, s[2] the slot, and s[3] onwards hold the arguments. The slot is
// checked first; a command whose kind does not match the module in that slot is then ignored.
void Tessel_sim::module_command(const uint8_t* s) {
    const std::size_t m = wire_slot(s[2]);
    SimSlot& slot = slots_[m];
    switch (s[1]) {
        case kFlowVxKind:
            // The identity is required because flowvx_command reads the version from it without
            // checking again.
            if (auto* d = std::get_if<FlowVxData>(&slot.module); d && slot.identity) {
                flowvx_command(m, *d, s);
            }
            break;
        case kRvoKind:
            if (auto* r = std::get_if<RvoData>(&slot.module)) {
                if (s[0] == code::kRvoSingle) {
                    // A valve index above 7 gives an empty mask, which makes all three operations
                    // below leave the valves as they are.
                    const uint8_t mask = s[3] <= 7 ? static_cast<uint8_t>(1u << s[3]) : 0;
                    if (s[4] == 2) {
                        r->valves ^= mask;
                    } else if (s[4] == 1) {
                        r->valves |= mask;
                    } else if (s[4] == 0) {
                        r->valves &= static_cast<uint8_t>(~mask);
                    }
                } else if (s[0] == code::kRvoMasked) {
                    // s[3] selects the valves to change and s[4] gives their new levels: valves
                    // 0xF0 with mask 0x3C and levels 0x0F become 0xCC.
                    r->valves = static_cast<uint8_t>((s[3] & s[4]) | (r->valves & ~s[3]));
                } else if (s[0] == code::kRvoToggle) {
                    r->valves ^= s[3];
                }
            }
            break;
        case kSwitchVxKind:
            if (auto* sw = std::get_if<SwitchVxData>(&slot.module)) {
                // A position out of range is ignored before the valve index is looked at, so only
                // an acceptable move can reach the throw below.
                const bool move = (s[0] == code::kSwvxTwoWay && s[4] <= 1) ||
                                  (s[0] == code::kSwvxRotary && s[4] <= 9);
                if (!move) {
                    break;
                }
                if (s[3] >= kSwitchVxValveCount) {
                    throw std::out_of_range("valve command for a valve that cannot exist");
                }
                // A valve number that could exist but is not fitted is ignored without an error.
                if (auto& valve = sw->valves[s[3]]) {
                    valve->position = s[4];  // at once: no movement is simulated
                }
            }
            break;
        default:
            break;
    }
}

void Tessel_sim::flowvx_command(std::size_t m, FlowVxData& d, const uint8_t* s) {
    switch (s[0]) {
        case code::kSetPoint: {
            // The set point is text of fixed length with no terminator, hence a view with an
            // explicit size.
            const std::string_view text(reinterpret_cast<const char*>(s + 3), kSetPointLength);
            // Text that does not parse leaves both the old target and the regulation state
            // untouched.
            if (const std::optional<double> value = parse_set_point(text)) {
                set_points_[m] = *value;
                d.regulating = true;
            }
            break;
        }
        case code::kStopRegulation:
            // The set point is kept; only the regulating flag changes.
            d.regulating = false;
            break;
        case code::kCalibrate:
            // Takes effect at once with a fixed value. The host sees it only in the next
            // module-info report, because status reports do not carry the zero word.
            d.zero_word = kSimZeroValue;
            break;
        case code::kCalibrationTable: {
            const uint8_t t = s[3];
            const std::vector<double> ranges = get_flow_rate_ranges(d.article_code);
            // A table is accepted only if the article code has a nonzero range for it. Otherwise
            // the request is dropped and the old table stays active.
            if (t < ranges.size() && ranges[t] != 0.0) {
                const uint8_t raw = d.status ? d.status->GetRawValue() : 0;
                const uint8_t alt = t == 1 ? kAltTableStatusBit : 0;
                d.alt_table = t == 1 ? 1 : 0;
                // Table 1 is expressed by alt_table, status bit 6 and calibration together, and
                // the three must agree because different layouts send different ones. A module
                // that had no status gets one here, starting from zero.
                d.status =
                    FlowVxStatus(static_cast<uint8_t>((raw & ~kAltTableStatusBit) | alt),
                                 slots_[m].identity->version, d.status ? d.status->IsOem() : oem_);
                d.calibration = t & 0x07;
            }
            break;
        }
        case code::kBypass:
            // The argument is an ASCII digit, so the plain byte values 0 and 1 change nothing.
            if (s[3] == '1') {
                d.bypass = 1;
            } else if (s[3] == '0') {
                d.bypass = 0;
            }
            break;
        default:
            break;  // mode and valve commands are not simulated
    }
}

}  // namespace kvn
