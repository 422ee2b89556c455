/*
 * Splits the index into a slot and a valve, asks the chain what module sits in the slot, and
 * routes reads and moves to the handle calls for that kind. The constructor and update_valve_type
 * both settle the type through derive_kind, and the stored type picks the calls from then on. A
 * move compares the current position first, lets command check and send, then polls with the lock
 * released between reads.
 */
#include "model/valve_channels/switch_tessel_v.h"

#include <chrono>
#include <utility>

#include "foundation/errors.h"
#include "model/instrument_type_of.h"
#include "protocols/tessel/tessel_handle.h"

namespace kvn {
namespace {

constexpr std::chrono::milliseconds kRotaryWait{10000};
constexpr std::chrono::milliseconds kValveWait{1000};

}  // namespace

// An index of 43 splits into slot 5 (43 >> 3) and valve 3 (43 & 7). A throw from the module query
// or from derive_kind leaves no object behind.
SwitchTessel_V::SwitchTessel_V(std::shared_ptr<Tessel_handle> chain, uint16_t controller_serial,
                               uint8_t position)
    : SwitchBase_V(position),
      handle(std::move(chain)),
      module(static_cast<uint8_t>((position >> 3) & 0x1F)),
      valve(static_cast<uint8_t>(position & 7)) {
    set_identity(Tools::GetInstrumentType(handle), controller_serial, ChannelKind::Valve, index);
    const TesselModuleData module_data = handle->GetModuleInfo(module);
    version = module_data.version;
    serial = module_data.serial;
    set_kind(derive_kind(module_data));
}

ValveKind SwitchTessel_V::derive_kind(const TesselModuleData& module_data) const {
    switch (module_data.type) {
        case ModuleType::FlowVX:
            return {kvn_VALVE_TYPE::Bypass, 1};
        case ModuleType::RVO:
            return {kvn_VALVE_TYPE::ElectroValve, 1};
        case ModuleType::SwitchVX: {
            const SwitchVxValve v = handle->GetSwvxData(module, valve).second;
            // two_way decides first, and kind counts only when two_way is 0: with kind 2 the valve
            // is then Rotary with positions 0 to 5. A two_way of 2 ends in the throw.
            if (v.two_way == 1) {
                return {kvn_VALVE_TYPE::TwoPosition, 1};
            }
            if (v.two_way == 0) {
                if (const auto kind = rotary_valve_kind(v.kind)) {
                    return *kind;
                }
            }
            break;
        }
        default:
            break;
    }
    throw_code(kvn_ERROR_CODE::No_instr_found);
}

// Call with the lock held, since it reads the stored type. It ignores a valve's moving flag, so
// callers that need a settled position must test the flag themselves.
int SwitchTessel_V::current_position() const {
    switch (valve_type()) {
        case kvn_VALVE_TYPE::Bypass:
            return handle->GetFlowvxBypassValve(module);
        case kvn_VALVE_TYPE::ElectroValve:
            return handle->GetRvoPos(module, valve);
        default:
            return handle->GetSwvxData(module, valve).second.position;
    }
}

int SwitchTessel_V::get_ValvePosition() {
    return recorded([&]() -> int {
        const kvn_VALVE_TYPE type = valve_type();
        if (type == kvn_VALVE_TYPE::Bypass || type == kvn_VALVE_TYPE::ElectroValve) {
            return current_position();
        }
        const SwitchVxValve v = handle->GetSwvxData(module, valve).second;
        if (v.moving != 0) {
            throw_code(kvn_ERROR_CODE::Processing);
        }
        return v.position;
    });
}

void SwitchTessel_V::set_ValvePosition(int position, int direction, bool wait) {
    recorded_releasable([&](std::unique_lock<std::mutex>& lock) {
        // Compared at full width: a position of 256 is not the valve's 0.
        if (position == current_position()) {
            return;  // already there: nothing is sent, the range is not tested
        }
        command(position, direction);
        if (!wait) {
            return;
        }
        // The limit counts pauses, not clock time: 1000 ms makes 20 checks and 10000 ms makes 200,
        // and slow handle calls lengthen the wait. Rotary2 gets the short limit.
        const auto limit = valve_type() == kvn_VALVE_TYPE::Rotary ? kRotaryWait : kValveWait;
        for (auto elapsed = std::chrono::milliseconds(0); elapsed < limit;
             elapsed += kPollInterval) {
            // The position alone, not the moving flag.
            if (current_position() == position) {
                return;
            }
            sleep_unlocked(lock);
        }
        throw_code(kvn_ERROR_CODE::Processing);
    });
}

void SwitchTessel_V::command(int position, int direction) {
    const kvn_VALVE_TYPE type = valve_type();
    // Has to come before the cast, which would send 256 as 0.
    require_position(position);
    const auto target = static_cast<uint8_t>(position);
    switch (type) {
        case kvn_VALVE_TYPE::Bypass:
            handle->SetFlowvxBypassValve(module, target);
            return;
        case kvn_VALVE_TYPE::ElectroValve:
            handle->SetRvoPos(module, valve, target);
            return;
        default: {
            // Read afresh because the set call needs the valve's two_way and kind along with the
            // target. A moving valve is refused before the direction is looked at; the two cases
            // above ignore the direction.
            const SwitchVxValve v = handle->GetSwvxData(module, valve).second;
            if (v.moving != 0) {
                throw_code(kvn_ERROR_CODE::Processing);
            }
            require_direction_byte(direction);
            handle->SetSwvxPos(module, valve, v.two_way, v.kind, target,
                               static_cast<uint8_t>(direction));
            return;
        }
    }
}

void SwitchTessel_V::update_valve_type() {
    locked([&] {
        const TesselModuleData module_data = handle->GetModuleInfo(module);
        // Derived before anything is stored, so a throw leaves version, serial and type as they
        // were.
        const ValveKind kind = derive_kind(module_data);
        version = module_data.version;
        serial = module_data.serial;
        set_kind(kind);
    });
}

}  // namespace kvn
