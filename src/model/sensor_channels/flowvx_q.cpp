/*
 * Serves the flow channel of one module slot, asking the chain's handle for the module's
 * configuration and readings on each request. Flow goes from the raw reading through a clamp and
 * the client's scale to the caller. The module counts calibration tables from 0 and clients from
 * 1, so the code shifts by one at each crossing. A table change is sent at once, then a background
 * task waits for the module to report it and updates the full scale. That task and the client
 * calls share one mutex for all channels of the class.
 */
#include "model/sensor_channels/flowvx_q.h"

#include <cmath>

#include "model/instrument_type_of.h"
#include "model/sensor_channels/sensor_failures.h"
#include "model/sensor_channels/sensor_type.h"

namespace kvn {
namespace {

// The module's frame counter counts in steps of 20 ms.
constexpr uint16_t kStampStep = 20;
// mbar.
constexpr double kDifferentialRange = 50.0;
constexpr double kBarometricMax = 3000.0;
// The handle gives both pressures in Pa.
constexpr double kPaPerMbar = 100.0;

bool is_airflow(kvn_SENSOR_TYPE type) {
    return type == kvn_SENSOR_TYPE::Airflow_QLY || type == kvn_SENSOR_TYPE::Airflow_QKT;
}

}  // namespace

// The base class is initialised before the members, so the type is read through chain while it
// still holds the handle; only then is it moved into the member.
FlowVX_Q::FlowVX_Q(std::shared_ptr<Tessel_handle> chain, uint16_t master_serial, uint8_t slot)
    : FlowSensorChannel(Get_flow_sensor_Type(chain->GetFlowvxModuleConfigEx(slot).article_code)),
      handle(std::move(chain)),
      index(slot) {
    set_identity(Tools::GetInstrumentType(handle), master_serial, ChannelKind::Sensor, index);
    const TesselModuleData module = handle->GetModuleInfo(index);
    version.store(module.version);
    serial.store(module.serial);
    // Without a usable air-flow range the model's full scale stands in.
    const FlowVxModuleConfig config = handle->GetFlowvxModuleConfigEx(index);
    // Comes before set_range_of, which leaves the range alone when an air-flow module gives no
    // usable one.
    store_full_scale(full_scale_of(config));
    set_range_of(config);
    // The limits start at the range just settled, so this has to follow both range steps.
    set_LimitMax(rangeMax.load());
    set_LimitMin(rangeMin.load());
}

// Must not run with the class mutex held, because calibrate_sensor needs it to finish its wait
// before the join can return.
FlowVX_Q::~FlowVX_Q() { calibration.cancel_and_join(); }

double FlowVX_Q::full_scale_of(const FlowVxModuleConfig& config) {
    // A module value of 0 means table 1 in get_full_scale's numbering.
    return get_full_scale(Get_flow_sensor_Type(config.article_code), config.calibration + 1);
}

void FlowVX_Q::set_range_of(const FlowVxModuleConfig& config) {
    if (handle->IsAirflowSensor(index)) {
        // A range the module has not given (yet) leaves the range as it was.
        const auto [min, max] = handle->GetAirflowRange(index);
        // The minimum need only be finite, so an air-flow range may be lopsided, unlike the -full
        // to full of the other models.
        if (std::isfinite(min) && is_usable_range(max)) {
            rangeMin.store(min);
            rangeMax.store(max);
        }
        return;
    }
    store_full_scale(full_scale_of(config));
}

// Rereads everything that can change when a module is exchanged. Runs with the mutex held;
// get_rangeMax calls it on each query and ignores its failures.
void FlowVX_Q::update_sensor_type_locked() {
    const TesselModuleData module = handle->GetModuleInfo(index);
    version.store(module.version);
    serial.store(module.serial);
    const FlowVxModuleConfig config = handle->GetFlowvxModuleConfigEx(index);
    sensorType.store(Get_flow_sensor_Type(config.article_code));
    set_range_of(config);
}

void FlowVX_Q::throw_if_no_sensor_unit() const {
    if (!handle->GetHasRheocell(index)) {
        throw_code(kvn_ERROR_CODE::No_module_at_index);
    }
}

void FlowVX_Q::throw_unless_airflow() const {
    // The missing sensor unit is tested first, so it is reported in preference to an unsuitable
    // model.
    throw_if_no_sensor_unit();
    if (!is_airflow(sensorType.load())) {
        sensor_failures::unavailable();
    }
}

kvn_SENSOR_TYPE FlowVX_Q::get_Type() {
    return recorded([this] {
        if (!handle->GetHasRheocell(index)) {
            sensor_failures::disconnected();
        }
        // Derived afresh from the article code; the stored sensorType is not touched.
        const kvn_SENSOR_TYPE type =
            Get_flow_sensor_Type(handle->GetFlowvxModuleConfigEx(index).article_code);
        if (type == kvn_SENSOR_TYPE::None) {
            sensor_failures::not_supported();
        }
        return type;
    });
}

std::string FlowVX_Q::get_articleCode() {
    return recorded([this] {
        if (!handle->GetHasRheocell(index)) {
            sensor_failures::disconnected();
        }
        return handle->GetFlowvxModuleConfigEx(index).article_code;
    });
}

void FlowVX_Q::set_calibrationTable(kvn_SENSOR_CALIBRATION table) {
    recorded([&] {
        // Full width until every test has passed: cut to the command's byte,
        // 257 would select table 0.
        const int32_t k = static_cast<int32_t>(table);
        // Zero is refused before the handle is asked anything, even while a calibration runs.
        if (k == 0) {
            sensor_failures::no_table();
        }
        if (calibration.calibrating()) {
            sensor_failures::calibrating();
        }
        throw_if_no_sensor_unit();
        const FlowVxModuleConfig config = handle->GetFlowvxModuleConfigEx(index);
        // The table in use needs no command and no task. As this precedes the count test, it
        // succeeds whatever count the model has.
        if (k == config.calibration + 1) {
            return;
        }
        // With k at least 1, the k - 1 sent below cannot go negative: client table 2 is sent as 1.
        if (k < 1 || k > chain_table_count(Get_flow_sensor_Type(config.article_code))) {
            sensor_failures::table_not_supported();
        }
        // A table the module's firmware cannot take is refused here, and
        // then no task starts.
        handle->SetFlowvxCalibtableQ(index, static_cast<uint8_t>(k - 1));
        // The task's first lock waits until this call has released the mutex.
        calibration.start([this](StopSignal& stop) { calibrate_sensor(stop); });
    });
}

void FlowVX_Q::calibrate_sensor(StopSignal& stop) {
    std::unique_lock lock(instanceMutex());
    const auto read_table = [this] { return handle->GetFlowvxModuleConfigEx(index).calibration; };
    // Also true when ten steps pass without a change; the full scale then follows whatever table
    // the module still reports. A cancelled wait leaves the range untouched.
    if (await_new_table(lock, stop, read_table)) {
        // Air-flow models have no table to switch to, so the full scale holds.
        store_full_scale(full_scale_of(handle->GetFlowvxModuleConfigEx(index)));
    }
}

kvn_SENSOR_CALIBRATION FlowVX_Q::get_calibrationTable() {
    return recorded([this] {
        if (calibration.calibrating()) {
            sensor_failures::calibrating();
        }
        throw_if_no_sensor_unit();
        // The reverse shift: a module value of 0 is returned as table 1.
        return static_cast<kvn_SENSOR_CALIBRATION>(
            handle->GetFlowvxModuleConfigEx(index).calibration + 1);
    });
}

std::pair<double, uint16_t> FlowVX_Q::read_value() {
    if (calibration.calibrating()) {
        sensor_failures::calibrating();
    }
    throw_if_no_sensor_unit();
    const FlowVxReading reading = handle->GetFlowvxModuleRead(index);
    // Clamped before scaling, because the bound is a flow in the sensor's own unit, not the
    // client's. A scaled result that is not finite fails as unavailable.
    return {scaled(clamped_to_full_scale(reading.flow)),
            static_cast<uint16_t>(reading.counter * kStampStep)};
}

double FlowVX_Q::get_sensorValue() {
    return recorded([this] { return read_value().first; });
}

std::pair<double, uint16_t> FlowVX_Q::get_sensorValueEx() {
    return recorded([this] { return read_value(); });
}

double FlowVX_Q::get_sensorValueNoErr(uint8_t&) {
    // Goes on reading while a table change is under way, when get_sensorValue would throw.
    return locked([this] { return scaled(handle->GetFlowvxModuleRead(index).flow); });
}

double FlowVX_Q::get_temperature() {
    return recorded([this] {
        throw_if_no_sensor_unit();
        const std::optional<double> temperature = handle->GetFlowvxTemperature(index);
        // An empty optional means the handle has no temperature to give, which differs from a
        // reading of 0.
        if (!temperature) {
            sensor_failures::unavailable();
        }
        return *temperature;
    });
}

uint8_t FlowVX_Q::get_air_bubble() {
    return recorded([this] {
        throw_if_no_sensor_unit();
        const std::optional<bool> bubble = handle->GetFlowvxAirBubbleDetected(index);
        // Empty is a failure, not "no bubble"; only a present value becomes 0 or 1.
        if (!bubble) {
            sensor_failures::unavailable();
        }
        return static_cast<uint8_t>(*bubble ? 1 : 0);
    });
}

double FlowVX_Q::get_differential_pressure_range_min() {
    return recorded([this] {
        throw_unless_airflow();
        // The range is symmetric, -50 to 50 mbar, and fixed: the module is not asked for it.
        return -kDifferentialRange;
    });
}

double FlowVX_Q::get_differential_pressure_range_max() {
    return recorded([this] {
        throw_unless_airflow();
        return kDifferentialRange;
    });
}

// Shared by the recorded and the locked getter, so it takes no lock itself and must be called with
// the mutex held. 2500 Pa gives 25 mbar; a value that is not finite fails as unavailable.
double FlowVX_Q::differential_pressure() {
    throw_unless_airflow();
    return sensor_failures::available(handle->GetQlyDifferentialPressure(index) / kPaPerMbar);
}

double FlowVX_Q::get_differential_pressure() {
    return recorded([this] { return differential_pressure(); });
}

double FlowVX_Q::get_differential_pressureNoErr() {
    return locked([this] { return differential_pressure(); });
}

double FlowVX_Q::get_barometric_pressure_range_min() {
    return recorded([this] {
        throw_unless_airflow();
        return 0.0;
    });
}

double FlowVX_Q::get_barometric_pressure_range_max() {
    return recorded([this] {
        throw_unless_airflow();
        return kBarometricMax;
    });
}

// Works like differential_pressure, lock rule included: 101325 Pa gives 1013.25 mbar.
double FlowVX_Q::barometric_pressure() {
    throw_unless_airflow();
    return sensor_failures::available(handle->GetQlyAbsolutePressure(index) / kPaPerMbar);
}

double FlowVX_Q::get_barometric_pressure() {
    return recorded([this] { return barometric_pressure(); });
}

double FlowVX_Q::get_barometric_pressureNoErr() {
    return locked([this] { return barometric_pressure(); });
}

// The bypass operations do not look for a sensor unit.
bool FlowVX_Q::bypass_valve() {
    // Judged by the type stored at the last refresh, so this test costs no exchange with the
    // module.
    if (!is_airflow(sensorType.load())) {
        sensor_failures::unavailable();
    }
    return handle->GetFlowvxBypassValve(index) != 0;
}

bool FlowVX_Q::get_bypass_valve() {
    return recorded([this] { return bypass_valve(); });
}

bool FlowVX_Q::get_bypass_valveNoErr() {
    return locked([this] { return bypass_valve(); });
}

// Sent for every model, as the module takes it.
void FlowVX_Q::set_bypass_valve(bool open) {
    recorded([&] { handle->SetFlowvxBypassValve(index, open ? 1 : 0); });
}

void FlowVX_Q::set_bypass_valveNoErr(bool open) {
    // Sends the same byte as set_bypass_valve, 1 for open and 0 for closed, but through locked();
    // a handle failure still reaches the caller as an exception.
    locked([&] { handle->SetFlowvxBypassValve(index, open ? 1 : 0); });
}

}  // namespace kvn
