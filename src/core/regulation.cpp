/*
 * Runs one regulation pass for a sensor and its pressure channel. The sensor's type decides the
 * path: the air-flow regulation sends its own command, while the other types go through the KRC
 * regulator and send_regulator_command. A new response time reaches both paths, so it also holds
 * if the sensor type changes.
 */
#include "core/regulation.h"

#include "core/regulated_command.h"
#include "foundation/no_destructor.h"

namespace kvn {

namespace {

bool is_airflow(kvn_SENSOR_TYPE type) {
    return type == kvn_SENSOR_TYPE::Airflow_QLY || type == kvn_SENSOR_TYPE::Airflow_QKT;
}

}  // namespace

// One mutex serves all Regulation objects, so it should be held only briefly.
std::mutex& Regulation::instanceMutex() {
    // Never destroyed: the regulation thread may still copy a regulator
    // while static objects are torn down.
    static NoDestructor<std::mutex> mutex;
    return *mutex;
}

Regulation::Regulation(Clock::time_point created)
    : regulator(std::make_shared<KRC>()), airflow(created) {}

std::shared_ptr<KRC> Regulation::Get_KRC() const {
    std::scoped_lock lock(instanceMutex());
    return regulator;
}

void Regulation::tick(const std::shared_ptr<SensorChannel_Framework>& sensor,
                      const std::shared_ptr<PressureChannel_Framework>& pressure,
                      Clock::time_point now) {
    if (is_airflow(sensor->sensorType.load())) {
        airflow.tick(sensor, pressure, now);
        return;
    }
    // The copied pointer keeps the regulator alive for the whole pass, and the lock is already
    // released when KRC_Run starts.
    const std::shared_ptr<KRC> krc = Get_KRC();
    uint8_t error = 0;
    const double p = pressure->get_pressureNoErr(error);
    const double v = sensor->get_sensorValueNoErr(error);
    double command = 0;
    const uint8_t status = krc->KRC_Run(p, v, sensor->setpoint.load(), command);
    // Stored one above KRC_Run's result: 0 becomes 1.
    sensor->regulationStatus.store(static_cast<uint8_t>(status + 1));
    send_regulator_command(*pressure, *krc, command);
    // Counts the pass even when send_regulator_command sent nothing.
    ++tick_count;
}

void Regulation::set_response_time(unsigned t) {
    Get_KRC()->KRC_SetResponseTime(t);
    airflow.set_reponse_time(static_cast<double>(t));
}

}  // namespace kvn
