/*
 * Builds a picture of one pressure controller from its input reports: four optional modules with
 * two channels each, plus flags, version and serial. on_report stores what a report carries and
 * hands back the answer of next_query, so each report leads to the next question until no word is
 * left to ask for. all_data_received tests the same table for completeness. Client channel numbers
 * reach a channel in two steps, first translated to a slot and then looked up in the module table;
 * the translation depends on whether module 0 is present.
 */
#include "protocols/qpc/qpc_state.h"

#include <type_traits>

#include "foundation/errors.h"
#include "protocols/qpc/qpc_frames.h"

namespace kvn {

// A channel whose range word has not arrived counts as missing, so channel() throws for every
// number right after invalidate().
bool QpcChannel::exists() const { return range && qpc::channel_exists(*range); }

QpcState QpcState::regular(uint16_t serial) {
    QpcState state;
    for (auto& m : state.modules_) {
        m.emplace();
    }
    // Only provisional: identified_ stays false, so the identification is still queried and its
    // report overwrites this serial.
    state.serial_ = serial;
    return state;
}

QpcState QpcState::probe() {
    QpcState state;
    state.probe_only_ = true;
    return state;
}

std::optional<Bytes> QpcState::on_report(const Bytes& report) {
    const auto r = qpc::decode_report(report);
    if (!r) {
        return std::nullopt;
    }
    // The flags are taken even from a report that is otherwise ignored.
    flags_ = r->flags;
    if (r->ignore) {
        return std::nullopt;
    }
    std::optional<QpcModule>& module = modules_[r->module];
    // A data report for an absent module makes it present again with empty words. Each data case
    // must call this first, because its later lines dereference module directly.
    const auto data_module = [&module]() -> QpcModule& {
        if (!module) {
            module.emplace();
        }
        return *module;
    };
    switch (static_cast<qpc::ReportKind>(r->kind)) {
        case qpc::ReportKind::ModuleAbsent:
            // Drops all words of the module and takes it out of the queries. For module 0 it also
            // changes how client numbers map to slots.
            module.reset();
            break;
        case qpc::ReportKind::Range:
            data_module().channel_a.range = r->value_a;
            module->channel_b.range = r->value_b;
            break;
        case qpc::ReportKind::FullScale:
            data_module().channel_a.full_scale = r->value_a;
            module->channel_b.full_scale = r->value_b;
            break;
        case qpc::ReportKind::Zero:
            data_module().channel_a.zero = r->value_a;
            module->channel_b.zero = r->value_b;
            break;
        case qpc::ReportKind::Measurement:
            data_module().channel_a.measured = r->value_a;
            module->channel_b.measured = r->value_b;
            // The report has one status word, which both channels share.
            module->channel_a.status = r->status;
            module->channel_b.status = r->status;
            break;
        case qpc::ReportKind::Identification:
            version_ = r->value_a;
            serial_ = r->value_b;
            identified_ = true;
            break;
        default:
            break;
    }
    // No record is kept of queries already given out, so the same word is asked for after each
    // report until its answer is stored.
    return next_query();
}

std::optional<Bytes> QpcState::next_query() const {
    if (!identified_) {
        return qpc::identification_query();
    }
    if (probe_only_) {
        return std::nullopt;
    }
    for (std::size_t m = 0; m < modules_.size(); ++m) {
        if (!modules_[m]) {
            continue;
        }
        const auto index = static_cast<uint8_t>(m);
        // A word report fills both channels, so a Range answer normally moves the module straight
        // on to Zero. Measured words are not queried here, although all_data_received waits for
        // them.
        for (const QpcChannel* c : {&modules_[m]->channel_a, &modules_[m]->channel_b}) {
            if (!c->range) {
                return qpc::word_query(index, qpc::Word::Range);
            }
            if (!c->zero) {
                return qpc::word_query(index, qpc::Word::Zero);
            }
            if (!c->full_scale) {
                return qpc::word_query(index, qpc::Word::FullScale);
            }
        }
    }
    return std::nullopt;
}

// Without with_zero a channel may still lack its zero word. Absent modules do not count, so an
// identified controller with no modules is complete.
bool QpcState::all_data_received(bool with_zero) const {
    if (!identified_) {
        return false;
    }
    if (probe_only_) {
        return true;
    }
    for (const auto& m : modules_) {
        if (!m) {
            continue;
        }
        for (const QpcChannel* c : {&m->channel_a, &m->channel_b}) {
            if (!c->range || !c->measured || !c->full_scale || (with_zero && !c->zero)) {
                return false;
            }
        }
    }
    return true;
}

// Absent modules come back too, so numbering is untranslated until module 0 is reported absent
// again. Status and previous_zero are lost with the words.
void QpcState::invalidate() {
    for (auto& m : modules_) {
        m.emplace();
    }
}

uint8_t QpcState::translate_channel_if_4c(uint8_t number) const {
    if (number >= qpc::kChannelCount || !is_4c_version()) {
        return number;
    }
    // With module 0 absent, numbers 0, 1, 2, 3 become slots 2, 3, 6, 7, which are modules 1 and 3.
    // Number 4 becomes 8, past the last slot, and at_slot gives null for it.
    return static_cast<uint8_t>(number < 2 ? number + 2 : number + 4);
}

// Self is const or not, and the pointer returned follows it, so one body serves both kinds of
// caller. Slot 5 is channel B of module 2.
template <class Self>
auto* QpcState::at_slot(Self& self, uint8_t slot) {
    auto& modules = self.modules_;
    using Channel = std::remove_reference_t<decltype((modules[0]->channel_a))>;
    if (slot >= qpc::kChannelCount || !modules[slot / 2]) {
        return static_cast<Channel*>(nullptr);
    }
    auto& m = *modules[slot / 2];
    return (slot % 2 == 0) ? &m.channel_a : &m.channel_b;
}

const QpcChannel* QpcState::channel_at_slot(uint8_t slot) const { return at_slot(*this, slot); }

std::vector<uint8_t> QpcState::channel_numbers() const {
    // Listing by the same translation the commands use keeps the two in step,
    // whatever gaps the module layout has.
    std::vector<uint8_t> numbers;
    for (uint8_t n = 0; n < qpc::kChannelCount; ++n) {
        const QpcChannel* c = channel_at_slot(translate_channel_if_4c(n));
        if (c != nullptr && c->exists()) {
            numbers.push_back(n);
        }
    }
    return numbers;
}

// An excessive number, an absent module and a channel without a usable range all throw the same
// error. The slot is written only on success.
QpcChannel& QpcState::channel(uint8_t number, uint8_t* slot) {
    if (number >= qpc::kChannelCount) {
        throw missing_channel_error();
    }
    const uint8_t s = translate_channel_if_4c(number);
    QpcChannel* c = at_slot(*this, s);
    if (c == nullptr || !c->exists()) {
        throw missing_channel_error();
    }
    if (slot != nullptr) {
        *slot = s;
    }
    return *c;
}

}  // namespace kvn
