#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "foundation/log_capture.h"
#include "foundation/temp_dir.h"
#include "kvn_devkit.h"

namespace kvn {
namespace {

class LogControlTest : public ::testing::Test {
protected:
    void SetUp() override { test::capture_log_in_queue(); }
    void TearDown() override {
        // Silences the log before changing its mode, and drains last so that nothing is queued
        // afterwards.
        kvn_set_log_verbosity(0);
        kvn_set_log_output_mode(1, 0, 0);
        test::drain_log();
    }
};

// The line's bytes land at the start of the buffer, with no NUL after them,
// and no byte past the line changes: the buffer is filled with a canary.
TEST_F(LogControlTest, NextLogCopiesExactlyTheLineBytes) {
    constexpr char kCanary = '\x5A';
    const std::string text = "pump stalled";
    Logging::warn(text);
    char buffer[1024];
    std::memset(buffer, kCanary, sizeof buffer);
    ASSERT_EQ(kvn_get_next_log(buffer), 0);
    const std::string copied(buffer, sizeof buffer);
    const auto text_at = copied.find("\t" + text);
    ASSERT_NE(text_at, std::string::npos);
    const std::size_t length = text_at + 1 + text.size();
    const std::string line = copied.substr(0, length);
    EXPECT_EQ(line.find('\0'), std::string::npos);
    EXPECT_EQ(test::text_of(line), text);
    EXPECT_EQ(test::level_of(line), "WARN");
    // The time stamp opens the line: nothing was written before it.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0]))) << line;
    EXPECT_EQ(copied.find_first_not_of(kCanary, length), std::string::npos)
        << "byte " << copied.find_first_not_of(kCanary, length) << " past the line of "
        << length << " bytes was written";
}

TEST_F(LogControlTest, EmptyQueueLeavesTheBufferAlone) {
    char buffer[8] = "keep";
    EXPECT_EQ(kvn_get_next_log(buffer), 1);
    EXPECT_STREQ(buffer, "keep");
}

TEST_F(LogControlTest, NullBufferIsRefusedAndTheLineStaysQueued) {
    Logging::info("still here");
    EXPECT_EQ(kvn_get_next_log(nullptr), kvn_Wrong_parameter);
    const auto line = Logging::get_next_log();
    ASSERT_TRUE(line);
    EXPECT_EQ(test::text_of(*line), "still here");
}

TEST_F(LogControlTest, LongestLineFitsA1024ByteBuffer) {
    Logging::info(std::string(4000, 'z'));
    char buffer[1024 + 16];
    std::memset(buffer, 0, sizeof buffer);
    std::memset(buffer + 1024, '#', 16);
    ASSERT_EQ(kvn_get_next_log(buffer), 0);
    // The 4000 characters are cut to 1023, which leaves byte 1023 for the terminator.
    EXPECT_EQ(std::strlen(buffer), 1023u);
    EXPECT_EQ(buffer[1024], '#');
}

// A call line shows at most the first 256 bytes of a text argument, then its
// length, and the file and standard error get the lines the queue gets.
TEST_F(LogControlTest, CallLinesShowTheStartOfALongTextAndItsLength) {
    test::TempWorkingDirectory dir;
    kvn_set_log_output_mode(1, 1, 1);
    kvn_set_log_verbosity(4);
    const std::string head(256, 'u');
    const struct {
        std::string unit;
        std::string shown;
    } cases[] = {
        {head, head},
        {head + "v", head + "...(257 bytes)"},
        {std::string(1 << 20, 'u'), head + "...(1048576 bytes)"},
    };
    testing::internal::CaptureStderr();
    std::string written;
    for (const auto& c : cases) {
        kvn_set_sensorUnit(7, c.unit.c_str());  // refused or not: the line comes first
        const auto lines = test::drain_log();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(test::text_of(lines[0]), "API_CALL\tkvn_set_sensorUnit(7, " + c.shown + ")");
        for (const std::string& line : lines) {
            written += line + "\n";
        }
    }
    const std::string err = testing::internal::GetCapturedStderr();
    kvn_set_log_verbosity(0);  // closes the file
    EXPECT_EQ(err, written);
    const auto files = dir.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(test::TempWorkingDirectory::read(files[0]), written);
}

TEST_F(LogControlTest, OutputModeTreatsAnyNonzeroByteAsOn) {
    test::TempWorkingDirectory dir;
    // The value 2 turns the file on, while the zero for the queue explains why no line can be
    // fetched below.
    EXPECT_EQ(kvn_set_log_output_mode(2, 0, 0), kvn_OK);
    Logging::error("to the file only");
    char buffer[1024] = {0};
    EXPECT_EQ(kvn_get_next_log(buffer), 1);
    EXPECT_EQ(kvn_set_log_verbosity(0), kvn_OK);  // closes the file
    const auto files = dir.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(test::TempWorkingDirectory::read(files[0]).find("to the file only"),
              std::string::npos);
}

TEST_F(LogControlTest, VerbosityZeroSilencesEverything) {
    EXPECT_EQ(kvn_set_log_verbosity(0), kvn_OK);
    Logging::error("hidden");
    char buffer[1024] = {0};
    // The line was dropped, not held back.
    EXPECT_EQ(kvn_get_next_log(buffer), 1);
    EXPECT_EQ(kvn_set_log_verbosity(1), kvn_OK);
    Logging::error("shown");
    EXPECT_EQ(kvn_get_next_log(buffer), 0);
}

}  // namespace
}  // namespace kvn
