// The tests' and benchmarks' view of the core: its channel lists and one
// regulation pass run on the calling thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "core/instruments_core.h"

namespace kvn {

struct CoreTestAccess {
    static std::shared_ptr<PressureChannel_Framework> pressure(InstrumentsCore& core,
                                                               std::size_t index) {
        std::scoped_lock lock(InstrumentsCore::vectorMutex());
        return core.pressureChannels.at(index);
    }
    static std::shared_ptr<SensorChannel_Framework> sensor(InstrumentsCore& core,
                                                           std::size_t index) {
        std::scoped_lock lock(InstrumentsCore::vectorMutex());
        return core.sensorChannels.at(index);
    }
    // A channel of the test's own appended to the sensor list, the
    // regulation tables grown to match: the passes reach it as any sensor.
    static void add_sensor(InstrumentsCore& core, std::shared_ptr<SensorChannel_Framework> sensor) {
        std::scoped_lock lock(InstrumentsCore::vectorMutex());
        core.sensorChannels.push_back(std::move(sensor));
        core.grow_regulation_tables();
    }
    // One pass of the regulation, on the calling thread.
    static void run_pass(InstrumentsCore& core) { core.regulation_pass(); }
};

}  // namespace kvn
