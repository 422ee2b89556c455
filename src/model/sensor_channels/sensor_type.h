// Which flow-rate sensor unit an article code names, the full scale of each
// model and calibration table, and the tables each instrument can switch to.
#pragma once

#include <string>

#include "model/model_types.h"

namespace kvn {

// The model that an article code names; None when it names none. The code is
// searched as bytes, so padding (spaces or zero bytes) around it does not
// matter, except for the one model that must match the whole text.
kvn_SENSOR_TYPE Get_flow_sensor_Type(const std::string& article_code);

// ul/min at table k (1-5); a table without an entry falls back to table 1,
// a type without any to 9999.0.
double get_full_scale(kvn_SENSOR_TYPE type, int k);

// The highest table k that set_calibrationTable may select on a flow-sensor
// board and on a module of the modular chain (tables 1 to that number); 0
// when the model has no table to switch to.
int board_table_count(kvn_SENSOR_TYPE type);
int chain_table_count(kvn_SENSOR_TYPE type);

}  // namespace kvn
