// What every sensor, regulation, valve and TTL export does before and around
// its one core operation: its exact call line, the start of the library when
// nothing is open, the refusals that open nothing, and the lookup codes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "simulated_set.h"

namespace kvn::test {
namespace {

// NaN compares false with every bound, so a plain range check can let it through. It therefore
// needs rows of its own beside the infinities.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Negated where it is used, to cover the negative infinity as well.
constexpr float kInf = std::numeric_limits<float>::infinity();

// One export with fixed arguments and the line it must log. The outputs are handed in by the test
// instead of being captured, so that each call can be given fresh ones and checked for having left
// them alone.
struct Call {
    const char* name;
    std::function<uint8_t(Outputs&)> call;
    const char* line;  // after "API_CALL<TAB>"
};

// Arguments chosen to show each format: floats with at most six significant
// digits, one-byte and 32-bit values as numbers, the measure never logged.
const std::vector<Call>& calls_with_their_lines() {
    // Built once, on the first use, and shared by reference afterwards. The expected lines hold
    // the inputs only: an output pointer never shows, so kvn_get_sensorRange with two outputs logs
    // just its index. In kvn_set_customSensorRegulation the leading 1.5 is the measure, which is
    // why its line starts at 2. The value 4000000000 does not fit a signed 32-bit integer and
    // would print as negative if it were logged as one, while -3, -1 and -2 show that signed
    // arguments keep their sign.
    static const std::vector<Call> calls = {
        {"kvn_get_sensorValue", [](Outputs& o) { return kvn_get_sensorValue(7, &o.first); },
         "kvn_get_sensorValue(7)"},
        {"kvn_get_sensorValueEx",
         [](Outputs& o) { return kvn_get_sensorValueEx(7, &o.first, &o.stamp); },
         "kvn_get_sensorValueEx(7)"},
        {"kvn_get_sensorTemperature",
         [](Outputs& o) { return kvn_get_sensorTemperature(7, &o.first); },
         "kvn_get_sensorTemperature(7)"},
        {"kvn_get_sensorAirBubbleFlag",
         [](Outputs& o) { return kvn_get_sensorAirBubbleFlag(7, &o.byte); },
         "kvn_get_sensorAirBubbleFlag(7)"},
        {"kvn_set_sensorUnit", [](Outputs&) { return kvn_set_sensorUnit(7, "ml/h"); },
         "kvn_set_sensorUnit(7, ml/h)"},
        {"kvn_get_sensorUnit", [](Outputs& o) { return kvn_get_sensorUnit(7, o.text); },
         "kvn_get_sensorUnit(7)"},
        {"kvn_set_sensorCalibration", [](Outputs&) { return kvn_set_sensorCalibration(7, -3); },
         "kvn_set_sensorCalibration(7, -3)"},
        {"kvn_get_sensorCalibration",
         [](Outputs& o) { return kvn_get_sensorCalibration(7, &o.number); },
         "kvn_get_sensorCalibration(7)"},
        {"kvn_set_sensorCustomScale",
         [](Outputs&) { return kvn_set_sensorCustomScale(7, 0.1f, 1000000.0f, -2.5f); },
         "kvn_set_sensorCustomScale(7, 0.1, 1e+06, -2.5)"},
        {"kvn_set_sensorCustomScaleEx",
         [](Outputs&) {
             // Each value shows a different side of the format: 1 has no decimals, 0.0001 is the
             // last power of ten written out, 0.00001 turns to exponent form, and the seven digits
             // of 1234567 are rounded to six.
             return kvn_set_sensorCustomScaleEx(7, 1.0f, 0.0001f, 0.00001f, 1234567.0f);
         },
         "kvn_set_sensorCustomScaleEx(7, 1, 0.0001, 1e-05, 1.23457e+06)"},
        {"kvn_get_sensorRange",
         [](Outputs& o) { return kvn_get_sensorRange(7, &o.first, &o.second); },
         "kvn_get_sensorRange(7)"},
        {"kvn_get_differentialPressureRange",
         [](Outputs& o) { return kvn_get_differentialPressureRange(7, &o.first, &o.second); },
         "kvn_get_differentialPressureRange(7)"},
        {"kvn_get_differentialPressure",
         [](Outputs& o) { return kvn_get_differentialPressure(7, &o.first); },
         "kvn_get_differentialPressure(7)"},
        {"kvn_get_absolutePressureRange",
         [](Outputs& o) { return kvn_get_absolutePressureRange(7, &o.first, &o.second); },
         "kvn_get_absolutePressureRange(7)"},
        {"kvn_get_absolutePressure",
         [](Outputs& o) { return kvn_get_absolutePressure(7, &o.first); },
         "kvn_get_absolutePressure(7)"},
        {"kvn_get_sensorBypassValve",
         [](Outputs& o) { return kvn_get_sensorBypassValve(7, &o.byte); },
         "kvn_get_sensorBypassValve(7)"},
        {"kvn_set_sensorBypassValve", [](Outputs&) { return kvn_set_sensorBypassValve(7, 255); },
         "kvn_set_sensorBypassValve(7, 255)"},
        {"kvn_set_sensorRegulation", [](Outputs&) { return kvn_set_sensorRegulation(1, 2, 40.5f); },
         "kvn_set_sensorRegulation(1, 2, 40.5)"},
        {"kvn_set_customSensorRegulation",
         [](Outputs&) { return kvn_set_customSensorRegulation(1.5f, 2.0f, 80.0f, 0); },
         "kvn_set_customSensorRegulation(2, 80, 0)"},
        {"kvn_set_sensorRegulationResponse",
         [](Outputs&) { return kvn_set_sensorRegulationResponse(1, 4000000000u); },
         "kvn_set_sensorRegulationResponse(1, 4000000000)"},
        {"kvn_get_valvePosition", [](Outputs& o) { return kvn_get_valvePosition(3, &o.number); },
         "kvn_get_valvePosition(3)"},
        {"kvn_set_valvePosition", [](Outputs&) { return kvn_set_valvePosition(3, 5, -1, 7); },
         "kvn_set_valvePosition(3, 5, -1, 7)"},
        {"kvn_set_allValves", [](Outputs&) { return kvn_set_allValves(4000000000u, 9, -2); },
         "kvn_set_allValves(4000000000, 9, -2)"},
        {"kvn_get_valveRange", [](Outputs& o) { return kvn_get_valveRange(3, &o.number); },
         "kvn_get_valveRange(3)"},
        {"kvn_set_TtlMode", [](Outputs&) { return kvn_set_TtlMode(1, 3); },
         "kvn_set_TtlMode(1, 3)"},
        {"kvn_read_Ttl", [](Outputs& o) { return kvn_read_Ttl(1, &o.state); }, "kvn_read_Ttl(1)"},
        {"kvn_trigger_Ttl", [](Outputs&) { return kvn_trigger_Ttl(1); }, "kvn_trigger_Ttl(1)"},
    };
    return calls;
}

using ChannelCallsTest = SimulatedSetTest;

// With nothing to find, each call writes its line, starts the library, which
// finds nothing, and fails with 11 without writing any output; each call
// runs the detection again.
TEST_F(ChannelCallsTest, WithNothingFoundEveryCallLogsItselfAndGives11) {
    // A row dropped from the table would only make the loop shorter and the test would still pass,
    // so the count is pinned. It has to change together with the table.
    ASSERT_EQ(calls_with_their_lines().size(), 27u);
    for (const Call& c : calls_with_their_lines()) {
        SCOPED_TRACE(c.name);
        // Fresh for each call, so that a write by one export cannot be blamed on the next.
        Outputs out;
        // The pointers are valid and the floats finite, so each call gets past its argument checks
        // and fails at the library start. The indexes 7, 3 and 1 are never looked up, which is why
        // the code is 11 and not 3 or 12. The same holds for values such as a bypass state of 255
        // or a TTL mode of 3: the failed start is what gets reported.
        EXPECT_EQ(c.call(out), kvn_No_instr_found);
        EXPECT_TRUE(out.untouched());
        // Compared as a whole, so a further line from the attempted start, or an error line ahead
        // of the call line, would also fail the test.
        EXPECT_EQ(texts(), (std::vector<std::string>{std::string("API_CALL\t") + c.line,
                                                     "API_ERROR\tNo_instr_found"}));
    }
}

// Every pointer and every float checked before the library starts: a chain
// is there to be found, yet none of these calls opens it.
TEST_F(ChannelCallsTest, NullOutputsAndNonFiniteNumbersGive8AndOpenNothing) {
    // The chain must be there before the calls. With nothing registered, a check placed after the
    // library start would be hidden behind code 11, and no call could show that it had opened
    // something.
    register_chain();
    // Ids from the registered chain, so that the index gives no reason to refuse and the null or
    // non-finite argument is the only thing wrong.
    const uint32_t s = kChainFlow;
    const uint32_t v = kChainRotaryValve;
    const uint32_t t = kChainTtl0;
    // Each row spoils one argument and keeps the others valid, so a check missing for a single
    // parameter shows up by itself. The four floats of kvn_set_sensorCustomScaleEx take four rows
    // for that reason. Where an export has two outputs, each is null in turn while the other
    // points into the Outputs, which lets the loop see whether the valid one was written before
    // the null one was noticed. A new pointer or float parameter needs its own row here.
    const std::vector<std::function<uint8_t(Outputs&)>> refused = {
        [&](Outputs&) { return kvn_get_sensorValue(s, nullptr); },
        [&](Outputs& o) { return kvn_get_sensorValueEx(s, nullptr, &o.stamp); },
        [&](Outputs& o) { return kvn_get_sensorValueEx(s, &o.first, nullptr); },
        [&](Outputs&) { return kvn_get_sensorTemperature(s, nullptr); },
        [&](Outputs&) { return kvn_get_sensorAirBubbleFlag(s, nullptr); },
        [&](Outputs&) { return kvn_set_sensorUnit(s, nullptr); },
        [&](Outputs&) { return kvn_get_sensorUnit(s, nullptr); },
        [&](Outputs&) { return kvn_get_sensorCalibration(s, nullptr); },
        [&](Outputs&) { return kvn_set_sensorCustomScale(s, kNaN, 0, 0); },
        [&](Outputs&) { return kvn_set_sensorCustomScale(s, 1, kInf, 0); },
        [&](Outputs&) { return kvn_set_sensorCustomScale(s, 1, 0, -kInf); },
        [&](Outputs&) { return kvn_set_sensorCustomScaleEx(s, kNaN, 0, 0, 10); },
        [&](Outputs&) { return kvn_set_sensorCustomScaleEx(s, 1, kInf, 0, 10); },
        [&](Outputs&) { return kvn_set_sensorCustomScaleEx(s, 1, 0, kNaN, 10); },
        [&](Outputs&) { return kvn_set_sensorCustomScaleEx(s, 1, 0, 0, -kInf); },
        [&](Outputs& o) { return kvn_get_sensorRange(s, nullptr, &o.second); },
        [&](Outputs& o) { return kvn_get_sensorRange(s, &o.first, nullptr); },
        [&](Outputs& o) { return kvn_get_differentialPressureRange(s, nullptr, &o.second); },
        [&](Outputs& o) { return kvn_get_differentialPressureRange(s, &o.first, nullptr); },
        [&](Outputs&) { return kvn_get_differentialPressure(s, nullptr); },
        [&](Outputs& o) { return kvn_get_absolutePressureRange(s, nullptr, &o.second); },
        [&](Outputs& o) { return kvn_get_absolutePressureRange(s, &o.first, nullptr); },
        [&](Outputs&) { return kvn_get_absolutePressure(s, nullptr); },
        [&](Outputs&) { return kvn_get_sensorBypassValve(s, nullptr); },
        [&](Outputs&) { return kvn_set_sensorRegulation(s, kChainPressure, kNaN); },
        [&](Outputs&) { return kvn_set_customSensorRegulation(kNaN, 2, 80, kChainPressure); },
        [&](Outputs&) { return kvn_set_customSensorRegulation(1, kInf, 80, kChainPressure); },
        [&](Outputs&) { return kvn_set_customSensorRegulation(1, 2, -kInf, kChainPressure); },
        [&](Outputs&) { return kvn_get_valvePosition(v, nullptr); },
        [&](Outputs&) { return kvn_get_valveRange(v, nullptr); },
        [&](Outputs&) { return kvn_read_Ttl(t, nullptr); },
    };
    for (std::size_t k = 0; k < refused.size(); ++k) {
        // The rows carry no name, so a failure is reported by its position in the list, counted
        // from 0.
        SCOPED_TRACE(k);
        Outputs out;
        EXPECT_EQ(refused[k](out), kvn_Wrong_parameter);
        // For an export with two outputs this means that nothing is written through the valid
        // pointer either: the checks must all come before the first write.
        EXPECT_TRUE(out.untouched());
        const std::vector<std::string> lines = texts();
        // Stops the test before lines[1] is read from a shorter list. The call line is only
        // counted here, since its exact text is compared in the test that uses
        // calls_with_their_lines.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], "API_ERROR\tWrong_parameter");
    }
    // Had any of them opened the chain, this call would find it open.
    remove_all_simulators();
    // A real buffer, so that this call passes the null check and goes on to the library start.
    // With the simulators gone, the start finds nothing and gives 11; an open chain would have
    // made the start unnecessary and led to a different result.
    char unit[8] = {};
    EXPECT_EQ(kvn_get_sensorUnit(s, unit), kvn_No_instr_found);
}

// Every export with an index, called on an index of its kind of list.
struct IndexedCall {
    const char* name;
    // The list in which the index is looked up. The tests use it to choose the rows that apply and
    // the unknown index to try, so a wrong kind here would test an export against another list's
    // numbers.
    Kind list;
    std::function<uint8_t(uint32_t index)> call;
};

const std::vector<IndexedCall>& indexed_calls() {
    // Static, so the lambdas can use it without a capture and it lives as long as the table that
    // refers to it. All rows share it and nothing resets it, so these rows can serve to check
    // result codes but not whether an output was left untouched.
    static Outputs o;
    // There are 28 rows for 27 exports, because kvn_set_sensorRegulation takes two indexes and has
    // a row for each. In either row the other index is 0, the first position in its list, and the
    // remaining arguments would pass the null and finite checks. That leaves the index under test
    // as the reason for a failure. kvn_set_allValves belongs to the controller list, not to the
    // valve list, because its index names a controller.
    static const std::vector<IndexedCall> calls = {
        {"kvn_get_sensorValue", kSensorKind,
         [](uint32_t i) { return kvn_get_sensorValue(i, &o.first); }},
        {"kvn_get_sensorValueEx", kSensorKind,
         [](uint32_t i) { return kvn_get_sensorValueEx(i, &o.first, &o.stamp); }},
        {"kvn_get_sensorTemperature", kSensorKind,
         [](uint32_t i) { return kvn_get_sensorTemperature(i, &o.first); }},
        {"kvn_get_sensorAirBubbleFlag", kSensorKind,
         [](uint32_t i) { return kvn_get_sensorAirBubbleFlag(i, &o.byte); }},
        {"kvn_set_sensorUnit", kSensorKind,
         [](uint32_t i) { return kvn_set_sensorUnit(i, "ml/h"); }},
        {"kvn_get_sensorUnit", kSensorKind,
         [](uint32_t i) { return kvn_get_sensorUnit(i, o.text); }},
        {"kvn_set_sensorCalibration", kSensorKind,
         [](uint32_t i) { return kvn_set_sensorCalibration(i, 1); }},
        {"kvn_get_sensorCalibration", kSensorKind,
         [](uint32_t i) { return kvn_get_sensorCalibration(i, &o.number); }},
        {"kvn_set_sensorCustomScale", kSensorKind,
         [](uint32_t i) { return kvn_set_sensorCustomScale(i, 1, 0, 0); }},
        {"kvn_set_sensorCustomScaleEx", kSensorKind,
         [](uint32_t i) { return kvn_set_sensorCustomScaleEx(i, 1, 0, 0, 10); }},
        {"kvn_get_sensorRange", kSensorKind,
         [](uint32_t i) { return kvn_get_sensorRange(i, &o.first, &o.second); }},
        {"kvn_get_differentialPressureRange", kSensorKind,
         [](uint32_t i) { return kvn_get_differentialPressureRange(i, &o.first, &o.second); }},
        {"kvn_get_differentialPressure", kSensorKind,
         [](uint32_t i) { return kvn_get_differentialPressure(i, &o.first); }},
        {"kvn_get_absolutePressureRange", kSensorKind,
         [](uint32_t i) { return kvn_get_absolutePressureRange(i, &o.first, &o.second); }},
        {"kvn_get_absolutePressure", kSensorKind,
         [](uint32_t i) { return kvn_get_absolutePressure(i, &o.first); }},
        {"kvn_get_sensorBypassValve", kSensorKind,
         [](uint32_t i) { return kvn_get_sensorBypassValve(i, &o.byte); }},
        {"kvn_set_sensorBypassValve", kSensorKind,
         [](uint32_t i) { return kvn_set_sensorBypassValve(i, 0); }},
        {"kvn_set_sensorRegulation (sensor)", kSensorKind,
         [](uint32_t i) { return kvn_set_sensorRegulation(i, 0, 10); }},
        {"kvn_set_sensorRegulationResponse", kSensorKind,
         [](uint32_t i) { return kvn_set_sensorRegulationResponse(i, 5); }},
        {"kvn_set_sensorRegulation (pressure)", kPressureKind,
         [](uint32_t i) { return kvn_set_sensorRegulation(0, i, 10); }},
        {"kvn_set_customSensorRegulation", kPressureKind,
         [](uint32_t i) { return kvn_set_customSensorRegulation(1, 2, 80, i); }},
        {"kvn_get_valvePosition", kValveKind,
         [](uint32_t i) { return kvn_get_valvePosition(i, &o.number); }},
        {"kvn_set_valvePosition", kValveKind,
         [](uint32_t i) { return kvn_set_valvePosition(i, 0, 0, 0); }},
        {"kvn_get_valveRange", kValveKind,
         [](uint32_t i) { return kvn_get_valveRange(i, &o.number); }},
        {"kvn_set_allValves", kControllerKind,
         [](uint32_t i) { return kvn_set_allValves(i, 0, 0); }},
        {"kvn_set_TtlMode", kTtlKind, [](uint32_t i) { return kvn_set_TtlMode(i, 0); }},
        {"kvn_read_Ttl", kTtlKind, [](uint32_t i) { return kvn_read_Ttl(i, &o.state); }},
        {"kvn_trigger_Ttl", kTtlKind, [](uint32_t i) { return kvn_trigger_Ttl(i); }},
    };
    return calls;
}

// A pressure controller alone: no sensor, valve or TTL channel to address.
TEST_F(ChannelCallsTest, EmptyListsGive12) {
    // With a controller to be found, the library start succeeds and the failure has to come from
    // the lookup, so 11 is not an acceptable answer here.
    register_pressure_controller();
    for (const IndexedCall& c : indexed_calls()) {
        // Leaves out three rows, the two with a pressure index and kvn_set_allValves, for which
        // index 0 would name an existing entry. The other 25 address lists that are empty.
        if (c.list == kPressureKind || c.list == kControllerKind) {
            continue;  // those lists are not empty here
        }
        SCOPED_TRACE(c.name);
        // Index 0 is the first position of any list that has entries, so it can fail here only
        // because the list has none. That case has its own code, 12, apart from the 3 given for a
        // wrong index in a filled list.
        EXPECT_EQ(c.call(0), kvn_No_modules_found);
    }
}

// Neither a position in its list nor the id of one of its entries. The
// chain has two sensors, two pressure modules, two TTL lines, twelve valves
// and one controller: each count, taken as an id, names nothing.
TEST_F(ChannelCallsTest, UnknownIndexesGive3) {
    register_chain();
    // Two unknown indexes for each kind. The count is the first position past the end: twelve
    // valves take positions 0 to 11, so 12 is already outside. The absent id is built by id_of
    // like a real one but names nothing in the chain: the valve row passes 5 << 3, which is 40,
    // and the controller row keeps the type and takes the next serial number. The counts have to
    // follow any change to what register_chain sets up.
    const struct {
        Kind list;
        uint32_t count;
        uint32_t absent_id;
    } lists[] = {
        {kSensorKind, 2, id_of(kvn_INSTR_TESSEL, kChainSerial, kSensorKind, 5)},
        {kPressureKind, 2, id_of(kvn_INSTR_TESSEL, kChainSerial, kPressureKind, 5)},
        {kValveKind, 12, id_of(kvn_INSTR_TESSEL, kChainSerial, kValveKind, 5 << 3)},
        {kTtlKind, 2, id_of(kvn_INSTR_TESSEL, kChainSerial, kTtlKind, 2)},
        {kControllerKind, 1, id_of(kvn_INSTR_TESSEL, kChainSerial + 1, kControllerKind)},
    };
    for (const IndexedCall& c : indexed_calls()) {
        for (const auto& l : lists) {
            // Pairs a call with the entry for its own list. All five kinds used by indexed_calls
            // have an entry; a call of a kind without one would be skipped silently and the test
            // would still pass.
            if (l.list != c.list) {
                continue;
            }
            SCOPED_TRACE(c.name);
            // Both ways of addressing an entry are tried, since an index may be a position or an
            // id. Testing only the count would leave the id lookup unchecked, and the same code 3
            // is expected from both.
            EXPECT_EQ(c.call(l.count), kvn_No_module_at_index);
            EXPECT_EQ(c.call(l.absent_id), kvn_No_module_at_index);
        }
    }
}

}  // namespace
}  // namespace kvn::test
