/*
 * Simulates a valve/switch box in memory, speaking the same byte reports as the handle expects.
 * Configuration words are turned into switch records once, when the box is created. After that
 * read encodes the current records as a status report, and write decodes a command frame and
 * changes them, so the effect of a command shows in the next read. Both hold the device mutex and
 * first check that the box has not been removed.
 */
#include "protocols/qvs/qvs_sim.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/errors.h"
#include "protocols/family_table.h"

namespace kvn {

namespace {

constexpr uint16_t kDefaultVersion = 256;

struct ConfigurationWord {
    uint8_t kind;
    uint8_t type_code;
};

// The low byte is the kind and the next one the type code: 0x201 is kind 1, type 2. Higher bits
// are ignored, and the unsigned copy keeps the shift well defined for negative words.
ConfigurationWord split(int word) {
    const auto bits = static_cast<uint32_t>(word);
    return {static_cast<uint8_t>(bits & 0xFFu), static_cast<uint8_t>((bits >> 8) & 0xFFu)};
}

// The type that goes into the report: the word's own code, or the kind's
// default. A code wider than the 3-bit type field would otherwise spill into
// the error/usable bit beside it.
uint8_t type_of(const ConfigurationWord& word, uint8_t fallback) {
    // Type code 0 selects the fallback, so the rotary word 0x001 gives type 1, just like 0x101.
    if (word.type_code > qvs::kMaxTypeCode) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    return word.type_code != 0 ? word.type_code : fallback;
}

// Kinds 1 and 3 give a working switch and differ only in the default type. Kind 2 is present but
// in error, so is_connected is false for it. Kind 0 is absent, and its type code is not checked.
RotSwitchData rotary_from(const ConfigurationWord& word) {
    RotSwitchData r;
    switch (word.kind) {
        case 0:
            break;
        case 1:
            r.present = 1;
            r.type = type_of(word, 1);
            break;
        case 2:
            r.present = 1;
            r.error = 1;
            r.type = type_of(word, 3);
            break;
        case 3:
            r.present = 1;
            r.type = type_of(word, 3);
            break;
        default:
            throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    return r;
}

// The kinds differ from the rotary ones: 2 is the usable switch here, while 1 and 3 are present
// but not usable and default to their own number as type.
TwoSwitchData two_switch_from(const ConfigurationWord& word) {
    TwoSwitchData t;
    switch (word.kind) {
        case 0:
            break;
        case 2:
            t.present = 1;
            t.usable = 1;
            t.type = type_of(word, 3);
            break;
        case 1:
        case 3:
            t.present = 1;
            t.type = type_of(word, word.kind);
            break;
        default:
            throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    return t;
}

}  // namespace

QVS_sim::QVS_sim(uint16_t serial, uint16_t version, const qvs::RotaryArray& rotary,
                 const qvs::TwoSwitchArray& two_switch)
    : SimulatedDevice(kQvsFamily, serial, false),
      version_(version),
      rotary_(rotary),
      two_switch_(two_switch) {}

std::shared_ptr<QVS_sim> QVS_sim::from_configuration(uint16_t serial, uint16_t version,
                                                     const std::vector<int>& configs) {
    // Extra words are cut off and missing ones become 0, which means an absent switch. Taking the
    // minimum keeps the end iterator inside configs.
    std::vector<int> words(configs.begin(),
                           configs.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                 configs.size(), kConfigurationLength)));
    words.resize(kConfigurationLength, 0);

    qvs::RotaryArray rotary{};
    qvs::TwoSwitchArray two_switch{};
    // The first 4 words describe the rotary switches and the next 16 the two-position ones, so
    // kConfigurationLength must be at least 20. A bad word throws here, before a box exists.
    for (std::size_t i = 0; i < qvs::kRotarySwitchCount; ++i) {
        rotary[i] = rotary_from(split(words[i]));
    }
    for (std::size_t k = 0; k < qvs::kTwoSwitchCount; ++k) {
        two_switch[k] = two_switch_from(split(words[qvs::kRotarySwitchCount + k]));
    }
    // A version of 0 is replaced by 256.
    return std::make_shared<QVS_sim>(serial, version != 0 ? version : kDefaultVersion, rotary,
                                     two_switch);
}

std::vector<int> QVS_sim::default_configuration(uint16_t serial) {
    static constexpr int kRotaryWords[qvs::kRotarySwitchCount] = {0x101, 0x201, 0x301, 0x101};
    std::vector<int> words(kConfigurationLength, 0);
    // The top hex digit of the serial gives the number of rotary switches, capped at 4, and the
    // next digit the number of two-position switches. Serial 0x2300 yields 0x101 and 0x201, then
    // 0x102, 0x202 and 0x302 from word 4 on.
    const std::size_t rotary_count = std::min<std::size_t>(serial >> 12, qvs::kRotarySwitchCount);
    for (std::size_t i = 0; i < rotary_count; ++i) {
        words[i] = kRotaryWords[i];
    }
    // Usable two-position switches of types 1, 2, 3, 1, 2, ...
    const std::size_t two_switch_count = (serial >> 8) & 0x0Fu;
    for (std::size_t k = 0; k < two_switch_count; ++k) {
        words[qvs::kRotarySwitchCount + k] = 0x102 + static_cast<int>(k % 3) * 0x100;
    }
    return words;
}

uint16_t QVS_sim::GetVersion() const { return version_; }

Bytes QVS_sim::read(std::size_t max_length) {
    std::scoped_lock lock(mutex_);
    throw_if_removed_locked();
    // A buffer too small for a whole report gets nothing, and the counter does not advance.
    if (max_length < qvs::kReportLength) {
        return {};
    }
    qvs::StatusReport status;
    status.status = counter_;
    status.serial = serial();
    status.version = version_;
    status.rotary = rotary_;
    status.two_switch = two_switch_;
    Bytes report = qvs::encode_status_report(status);
    ++counter_;  // the first report carries 0
    return report;
}

void QVS_sim::write(Bytes frame) {
    std::scoped_lock lock(mutex_);
    throw_if_removed_locked();
    const auto commands = qvs::decode_command_frame(frame);
    if (!commands) {
        return;
    }
    // The pairs are applied in frame order, so the last one for a switch wins. If one throws,
    // those before it have already taken effect.
    for (const qvs::SwitchCommand& command : *commands) {
        apply_locked(command);
    }
}

// The caller holds mutex_. Code 0 is the padding of a command report and must be skipped, or it
// would be taken as a move of rotary switch 0 to position 0.
void QVS_sim::apply_locked(const qvs::SwitchCommand& command) {
    if (command.code == 0) {
        return;
    }
    const std::size_t index = command.argument >> 4;
    const uint8_t value = command.argument & 0x0F;
    // Bit 3 separates the kinds: 0x18 has it, 0x10 to 0x13 do not. The index is a 4-bit value and
    // always fits the 16 two-position switches, so only the rotary branch needs a range check.
    // States above 1 are ignored.
    if ((command.code & qvs::kTwoSwitchCommandBit) != 0) {
        if (value <= 1) {
            two_switch_[index].state = value;
        }
        return;
    }
    // The box moves at once and never reports a switch as moving.
    if (index >= qvs::kRotarySwitchCount) {
        throw std::out_of_range("rotary switch command for a switch above D");
    }
    // Only the position is taken over; the mode in the low bits of the code has no effect here.
    rotary_[index].position = value;
}

}  // namespace kvn
