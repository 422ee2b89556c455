// Opens protocol handles on simulated instruments for the model tests,
// and the error checks those tests share.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "model/instrument.h"
#include "protocols/qoz/qoz_family.h"
#include "protocols/qoz/qoz_handle.h"
#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_handle.h"
#include "protocols/qvs/qvs_family.h"
#include "protocols/qvs/qvs_handle.h"
#include "protocols/snb/snb_family.h"
#include "protocols/snb/snb_handle.h"
#include "protocols/tessel/tessel_family.h"
#include "protocols/tessel/tessel_handle.h"
#include "protocols/tessel/tessel_sim.h"
#include "protocols/zdr/zdr_family.h"
#include "protocols/zdr/zdr_handle.h"

namespace kvn::test {

// One module of a simulated chain (ten configuration integers each).
inline std::vector<int> flowvx_module(int pressure_model, int flow_model, int version = 0) {
    return {1, 0x10, version, pressure_model, flow_model, 0, 0, 0, 0, 0};
}
inline std::vector<int> rvo_module() { return {3, 0x20, 0, 0, 0, 0, 0, 0, 0, 0}; }
inline std::vector<int> switchvx_module(std::array<int, 6> valves) {
    return {4, 0x30, 0, valves[0], valves[1], valves[2], valves[3], valves[4], valves[5], 0};
}
inline std::vector<int> empty_slot() { return std::vector<int>(10, 0); }
inline std::vector<int> chain_of(std::initializer_list<std::vector<int>> modules) {
    std::vector<int> config;
    for (const auto& m : modules) {
        config.insert(config.end(), m.begin(), m.end());
    }
    return config;
}

inline std::shared_ptr<Tessel_handle> open_chain(uint16_t serial, const std::vector<int>& config,
                                                 bool oem = false, uint16_t version = 0) {
    create_simulated_tessel(serial, version, config, oem);
    return std::make_shared<Tessel_handle>(
        serial, oem ? kvn_INSTRUMENT_TYPE::Tessel_OEM : kvn_INSTRUMENT_TYPE::Tessel);
}

// The registered simulator of a chain, for its test inputs.
inline std::shared_ptr<Tessel_sim> chain_simulator(uint16_t serial, bool oem = false) {
    return std::dynamic_pointer_cast<Tessel_sim>(
        kvn::tessel::family().initialize(kvn::tessel::family().match(serial, oem)));
}

inline void remove_all_simulators() {
    remove_all_simulated_qpc();
    remove_all_simulated_snb();
    remove_all_simulated_tessel();
    remove_all_simulated_zdr();
    remove_all_simulated_qvs();
    remove_all_simulated_qoz();
}

// The code and text that a call fails with ("" for a plain sdk_error, "none"
// when it succeeds).
struct Failure {
    kvn_ERROR_CODE code = kvn_ERROR_CODE::OK;
    std::string text = "none";
};

inline Failure failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const sdk_error_message& e) {
        return {e.code(), e.message()};
    } catch (const sdk_error& e) {
        return {e.code(), ""};
    }
    return {};
}

// A recorded failure: thrown as a message and kept as the last error.
inline void expect_recorded(const Instrument& instrument, const std::function<void()>& call,
                            kvn_ERROR_CODE code, const std::string& text) {
    const Failure f = failure_of(call);
    EXPECT_EQ(f.code, code);
    EXPECT_EQ(f.text, text);
    EXPECT_EQ(instrument.get_errorCode(), code);
    EXPECT_EQ(instrument.get_detail(), text);
}

// A plain sdk_error: thrown without text, recorded with the code's standard
// text.
inline void expect_recorded_plain(const Instrument& instrument, const std::function<void()>& call,
                                  kvn_ERROR_CODE code, const std::string& recorded_text) {
    const Failure f = failure_of(call);
    EXPECT_EQ(f.code, code);
    EXPECT_EQ(f.text, "");
    EXPECT_EQ(instrument.get_errorCode(), code);
    EXPECT_EQ(instrument.get_detail(), recorded_text);
}

}  // namespace kvn::test
