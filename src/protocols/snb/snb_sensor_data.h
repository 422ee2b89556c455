// The decoded state of one sensor unit of a flow-sensor board, as the handle
// and the simulator both keep it.
#pragma once

#include <cstdint>
#include <string>

namespace kvn {

struct SensorData {
    uint8_t calibration = 0;  // calibration table in use, 0-based
    uint8_t setting = 0;
    uint8_t volume_unit = 0;  // index into the volume factor table
    uint8_t time_unit = 0;    // index into the time factor table
    std::string name;         // article name; 32 bytes when the board sent it
    uint16_t divisor = 0;
    int16_t raw = 0;
    uint16_t temperature = 0;  // tenths of a degree Celsius, 15 bits
    float flow = 0.0f;         // ul/min
    bool air_bubble = false;
};

}  // namespace kvn
