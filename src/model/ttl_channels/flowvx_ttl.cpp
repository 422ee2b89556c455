#include "model/ttl_channels/flowvx_ttl.h"

#include "foundation/errors.h"
#include "model/instrument_type_of.h"

namespace kvn {
namespace {

constexpr uint32_t kModeCount = 4;
constexpr uint32_t kFirstOutputMode = 2;
// Asks for the line's edge and re-arms it when one was seen.
constexpr uint8_t kRearm = 1;
constexpr uint8_t kEdgeSeen = 1;

}  // namespace

FlowVX_Ttl::FlowVX_Ttl(std::shared_ptr<Tessel_handle> h, uint16_t master_serial, uint8_t line)
    : handle(std::move(h)), index(line) {
    set_identity(Tools::GetInstrumentType(handle), master_serial, ChannelKind::Ttl, index);
}

bool FlowVX_Ttl::is_output() const { return static_cast<uint32_t>(ttlMode) >= kFirstOutputMode; }

void FlowVX_Ttl::set_TtlMode(kvn_TTL_MODE mode) {
    recorded([&] {
        // Tested here at full width: the handle stores any byte it is given.
        if (static_cast<uint32_t>(mode) >= kModeCount) {
            throw sdk_error_message(kvn_ERROR_CODE::Wrong_parameter, "Wrong parsed parameter");
        }
        handle->SetAnkorModeTTLSingle(index, static_cast<uint8_t>(mode));
        ttlMode = mode;
    });
}

bool FlowVX_Ttl::read_Ttl() {
    return recorded([&] {
        if (is_output()) {
            throw sdk_error_message(kvn_ERROR_CODE::Wrong_command, "TTL channel is in output mode");
        }
        // 2 means a re-arm is still pending: no new edge.
        return handle->GetAnkorStateTTLSingle(kRearm, index) == kEdgeSeen;
    });
}

kvn_TTL_MODE FlowVX_Ttl::get_TtlMode() {
    return locked([&] { return ttlMode; });
}

void FlowVX_Ttl::trigger_Ttl() {
    recorded([&] {
        if (!is_output()) {
            throw sdk_error_message(kvn_ERROR_CODE::Wrong_command, "TTL channel is in input mode");
        }
        handle->TrigAnkorTTL(index);
    });
}

}  // namespace kvn
