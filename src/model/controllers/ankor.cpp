/*
 * Answers for the head unit of a modular chain by passing each request to the shared handle inside
 * locked() or recorded(). The channel lists walk the module types in slot order, so a position in
 * that vector is the slot number. Pressure and sensor channels are named by slot alone, whereas a
 * valve position packs slot and valve into one byte.
 */
#include "model/controllers/ankor.h"

#include "model/controllers/byte_argument.h"
#include "model/instrument_type_of.h"

namespace kvn {
namespace {

constexpr uint8_t kValvesPerSlot = 8;

// The low three bits are left free for the valve number, 0 to 7. Valve 3 of slot 2 is 16 + 3 = 19,
// and slot 31 is the last whose valves fit in a byte.
uint8_t first_valve_of(std::size_t slot) { return static_cast<uint8_t>(slot << 3); }

}  // namespace

// The base class is initialised before the member, so the type is read from h before h is moved
// away.
Ankor::Ankor(std::shared_ptr<Tessel_handle> h, uint16_t serial)
    : Master(Tools::GetInstrumentType(h), serial), handle(std::move(h)) {}

uint16_t Ankor::get_version() {
    return locked([&] { return handle->GetAnkorVersion(); });
}

uint16_t Ankor::get_serial() {
    return locked([&] { return handle->GetAnkorSerial(); });
}

std::shared_ptr<Handle_Framework> Ankor::get_handle() { return handle; }

void Ankor::set_power(kvn_POWER power) {
    recorded([&] { handle->SetAnkorPower(static_cast<uint8_t>(power)); });
}

// Only a status of exactly 1 counts as on; every other value reads as off.
kvn_POWER Ankor::get_power() {
    return recorded([&] { return handle->GetAnkorStatus() == 1 ? kvn_POWER::On : kvn_POWER::Off; });
}

// Sleep is reported by throwing, not by a return value, so a caller that gets a result always gets
// 0.
uint8_t Ankor::get_status() {
    return recorded([&]() -> uint8_t {
        if (handle->GetAnkorStatus() == 0) {
            throw sdk_error_message(kvn_ERROR_CODE::Module_is_sleep, "Module is in sleep mode");
        }
        return 0;
    });
}

void Ankor::set_digital_output(uint8_t port, uint8_t state) {
    recorded([&] { handle->SetDigitalOutput(port, state); });
}

// The lists ask the slots through the listing queries, which answer "none"
// for a slot without data or whose module sleeps: one such slot must not
// hide the channels of all the others.

std::vector<uint8_t> Ankor::get_PressuresChanIndex() {
    return locked([&] {
        std::vector<uint8_t> positions;
        const std::vector<ModuleType> types = handle->GetModuleTypes();
        for (std::size_t m = 0; m < types.size(); ++m) {
            if (types[m] == ModuleType::FlowVX) {
                positions.push_back(static_cast<uint8_t>(m));
            }
        }
        return positions;
    });
}

std::vector<uint8_t> Ankor::get_SensorsChanIndex() {
    return locked([&] {
        std::vector<uint8_t> positions;
        const std::vector<ModuleType> types = handle->GetModuleTypes();
        for (std::size_t m = 0; m < types.size(); ++m) {
            const auto slot = static_cast<uint8_t>(m);
            // The type is tested first, so only slots holding a FlowVX module are asked about a
            // sensor.
            if (types[m] == ModuleType::FlowVX && handle->HasRheocellForListing(slot)) {
                positions.push_back(slot);
            }
        }
        return positions;
    });
}

std::vector<uint8_t> Ankor::get_ValvesChanIndex() {
    return locked([&] {
        std::vector<uint8_t> positions;
        const std::vector<ModuleType> types = handle->GetModuleTypes();
        for (std::size_t m = 0; m < types.size(); ++m) {
            const auto slot = static_cast<uint8_t>(m);
            const uint8_t first = first_valve_of(m);
            switch (types[m]) {
                case ModuleType::FlowVX:
                    // An air-flow module has a single valve, listed as valve 0 of its slot.
                    if (handle->IsAirflowSensorForListing(slot)) {
                        positions.push_back(first);
                    }
                    break;
                case ModuleType::SwitchVX:
                    // The handle names valves within their module, so the slot's first position is
                    // added: valve 2 of slot 1 becomes 8 + 2 = 10.
                    for (uint8_t v : handle->GetSwvxValvesForListing(slot)) {
                        positions.push_back(static_cast<uint8_t>(first + v));
                    }
                    break;
                case ModuleType::RVO:
                    // All eight positions are listed without asking the handle. For slot 1 they
                    // are 8 to 15.
                    for (uint8_t k = 0; k < kValvesPerSlot; ++k) {
                        positions.push_back(static_cast<uint8_t>(first | k));
                    }
                    break;
                default:
                    break;
            }
        }
        return positions;
    });
}

void Ankor::set_valvePositions(unsigned module, int position) {
    // Both arguments are checked before the handle is called, so a bad one leaves the valves as
    // they were.
    recorded([&] { handle->SetAllRvo(byte_argument(module), byte_argument(position)); });
}

}  // namespace kvn
