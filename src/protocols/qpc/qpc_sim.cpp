/*
 * Plays the controller's side of the exchange: write splits an output report into two subframes
 * and acts on each, and read returns the oldest queued answer or, when none waits, a periodic
 * report on one module. Queries fill answers_, while set points change the pressures in values_.
 * Each read recomputes the raw measurements from values_, so a new set point shows in the module's
 * next periodic report. The public methods lock mutex_, which the helpers ending in _locked rely
 * on.
 */
#include "protocols/qpc/qpc_sim.h"

#include <stdexcept>

#include "protocols/family_table.h"

namespace kvn {

QPC_sim::QPC_sim(uint16_t serial, bool vx, uint16_t version,
                 const std::array<uint16_t, qpc::kChannelCount>& range_words)
    : SimulatedDevice(kQpcFamily, serial, vx), version_(version) {
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        channels_[c].range = range_words[c];
        channels_[c].measured = kZeroOffset;
        channels_[c].zero = kZeroOffset;
        channels_[c].full_scale = kFullScaleRaw;
    }
}

uint16_t QPC_sim::GetVersion() const {
    std::scoped_lock lock(mutex_);
    return version_;
}

double QPC_sim::full_scale_pressure_locked(std::size_t channel) const {
    const auto& range = channels_[channel].range;
    // The result 0.0 stands for a channel without a usable range; update_measurements_locked tests
    // for it before it divides.
    const auto p = range ? qpc::full_scale_mbar(*range) : std::nullopt;
    return p ? *p : 0.0;
}

bool QPC_sim::module_absent_locked(std::size_t module) const {
    // Module m owns channels 2m and 2m + 1 and is absent only when both range words are 0, so a
    // module with a single channel still reports.
    return channels_[2 * module].range.value_or(0) == 0 &&
           channels_[2 * module + 1].range.value_or(0) == 0;
}

void QPC_sim::update_measurements_locked() {
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        const double p = full_scale_pressure_locked(c);
        QpcChannel& ch = channels_[c];
        const uint16_t full_scale_raw = ch.full_scale.value_or(0);
        // Without a usable range the channel reads raw 0; a reading beyond
        // the raw scale saturates instead of wrapping.
        ch.measured = (p > 0.0 && full_scale_raw != 0)
                          ? qpc::mbar_to_raw(values_[c], p, full_scale_raw, kZeroOffset)
                          : uint16_t{0};
    }
}

Bytes QPC_sim::read(std::size_t max_length) {
    std::scoped_lock lock(mutex_);
    throw_if_removed_locked();
    update_measurements_locked();
    // Checked before the queue is touched, so a read with too small a buffer does not lose an
    // answer.
    if (max_length < qpc::kReportLength) {
        return {};
    }
    // Counts queued answers too, so the module cycle in periodic_report_locked skips a module
    // whenever an answer is returned. The count wraps at 65536, a multiple of 4, which keeps the
    // cycle unbroken.
    ++counter_;
    if (!answers_.empty()) {
        Bytes answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }
    return periodic_report_locked();
}

Bytes QPC_sim::periodic_report_locked() const {
    const std::size_t k = counter_ & 0x03;
    qpc::Report r;
    r.module = static_cast<uint8_t>(k);
    r.kind = static_cast<uint8_t>(module_absent_locked(k) ? qpc::ReportKind::ModuleAbsent
                                                          : qpc::ReportKind::Measurement);
    r.status = counter_;
    r.flags = flags_;
    r.value_a = channels_[2 * k].measured.value_or(0);
    r.value_b = channels_[2 * k + 1].measured.value_or(0);
    return qpc::encode_report(r);
}

void QPC_sim::write(Bytes frame) {
    std::scoped_lock lock(mutex_);
    throw_if_removed_locked();
    const auto halves = qpc::decode_output_report(frame);
    if (!halves) {
        return;
    }
    // The halves are handled in order; if the first one throws, the second is not carried out.
    for (const qpc::Subframe& sub : *halves) {
        handle_subframe_locked(sub);
    }
}

