// What the exported-function tests share: the log read through the exported
// queue, simulated instruments created through the exported functions, and
// the few observations every test makes (what is open, what is listed).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kvn_devkit.h"

namespace kvn::test {

// The text of a log line: what follows its third TAB.
inline std::string line_text(const std::string& line) {
    std::size_t pos = 0;
    for (int tab = 0; tab < 3; ++tab) {
        pos = line.find('\t', pos);
        if (pos == std::string::npos) {
            return {};
        }
        ++pos;
    }
    return line.substr(pos);
}

// The texts of the lines written since the last call, in order.
inline std::vector<std::string> log_texts() {
    std::vector<std::string> texts;
    for (;;) {
        char buffer[1024] = {0};
        if (kvn_get_next_log(buffer) != 0) {
            return texts;
        }
        texts.push_back(line_text(buffer));
    }
}

// The "API_CALL" and "API_ERROR" lines written since the last call, in order.
inline std::vector<std::string> api_lines() {
    std::vector<std::string> lines;
    for (auto& text : log_texts()) {
        if (text.rfind("API_", 0) == 0) {
            lines.push_back(std::move(text));
        }
    }
    return lines;
}

inline kvn_ERROR_CODE create_simulated(kvn_INSTRUMENT_TYPE type, uint16_t serial,
                                       std::vector<int32_t> configuration, uint16_t version = 0) {
    return kvn_create_simulated_instr(type, serial, version, configuration.data(),
                                      static_cast<int32_t>(configuration.size()));
}

using Listed = std::vector<std::pair<uint16_t, kvn_INSTRUMENT_TYPE>>;

// What a plain detection lists (serial, type).
inline Listed detected() {
    uint16_t serials[kvn_MAX_LIST_ENTRIES] = {0};
    kvn_INSTRUMENT_TYPE types[kvn_MAX_LIST_ENTRIES] = {0};
    const uint8_t n = kvn_detect(serials, types);
    Listed listed;
    for (uint8_t k = 0; k < n; ++k) {
        listed.emplace_back(serials[k], types[k]);
    }
    return listed;
}

// The open controllers (serial, type), in index order; empty when the call
// fails (it starts the library when nothing is open).
inline Listed open_controllers() {
    kvn_CONTROLLER_INFO info[kvn_MAX_LIST_ENTRIES];
    std::memset(info, 0, sizeof info);
    if (kvn_get_controllersInfo(info) != kvn_OK) {
        return {};
    }
    Listed listed;
    for (const auto& controller : info) {
        if (controller.serial == 0) {
            break;
        }
        listed.emplace_back(controller.serial, controller.instrumentType);
    }
    return listed;
}

// Whether any controller is open, without opening one: with every simulator
// removed, a query finds nothing to start the library with and fails with
// kvn_No_instr_found exactly when no controller was open.
inline bool nothing_open_once_removed(const Listed& simulators) {
    for (const auto& [serial, type] : simulators) {
        kvn_remove_simulated_instr(type, serial);
    }
    uint8_t count = 0;
    return kvn_get_valveChannelCount(&count) == kvn_No_instr_found;
}

// Every test logs its exported calls into the queue and closes the library
// at its end.
class ExportedTest : public ::testing::Test {
protected:
    void SetUp() override {
        kvn_set_log_output_mode(0, 0, 1);
        kvn_set_log_verbosity(4);
        api_lines();
    }
    void TearDown() override {
        kvn_close();
        kvn_set_log_verbosity(0);
        api_lines();
    }
};

}  // namespace kvn::test
