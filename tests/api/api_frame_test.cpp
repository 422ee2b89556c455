/*
 * Runs small callbacks through the wrapper around the exported functions and compares the log
 * lines and result codes that come back. The fixture sends the log to the in-memory queue at
 * verbosity 4; a test makes a call, drains the queue and compares the text after the line's
 * header. Draining empties the queue, so an expectation covers just the lines written since the
 * previous drain. Argument printing, the conversion of exceptions to codes, the effect of the
 * verbosity and the argument guards are covered this way. The locale test goes through a real
 * exported function instead, and so closes the library itself.
 */
#include "api/api_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "foundation/log_capture.h"
#include "kvn_devkit.h"
#include "support/comma_decimal_locale.h"

namespace kvn {
namespace {

using api::exported_call;
using test::drain_log;
using test::level_of;
using test::text_of;

class ApiFrameTest : public ::testing::Test {
protected:
    void SetUp() override { test::capture_log_in_queue(4); }
    // Verbosity drops to 0 before the drain, so that nothing new is queued behind it and no
    // leftover line can turn up in the next test's first comparison.
    void TearDown() override {
        Logging::set_verbosity(0);
        drain_log();
    }
    // Consumes what it returns: a second call in a row gives an empty vector unless something was
    // logged in between.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& line : drain_log()) out.push_back(text_of(line));
        return out;
    }
};

TEST_F(ApiFrameTest, CallLineFormatsEveryArgumentKind) {
    // The values lie on both sides of the switch to exponent form at six significant digits:
    // 123456 is printed in full while 1234567 becomes 1.23457e+06, and 0.0001 stays decimal while
    // 0.00001 becomes 1e-05.
    struct Case {
        float value;
        const char* printed;
    } floats[] = {{0.1f, "0.1"},       {25.5f, "25.5"},   {100.0f, "100"},
                  {1000000.0f, "1e+06"}, {0.00001f, "1e-05"}, {-2.5f, "-2.5"},
                  {0.0001f, "0.0001"},  {123456.0f, "123456"}, {1234567.0f, "1.23457e+06"}};
    for (const auto& f : floats) {
        exported_call("kvn_set_pressure", [] { return 0; }, 0u, f.value);
        EXPECT_EQ(texts(), std::vector<std::string>{std::string("API_CALL\tkvn_set_pressure(0, ") +
                                                    f.printed + ")"});
    }
    // uint8_t{255} has to come out as a number, where plain stream insertion would write a
    // character.
    exported_call("kvn_x", [] { return 0; }, 7u, uint8_t{255}, int32_t{-3}, uint16_t{65535},
                  "ml/min");
    EXPECT_EQ(texts(), std::vector<std::string>{"API_CALL\tkvn_x(7, 255, -3, 65535, ml/min)"});
    exported_call("kvn_init", [] { return 0; });
    EXPECT_EQ(texts(), std::vector<std::string>{"API_CALL\tkvn_init()"});
}

// A call line's numbers do not follow the client's locale, whether it
// switched the C library's locale or the C++ global one (to one that writes
// 1234.5 as "1.234,5"). The call runs on a thread started under that locale,
// so that the line's thread id is first printed under it too.
TEST_F(ApiFrameTest, CallLineNumbersIgnoreTheClientsLocale) {
    for (const auto scope : {test::LocaleScope::C, test::LocaleScope::Cpp}) {
        const bool c_scope = scope == test::LocaleScope::C;
        SCOPED_TRACE(c_scope ? "C library locale" : "C++ global locale");
        const test::CommaDecimalLocale locale(scope);
        if (!locale.active()) {
            GTEST_SKIP() << test::CommaDecimalLocale::kSkipReason;
        }
        // Proves that the switch took hold in just the scope under test: the C scope turns
        // snprintf's output into 1234,5 and leaves the C++ decimal point alone, the C++ scope does
        // the reverse. Without this the final comparison could pass under an ordinary locale.
        char c_text[16];
        std::snprintf(c_text, sizeof c_text, "%.1f", 1234.5);
        ASSERT_STREQ(c_text, c_scope ? "1234,5" : "1234.5");
        ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(),
                  c_scope ? '.' : ',');

        // The result is ignored, and other lines may be queued around the call line, so that line
        // is found by its prefix. 70000 has enough digits for a grouping locale to show, as
        // 70.000.
        std::thread([] { kvn_set_pressure(70000, 1234.5f); }).join();
        const auto lines = drain_log();
        const auto call = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return text_of(line).rfind("API_CALL", 0) == 0;
        });
        ASSERT_NE(call, lines.end());
        EXPECT_EQ(text_of(*call), "API_CALL\tkvn_set_pressure(70000, 1234.5)");
        // Steps over the nine characters of "ThreadId(" and takes what stands before the closing
        // bracket. A grouped id such as 1.234 would fail the digit check, which also admits
        // hexadecimal with its 0x.
        const auto id_start = call->find("ThreadId(") + 9;
        const std::string id = call->substr(id_start, call->find(')', id_start) - id_start);
        EXPECT_FALSE(id.empty());
        EXPECT_EQ(id.find_first_not_of("0123456789abcdefx"), std::string::npos) << id;
    }
    // The exported call above can start the library, and this fixture's TearDown does not close
    // it.
    kvn_close();
}

