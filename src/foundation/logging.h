// The process-wide log: one verbosity, up to three outputs (a dated file in the
// working directory, standard error, an in-memory queue the client drains).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kvn {

enum class LogLevel : int { TRACE = 0, DEBUG = 1, INFO = 2, WARN = 3, ERROR = 4 };

const char* level_name(LogLevel level);

namespace Logging {

// The longest line that any output writes: a longer one is cut to this
// length, its end replaced by the cut mark (see log_line.h).
constexpr std::size_t kMaxLineLength = 1023;
// The longest line the queue keeps, so that a 1024-byte buffer holds any.
constexpr std::size_t kMaxQueuedLineLength = kMaxLineLength;
// The queue never holds more lines than this; the oldest one goes first.
constexpr std::size_t kMaxQueuedLines = 1000000;

void trace(std::string message);
void debug(std::string message);
void info(std::string message);
void warn(std::string message);
void error(std::string message);
void log(LogLevel level, std::string message);

// Whether a message of this level would be written now. Callers test this
// before composing anything costly.
bool is_enabled(LogLevel level);
void set_verbosity(unsigned verbosity);
void set_output_mode(bool to_file, bool to_stderr, bool to_queue);
std::optional<std::string> get_next_log();

}  // namespace Logging
}  // namespace kvn
