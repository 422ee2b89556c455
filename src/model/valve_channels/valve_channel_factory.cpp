/*
 * Picks the channel class from the handle's instrument type: each table row ties a type to a maker
 * that names the channel and the handle class it takes. The OEM types share the channel class of
 * their regular type.
 */
#include "model/valve_channels/valve_channel_factory.h"

#include "model/factory.h"
#include "model/valve_channels/qoz_v.h"
#include "model/valve_channels/switch_qvs_v.h"
#include "model/valve_channels/switch_tessel_v.h"
#include "protocols/qoz/qoz_handle.h"
#include "protocols/qvs/qvs_handle.h"
#include "protocols/tessel/tessel_handle.h"

namespace kvn {

std::shared_ptr<ValveChannel_Framework> make_valve_channel(
    const std::shared_ptr<Handle_Framework>& handle, uint16_t controller_serial, uint8_t index) {
    using F = Factory<ValveChannel_Framework, uint16_t, uint8_t>;
    // Built once, on the first call; a further instrument type needs its own row here.
    static const F::Row table[] = {
        {kvn_INSTRUMENT_TYPE::Tessel, F::make<SwitchTessel_V, Tessel_handle>},
        {kvn_INSTRUMENT_TYPE::Tessel_OEM, F::make<SwitchTessel_V, Tessel_handle>},
        {kvn_INSTRUMENT_TYPE::QVS, F::make<SwitchQVS_V, QVS_handle>},
        {kvn_INSTRUMENT_TYPE::QOZ, F::make<QOZ_V, QOZ_handle>},
        {kvn_INSTRUMENT_TYPE::QOZ_OEM, F::make<QOZ_V, QOZ_handle>},
    };
    return F::build(table, handle, controller_serial, index);
}

}  // namespace kvn
