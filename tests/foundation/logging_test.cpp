#include "foundation/logging.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log_capture.h"
#include "foundation/log_line.h"
#include "foundation/log_sinks.h"
#include "foundation/temp_dir.h"

namespace kvn {
namespace {

using test::capture_log_in_queue;
using test::drain_log;
using test::level_of;
using test::text_of;

// The dot doesn't match \n or \r in this regex grammar, so a line with a raw break in its text
// fails the match. Further tabs in the text are accepted.
const std::regex kLinePattern(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4}\t(TRACE|DEBUG|INFO|WARN|ERROR)\tThreadId\(\d+\)\t.*$)");

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { capture_log_in_queue(); }
    // Draining comes last because turning the queue off leaves its lines in place, and the next
    // test would count them. File output is selected here, but at verbosity 0 no file is created.
    void TearDown() override {
        Logging::set_verbosity(0);
        Logging::set_output_mode(true, false, false);
        drain_log();
    }
};

TEST_F(LoggingTest, LineHasTimeLevelThreadAndText) {
    Logging::error("tank empty\tretry");
    const auto lines = drain_log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], kLinePattern)) << lines[0];
    EXPECT_EQ(level_of(lines[0]), "ERROR");
    // The message holds a tab of its own. text_of cuts at the third tab only, so the fourth stays
    // in the text.
    EXPECT_EQ(text_of(lines[0]), "tank empty\tretry");
}

TEST_F(LoggingTest, VerbosityDecidesWhichLevelsAreWritten) {
    const LogLevel levels[] = {LogLevel::TRACE, LogLevel::DEBUG, LogLevel::INFO, LogLevel::WARN,
                               LogLevel::ERROR};
    // verbosity -> lowest level written (5 = none)
    const int lowest[] = {5, 4, 3, 2, 1, 0, 0};
    // With v = 3 the lowest index is 2: INFO, WARN and ERROR are written, TRACE and DEBUG are not.
    // Verbosity 6 behaves like 5.
    for (unsigned v = 0; v <= 6; ++v) {
        Logging::set_verbosity(v);
        for (int l = 0; l < 5; ++l) {
            const bool expected = l >= lowest[v];
            EXPECT_EQ(Logging::is_enabled(levels[l]), expected) << v << "/" << l;
            Logging::log(levels[l], "probe");
            // Draining after each probe keeps the count to this one message.
            EXPECT_EQ(drain_log().size(), expected ? 1u : 0u) << v << "/" << l;
        }
        // A value outside the five levels stays disabled even where the verbosity lets all five
        // through.
        EXPECT_FALSE(Logging::is_enabled(static_cast<LogLevel>(5)));
    }
}

TEST_F(LoggingTest, LineBreaksInTextsAreEscaped) {
    Logging::warn("value 3\nERROR forged\r");
    const auto lines = drain_log();
    ASSERT_EQ(lines.size(), 1u);
    // Each break becomes two characters, a backslash and a letter, so a message can't pass for two
    // lines.
    EXPECT_EQ(text_of(lines[0]), "value 3\\nERROR forged\\r");
}

TEST_F(LoggingTest, QueuedLinesAreCutAtTheirLimit) {
    Logging::info(std::string(5000, 'x'));
    const auto lines = drain_log();
    ASSERT_EQ(lines.size(), 1u);
    // The limit covers the whole line with its time, level and thread fields, so fewer than
    // kMaxQueuedLineLength of the x characters remain.
    EXPECT_EQ(lines[0].size(), Logging::kMaxQueuedLineLength);
}

