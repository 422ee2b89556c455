// Status requests: what a channel is, whose controller it has, and the last
// failure recorded on the two.
#include "core/core_request.h"
#include "core/instruments_core.h"

namespace kvn {

// Each error is copied under its own object's mutex, one after the other:
// all those mutexes sit on one row of the lock order, so neither is held
// while the other is taken.
ChannelStatus InstrumentsCore::status_of(const Slave& channel) const {
    const Master& controller = find_controller(channel);
    ChannelStatus status;
    status.type = channel.type;
    status.controllerSerial = channel.Get_MasterSN();
    status.lastError = controller.get_last_error();
    if (!status.lastError) {
        status.lastError = channel.get_last_error();
    }
    return status;
}

ChannelStatus InstrumentsCore::Get_PressureStatus(uint32_t index) {
    return request(pressureChannels, index, ControllerCheck::No, LockKind::Held,
                   [&](PressureChannel_Framework& channel, uint32_t) {
                       ChannelStatus status = status_of(channel);
                       try {
                           status.infoCode = channel.get_information();
                       } catch (...) {
                           status.infoCode = 0;  // a status query does not fail on it
                       }
                       return status;
                   });
}

// The information code is what the regulation pass last left in the sensor:
// no channel call.
ChannelStatus InstrumentsCore::Get_SensorStatus(uint32_t index) {
    return request(sensorChannels, index, ControllerCheck::No, LockKind::Held,
                   [&](SensorChannel_Framework& sensor, uint32_t) {
                       ChannelStatus status = status_of(sensor);
                       status.infoCode = sensor.regulationStatus.load();
                       return status;
                   });
}

}  // namespace kvn
