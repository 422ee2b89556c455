// What the stress tests take from their environment (how long to run, the
// seed of their random choices) and what they read off the process (its
// threads and open files), so that a run can be replayed and a leak seen.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace kvn::test {

// A whole positive number from the environment, or the fallback.
inline uint64_t environment_number(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return (end != nullptr && *end == '\0') ? value : fallback;
}

// KVN_STRESS_SECONDS, 60 s by default.
inline std::chrono::seconds stress_duration() {
    return std::chrono::seconds(environment_number("KVN_STRESS_SECONDS", 60));
}

// KVN_STRESS_SEED, or a fresh one: print it, a failure replays with it.
inline uint64_t stress_seed() {
    std::random_device device;
    const uint64_t fresh = (static_cast<uint64_t>(device()) << 32) | device();
    return environment_number("KVN_STRESS_SEED", fresh);
}

// Entries of a /proc directory of this process; 0 where there is none.
inline std::size_t process_entries(const char* directory) {
    std::error_code error;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        ++n;
    }
    return n;
}

// A fresh working directory for the run (the log file goes there), removed
// with what it holds at the end.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& name)
        : previous_(std::filesystem::current_path()), path_(previous_ / name) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directory(path_);
        std::filesystem::current_path(path_);
    }
    ~ScratchDirectory() {
        std::error_code error;
        std::filesystem::current_path(previous_, error);
        std::filesystem::remove_all(path_, error);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

inline std::size_t thread_count() { return process_entries("/proc/self/task"); }
inline std::size_t open_file_count() { return process_entries("/proc/self/fd"); }

}  // namespace kvn::test
