// What the request operations change in running regulations: the pressure
// limits and the flow range that a regulator works with.
#include <cmath>
#include <stdexcept>

#include "core/bypass_controller.h"
#include "core/instruments_core.h"
#include "core/krc.h"
#include "core/regulation.h"
#include "foundation/logging.h"

namespace kvn {

// The tables grow with the channel lists, so these accesses do not fail
// once an initialisation has run; before it there is nothing to update.

void InstrumentsCore::refresh_regulation_limits(uint32_t pressureIndex, const Slave& channel) {
    try {
        for (const int32_t regulating : sensorRegulation) {
            if (regulating == static_cast<int32_t>(pressureIndex)) {
                regulations.at(pressureIndex)
                    ->Get_KRC()
                    ->KRC_SetPlimit(channel.get_limitMin(), channel.get_limitMax());
            }
        }
    } catch (const std::out_of_range&) {
    }
}

void InstrumentsCore::update_flow_range(uint32_t sensorIndex, double range) {
    try {
        const int32_t p = sensorRegulation.at(sensorIndex);
        if (p < 0) {
            return;
        }
        const double magnitude = std::fabs(range);
        if (!std::isfinite(magnitude) || magnitude <= 0.0) {
            // The regulator cannot work with it and would keep the old range,
            // regulating to a flow that no longer means what the client set.
            Logging::info("REG\tStopping sensor regulation due to function call");
            sensorRegulation.at(sensorIndex) = -1;
            return;
        }
        regulations.at(static_cast<std::size_t>(p))->Get_KRC()->KRC_SetQrange(magnitude);
    } catch (const std::out_of_range&) {
    }
}

void InstrumentsCore::forget_bypass_history(const SensorChannel_Framework& sensor) {
    const auto found = bypassControllers.find(sensor.id);
    if (found != bypassControllers.end()) {
        found->second->clear_history();
    }
}

KRC InstrumentsCore::RegulatorSnapshot(uint32_t pressureIndex) {
    std::scoped_lock lock(vectorMutex());
    return *regulations.at(pressureIndex)->Get_KRC();
}

}  // namespace kvn
