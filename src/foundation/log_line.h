// Composition of one log line: time stamp, level, thread id and text.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>

#include "foundation/logging.h"

namespace kvn {

// Escapes carriage returns and line feeds so that a text cannot forge lines.
std::string escape_line_breaks(std::string text);

// What ends a text that the log cut: "...(N bytes)", N its uncut length.
std::string cut_mark(std::size_t whole_length);

// A line longer than max_length cut to exactly max_length bytes, the last of
// them the cut mark; a shorter line unchanged.
std::string bound_line(std::string line, std::size_t max_length);

// Formats local date and time, milliseconds and zone offset of one clock
// reading, caching the per-second part.
class LineClock {
public:
    // Appends "YYYY-MM-DDTHH:MM:SS.mmm+zzzz" for `now` to `out` and fills the
    // broken-down local time used to name the log file.
    void stamp(std::chrono::system_clock::time_point now, std::string& out, std::tm& local);

private:
    std::time_t cached_second_ = static_cast<std::time_t>(-1);
    std::tm cached_tm_{};
    std::string cached_date_time_;
    std::string cached_zone_;
};

// The whole line, at most Logging::kMaxLineLength bytes, the same for every
// output.
std::string compose_line(LineClock& clock, LogLevel level, const std::string& text,
                         std::chrono::system_clock::time_point now, std::tm& local);

}  // namespace kvn
