#include <gtest/gtest.h>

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
        kvn_set_log_verbosity(0);
        kvn_set_log_output_mode(1, 0, 0);
        test::drain_log();
    }
};

TEST_F(LogControlTest, NextLogCopiesExactlyTheLineBytes) {
    Logging::warn("pump stalled");
    char buffer[1024];
    std::memset(buffer, 0, sizeof buffer);
    buffer[1000] = '#';
    ASSERT_EQ(kvn_get_next_log(buffer), 0);
    const std::string line(buffer);
    EXPECT_EQ(test::text_of(line), "pump stalled");
    EXPECT_EQ(test::level_of(line), "WARN");
    EXPECT_EQ(buffer[1000], '#');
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
    EXPECT_EQ(kvn_get_next_log(buffer), 1);
    EXPECT_EQ(kvn_set_log_verbosity(1), kvn_OK);
    Logging::error("shown");
    EXPECT_EQ(kvn_get_next_log(buffer), 0);
}

}  // namespace
}  // namespace kvn
