/*
 * Presents a valve/switch box as a thread-aware object that mirrors its latest status report.
 * parse_frame replaces the stored switch tables with each valid report and answers with commands
 * that were waiting. The getters and the connection tests read those tables, and the setters check
 * their arguments against them. Single-switch setters only leave a command in pending_, whereas
 * the setters for all switches queue a frame themselves. One mutex guards the tables, the pending
 * commands and the initialized flag.
 */
#include "protocols/qvs/qvs_handle.h"

#include <utility>

#include "foundation/errors.h"
#include "protocols/family_table.h"
#include "protocols/qvs/qvs_family.h"

namespace kvn {

namespace {

// The bounds SetAllRotSwitch checks, equal to those of a type 1 switch.
constexpr uint8_t kMaxRotaryPosition = 9;
constexpr uint8_t kMaxRotaryMode = 2;

struct RotaryLimits {
    uint8_t max_position;
    uint8_t max_mode;
};

// What a rotary switch of that type accepts. Types the box does not name are
// not restricted beyond what the command fields can carry, so a value is
// never silently cut to another one.
RotaryLimits limits_of(uint8_t type) {
    // Positions count from 0, so ten positions allow 0 to 9 and six allow 0 to 5. The default
    // limits, 15 and 3, equal the masks in rotary_command, which therefore leave an accepted value
    // unchanged.
    switch (type) {
        case 1:
            return {9, 2};
        case 2:
            return {5, 2};
        case 3:
            return {1, 0};
        default:
            return {qvs::kMaxPositionField, qvs::kMaxModeField};
    }
}

}  // namespace

QVS_handle::QVS_handle(uint16_t serial_number)
    : QVS_handle(serial_number, qvs::family().match(serial_number, false),
                 qvs::family().detect_function(false), qvs::family().initialize_function()) {}

QVS_handle::QVS_handle(uint16_t serial_number, const DeviceInfo& info, DetectFunction detect,
                       InitializeFunction initialize)
    : Handle_Framework(serial_number),
      HidInstrumentBase(std::move(detect), std::move(initialize), info, kQvsFamily.read_size,
                        kQvsFamily.period) {
    // Started in the constructor body, when the mutex and the tables that parse_frame uses already
    // exist.
    start_and_wait(kQvsFamily.wait);
}

// The thread has to end here: the members and the parse_frame override are gone by the time the
// base destructors run.
QVS_handle::~QVS_handle() { end_thread(); }

std::vector<uint16_t> QVS_handle::Detect() { return qvs::family().detect_serials(false); }

uint16_t QVS_handle::GetSerial() const {
    std::scoped_lock lock(mutex_);
    return reported_serial_;
}

uint16_t QVS_handle::GetVersion() const {
    std::scoped_lock lock(mutex_);
    return version_;
}

RotSwitchData QVS_handle::GetDataRotSwitch(uint8_t index) const {
    throw_if_disconnected();
    std::scoped_lock lock(mutex_);
    // The range test must come first, since it keeps the array access within bounds. The record is
    // returned as a copy made under the lock.
    if (index >= qvs::kRotarySwitchCount || !qvs::is_connected(rotary_[index])) {
        throw_code(kvn_ERROR_CODE::No_module_at_index);
    }
    return rotary_[index];
}

TwoSwitchData QVS_handle::GetDataTwoSwitch(uint8_t index) const {
    throw_if_disconnected();
    std::scoped_lock lock(mutex_);
    if (index >= qvs::kTwoSwitchCount || !qvs::is_connected(two_switch_[index])) {
        throw_code(kvn_ERROR_CODE::No_module_at_index);
    }
    return two_switch_[index];
}

// Answers from the last report without checking the connection. An index out of range gives false
// instead of an error.
bool QVS_handle::IsRotSwitchConnected(uint8_t index) const {
    std::scoped_lock lock(mutex_);
    return index < qvs::kRotarySwitchCount && qvs::is_connected(rotary_[index]);
}

bool QVS_handle::IsTwoSwitchConnected(uint8_t index) const {
    std::scoped_lock lock(mutex_);
    return index < qvs::kTwoSwitchCount && qvs::is_connected(two_switch_[index]);
}

void QVS_handle::SetRotSwitch(uint8_t index, uint8_t position, uint8_t mode) {
    throw_if_disconnected();
    std::scoped_lock lock(mutex_);
    if (index >= qvs::kRotarySwitchCount || !qvs::is_connected(rotary_[index])) {
        throw_code(kvn_ERROR_CODE::No_module_at_index);
    }
    // The type comes from the last report, so the switch has to be known as connected before its
    // limits mean anything. A type 2 switch takes position 5 and refuses 6.
    const RotaryLimits limits = limits_of(rotary_[index].type);
    if (position > limits.max_position || mode > limits.max_mode) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    pending_.set_rotary(index, {position, mode});
}

void QVS_handle::SetTwoSwitch(uint8_t index, uint8_t state) {
    throw_if_disconnected();
    // A bad value is reported as such even for a switch that is not there.
    if (state > 1 || index >= qvs::kTwoSwitchCount) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    std::scoped_lock lock(mutex_);
    // The index was checked above, so only the connection is left to test. Index 16 is thus a
    // Wrong_parameter here but No_module_at_index in GetDataTwoSwitch.
    if (!qvs::is_connected(two_switch_[index])) {
        throw_code(kvn_ERROR_CODE::No_module_at_index);
    }
    pending_.set_two_switch(index, state);
}

void QVS_handle::SetAllRotSwitch(uint8_t position, uint8_t mode) {
    throw_if_disconnected();
    if (position > kMaxRotaryPosition || mode > kMaxRotaryMode) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    std::scoped_lock lock(mutex_);
    std::vector<qvs::SwitchCommand> commands;
    for (std::size_t i = 0; i < qvs::kRotarySwitchCount; ++i) {
        if (qvs::is_connected(rotary_[i])) {
            commands.push_back(qvs::rotary_command(static_cast<uint8_t>(i), position, mode));
        }
    }
    // The frame is queued even when no switch is connected, and then holds only zeros. mutex_ is
    // held and not recursive, so enqueue_frame must not call back into a method that locks it.
    enqueue_frame(qvs::encode_command_report(commands));
}

void QVS_handle::SetAllTwoSwitch(uint8_t state) {
    throw_if_disconnected();
    if (state > 1) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    std::scoped_lock lock(mutex_);
    std::vector<qvs::SwitchCommand> commands;
    for (std::size_t k = 0; k < qvs::kTwoSwitchCount; ++k) {
        if (qvs::is_connected(two_switch_[k])) {
            commands.push_back(qvs::two_switch_command(static_cast<uint8_t>(k), state));
        }
    }
    enqueue_frame(qvs::encode_command_report(commands));
}

// A report that does not decode changes nothing, not even the initialized flag.
void QVS_handle::parse_frame(Bytes report) {
    const auto status = qvs::decode_status_report(report);
    if (!status) {
        return;  // not a status report
    }
    std::scoped_lock lock(mutex_);
    // The decoded status holds its own values, so the raw bytes can be moved away before it is
    // used.
    last_report_ = std::move(report);
    status_byte_ = status->status;
    reported_serial_ = status->serial;
    version_ = status->version;
    rotary_ = status->rotary;
    two_switch_ = status->two_switch;
    // Set under the same lock as the tables, so whoever sees true also finds them filled. It is
    // not cleared again in this class.
    initialized_ = true;
    // At most one command report answers each status report.
    if (auto reply = pending_.take_reply()) {
        // Commands set after this point wait for the next status report.
        enqueue_frame(std::move(*reply));
    }
}

bool QVS_handle::get_is_initialized() {
    std::scoped_lock lock(mutex_);
    return initialized_;
}

}  // namespace kvn
