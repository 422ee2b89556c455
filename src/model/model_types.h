// The enumerations of the exported interface that describe controllers and
// channels. Each can hold any value of its underlying type, because clients
// pass plain integers and the channels refuse what they do not know.
#pragma once

#include <cstdint>

namespace kvn {

// Crosses the interface as one byte.
enum class kvn_POWER : uint8_t {
    Off = 0,
    On = 1,
    Sleep = 2,  // a paused pressure controller
};

enum class kvn_SENSOR_TYPE : int32_t {
    None = 0,  // none, unknown or unsupported
    Flow_XS = 1,
    Flow_S = 2,
    Flow_S_IPA = 3,
    Flow_M = 4,
    Flow_M_IPA = 5,
    Flow_L = 6,
    Flow_L_IPA = 7,
    Flow_XL = 8,
    Pressure_5psi = 9,
    Pressure_15psi = 10,
    Pressure_100psi = 11,
    Flow_M_plus_IPA = 12,
    Flow_L_plus_IPA = 13,
    Airflow_QLY = 14,
    Airflow_QKT = 15,  // OEM variant
};

// 0 is no table; 1-5 name table k, which the instruments number k - 1.
enum class kvn_SENSOR_CALIBRATION : int32_t {
    None = 0,
    Table1 = 1,
    Table2 = 2,
    Table3 = 3,
    Table4 = 4,
    Table5 = 5,
};

// 0 and 1 are inputs, 2 and 3 outputs; 4 and above are refused.
enum class kvn_TTL_MODE : int32_t {
    InputRisingEdge = 0,
    InputFallingEdge = 1,
    Output2 = 2,
    Output3 = 3,
};

enum class kvn_VALVE_TYPE : int32_t {
    None = 0,
    Rotary = 1,       // 10 or 6 positions
    TwoPosition = 2,  // two-way valve
    Rotary2 = 3,      // rotary switch with 2 positions
    ElectroValve = 4,
    Bypass = 8,  // bypass valve of an air-flow sensor
};

}  // namespace kvn
