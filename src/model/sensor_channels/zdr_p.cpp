/*
 * Presents an inline pressure sensor as a sensor channel in mbar. The sensor's range code
 * determines type, range and limits together, and is read only after a connection test. Pressure
 * readings share one conversion that rejects non-finite values. Scale factors, article code,
 * temperature and air bubble are refused as missing capabilities.
 */
#include "model/sensor_channels/zdr_p.h"

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/units.h"
#include "model/instrument_type_of.h"
#include "model/sensor_channels/sensor_failures.h"

namespace kvn {
namespace {

// The range code is the full scale in psi.
constexpr double kMbarPerPsi = 68.9476;
constexpr double kLowestRange = -1000.0;  // mbar
// A report without a full scale gives no range: a new channel takes that of
// the largest sensor, and a refresh keeps the range it had.
constexpr uint8_t kNoRange = 0;
constexpr uint8_t kLargestSensor = 100;
// Only the identity uses this offset: index 0 is registered at position 128, while Get_Index still
// returns 0.
constexpr uint32_t kPositionBase = 0x80;

kvn_SENSOR_TYPE type_of_range_code(uint8_t code) {
    switch (code) {
        case 5:
            return kvn_SENSOR_TYPE::Pressure_5psi;
        case 15:
            return kvn_SENSOR_TYPE::Pressure_15psi;
        case 100:
            return kvn_SENSOR_TYPE::Pressure_100psi;
        default:
            return kvn_SENSOR_TYPE::None;
    }
}

}  // namespace

// Static because the constructor needs it for the base class, before any member exists.
uint8_t ZDR_P::connected_range_code(const ZDR_handle& sensor) {
    if (!sensor.get_is_connected()) {
        throw connection_lost_error();
    }
    return sensor.range_code();
}

ZDR_P::ZDR_P(std::shared_ptr<ZDR_handle> sensor, uint16_t master_serial, uint8_t channel)
    : SensorChannel_Framework(type_of_range_code(connected_range_code(*sensor))),
      handle(std::move(sensor)),
      index(channel) {
    set_identity(Tools::GetInstrumentType(handle), master_serial, ChannelKind::Sensor,
                 kPositionBase + index);
    unit = "mbar";
    // Called directly, not through update_sensor_type_locked, which would leave range and limits
    // at 0 for a code of 0.
    apply_range_code(connected_range_code(*handle));
}

void ZDR_P::apply_range_code(uint8_t code) {
    sensorType.store(type_of_range_code(code));
    // Code 5 gives -344.738 to 344.738 mbar; code 15 gives 1034.214 at the top, but its lower end
    // stops at -1000. Code 0 borrows the range of code 100, 6894.76 mbar, though its type remains
    // None.
    const double full = (code != kNoRange ? code : kLargestSensor) * kMbarPerPsi;
    rangeMax.store(full);
    set_LimitMax(full);
    const double low = std::max(-full, kLowestRange);
    rangeMin.store(low);
    set_LimitMin(low);
}

uint16_t ZDR_P::get_version() {
    return locked([this] { return handle->GetVersion(); });
}

void ZDR_P::update_sensor_type() {
    locked([this] { update_sensor_type_locked(); });
}

void ZDR_P::update_sensor_type_locked() {
    // Throws before anything is changed if the sensor is disconnected. A nonzero code also
    // replaces the user's limits.
    const uint8_t code = connected_range_code(*handle);
    // A report without a full scale changes nothing.
    if (code != kNoRange) {
        apply_range_code(code);
    }
}

std::string ZDR_P::get_articleCode() { return recorded(throw_missing_capability<std::string>()); }

void ZDR_P::set_calibrationTable(kvn_SENSOR_CALIBRATION) {
    recorded([this] { handle->SetZero(); });
}

// Formed in single precision, as the sensor computes it, then widened.
double ZDR_P::pressure_mbar() const {
    constexpr float kMbarPerBar = 1000.0f;
    const float mbar = handle->GetPressure() * kMbarPerBar;
    // Testing after the multiplication also catches a product that overflowed to infinity.
    return sensor_failures::available(static_cast<double>(mbar));
}

double ZDR_P::get_sensorValue() {
    return recorded([this] { return pressure_mbar(); });
}

std::pair<double, uint16_t> ZDR_P::get_sensorValueEx() {
    return recorded([this] { return std::pair<double, uint16_t>(pressure_mbar(), 0); });
}

double ZDR_P::get_sensorValueNoErr(uint8_t&) {
    return locked([this] { return pressure_mbar(); });
}

void ZDR_P::set_scaleFactor(double, double, double) { recorded(throw_missing_capability<void>()); }

void ZDR_P::set_scaleFactorEx(double, double, double, double) {
    recorded(throw_missing_capability<void>());
}

std::string ZDR_P::Get_Unit() {
    return recorded([this] { return unit; });
}

void ZDR_P::Set_Unit(std::string unit_text) {
    recorded([&] {
        // Checked before the move, so a rejected text leaves the old unit in place. Only the label
        // changes: readings stay in mbar.
        if (!findFactor(unit_text, UnitType::Pressure)) {
            sensor_failures::invalid_unit();
        }
        unit = std::move(unit_text);
    });
}

double ZDR_P::get_temperature() { return recorded(throw_missing_capability<double>()); }

uint8_t ZDR_P::get_air_bubble() { return recorded(throw_missing_capability<uint8_t>()); }

}  // namespace kvn