TEST_F(ApiFrameTest, ClientTextsCannotForgeLogLines) {
    // The newline is printed as a backslash and an n, so the argument stays on one line; the tab
    // passes through as it is.
    exported_call("kvn_set_unit", [] { return 0; }, 0u, "mbar\n2024\tERROR");
    EXPECT_EQ(texts(), std::vector<std::string>{"API_CALL\tkvn_set_unit(0, mbar\\n2024\tERROR)"});
}

TEST_F(ApiFrameTest, FailuresMapToTheirCodesAndLines) {
    // The SDK's own errors keep their code, with the message after the code's name if they carry
    // one. Other exceptions end as 15 with their what() text, and a thrown value that is no
    // std::exception, such as 42, as 15 with "Unknown error".
    struct Case {
        std::function<void()> raise;
        uint8_t result;
        const char* line;
    } cases[] = {
        {[] { throw sdk_error_message(kvn_ERROR_CODE::Wrong_command, "Unavailable functionality"); },
         2, "API_ERROR\tWrong_command: Unavailable functionality"},
        {[] { throw sdk_error(kvn_ERROR_CODE::No_instr_found); }, 11, "API_ERROR\tNo_instr_found"},
        // Lost, as the recorded operations give it, wherever it was raised.
        {[] { throw connection_lost_error(); }, 1,
         "API_ERROR\tUSB_error: USB connection not initialized or closed"},
        {[] { throw std::out_of_range("abc"); }, 15, "API_ERROR\tabc"},
        {[] { throw connection_failed_error(); }, 15, "API_ERROR\tstd::exception"},
        {[] { throw 42; }, 15, "API_ERROR\tUnknown error"},
    };
    for (const auto& c : cases) {
        const uint8_t result = exported_call("kvn_f", [&] {
            c.raise();
            return 0;
        });
        EXPECT_EQ(result, c.result) << c.line;
        // The call line comes first, also for a call that fails.
        EXPECT_EQ(texts(), (std::vector<std::string>{"API_CALL\tkvn_f()", c.line}));
    }
}

TEST_F(ApiFrameTest, BelowDebugOnlyFailuresAreWritten) {
    // At 3 the call lines disappear and the error lines remain, so a successful call leaves
    // nothing at all.
    Logging::set_verbosity(3);
    EXPECT_EQ(exported_call("kvn_ok", [] { return 0; }, 1u), 0);
    EXPECT_TRUE(texts().empty());
    // The return after the throw is never reached; it gives the lambda its int type, which would
    // otherwise be deduced as void.
    EXPECT_EQ(exported_call("kvn_bad", [] {
                  throw sdk_error(kvn_ERROR_CODE::Wrong_parameter);
                  return 0;
              }),
              8);
    const auto lines = drain_log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(level_of(lines[0]), "ERROR");
    EXPECT_EQ(text_of(lines[0]), "API_ERROR\tWrong_parameter");
}

TEST_F(ApiFrameTest, GuardsRefuseMissingPointersAndNonFiniteNumbers) {
    const char* no_text = nullptr;
    EXPECT_EQ(exported_call("kvn_t", [&] { api::require_pointer(no_text); return 0; }, no_text), 8);
    EXPECT_EQ(texts(), (std::vector<std::string>{"API_CALL\tkvn_t((null))",
                                                 "API_ERROR\tWrong_parameter"}));
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(api::guarded([&] { api::require_finite(bad); return 0; }), 8);
    }
    // The guard hands a finite value back, so it can be used inside an expression: 1.5 is cut to
    // the int 1, which becomes the result.
    EXPECT_EQ(api::guarded([] { return static_cast<int>(api::require_finite(1.5)); }), 1);
}

}  // namespace
}  // namespace kvn
