// Reads what the logger writes through its queue output.
#pragma once

#include <string>
#include <vector>

#include "foundation/logging.h"

namespace kvn::test {

inline std::vector<std::string> drain_log() {
    std::vector<std::string> lines;
    while (auto line = Logging::get_next_log()) {
        lines.push_back(std::move(*line));
    }
    return lines;
}

// Queue output only, everything enabled, and the once-per-process banner
// already written and drained, so tests see only their own lines.
inline void capture_log_in_queue(unsigned verbosity = 5) {
    Logging::set_output_mode(false, false, true);
    Logging::set_verbosity(5);
    Logging::trace("capture start");
    drain_log();
    Logging::set_verbosity(verbosity);
}

// The text of a line: what follows the third TAB.
inline std::string text_of(const std::string& line) {
    std::size_t pos = 0;
    for (int i = 0; i < 3 && pos != std::string::npos; ++i) {
        pos = line.find('\t', pos == 0 && i == 0 ? 0 : pos + 1);
    }
    return pos == std::string::npos ? std::string() : line.substr(pos + 1);
}

inline std::string level_of(const std::string& line) {
    const auto first = line.find('\t');
    const auto second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) return {};
    return line.substr(first + 1, second - first - 1);
}

}  // namespace kvn::test
