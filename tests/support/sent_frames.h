// The frames that the device threads write, read back from the FRAME_OUT log
// lines, for commands that a simulator ignores or cannot show.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/log_capture.h"
#include "support/wait_for.h"

namespace kvn::test {

// The text of a frame of `length` bytes that starts with `start` and is
// zero-filled after it, as the log writes it.
inline std::string frame_text(std::initializer_list<uint8_t> start, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    std::size_t n = 0;
    for (uint8_t b : start) {
        text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
        ++n;
    }
    for (; n < length; ++n) {
        text += " 00";
    }
    return text;
}

class SentFrames {
public:
    // Sends every log line to the queue from now on.
    SentFrames() { capture_log_in_queue(); }

    // The bytes of every frame written so far whose text starts with
    // `prefix`, in order; a frame's text is its bytes in lower-case hex, one
    // space before each (" a1 00 02 00 ...").
    std::vector<std::string> starting_with(const std::string& prefix) {
        collect();
        std::vector<std::string> matching;
        for (const std::string& frame : frames_) {
            if (frame.compare(0, prefix.size(), prefix) == 0) {
                matching.push_back(frame);
            }
        }
        return matching;
    }

    // Waits until `count` frames starting with `prefix` have been written.
    bool wait_for_count(const std::string& prefix, std::size_t count) {
        return wait_for([&] { return starting_with(prefix).size() >= count; });
    }

private:
    void collect() {
        static const std::string kTag = "FRAME_OUT\t";
        for (const std::string& line : drain_log()) {
            const std::string text = text_of(line);
            if (text.compare(0, kTag.size(), kTag) != 0) {
                continue;
            }
            const auto bytes = text.find('\t', kTag.size());
            if (bytes != std::string::npos) {
                frames_.push_back(text.substr(bytes + 1));
            }
        }
    }

    std::vector<std::string> frames_;
};

}  // namespace kvn::test
