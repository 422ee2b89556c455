// The regulation state of one pressure channel: its flow regulator, the
// air-flow regulation and the count of regulator passes. The core keeps one
// per pressure channel and runs a pass on the regulation thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/krc.h"
#include "core/qoz_regulation.h"
#include "model/noncopyable.h"
#include "model/pressure_channel.h"
#include "model/sensor_channel.h"

namespace kvn {

// Not copyable: a copy would share one regulator between two channels.
class Regulation : private noncopyable {
public:
    using Clock = std::chrono::steady_clock;

    explicit Regulation(Clock::time_point created = Clock::now());

    // One pass: the regulator drives the pressure towards the sensor's set
    // point, or, for an air-flow sensor, the air-flow regulation runs (and
    // the pass count stays). A pass never commands outside the channel's
    // client limits, nor before the regulator has a command of its own.
    void tick(const std::shared_ptr<SensorChannel_Framework>& sensor,
              const std::shared_ptr<PressureChannel_Framework>& pressure,
              Clock::time_point now = Clock::now());
    // The regulator's response time (clamped as KRC_SetResponseTime does) and
    // the air-flow adaptation speed 300 / max(t, 1).
    void set_response_time(unsigned t);
    // The regulator, copied under instanceMutex().
    std::shared_ptr<KRC> Get_KRC() const;
    // Regulator passes since the last reset.
    uint64_t get_tick_count() const { return tick_count; }
    void reset_tick_count() { tick_count = 0; }

    const QozRegulation& get_airflow() const { return airflow; }

    // Guards the copy of the regulator pointer only; never destroyed.
    static std::mutex& instanceMutex();

private:
    std::shared_ptr<KRC> regulator;
    QozRegulation airflow;  // never reset: its resistance carries over to the next regulation
    uint64_t tick_count = 0;  // guarded, like airflow, by the core's list lock
};

}  // namespace kvn
