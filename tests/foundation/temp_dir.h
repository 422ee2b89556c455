// Runs a test inside a fresh temporary working directory (the log file lands
// in the working directory).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kvn::test {

// The working directory belongs to the whole process, so nested objects must end in reverse order
// and other threads must not rely on relative paths meanwhile.
class TempWorkingDirectory {
public:
    TempWorkingDirectory() {
        previous_ = std::filesystem::current_path();
        // mkdtemp writes the final name over the X characters, so it needs a writable string. If
        // it fails, path_ stays empty and the working directory is unchanged.
        std::string pattern = (std::filesystem::temp_directory_path() / "kvn-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            std::filesystem::current_path(path_);
        }
    }
    ~TempWorkingDirectory() {
        std::error_code ec;
        // Leave the directory before deleting it. The error_code forms keep the destructor from
        // throwing.
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempWorkingDirectory(const TempWorkingDirectory&) = delete;
    TempWorkingDirectory& operator=(const TempWorkingDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::vector<std::filesystem::path> files() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            found.push_back(entry.path());
        }
        return found;
    }

    // A file that can't be opened reads as an empty string.
    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

}  // namespace kvn::test
