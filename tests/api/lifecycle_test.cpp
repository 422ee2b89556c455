// Starting and stopping the library, detection and simulated instruments,
// through the exported functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "api/exported_client.h"

// At global scope: the interface's kvn_INSTRUMENT_TYPE, not the library's.
namespace {

using namespace kvn::test;

constexpr kvn_INSTRUMENT_TYPE kQpc = kvn_INSTR_QPC;
constexpr kvn_INSTRUMENT_TYPE kZdr = kvn_INSTR_ZDR;
constexpr kvn_INSTRUMENT_TYPE kQvs = kvn_INSTR_QVS;

using LifecycleTest = ExportedTest;

// Arguments are logged as received, before they are checked: type -3 appears in the line although
// no family has it. Pointers, and the length that goes with the configuration, are left out.
TEST_F(LifecycleTest, CallLinesShowOnlyTheirListedArguments) {
    uint16_t serials[kvn_MAX_LIST_ENTRIES] = {0};
    kvn_INSTRUMENT_TYPE types[kvn_MAX_LIST_ENTRIES] = {0};
    const int32_t configuration[] = {4, 4};
    struct Case {
        std::function<void()> call;
        const char* line;
    } cases[] = {
        {[] { kvn_init(); }, "kvn_init()"},
        {[] { kvn_close(); }, "kvn_close()"},
        {[&] { kvn_detect(serials, types); }, "kvn_detect()"},
        {[&] { kvn_initEx(serials); }, "kvn_initEx()"},
        {[&] { kvn_create_simulated_instr(-3, 1234, 0, configuration, 2); },
         "kvn_create_simulated_instr(-3, 1234, 0)"},
        {[&] { kvn_create_simulated_instr(kQpc, 65535, 513, configuration, 2); },
         "kvn_create_simulated_instr(1, 65535, 513)"},
        {[] { kvn_remove_simulated_instr(kQvs, 77); }, "kvn_remove_simulated_instr(6, 77)"},
    };
    // Only the first line of each call is compared, because a call that fails adds an API_ERROR
    // line after its API_CALL line. The emptiness check must stop the test, since front() on an
    // empty vector is undefined.
    for (const auto& c : cases) {
        c.call();
        const auto lines = api_lines();
        ASSERT_FALSE(lines.empty()) << c.line;
        EXPECT_EQ(lines.front(), std::string("API_CALL\t") + c.line);
    }
}

// Closing is allowed with nothing open and may be repeated: neither of the first two calls logs an
// error line. The second half closes a library that really has a controller open.
TEST_F(LifecycleTest, CloseAlwaysAnswersZeroAndClosesEverything) {
    EXPECT_EQ(kvn_close(), kvn_OK);
    EXPECT_EQ(kvn_close(), kvn_OK);
    EXPECT_EQ(api_lines(),
              (std::vector<std::string>{"API_CALL\tkvn_close()", "API_CALL\tkvn_close()"}));

    ASSERT_EQ(create_simulated(kQvs, 0x0203, {0x101}), kvn_OK);
    ASSERT_EQ(kvn_init(), kvn_OK);
    ASSERT_EQ(open_controllers(), (Listed{{0x0203, kQvs}}));
    EXPECT_EQ(kvn_close(), kvn_OK);
    EXPECT_TRUE(nothing_open_once_removed({{0x0203, kQvs}}));
}

// Creating a simulator does not open it. A controller that appears while others are open waits for
// the next kvn_init, which keeps the open ones and adds the new one.
TEST_F(LifecycleTest, InitOpensWhatAppearedSinceAndAnswers11ForNothing) {
    EXPECT_EQ(kvn_init(), kvn_No_instr_found);
    EXPECT_EQ(api_lines(),
              (std::vector<std::string>{"API_CALL\tkvn_init()", "API_ERROR\tNo_instr_found"}));

    ASSERT_EQ(create_simulated(kQvs, 0x0203, {0x101}), kvn_OK);
    EXPECT_EQ(kvn_init(), kvn_OK);
    ASSERT_EQ(create_simulated(kZdr, 0x0011, {10}), kvn_OK);
    EXPECT_EQ(open_controllers(), (Listed{{0x0203, kQvs}}));  // open: no new detection
    EXPECT_EQ(kvn_init(), kvn_OK);
    // ZDR is type 5 and QVS type 6, so a fresh detection would list 0x0011 first. Finding it last
    // shows that the second kvn_init kept the existing entry in place.
    EXPECT_EQ(open_controllers(), (Listed{{0x0203, kQvs}, {0x0011, kZdr}}));  // appended
}

// The cases share one set of simulators and run in order: what they accept piles up and is
// compared as a whole at the end. A serial refused for one family can be taken by a later case, as
// 0x0102 is refused for QPC and then accepted for QPCVX.
TEST_F(LifecycleTest, SimulatedInstrumentRulesPerFamily) {
    // The accepted chain case describes one module with ten values, so 110 values make eleven
    // modules.
    const std::vector<int32_t> too_many_modules(110, 0);  // eleven chain modules
    struct Case {
        kvn_INSTRUMENT_TYPE type;
        uint16_t serial;
        std::vector<int32_t> configuration;
        // Since -1 is taken as the marker for the vector's own size, the negative-length cases use
        // -5. They fix the order of the checks: serial 0 wins over a bad length, and a bad length
        // wins over type 10.
        int32_t length;  // -1: the configuration's size
        // Passes nullptr instead of the vector's data. It is refused with length 2 but accepted
        // with length 0, so the pointer matters only when there are values to read.
        bool null_configuration;
        kvn_ERROR_CODE result;
    } cases[] = {
        {0, 0x0100, {}, -1, false, kvn_Wrong_parameter},
        {10, 0x0100, {}, -1, false, kvn_Wrong_parameter},
        {-1, 0x0100, {}, -1, false, kvn_Wrong_parameter},
        {kZdr, 0, {10}, -1, false, kvn_Wrong_parameter},
        {kZdr, 0, {}, -5, false, kvn_Wrong_parameter},  // serial first
        {kZdr, 0x0100, {10}, -5, false, kvn_Dll_dependency_error},
        {10, 0x0100, {}, -5, false, kvn_Dll_dependency_error},  // length before type
        {kQvs, 0x0100, {}, 2, true, kvn_Wrong_parameter},
        {kvn_INSTR_QOZ, 0x0108, {}, 0, true, kvn_OK},  // nothing to read
        // Each family's own rules.
        {kQpc, 0x0101, {4, 4}, -1, false, kvn_OK},
        {kQpc, 0x0102, {7}, -1, false, kvn_Wrong_parameter},
        {kvn_INSTR_QPCVX, 0x0102, {1}, -1, false, kvn_OK},
        {kvn_INSTR_QPCVX, 0x0103, {-1}, -1, false, kvn_Wrong_parameter},
        {kvn_INSTR_SNB, 0x0103, {1, 3}, -1, false, kvn_OK},
        {kvn_INSTR_SNB, 0x0104, {9}, -1, false, kvn_Wrong_parameter},
        {kvn_INSTR_TESSEL, 0x0104, {1, 0x10, 0, 3, 3, 0, 0, 0, 0, 0}, -1, false, kvn_OK},
        {kvn_INSTR_TESSEL,
         0x0105,
         {1, 0x10, 0, 12, 3, 0, 0, 0, 0, 0},
         -1,
         false,
         kvn_Wrong_parameter},
        {kvn_INSTR_TESSEL_OEM, 0x0105, too_many_modules, -1, false, kvn_Dll_dependency_error},
        {kZdr, 0x0105, {10}, -1, false, kvn_OK},
        {kZdr, 0x0106, {12}, -1, false, kvn_Wrong_parameter},
        {kZdr, 0x0107, {}, -1, false, kvn_Wrong_parameter},
        {kQvs, 0x0106, {0x101}, -1, false, kvn_OK},
        {kQvs, 0x0107, {4}, -1, false, kvn_Wrong_parameter},
        {kvn_INSTR_QOZ_OEM, 0x0109, {12345}, -1, false, kvn_OK},
        // A refused configuration leaves no simulator of that serial.
        {kQvs, 0x0110, {0x101}, -1, false, kvn_OK},
        {kQvs, 0x0110, {0x0404}, -1, false, kvn_Wrong_parameter},
    };
    // Failures are reported with type and serial and the loop goes on, so one wrong answer does
    // not hide the later cases. It would still upset the accepted list below.
    for (const auto& c : cases) {
        const int32_t length =
            c.length == -1 ? static_cast<int32_t>(c.configuration.size()) : c.length;
        const int32_t* configuration = c.null_configuration ? nullptr : c.configuration.data();
        EXPECT_EQ(kvn_create_simulated_instr(c.type, c.serial, 0, configuration, length), c.result)
            << "type " << c.type << ", serial " << c.serial;
    }
    // A flow-sensor board reads its serial's hexadecimal digits as decimal.
    const Listed accepted = {{0x0101, kQpc},          {0x0102, kvn_INSTR_QPCVX},
                             {103, kvn_INSTR_SNB},    {0x0104, kvn_INSTR_TESSEL},
                             {0x0105, kZdr},          {0x0106, kQvs},
                             {0x0108, kvn_INSTR_QOZ}, {0x0109, kvn_INSTR_QOZ_OEM}};
    // Serial 0x0110 must be missing: its first creation succeeded, but the refused configuration
    // that followed removed that simulator too. The list is in type order, not in the order of
    // creation.
    EXPECT_EQ(detected(), accepted);
    EXPECT_EQ(kvn_init(), kvn_OK);
    // Opening must give the same serials and types, in the same order, as detection did.
    EXPECT_EQ(open_controllers(), accepted);
}

// Two families share serial 0x0105, so a removal that matched on the serial alone would take the
// wrong simulator or both.
TEST_F(LifecycleTest, RemovalAnswersForWhatItRemoved) {
    ASSERT_EQ(create_simulated(kQpc, 0x0105, {4}), kvn_OK);
    ASSERT_EQ(create_simulated(kQvs, 0x0105, {0x101}), kvn_OK);
    // Drops the lines logged so far, so that the next comparison sees just the removal's own.
    // There 0x0105 appears in decimal, as 261.
    api_lines();
    // The type is valid and the serial exists, but not together, so the answer is that nothing was
    // found. Types 0 and 10 below lie outside 1 to 9 and are refused as wrong parameters instead.
    EXPECT_EQ(kvn_remove_simulated_instr(kZdr, 0x0105), kvn_No_instr_found);
    EXPECT_EQ(api_lines(), (std::vector<std::string>{"API_CALL\tkvn_remove_simulated_instr(5, 261)",
                                                     "API_ERROR\tNo_instr_found"}));
    EXPECT_EQ(kvn_remove_simulated_instr(0, 0x0105), kvn_Wrong_parameter);
    EXPECT_EQ(kvn_remove_simulated_instr(10, 0x0105), kvn_Wrong_parameter);
    EXPECT_EQ(kvn_remove_simulated_instr(kQvs, 0x0105), kvn_OK);
    EXPECT_EQ(kvn_remove_simulated_instr(kQvs, 0x0105), kvn_No_instr_found);
    EXPECT_EQ(detected(), (Listed{{0x0105, kQpc}}));  // only that family's
}

// ZDR 0x0011 is detected before QVS 0x0203 (by type), so every order below
// other than that one comes from the list.
class InitExTest : public ExportedTest {
protected:
    // The simulators are created in the opposite order to the one expected after kvn_init, which
    // proves that detection sorts them. The tests therefore start with both controllers open and
    // no log lines waiting.
    void SetUp() override {
        ExportedTest::SetUp();
        ASSERT_EQ(create_simulated(kQvs, 0x0203, {0x101}), kvn_OK);
        ASSERT_EQ(create_simulated(kZdr, 0x0011, {10}), kvn_OK);
        ASSERT_EQ(kvn_init(), kvn_OK);
        ASSERT_EQ(open_controllers(), (Listed{{0x0011, kZdr}, {0x0203, kQvs}}));
        api_lines();
    }
    // Names both simulators for nothing_open_once_removed, which the tests use to tell closed
    // controllers from open ones.
    const Listed simulators_{{0x0011, kZdr}, {0x0203, kQvs}};
};

// A serial listed twice opens once, and the first 0 ends the list even when more serials follow
// it.
TEST_F(InitExTest, OpensOnlyTheListInItsOrder) {
    struct Case {
        std::vector<uint16_t> serials;
        Listed open;
    } cases[] = {
        {{0x0203, 0x0011, 0}, {{0x0203, kQvs}, {0x0011, kZdr}}},
        {{0x0203, 0x0203, 0}, {{0x0203, kQvs}}},
        {{0x0011, 0, 0x0203, 0}, {{0x0011, kZdr}}},  // ends at the first 0
    };
    // Each case starts from what the previous one left open. The second must close 0x0011, and the
    // third must close 0x0203 and open 0x0011 again, so kvn_initEx replaces the open set rather
    // than adding to it.
    for (const auto& c : cases) {
        EXPECT_EQ(kvn_initEx(c.serials.data()), kvn_OK);
        EXPECT_EQ(open_controllers(), c.open);
    }
    EXPECT_EQ(api_lines().front(), "API_CALL\tkvn_initEx()");
}

TEST_F(InitExTest, ListedSerialThatDoesNotOpenAnswers7) {
    const uint16_t partly[] = {0x0011, 0x7777, 0};
    // No simulator has serial 0x7777. The error code therefore does not mean that nothing is open:
    // 0x0011 was opened and stays usable.
    EXPECT_EQ(kvn_initEx(partly), kvn_Failed_init_all_instr);
    EXPECT_EQ(open_controllers(), (Listed{{0x0011, kZdr}}));  // what opened stays
    const uint16_t absent[] = {0x7777, 0};
    // The controller left open by the previous call is not in this list, so it is closed although
    // the call fails.
    EXPECT_EQ(kvn_initEx(absent), kvn_Failed_init_all_instr);
    EXPECT_TRUE(nothing_open_once_removed(simulators_));
}

// With 0 as its first entry the list names no serial, so none can fail to open and the answer is
// kvn_OK.
TEST_F(InitExTest, EmptyListClosesEverything) {
    const uint16_t none[] = {0};
    EXPECT_EQ(kvn_initEx(none), kvn_OK);
    EXPECT_TRUE(nothing_open_once_removed(simulators_));
}

// Unlike an empty list, a null one is rejected before the open controllers are touched, so they
// must still be open afterwards.
TEST_F(InitExTest, NullListIsRefusedAndClosesNothing) {
    EXPECT_EQ(kvn_initEx(nullptr), kvn_Wrong_parameter);
    EXPECT_EQ(api_lines(),
              (std::vector<std::string>{"API_CALL\tkvn_initEx()", "API_ERROR\tWrong_parameter"}));
    EXPECT_FALSE(nothing_open_once_removed(simulators_));
}

class DetectTest : public ExportedTest {
protected:
    // 256 entries, so that the one past the detection arrays shows.
    uint16_t serials_[kvn_MAX_LIST_ENTRIES + 1];
    // Both arrays have one entry more than the library may write. That last entry keeps its fill
    // value as long as kvn_detect stays within kvn_MAX_LIST_ENTRIES.
    kvn_INSTRUMENT_TYPE types_[kvn_MAX_LIST_ENTRIES + 1];
    // Sets the spare last entry too, so a test can choose a value that would reveal a write there.
    void fill(uint16_t serial, kvn_INSTRUMENT_TYPE type) {
        std::fill(std::begin(serials_), std::end(serials_), serial);
        std::fill(std::begin(types_), std::end(types_), type);
    }
    // Checks the entries after the first n as well, which must be zero in both arrays. An ASSERT
    // in a helper leaves only the helper, so the calling test carries on after a failure here.
    void expect_listed(uint8_t n, const Listed& listed) {
        // Must come before the loop: if n were larger than the list, listed[k] would read past its
        // end.
        ASSERT_EQ(n, listed.size());
        for (std::size_t k = 0; k < kvn_MAX_LIST_ENTRIES; ++k) {
            const auto expected =
                k < n ? listed[k] : std::pair<uint16_t, kvn_INSTRUMENT_TYPE>{0, 0};
            ASSERT_EQ(serials_[k], expected.first) << k;
            ASSERT_EQ(types_[k], expected.second) << k;
        }
    }
};

// The simulators are created in reverse of the expected order: types ascend, and within ZDR the
// serial 0x0010 comes before 0x0011.
TEST_F(DetectTest, WritesEachInstrumentThenZeroesUpTo254AndOpensNothing) {
    ASSERT_EQ(create_simulated(kQvs, 0x0203, {0x101}), kvn_OK);
    ASSERT_EQ(create_simulated(kZdr, 0x0011, {10}), kvn_OK);
    ASSERT_EQ(create_simulated(kZdr, 0x0010, {9}), kvn_OK);
    api_lines();
    // Nonzero filling makes the zeroes after the third entry the work of kvn_detect, and lets the
    // spare entry show an overrun.
    fill(0xBEEF, 77);
    const uint8_t n = kvn_detect(serials_, types_);
    expect_listed(n, {{0x0010, kZdr}, {0x0011, kZdr}, {0x0203, kQvs}});
    EXPECT_EQ(serials_[kvn_MAX_LIST_ENTRIES], 0xBEEF);
    EXPECT_EQ(types_[kvn_MAX_LIST_ENTRIES], 77);
    EXPECT_EQ(api_lines(), std::vector<std::string>{"API_CALL\tkvn_detect()"});
    EXPECT_TRUE(nothing_open_once_removed({{0x0203, kQvs}, {0x0011, kZdr}, {0x0010, kZdr}}));
}

// The count 0 looks the same as finding no instrument, so only the log tells the caller that an
// argument was refused. The array that was valid must not receive the simulator's serial or type.
TEST_F(DetectTest, NullArrayReadsAsNothingFound) {
    ASSERT_EQ(create_simulated(kQvs, 0x0203, {0x101}), kvn_OK);
    fill(0, 0);
    api_lines();
    EXPECT_EQ(kvn_detect(nullptr, types_), 0);
    EXPECT_EQ(kvn_detect(serials_, nullptr), 0);
    EXPECT_EQ(api_lines(),
              (std::vector<std::string>{"API_CALL\tkvn_detect()", "API_ERROR\tWrong_parameter",
                                        "API_CALL\tkvn_detect()", "API_ERROR\tWrong_parameter"}));
    EXPECT_EQ(types_[0], 0);
    EXPECT_EQ(serials_[0], 0);
}

// When the first four serials hold the marker, the arrays act as input: the entries from index 4
// on name the simulators to create, and the result then overwrites the same arrays.
TEST_F(DetectTest, MarkerReplacesEverySimulatorWithTheListedDefaults) {
    struct Case {
        Listed requested;  // from entry 4 on
        Listed listed;
    } cases[] = {
        // Ends at the first type outside 1 to 9 ...
        {{{0x0203, kQvs}, {0x0011, kZdr}, {0x0012, 0}, {0x0105, kQpc}},
         {{0x0011, kZdr}, {0x0203, kQvs}}},
        {{{0x0203, kQvs}, {0x0012, 10}, {0x0105, kQpc}}, {{0x0203, kQvs}}},
        // ... or at a serial 0.
        {{{0x0011, kZdr}, {0, kQvs}, {0x0105, kQpc}}, {{0x0011, kZdr}}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(create_simulated(kQpc, 0x0101, {4}), kvn_OK);  // dropped by the marker
        // Zeroes end the request after its last entry, because a type 0 or a serial 0 stops the
        // reading. Values left from the previous case would otherwise be taken as further
        // requests.
        fill(0, 0);
        const uint16_t marker[] = {kvn_SIMULATION_MARKER_0, kvn_SIMULATION_MARKER_1,
                                   kvn_SIMULATION_MARKER_2, kvn_SIMULATION_MARKER_3};
        std::copy(std::begin(marker), std::end(marker), serials_);
        // In the first case entries 4 and 5 are created and entry 6 stops the list with type 0, so
        // the QPC at entry 7 is ignored.
        for (std::size_t k = 0; k < c.requested.size(); ++k) {
            serials_[4 + k] = c.requested[k].first;
            types_[4 + k] = c.requested[k].second;
        }
        // The result starts at entry 0, so the marker itself must be gone, replaced by listed
        // instruments or by zeroes.
        expect_listed(kvn_detect(serials_, types_), c.listed);
    }
}

}  // namespace
