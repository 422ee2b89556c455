/*
 * Maps one index of the box to a two-position or rotary switch and reads or moves it through the
 * handle. The kind found by derive_kind, at construction or again in update_valve_type, decides
 * which handle calls later reads and moves use. A move is checked against the range, sent and, if
 * asked, polled until the box reports the target. Rotary waits give up the class mutex between
 * polls, so other calls can run in the middle of one.
 */
#include "model/valve_channels/switch_qvs_v.h"

#include <thread>
#include <utility>

#include "foundation/errors.h"
#include "model/instrument_type_of.h"
#include "protocols/qvs/qvs_handle.h"

namespace kvn {
namespace {

constexpr uint8_t kFirstRotary = 16;
constexpr uint8_t kRotaryEnd = kFirstRotary + 4;
constexpr int kTwoSwitchChecks = 10;
constexpr int kRotaryChecks = 200;            // about 10 s
constexpr int kTwoPositionRotaryChecks = 25;  // about 1.25 s

[[noreturn]] void not_connected() {
    throw sdk_error_message(kvn_ERROR_CODE::No_module_at_index, "Switch not connected");
}

}  // namespace

SwitchQVS_V::SwitchQVS_V(std::shared_ptr<QVS_handle> box, uint16_t controller_serial,
                         uint8_t position)
    : SwitchBase_V(position), handle(std::move(box)) {
    set_identity(Tools::GetInstrumentType(handle), controller_serial, ChannelKind::Valve, index);
    set_kind(derive_kind());
}

// Meant for indexes 16 to 19: 18 gives 2, while 5 would wrap to 245. derive_kind sets rotary kinds
// for those indexes only, so testing the type first is enough.
uint8_t SwitchQVS_V::rotary_number() const { return static_cast<uint8_t>(index - kFirstRotary); }

ValveKind SwitchQVS_V::derive_kind() const {
    // An index of 20 or more matches neither branch and ends in the throw below, as does a
    // connected rotary switch whose sub-type is not 1, 2 or 3.
    if (index >= kFirstRotary && index < kRotaryEnd) {
        const uint8_t k = rotary_number();
        if (handle->IsRotSwitchConnected(k)) {
            if (const auto kind = rotary_valve_kind(handle->GetDataRotSwitch(k).type)) {
                return *kind;
            }
        }
    } else if (index < kFirstRotary && handle->IsTwoSwitchConnected(index)) {
        // The reading itself is unused, but an exception from it keeps the kind from being set.
        handle->GetDataTwoSwitch(index);
        return {kvn_VALVE_TYPE::TwoPosition, 1};
    }
    throw_code(kvn_ERROR_CODE::No_module_at_index);
}

uint16_t SwitchQVS_V::get_version() {
    return locked([&] { return handle->GetVersion(); });
}

uint16_t SwitchQVS_V::get_serial() {
    return locked([&] { return handle->GetSerial(); });
}

int SwitchQVS_V::get_ValvePosition() {
    return recorded([&]() -> int {
        switch (valve_type()) {
            case kvn_VALVE_TYPE::TwoPosition:
                return handle->GetDataTwoSwitch(index).state;
            case kvn_VALVE_TYPE::Rotary:
            case kvn_VALVE_TYPE::Rotary2: {
                const RotSwitchData r = handle->GetDataRotSwitch(rotary_number());
                if (r.moving != 0) {
                    throw_code(kvn_ERROR_CODE::Processing);
                }
                return r.position;
            }
            default:
                not_connected();
        }
    });
}

void SwitchQVS_V::set_ValvePosition(int position, int direction, bool wait) {
    recorded_releasable([&](std::unique_lock<std::mutex>& lock) {
        // Comes before any handle call, so a position out of range is refused even while the
        // switch is moving; it also keeps the later casts to uint8_t lossless.
        require_position(position);
        const kvn_VALVE_TYPE type = valve_type();
        switch (type) {
            case kvn_VALVE_TYPE::TwoPosition:
                set_two_switch(position, wait);
                return;
            case kvn_VALVE_TYPE::Rotary:
            case kvn_VALVE_TYPE::Rotary2:
                set_rotary(type, position, direction, wait, lock);
                return;
            default:
                not_connected();
        }
    });
}

// The wait keeps the class mutex, so every switch of every box waits with
// it, and ends without an error when the state does not arrive (after
// about 500 ms).
void SwitchQVS_V::set_two_switch(int position, bool wait) {
    handle->SetTwoSwitch(index, static_cast<uint8_t>(position));
    if (!wait) {
        return;
    }
    for (int check = 0; check < kTwoSwitchChecks; ++check) {
        if (handle->GetDataTwoSwitch(index).state == position) {
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

void SwitchQVS_V::set_rotary(kvn_VALVE_TYPE type, int position, int direction, bool wait,
                             std::unique_lock<std::mutex>& lock) {
    const uint8_t k = rotary_number();
    const RotSwitchData r = handle->GetDataRotSwitch(k);
    if (r.moving != 0) {
        throw_code(kvn_ERROR_CODE::Processing);
    }
    // Tested before the direction, so on a Rotary switch a direction of 300 passes when the switch
    // is already there and is refused when it has to turn.
    if (position == r.position) {
        return;  // already there: nothing is sent
    }
    uint8_t mode = 0;  // a 2-position switch has a single mode
    if (type == kvn_VALVE_TYPE::Rotary) {
        require_direction_byte(direction);
        mode = static_cast<uint8_t>(direction);
    }
    handle->SetRotSwitch(k, static_cast<uint8_t>(position), mode);
    if (!wait) {
        return;
    }
    const int checks = type == kvn_VALVE_TYPE::Rotary ? kRotaryChecks : kTwoPositionRotaryChecks;
    for (int check = 0; check < checks; ++check) {
        const RotSwitchData now = handle->GetDataRotSwitch(k);
        if (now.moving == 0 && now.position == position) {
            return;
        }
        // Another thread may send this switch elsewhere during the pause; the loop then goes on
        // until the target shows or the checks run out.
        sleep_unlocked(lock);
    }
    // The command has been sent by now: this error means the target was not seen in time, not that
    // the move was refused.
    throw_code(kvn_ERROR_CODE::Processing);
}

void SwitchQVS_V::update_valve_type() {
    // derive_kind finishes before set_kind starts, so a throw leaves the previous kind and range
    // in place.
    locked([&] { set_kind(derive_kind()); });
}

}  // namespace kvn
