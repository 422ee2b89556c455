/*
 * Passes each message through one Logger: under its mutex the level is tested against the
 * verbosity, the line is composed once, and each output switched on gets that same text. The
 * functions in Logging only forward to this instance. Verbosity starts at 0, which writes nothing,
 * so a client has to raise it before lines appear.
 */
#include "foundation/logging.h"

#include <chrono>
#include <mutex>

#include "foundation/log_line.h"
#include "foundation/log_sinks.h"
#include "foundation/no_destructor.h"

namespace kvn {
namespace {

constexpr const char* kVersionBanner = "Vantrel SDK version 23.0.0.0";

class Logger {
public:
    void log(LogLevel level, const std::string& text) {
        std::scoped_lock lock(mutex_);
        // Tested before the level, so the banner precedes the first line even when the message
        // that triggers it is filtered out. At verbosity 0 it is put off, and the flag is set
        // last, so a throw while writing leaves it to be tried again.
        if (!version_line_written_ && verbosity_ != 0) {
            output_log(LogLevel::INFO, kVersionBanner);
            version_line_written_ = true;
        }
        if (enabled_locked(level)) {
            output_log(level, text);
        }
    }

    bool is_enabled(LogLevel level) {
        // A failed lock reads as not enabled. The answer may be outdated once the lock is
        // released, so log() tests the level again.
        try {
            std::scoped_lock lock(mutex_);
            return enabled_locked(level);
        } catch (...) {
            return false;
        }
    }

    void set_verbosity(unsigned verbosity) {
        std::scoped_lock lock(mutex_);
        verbosity_ = verbosity;
        // Closing also ends the file's name: a line written after verbosity is raised again opens
        // a file named for its own date.
        if (verbosity == 0) {
            file_.close();
        }
    }

    void set_output_mode(bool to_file, bool to_stderr, bool to_queue) {
        std::scoped_lock lock(mutex_);
        to_file_ = to_file;
        to_stderr_ = to_stderr;
        to_queue_ = to_queue;
        if (!to_file) {
            file_.close();
        }
    }

    std::optional<std::string> get_next_log() {
        std::scoped_lock lock(mutex_);
        return queue_.pop();
    }

    // The process is ending: get buffered lines to the file, and write any
    // later line (from other static destructors or threads) straight through.
    void at_exit() {
        std::scoped_lock lock(mutex_);
        file_.close();
        file_.set_flush_each_line(true);
    }

private:
    // Needs mutex_ held. ERROR (4) passes from verbosity 1, TRACE (0) from 5; at verbosity 3, INFO
    // passes since 3 > 2, but DEBUG does not since 3 > 3 is false.
    bool enabled_locked(LogLevel level) const {
        const int l = static_cast<int>(level);
        if (l < 0 || l > 4) {
            return false;
        }
        return verbosity_ > static_cast<unsigned>(4 - l);
    }

    // Needs mutex_ held, as neither the sinks nor the clock lock. The time is read under it too,
    // so lines are written in the order of their readings.
    void output_log(LogLevel level, const std::string& text) {
        std::tm local{};
        const std::string line =
            compose_line(clock_, level, text, std::chrono::system_clock::now(), local);
        if (to_file_) {
            file_.write(line, local);
        }
        if (to_stderr_) {
            stderr_.write(line);
        }
        if (to_queue_) {
            queue_.write(line);
        }
    }

    std::mutex mutex_;
    FileSink file_;
    unsigned verbosity_ = 0;
    bool version_line_written_ = false;
    bool to_file_ = true;
    bool to_stderr_ = false;
    bool to_queue_ = false;
    StderrSink stderr_;
    QueueSink queue_{Logging::kMaxQueuedLines, Logging::kMaxQueuedLineLength};
    LineClock clock_;
};

// Never destroyed: threads and static destructors may log until the very end.
Logger& logger() {
    static NoDestructor<Logger> instance;
    return *instance;
}

// The constructor builds the logger during static initialization; the destructor closes its file,
// and a later line opens one again in append mode.
struct LogFileFlusher {
    LogFileFlusher() { logger(); }
    ~LogFileFlusher() { logger().at_exit(); }
};
const LogFileFlusher log_file_flusher;

}  // namespace

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::TRACE: return "TRACE";
        case LogLevel::DEBUG: return "DEBUG";
        case LogLevel::INFO: return "INFO";
        case LogLevel::WARN: return "WARN";
        case LogLevel::ERROR: return "ERROR";
    }
    // Reached only by a value outside the five levels, which enabled_locked rejects before a line
    // is composed.
    return "UNKNOWN";
}

namespace Logging {

void log(LogLevel level, std::string message) { logger().log(level, message); }
void trace(std::string message) { log(LogLevel::TRACE, std::move(message)); }
void debug(std::string message) { log(LogLevel::DEBUG, std::move(message)); }
void info(std::string message) { log(LogLevel::INFO, std::move(message)); }
void warn(std::string message) { log(LogLevel::WARN, std::move(message)); }
void error(std::string message) { log(LogLevel::ERROR, std::move(message)); }
bool is_enabled(LogLevel level) { return logger().is_enabled(level); }
void set_verbosity(unsigned verbosity) { logger().set_verbosity(verbosity); }
void set_output_mode(bool to_file, bool to_stderr, bool to_queue) {
    logger().set_output_mode(to_file, to_stderr, to_queue);
}
std::optional<std::string> get_next_log() { return logger().get_next_log(); }

}  // namespace Logging
}  // namespace kvn
