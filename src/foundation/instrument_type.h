// The instrument families as the exported interface numbers them.
#pragma once

#include <cstdint>

namespace kvn {

enum class kvn_INSTRUMENT_TYPE : int32_t {
    None = 0,
    QPC = 1,         // pressure controller
    QPCVX = 2,       // compact pressure controller
    SNB = 3,         // flow-sensor board
    Tessel = 4,      // modular chain
    ZDR = 5,         // inline pressure sensor
    QVS = 6,         // valve/switch box
    Tessel_OEM = 7,  // modular chain, OEM variant
    QOZ = 8,         // air-flow module
    QOZ_OEM = 9,     // air-flow module, OEM variant
};

}  // namespace kvn
