/*
 * Looks up the handle's instrument type in a one-row table and builds the matching TTL channel;
 * Tessel_OEM has no row, so such a handle is refused.
 */
#include "model/ttl_channels/ttl_channel_factory.h"

#include "model/factory.h"
#include "model/ttl_channels/flowvx_ttl.h"

namespace kvn {

std::shared_ptr<TtlChannel_Framework> make_ttl_channel(
    const std::shared_ptr<Handle_Framework>& handle, uint16_t master_serial, uint8_t index) {
    using F = Factory<TtlChannel_Framework, uint16_t, uint8_t>;
    static const F::Row table[] = {
        {kvn_INSTRUMENT_TYPE::Tessel, F::make<FlowVX_Ttl, Tessel_handle>},
    };
    return F::build(table, handle, master_serial, index);
}

}  // namespace kvn
