// The three outputs of the log, one small class each. None locks: the logger
// calls them with its mutex held.
#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <fstream>
#include <optional>
#include <string>

namespace kvn {

// Appends lines to "kvn_devkit_<date>.log" in the working directory. The file
// is opened by the first line written and keeps its name until closed.
class FileSink {
public:
    void write(const std::string& line, const std::tm& local);
    void close();
    bool is_open() const { return stream_.is_open(); }
    // After this every line is flushed at once (used once the process ends).
    void set_flush_each_line(bool on) { flush_each_line_ = on; }
    static std::string file_name(const std::tm& local);

private:
    std::ofstream stream_;
    bool flush_each_line_ = false;
};

class StderrSink {
public:
    void write(const std::string& line);
};

// Bounded in-memory queue, oldest line first.
class QueueSink {
public:
    QueueSink(std::size_t max_lines, std::size_t max_line_length)
        : max_lines_(max_lines), max_line_length_(max_line_length) {}
    void write(const std::string& line);
    std::optional<std::string> pop();
    std::size_t size() const { return lines_.size(); }

private:
    std::size_t max_lines_;
    std::size_t max_line_length_;
    std::deque<std::string> lines_;
};

}  // namespace kvn
