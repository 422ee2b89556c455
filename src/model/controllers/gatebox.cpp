/*
 * Answers for a valve box whose switches are all reached through one shared handle. Power and
 * status only reflect the connection, while the valve list asks the handle about each possible
 * switch. Two-position and rotary switches share one range of positions, the rotary ones coming
 * second.
 */
#include "model/controllers/gatebox.h"

#include "model/controllers/byte_argument.h"
#include "model/controllers/connection_state.h"
#include "model/instrument_type_of.h"
#include "protocols/qvs/qvs_frames.h"

namespace kvn {
namespace {

// Rotary switches follow the two-position ones in the valve positions.
constexpr std::size_t kFirstRotaryPosition = qvs::kTwoSwitchCount;

}  // namespace

// The type is read from h before the member initialiser moves h away.
Gatebox::Gatebox(std::shared_ptr<QVS_handle> h, uint16_t serial)
    : Master(Tools::GetInstrumentType(h), serial), handle(std::move(h)) {}

uint16_t Gatebox::get_version() {
    return locked([&] { return handle->GetVersion(); });
}

uint16_t Gatebox::get_serial() {
    return locked([&] { return handle->GetSerial(); });
}

std::shared_ptr<Handle_Framework> Gatebox::get_handle() { return handle; }

kvn_POWER Gatebox::get_power() {
    return recorded([&] { return power_while_connected(*handle); });
}

uint8_t Gatebox::get_status() {
    return recorded([&] { return status_while_connected(*handle); });
}

std::vector<uint8_t> Gatebox::get_ValvesChanIndex() {
    return locked([&] {
        std::vector<uint8_t> positions;
        for (std::size_t i = 0; i < qvs::kTwoSwitchCount; ++i) {
            if (handle->IsTwoSwitchConnected(static_cast<uint8_t>(i))) {
                positions.push_back(static_cast<uint8_t>(i));
            }
        }
        for (std::size_t k = 0; k < qvs::kRotarySwitchCount; ++k) {
            if (handle->IsRotSwitchConnected(static_cast<uint8_t>(k))) {
                // Offset by the full count of two-position switches, not by how many are
                // connected, so a switch keeps its position when others are plugged in or removed.
                positions.push_back(static_cast<uint8_t>(kFirstRotaryPosition + k));
            }
        }
        return positions;
    });
}

// The module number is ignored. Only the two-position switches are commanded, and a position
// outside 0-255 throws before the handle is called.
void Gatebox::set_valvePositions(unsigned, int position) {
    locked([&] { handle->SetAllTwoSwitch(byte_argument(position)); });
}

}  // namespace kvn
