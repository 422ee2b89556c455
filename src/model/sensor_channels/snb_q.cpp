/*
 * Serves the flow channel of a sensor unit by reading a board handle under one mutex shared by the
 * whole class. The board's record gives both the model name and the selected table, and the range
 * follows from the two. Changing the table sends the command, then leaves a background task to
 * wait for the board to report it and refresh the range. Until that task ends, recorded readings
 * and table queries fail as calibrating.
 */
#include "model/sensor_channels/snb_q.h"

#include "model/instrument_type_of.h"
#include "model/sensor_channels/sensor_failures.h"
#include "model/sensor_channels/sensor_type.h"

namespace kvn {
namespace {

// The board's status byte counts in steps of 25 ms.
constexpr uint16_t kStampStep = 25;

}  // namespace

// The base is initialised before the members, so board is still valid for the name lookup and is
// moved from only afterwards; the body must use handle.
SNB_Q::SNB_Q(std::shared_ptr<SNB_handle> board, uint16_t master_serial, uint8_t channel)
    : FlowSensorChannel(Get_flow_sensor_Type(board->DataRCL(channel).name)),
      handle(std::move(board)),
      index(channel) {
    set_identity(Tools::GetInstrumentType(handle), master_serial, ChannelKind::Sensor, index);
    set_range_of(handle->DataRCL(index));
    set_LimitMax(rangeMax.load());
    set_LimitMin(rangeMin.load());
}

SNB_Q::~SNB_Q() { calibration.cancel_and_join(); }

void SNB_Q::set_range_of(const SensorData& data) {
    // The board counts tables from 0 and the full scales from 1: a reported 0 selects table 1.
    store_full_scale(get_full_scale(Get_flow_sensor_Type(data.name), data.calibration + 1));
}

void SNB_Q::update_sensor_type_locked() {
    // Type and range come from one snapshot, so they describe the same unit. The user limits stay
    // untouched.
    const SensorData data = handle->DataRCL(index);
    sensorType.store(Get_flow_sensor_Type(data.name));
    set_range_of(data);
}

kvn_SENSOR_TYPE SNB_Q::get_Type() {
    return recorded([this] {
        // Read in place: a copy of the record would allocate for its name.
        const kvn_SENSOR_TYPE type = handle->with_channel(index, [this](const SensorData& data) {
            if (data.name != typedName) {
                typedName = data.name;
                typeOfName = Get_flow_sensor_Type(typedName);
            }
            return typeOfName;
        });
        if (type == kvn_SENSOR_TYPE::None) {
            sensor_failures::not_supported();
        }
        return type;
    });
}

std::string SNB_Q::get_articleCode() {
    return locked([this] { return handle->DataRCL(index).name; });
}

void SNB_Q::set_calibrationTable(kvn_SENSOR_CALIBRATION table) {
    recorded([&] {
        // Full width until every test has passed.
        const int32_t k = static_cast<int32_t>(table);
        if (k == 0) {
            sensor_failures::no_table();
        }
        if (calibration.calibrating()) {
            sensor_failures::calibrating();
        }
        const SensorData data = handle->DataRCL(index);
        // Tested before the table count, so asking for the current table succeeds even on a model
        // with none to switch to. With 0 reported, table 1 returns here, while table 2 needs a
        // count of at least 2 and is sent as 1.
        if (k == data.calibration + 1) {
            return;
        }
        if (k < 1 || k > board_table_count(Get_flow_sensor_Type(data.name))) {
            sensor_failures::table_not_supported();
        }
        handle->SetCalibration(index, k - 1);
        calibration.start([this](StopSignal& stop) { calibrate_sensor(stop); });
    });
}

void SNB_Q::calibrate_sensor(StopSignal& stop) {
    std::unique_lock lock(instanceMutex());
    // A wait that runs out also gives true, so the range then follows whatever table the board
    // reports; only cancelling leaves it unchanged.
    if (await_new_table(lock, stop, [this] { return handle->DataRCL(index).calibration; })) {
        set_range_of(handle->DataRCL(index));
    }
}

kvn_SENSOR_CALIBRATION SNB_Q::get_calibrationTable() {
    return recorded([this] {
        if (calibration.calibrating()) {
            sensor_failures::calibrating();
        }
        return static_cast<kvn_SENSOR_CALIBRATION>(handle->DataRCL(index).calibration + 1);
    });
}

std::pair<double, uint16_t> SNB_Q::read_value() {
    if (calibration.calibrating()) {
        sensor_failures::calibrating();
    }
    const auto [flow, status_byte] = handle->ReadFlow(index);
    // The clamp comes before the client's scale because its bound is an unscaled flow. A status
    // byte of 4 gives 100 ms; 255 gives 6375, which still fits 16 bits.
    return {scaled(clamped_to_full_scale(flow)), static_cast<uint16_t>(status_byte * kStampStep)};
}

double SNB_Q::get_sensorValue() {
    return recorded([this] { return read_value().first; });
}

std::pair<double, uint16_t> SNB_Q::get_sensorValueEx() {
    return recorded([this] { return read_value(); });
}

double SNB_Q::get_sensorValueNoErr(uint8_t&) {
    // Skips the calibration test and the clamp, so it also reads during a table change and may
    // pass the full scale; a result that is not finite still throws.
    return locked([this] { return scaled(handle->ReadFlow(index).first); });
}

double SNB_Q::get_temperature() {
    return recorded([this] { return handle->ReadTemperature(index).first; });
}

uint8_t SNB_Q::get_air_bubble() {
    return recorded([this] { return static_cast<uint8_t>(handle->ReadAirBubble(index) ? 1 : 0); });
}

}  // namespace kvn
