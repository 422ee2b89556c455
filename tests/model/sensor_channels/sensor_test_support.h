// Opening simulated instruments for the sensor-channel tests, and reading the
// code and recorded text of a failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "model/instrument.h"
#include "protocols/qoz/qoz_family.h"
#include "protocols/qoz/qoz_handle.h"
#include "protocols/snb/snb_family.h"
#include "protocols/snb/snb_handle.h"
#include "protocols/tessel/tessel_family.h"
#include "protocols/tessel/tessel_handle.h"
#include "protocols/zdr/zdr_family.h"
#include "protocols/zdr/zdr_handle.h"

namespace kvn::test {

inline std::shared_ptr<SNB_handle> open_board(uint16_t serial, const std::vector<int>& models) {
    create_simulated_snb(serial, 0, models);
    return std::make_shared<SNB_handle>(serial);
}

// One pressure module of the chain (ten configuration integers).
inline std::vector<int> pressure_module(int pressure_model, int flow_model, int version = 0,
                                        int serial = 0x10) {
    return {1, serial, version, pressure_model, flow_model, 0, 0, 0, 0, 0};
}
inline std::vector<int> modules(std::initializer_list<std::vector<int>> list) {
    std::vector<int> config;
    for (const auto& m : list) {
        config.insert(config.end(), m.begin(), m.end());
    }
    return config;
}

inline std::shared_ptr<Tessel_handle> open_chain(uint16_t serial, const std::vector<int>& config,
                                                 bool oem = false) {
    create_simulated_tessel(serial, 0, config, oem);
    return std::make_shared<Tessel_handle>(
        serial, oem ? kvn_INSTRUMENT_TYPE::Tessel_OEM : kvn_INSTRUMENT_TYPE::Tessel);
}

inline std::shared_ptr<ZDR_handle> open_sensor(uint16_t serial, int sensor_type) {
    create_simulated_zdr(serial, 0, {sensor_type});
    return std::make_shared<ZDR_handle>(serial);
}

inline std::shared_ptr<QOZ_handle> open_airflow(uint16_t serial, bool oem) {
    create_simulated_qoz(serial, 0, {}, oem);
    return std::make_shared<QOZ_handle>(serial, oem);
}

// The code a call fails with (OK when it does not).
template <class F>
kvn_ERROR_CODE code_of(F&& f) {
    try {
        f();
    } catch (const sdk_error& e) {
        return e.code();
    }
    return kvn_ERROR_CODE::OK;
}

// The call fails with that code, and the object records it with that text.
template <class F>
void expect_recorded(const Instrument& object, F&& f, kvn_ERROR_CODE code,
                     const std::string& text) {
    EXPECT_EQ(code_of(f), code);
    EXPECT_EQ(object.get_errorCode(), code);
    EXPECT_EQ(object.get_detail(), text);
}

}  // namespace kvn::test