void QPC_sim::handle_subframe_locked(const qpc::Subframe& sub) {
    if (sub.first == qpc::kSystemAddress) {
        // Only the low nibble selects the command, so the upper four bits make no difference here.
        const uint8_t code = sub.command & 0x0F;
        if (code == 0x0F) {
            qpc::Report r;
            r.kind = static_cast<uint8_t>(qpc::ReportKind::Identification);
            r.status = counter_;
            r.flags = flags_;
            r.value_a = version_;
            r.value_b = serial();
            queue_answer_locked(qpc::encode_report(r));
        } else if (code == 0x01) {
            if (sub.value == qpc::kSwitchOn) {
                // Assigned, not combined: switching regulation on or off also clears the purge
                // flag and any other flag.
                flags_ = qpc::kFlagRunning;
            } else if (sub.value == qpc::kSwitchOff) {
                flags_ = 0x01;
            }
        }
    } else if (sub.first >= qpc::kModuleAddress && sub.first <= qpc::kModuleAddressLast) {
        handle_module_subframe_locked(sub);
    }
}

void QPC_sim::handle_module_subframe_locked(const qpc::Subframe& sub) {
    if ((sub.first & 0x08) != 0) {
        // The controller has no such module address: the write fails.
        throw std::out_of_range("module address out of range");
    }
    if (sub.command >= 0xF0) {
        return;
    }
    // Bit 3 was ruled out above, so this gives modules 0 to 3. Bit 0 is dropped: 0xA5 reaches
    // module 2 just as 0xA4 does.
    const std::size_t m = (sub.first >> 1) & 0x03;
    const uint8_t high = sub.command >> 4;
    const uint8_t low = sub.command & 0x0F;
    switch (high) {
        case 0x0:
        case 0x8: {
            if (low != 0x05 && low != 0x0F) {
                return;  // alpha changes nothing here
            }
            // Command 0x85 sent to module 2 reaches channel 5, the second of the pair. Low nibble
            // 0x0F, the manual command, is converted to a pressure in the same way as a set point.
            const std::size_t c = 2 * m + (high == 0x8 ? 1 : 0);
            const QpcChannel& ch = channels_[c];
            const uint16_t full_scale_raw = ch.full_scale.value_or(1);
            const double p = full_scale_pressure_locked(c);
            values_[c] = full_scale_raw != 0
                             ? qpc::raw_to_mbar(p, sub.value, ch.zero.value_or(0), full_scale_raw)
                             : 0.0;
            return;
        }
        case 0x1: {
            if (low != 0x01 && low != 0x05 && low != 0x02) {
                return;
            }
            const auto word = [&](const QpcChannel& ch) -> uint16_t {
                const auto& w = low == 0x01 ? ch.range : (low == 0x05 ? ch.zero : ch.full_scale);
                return w.value_or(0);
            };
            qpc::Report r;
            r.module = static_cast<uint8_t>(m);
            // The low nibble of the query doubles as the report kind of its answer. An absent
            // module answers each of the three queries with kind 0 instead.
            r.kind = module_absent_locked(m) ? static_cast<uint8_t>(qpc::ReportKind::ModuleAbsent)
                                             : low;
            r.status = counter_;
            r.flags = flags_;
            r.value_a = word(channels_[2 * m]);
            r.value_b = word(channels_[2 * m + 1]);
            queue_answer_locked(qpc::encode_report(r));
            return;
        }
        case 0x3:
        case 0xB:
            if (low == 0x05) {
                channels_[2 * m + (high == 0xB ? 1 : 0)].zero = sub.value;
            }
            return;
        case 0xE:
            // Purge is accepted at module 0 only, the address purge_frame uses. It sets or clears
            // its own bit and leaves the running flag as it is.
            if (low == 0x0E && m == 0) {
                if (sub.value == qpc::kSwitchOn) {
                    flags_ |= qpc::kFlagPurge;
                } else if (sub.value == qpc::kSwitchOff) {
                    flags_ &= static_cast<uint8_t>(~qpc::kFlagPurge);
                }
            }
            return;
        default:
            return;
    }
}

void QPC_sim::queue_answer_locked(Bytes answer) {
    if (answers_.size() < kMaxAnswers) {
        answers_.push_back(std::move(answer));
    }
}

}  // namespace kvn
