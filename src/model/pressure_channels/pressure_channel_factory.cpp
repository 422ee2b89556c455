/*
 * Maps a handle's instrument type to a channel class through one table and builds that channel:
 * both QPC types give a QPC_P, both Tessel types a FlowVX_P.
 */
#include "model/pressure_channels/pressure_channel_factory.h"

#include "model/factory.h"
#include "model/pressure_channels/flowvx_p.h"
#include "model/pressure_channels/qpc_p.h"
#include "protocols/qpc/qpc_handle.h"
#include "protocols/tessel/tessel_handle.h"

namespace kvn {

std::shared_ptr<PressureChannel_Framework> make_pressure_channel(
    const std::shared_ptr<Handle_Framework>& handle, uint16_t controller_serial, uint8_t index) {
    using F = Factory<PressureChannel_Framework, uint16_t, uint8_t>;
    // Each row pairs a type with the handle class its channel needs; a new type needs a row here.
    static const F::Row table[] = {
        {kvn_INSTRUMENT_TYPE::QPC, F::make<QPC_P, QPC_handle>},
        {kvn_INSTRUMENT_TYPE::QPCVX, F::make<QPC_P, QPC_handle>},
        {kvn_INSTRUMENT_TYPE::Tessel, F::make<FlowVX_P, Tessel_handle>},
        {kvn_INSTRUMENT_TYPE::Tessel_OEM, F::make<FlowVX_P, Tessel_handle>},
    };
    return F::build(table, handle, controller_serial, index);
}

}  // namespace kvn