TEST_F(LoggingTest, QueueKeepsTheNewestMillionLines) {
    Logging::set_verbosity(5);
    // The bound is inclusive, so one line more than the queue holds is written. That pushes out
    // "0" and leaves "1" as the oldest.
    for (std::size_t i = 0; i <= Logging::kMaxQueuedLines; ++i) {
        Logging::trace(std::to_string(i));
    }
    const auto first = Logging::get_next_log();
    ASSERT_TRUE(first);
    EXPECT_EQ(text_of(*first), "1");
    std::size_t rest = 0;
    std::string last;
    while (auto line = Logging::get_next_log()) {
        last = std::move(*line);
        ++rest;
    }
    // The first line was already taken above, hence the added one.
    EXPECT_EQ(rest + 1, Logging::kMaxQueuedLines);
    EXPECT_EQ(text_of(last), std::to_string(Logging::kMaxQueuedLines));
    EXPECT_FALSE(Logging::get_next_log());
}

TEST_F(LoggingTest, TurningTheQueueOffKeepsQueuedLinesReadable) {
    Logging::info("kept");
    // All outputs are off from here, so the next message goes nowhere, while the line queued
    // before it must survive.
    Logging::set_output_mode(false, false, false);
    Logging::info("not queued");
    const auto lines = drain_log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(text_of(lines[0]), "kept");
}

TEST_F(LoggingTest, LinesFromTwoThreadsAreWholeAndCarryTheirThreadIds) {
    constexpr int kPerThread = 500;
    auto writer = [](const char* tag) {
        for (int i = 0; i < kPerThread; ++i) Logging::info(std::string(tag) + std::to_string(i));
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    const auto lines = drain_log();
    ASSERT_EQ(lines.size(), 2u * kPerThread);
    std::set<std::string> ids[2];
    const std::regex id_pattern(R"(ThreadId\((\d+)\))");
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, kLinePattern)) << line;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, id_pattern));
        // The first character of the text is the writer's tag. It picks the set that collects the
        // thread id, so the order in which the two writers' lines mix doesn't matter.
        ids[text_of(line)[0] == 'a' ? 0 : 1].insert(m[1]);
    }
    // One id per writer, and different ones, shows that a line carries the id of the thread that
    // logged it.
    ASSERT_EQ(ids[0].size(), 1u);
    ASSERT_EQ(ids[1].size(), 1u);
    EXPECT_NE(*ids[0].begin(), *ids[1].begin());
}

