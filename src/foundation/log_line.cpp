#include "foundation/log_line.h"

#include <cstdio>
#include <utility>

#include "foundation/platform.h"

namespace kvn {

std::string escape_line_breaks(std::string text) {
    // The usual text has no line break and is returned without building a second string.
    if (text.find_first_of("\r\n") == std::string::npos) {
        return text;
    }
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

std::string cut_mark(std::size_t whole_length) {
    return "...(" + std::to_string(whole_length) + " bytes)";
}

std::string bound_line(std::string line, std::size_t max_length) {
    if (line.size() <= max_length) {
        return line;
    }
    const std::string mark = cut_mark(line.size());
    line.resize(max_length > mark.size() ? max_length - mark.size() : 0);
    line += mark;
    return line;
}

void LineClock::stamp(std::chrono::system_clock::time_point now, std::string& out, std::tm& local) {
    using namespace std::chrono;
    // Seconds and milliseconds come from the same reading, so lines stay in order.
    const auto since_epoch = now.time_since_epoch();
    auto secs = duration_cast<seconds>(since_epoch);
    auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
    // duration_cast truncates toward zero: 1 ms before the epoch gives second 0 and -1 ms, which
    // becomes second -1 and 999 ms.
    if (millis < 0) {  // clocks before 1970
        secs -= seconds(1);
        millis += 1000;
    }
    const auto t = static_cast<std::time_t>(secs.count());
    if (t != cached_second_) {
        std::tm tm{};
        char date_time[64] = "";
        char zone[16] = "";
        // If the conversion fails, date and zone stay empty and the stamp is only the
        // milliseconds; that result is cached for the second too.
        if (platform::local_time(t, tm)) {
            std::strftime(date_time, sizeof date_time, "%FT%T", &tm);
            std::strftime(zone, sizeof zone, "%z", &tm);
        }
        cached_second_ = t;
        cached_tm_ = tm;
        cached_date_time_ = date_time;
        cached_zone_ = zone;
    }
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(millis));
    out += cached_date_time_;
    out += ms;
    out += cached_zone_;
    local = cached_tm_;
}

std::string compose_line(LineClock& clock, LogLevel level, const std::string& text,
                         std::chrono::system_clock::time_point now, std::tm& local) {
    std::string line;
    line.reserve(64 + text.size());
    clock.stamp(now, line, local);
    line += '\t';
    line += level_name(level);
    line += "\tThreadId(";
    line += platform::thread_id_text();
    line += ")\t";
    line += escape_line_breaks(text);
    return bound_line(std::move(line), Logging::kMaxLineLength);
}

}  // namespace kvn
