/*
 * Picks the channel class for a handle by looking up its instrument type in one constant table,
 * then has the factory build it with the controller serial and index. Supporting another
 * instrument takes a new row here.
 */
#include "model/sensor_channels/sensor_channel_factory.h"

#include "model/factory.h"
#include "model/sensor_channels/flowvx_q.h"
#include "model/sensor_channels/qoz_q.h"
#include "model/sensor_channels/snb_q.h"
#include "model/sensor_channels/zdr_p.h"

namespace kvn {
namespace {

using SensorFactory = Factory<SensorChannel_Framework, uint16_t, uint8_t>;

// The handle class in a row must be the one the channel's constructor accepts. OEM variants share
// the class of their standard model.
constexpr SensorFactory::Row kSensorChannels[] = {
    {kvn_INSTRUMENT_TYPE::SNB, &SensorFactory::make<SNB_Q, SNB_handle>},
    {kvn_INSTRUMENT_TYPE::Tessel, &SensorFactory::make<FlowVX_Q, Tessel_handle>},
    {kvn_INSTRUMENT_TYPE::Tessel_OEM, &SensorFactory::make<FlowVX_Q, Tessel_handle>},
    {kvn_INSTRUMENT_TYPE::ZDR, &SensorFactory::make<ZDR_P, ZDR_handle>},
    {kvn_INSTRUMENT_TYPE::QOZ, &SensorFactory::make<QOZ_Q, QOZ_handle>},
    {kvn_INSTRUMENT_TYPE::QOZ_OEM, &SensorFactory::make<QOZ_Q, QOZ_handle>},
};

}  // namespace

std::shared_ptr<SensorChannel_Framework> make_sensor_channel(
    const std::shared_ptr<Handle_Framework>& handle, uint16_t serial, uint8_t index) {
    return SensorFactory::build(kSensorChannels, handle, serial, index);
}

}  // namespace kvn