// The banner is once per process: these run in a fresh child process each.
class LoggingBannerTest : public ::testing::Test {
protected:
    // In this style the child starts the test program anew and runs just this test. A plain fork
    // would inherit a banner already written by earlier tests.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The parent sees only how the child ended, so a check made in the child has to be turned into an
// exit code.
[[noreturn]] void exit_with(bool ok) { std::exit(ok ? 0 : 1); }

// Verbosity 1 admits only ERROR, yet the banner is an INFO line: it is not subject to the filter.
// The filtered message adds no third line.
TEST_F(LoggingBannerTest, FirstErrorAtVerbosityOneComesAfterTheBanner) {
    EXPECT_EXIT(
        {
            Logging::set_output_mode(false, false, true);
            Logging::set_verbosity(1);
            Logging::error("first");
            Logging::info("filtered");
            const auto lines = drain_log();
            exit_with(lines.size() == 2 && level_of(lines[0]) == "INFO" &&
                      text_of(lines[0]) == "Vantrel SDK version 23.0.0.0" &&
                      level_of(lines[1]) == "ERROR" && text_of(lines[1]) == "first");
        },
        ::testing::ExitedWithCode(0), "");
}

// A message dropped by its level still triggers the banner as long as the verbosity is above 0.
// Going back to 0 and up to 3 doesn't bring it a second time, so "again" arrives alone.
TEST_F(LoggingBannerTest, AFilteredMessageStillBringsTheBannerOnce) {
    EXPECT_EXIT(
        {
            Logging::set_output_mode(false, false, true);
            Logging::debug("while off");  // verbosity 0: no banner yet
            bool ok = drain_log().empty();
            Logging::set_verbosity(1);
            Logging::debug("filtered");
            auto lines = drain_log();
            ok = ok && lines.size() == 1 && text_of(lines[0]) == "Vantrel SDK version 23.0.0.0";
            Logging::set_verbosity(0);
            Logging::set_verbosity(3);
            Logging::info("again");
            lines = drain_log();
            exit_with(ok && lines.size() == 1 && text_of(lines[0]) == "again");
        },
        ::testing::ExitedWithCode(0), "");
}

class LogFileTest : public LoggingTest {
protected:
    // As a member it outlives TearDown, which closes the log file before the directory is removed.
    test::TempWorkingDirectory dir_;
};

TEST_F(LogFileTest, VerbosityZeroWritesNothingAnywhere) {
    Logging::set_output_mode(true, true, true);
    Logging::set_verbosity(0);
    Logging::error("nothing");
    EXPECT_TRUE(drain_log().empty());
    // Not even an empty file may appear, although file output is on.
    EXPECT_TRUE(dir_.files().empty());
}

TEST_F(LogFileTest, DatedFileIsAppendedAndClosedByTheOutputMode) {
    Logging::set_output_mode(true, false, false);
    Logging::error("one");
    Logging::set_output_mode(false, true, true);  // closes, flushing
    const auto files = dir_.files();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(kvn_devkit_\d{4}-\d\d-\d\d\.log)"))) << name;
    // Reading is meaningful only after the mode change above, since lines may sit in a buffer
    // until the file is closed.
    EXPECT_NE(test::TempWorkingDirectory::read(files[0]).find("\tone\n"), std::string::npos);

    testing::internal::CaptureStderr();
    Logging::error("two");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\ttwo\n"), std::string::npos);
    EXPECT_EQ(drain_log().size(), 1u);
    EXPECT_EQ(test::TempWorkingDirectory::read(files[0]).find("two"), std::string::npos);

    Logging::set_output_mode(true, false, false);
    Logging::error("three");
    Logging::set_verbosity(0);  // closes too
    const std::string content = test::TempWorkingDirectory::read(files[0]);
    // Had reopening truncated the file, the first find would give npos, the largest value, and the
    // comparison would fail.
    EXPECT_LT(content.find("\tone\n"), content.find("\tthree\n"));
    EXPECT_EQ(dir_.files().size(), 1u);
}

// The file, standard error and the queue get the same line: one at the limit
// whole, a longer one cut to the limit and ending in the mark with its uncut
// length.
TEST_F(LogFileTest, EveryOutputWritesTheSameBoundedLine) {
    Logging::set_output_mode(true, true, true);
    testing::internal::CaptureStderr();
    Logging::info("probe");
    std::vector<std::string> written = drain_log();
    ASSERT_EQ(written.size(), 1u);
    const std::size_t prefix = written[0].size() - std::string("probe").size();
    const std::size_t limit = Logging::kMaxLineLength;
    const struct {
        std::size_t text_length;
        std::string mark;  // empty: the line stays whole
    } cases[] = {
        {limit - prefix, ""},
        {limit - prefix + 1, "...(" + std::to_string(limit + 1) + " bytes)"},
        {1u << 20, "...(" + std::to_string(prefix + (1u << 20)) + " bytes)"},
    };
    for (const auto& c : cases) {
        Logging::info(std::string(c.text_length, 'x'));
        const auto lines = drain_log();
        ASSERT_EQ(lines.size(), 1u);
        const std::string text = c.mark.empty()
                                     ? std::string(c.text_length, 'x')
                                     : std::string(limit - prefix - c.mark.size(), 'x') + c.mark;
        EXPECT_EQ(lines[0].size(), limit) << c.text_length;
        EXPECT_EQ(lines[0].substr(prefix), text) << c.text_length;
        written.push_back(lines[0]);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    Logging::set_verbosity(0);  // closes the file
    std::string expected;
    for (const std::string& line : written) {
        expected += line + "\n";
    }
    EXPECT_EQ(err, expected);
    const auto files = dir_.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(test::TempWorkingDirectory::read(files[0]), expected);
}

TEST(LogFileAtExit, BufferedLinesReachTheFileWhenTheProcessEnds) {
    test::TempWorkingDirectory dir;
    // A restarted child would run the test from its start and make a directory of its own, leaving
    // this one empty. std::exit doesn't destroy locals, so the child's copy of dir doesn't delete
    // the directory before the parent reads it.
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes in this directory
    EXPECT_EXIT(
        {
            Logging::set_output_mode(true, false, false);
            Logging::set_verbosity(3);
            for (int i = 0; i < 10; ++i) Logging::info("line " + std::to_string(i));
            std::exit(0);  // never closed by the client
        },
        ::testing::ExitedWithCode(0), "");
    const auto files = dir.files();
    ASSERT_EQ(files.size(), 1u);
    const std::string content = test::TempWorkingDirectory::read(files[0]);
    EXPECT_NE(content.find("\tline 9\n"), std::string::npos) << content;
}

TEST(LogFileSink, KeepsTheNameOfTheDayItWasOpened) {
    test::TempWorkingDirectory dir;
    std::tm day1{};
    // tm_year counts from 1900 and tm_mon from 0, so 124, 4 and 17 mean 2024-05-17.
    day1.tm_year = 124;
    day1.tm_mon = 4;
    day1.tm_mday = 17;
    std::tm day2 = day1;
    day2.tm_mday = 18;
    FileSink sink;
    sink.write("before midnight", day1);
    // The file is already open, so the later day doesn't start a new one.
    sink.write("after midnight", day2);
    sink.close();
    const auto files = dir.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "kvn_devkit_2024-05-17.log");
    EXPECT_EQ(test::TempWorkingDirectory::read(files[0]), "before midnight\nafter midnight\n");
}

TEST(LogFileSink, AnUnwritableDirectoryLosesOnlyTheFileLine) {
    test::TempWorkingDirectory dir;
    // A directory of the same name makes the open fail whatever rights the user running the tests
    // has.
    std::filesystem::create_directory("kvn_devkit_2024-05-17.log");  // cannot be opened
    std::tm day{};
    day.tm_year = 124;
    day.tm_mon = 4;
    day.tm_mday = 17;
    FileSink sink;
    sink.write("lost", day);
    EXPECT_FALSE(sink.is_open());
    std::filesystem::remove("kvn_devkit_2024-05-17.log");
    sink.write("kept", day);  // the next line tries again
    sink.close();
    EXPECT_EQ(test::TempWorkingDirectory::read(dir.path() / "kvn_devkit_2024-05-17.log"), "kept\n");
}

TEST(LogLineClock, SecondsAndMillisecondsComeFromOneReading) {
    using namespace std::chrono;
    LineClock clock;
    // The time lies one millisecond before a full second, so the next step carries: :20.999
    // becomes :21.000. Separate readings could give :20.000 or :21.999.
    const system_clock::time_point t = system_clock::from_time_t(1700000000) + milliseconds(999);
    std::string out;
    std::tm local{};
    clock.stamp(t, out, local);
    // The expected text is built in the local time zone too, so the test holds in whichever zone
    // it runs.
    char expected[64];
    std::tm tm{};
    const std::time_t secs = 1700000000;
    localtime_r(&secs, &tm);
    std::strftime(expected, sizeof expected, "%FT%T.999%z", &tm);
    EXPECT_EQ(out, expected);
    // One millisecond later is the next second: both parts move together.
    std::string next;
    clock.stamp(t + milliseconds(1), next, local);
    const std::time_t secs2 = 1700000001;
    localtime_r(&secs2, &tm);
    std::strftime(expected, sizeof expected, "%FT%T.000%z", &tm);
    EXPECT_EQ(next, expected);
}

}  // namespace
}  // namespace kvn
