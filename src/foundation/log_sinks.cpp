/*
 * Writes finished lines to a dated file, to standard error or into a bounded queue, adding the
 * line feed for the first two.
 */
#include "foundation/log_sinks.h"

#include <cstdio>
#include <iostream>

namespace kvn {

std::string FileSink::file_name(const std::tm& local) {
    char date[32] = "";
    std::strftime(date, sizeof date, "%F", &local);
    return std::string("kvn_devkit_") + date + ".log";
}

void FileSink::write(const std::string& line, const std::tm& local) {
    if (!stream_.is_open()) {
        stream_.open(file_name(local), std::ios::out | std::ios::app);
        if (stream_.is_open()) {
            // A failed earlier attempt leaves failbit set, and a stream in that state drops its
            // output.
            stream_.clear();
        } else {
            // The line is lost for the file; the next one tries again.
            stream_.setstate(std::ios::failbit);
            return;
        }
    }
    stream_ << line << '\n';
    if (flush_each_line_) {
        stream_.flush();
    }
}

void FileSink::close() {
    if (stream_.is_open()) {
        stream_.close();
    }
}

void StderrSink::write(const std::string& line) {
    // Written by length, so a zero byte inside the text does not cut the line.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

void QueueSink::write(const std::string& line) {
    if (line.size() > max_line_length_) {
        lines_.emplace_back(line, 0, max_line_length_);
    } else {
        lines_.push_back(line);
    }
    // One line is added per call, so removing one restores the bound: with room for 3, writing d
    // after a, b, c leaves b, c, d.
    if (lines_.size() > max_lines_) {
        lines_.pop_front();
    }
}

std::optional<std::string> QueueSink::pop() {
    if (lines_.empty()) {
        return std::nullopt;
    }
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

}  // namespace kvn
