/*
 * Serves the flow, two pressures and bypass valve of one air-flow module, asking the handle again
 * on every reading. The private const readers convert the raw values and take no lock themselves,
 * so public getters wrap them in recorded or, for the NoErr variants, in locked. Ranges are
 * constants, not module data. Article code, temperature, air bubble and table selection end in a
 * missing-capability failure.
 */
#include "model/sensor_channels/qoz_q.h"

#include "model/instrument_type_of.h"
#include "model/sensor_channels/sensor_failures.h"

namespace kvn {
namespace {

constexpr double kFlowRange = 10000.0;       // ul/min
constexpr double kDifferentialRange = 50.0;  // mbar
constexpr double kBarometricMax = 3000.0;    // mbar
constexpr double kPaPerMbar = 100.0;         // the module gives Pa
// Being 64 bits wide, it makes the product 64-bit before the cast keeps the low 16 bits: a module
// stamp of 6554 gives 65540, which reaches the caller as 4.
constexpr uint64_t kStampStep = 10;          // the channel's stamp is ten times the module's

}  // namespace

// The base initialiser reads module before handle takes it over; bases are initialised before
// members, so the move cannot come too early.
QOZ_Q::QOZ_Q(std::shared_ptr<QOZ_handle> module, uint16_t master_serial, uint8_t channel)
    : FlowSensorChannel(module->IsOem() ? kvn_SENSOR_TYPE::Airflow_QKT
                                        : kvn_SENSOR_TYPE::Airflow_QLY),
      handle(std::move(module)),
      index(channel) {
    // One channel per module: position 0 whatever the index.
    set_identity(Tools::GetInstrumentType(handle), master_serial, ChannelKind::Sensor, 0);
    update_sensor_type();
}

// Overwrites user limits as well as the range. differentialRange is a plain double, unlike the
// atomic range and limits, hence the need for the mutex.
void QOZ_Q::update_sensor_type_locked() {
    rangeMin.store(-kFlowRange);
    rangeMax.store(kFlowRange);
    set_LimitMax(kFlowRange);
    set_LimitMin(-kFlowRange);
    differentialRange = kDifferentialRange;
}

kvn_SENSOR_TYPE QOZ_Q::get_Type() {
    return recorded([this] {
        // Any instrument type other than QOZ counts as the QKT model.
        return type == kvn_INSTRUMENT_TYPE::QOZ ? kvn_SENSOR_TYPE::Airflow_QLY
                                                : kvn_SENSOR_TYPE::Airflow_QKT;
    });
}

std::string QOZ_Q::get_articleCode() { return recorded(throw_missing_capability<std::string>()); }

void QOZ_Q::set_calibrationTable(kvn_SENSOR_CALIBRATION) {
    recorded(throw_missing_capability<void>());
}

kvn_SENSOR_CALIBRATION QOZ_Q::get_calibrationTable() {
    return recorded([] { return kvn_SENSOR_CALIBRATION::None; });
}

// Unlike SNB_Q::read_value, this applies no clamp to full scale before scaling.
double QOZ_Q::flow() const { return scaled(handle->GetFlow()); }

double QOZ_Q::get_sensorValue() {
    return recorded([this] { return flow(); });
}

std::pair<double, uint16_t> QOZ_Q::get_sensorValueEx() {
    return recorded([this] {
        const double value = flow();
        return std::pair<double, uint16_t>(
            value, static_cast<uint16_t>(handle->GetTimestamp() * kStampStep));
    });
}

// The reference argument is never written, so the caller's variable keeps its old value.
double QOZ_Q::get_sensorValueNoErr(uint8_t&) {
    return locked([this] { return flow(); });
}

double QOZ_Q::get_temperature() { return recorded(throw_missing_capability<double>()); }

uint8_t QOZ_Q::get_air_bubble() { return recorded(throw_missing_capability<uint8_t>()); }

double QOZ_Q::get_differential_pressure_range_min() {
    return recorded([this] { return -differentialRange; });
}

double QOZ_Q::get_differential_pressure_range_max() {
    return recorded([this] { return differentialRange; });
}

double QOZ_Q::differential_pressure() const {
    // NaN and infinity survive the division, so testing the quotient is enough. A reading of 2500
    // Pa becomes 25 mbar.
    return sensor_failures::available(handle->GetDifferentialPressure() / kPaPerMbar);
}

double QOZ_Q::get_differential_pressure() {
    return recorded([this] { return differential_pressure(); });
}

double QOZ_Q::get_differential_pressureNoErr() {
    return locked([this] { return differential_pressure(); });
}

double QOZ_Q::get_barometric_pressure_range_min() {
    return recorded([] { return 0.0; });
}

double QOZ_Q::get_barometric_pressure_range_max() {
    return recorded([] { return kBarometricMax; });
}

double QOZ_Q::barometric_pressure() const {
    return sensor_failures::available(handle->GetBarometricPressure() / kPaPerMbar);
}

double QOZ_Q::get_barometric_pressure() {
    return recorded([this] { return barometric_pressure(); });
}

double QOZ_Q::get_barometric_pressureNoErr() {
    return locked([this] { return barometric_pressure(); });
}

bool QOZ_Q::get_bypass_valve() {
    // Any nonzero valve value counts as open, while the setters send only 1 or 0.
    return recorded([this] { return handle->GetValve() != 0; });
}

void QOZ_Q::set_bypass_valve(bool open) {
    recorded([&] { handle->SetValve(open ? 1 : 0); });
}

bool QOZ_Q::get_bypass_valveNoErr() {
    return locked([this] { return handle->GetValve() != 0; });
}

void QOZ_Q::set_bypass_valveNoErr(bool open) {
    locked([&] { handle->SetValve(open ? 1 : 0); });
}

}  // namespace kvn
