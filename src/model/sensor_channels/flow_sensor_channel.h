// What the three flow channels share: the flow unit, the client's custom
// scale, the range under that scale, and the wait of a calibration task for
// the instrument to report its new table.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "foundation/stop_signal.h"
#include "model/sensor_channel.h"

namespace kvn {

class FlowSensorChannel : public SensorChannel_Framework {
public:
    // The one-byte (Latin-1) micro sign, then "l/min": the unit patterns
    // match this form, not the two-byte UTF-8 one.
    static constexpr const char* kDefaultUnit =
        "\xB5"
        "l/min";

    ~FlowSensorChannel() override = default;

    // The limit when one is set (0 included), else the largest magnitude the
    // scale reaches over the full scale (the full scale where that is no
    // number); finite, never negative.
    double get_rangeMax() override;
    double get_rangeMin() override;
    void update_sensor_type() override;
    void set_scaleFactor(double a, double b, double c) override;
    void set_scaleFactorEx(double a, double b, double c, double limit) override;
    std::string Get_Unit() override;
    void Set_Unit(std::string unit_text) override;

protected:
    explicit FlowSensorChannel(kvn_SENSOR_TYPE type);

    // The refresh's body; the object's mutex is held.
    virtual void update_sensor_type_locked() = 0;
    // Whether get_rangeMax refreshes first (its failures are ignored).
    virtual bool refreshes_range() const { return true; }

    // Mutex held. The models whose readings can pass their full scale are
    // bounded to it; the others are left as they are.
    double clamped_to_full_scale(double flow) const;
    // Mutex held. The client's scale applied; a result that is not finite
    // fails as unavailable.
    double scaled(double flow) const;
    // A full-scale flow the regulation can divide by.
    static bool is_usable_range(double full_scale);
    // The range -full to full.
    void store_full_scale(double full);

    // The calibration task's wait, with lock (on the object's mutex) held on
    // entry and on every exit: up to ten steps of 100 ms with the mutex
    // released, until read_table() gives another table than it gave first.
    // False when the task was cancelled.
    template <class ReadTable>
    static bool await_new_table(std::unique_lock<std::mutex>& lock, StopSignal& stop,
                                ReadTable&& read_table);

private:
    void set_scale(double a, double b, double c, bool has_limit, double limit);
    double scaled_range_locked() const;
};

template <class ReadTable>
bool FlowSensorChannel::await_new_table(std::unique_lock<std::mutex>& lock, StopSignal& stop,
                                        ReadTable&& read_table) {
    constexpr int kSteps = 10;
    constexpr std::chrono::milliseconds kStep{100};
    const auto old_table = read_table();
    for (int step = 0; step < kSteps; ++step) {
        lock.unlock();
        const bool cancelled = stop.wait_for(kStep);
        lock.lock();
        if (cancelled) {
            return false;
        }
        if (read_table() != old_table) {
            break;
        }
    }
    return true;
}

}  // namespace kvn
