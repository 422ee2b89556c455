// What is open, through the exported query functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "api/exported_client.h"
#include "core/instruments_core.h"
#include "support/wait_for.h"

// At global scope: the interface's kvn_INSTRUMENT_TYPE, not the library's.
namespace {

using namespace kvn::test;

// Runs the exported query functions against simulated instruments and checks return code, log
// lines and each byte written. A query takes an Outputs block prefilled with one byte value, so a
// stray write shows as a changed byte. The first tests walk the two query tables, with nothing
// connected and with NULL outputs. The OpenQueriesTest cases start from four opened instruments
// and compare lists and statuses with records built byte by byte. The code relies on api_lines()
// giving just the lines since it was last read, so tests read it once to discard set-up lines
// before comparing.
constexpr kvn_INSTRUMENT_TYPE kQpc = kvn_INSTR_QPC;
constexpr kvn_INSTRUMENT_TYPE kTessel = kvn_INSTR_TESSEL;
constexpr kvn_INSTRUMENT_TYPE kZdr = kvn_INSTR_ZDR;
constexpr kvn_INSTRUMENT_TYPE kQvs = kvn_INSTR_QVS;

// Storage the functions write to, prefilled so that every byte they write,
// and every byte they leave alone, shows.
constexpr uint8_t kUntouched = 0xAB;
// One member for each kind of output, shared by all the queries. Members must stay plain data: the
// constructor overwrites the whole object with memset, which would wreck a std::string or a vtable
// pointer.
struct Outputs {
    uint8_t count;
    kvn_CONTROLLER_INFO controllers[kvn_MAX_LIST_ENTRIES];
    kvn_CHANNEL_INFO channels[kvn_MAX_LIST_ENTRIES];
    int32_t types[kvn_MAX_LIST_ENTRIES];
    kvn_INSTRUMENT_TYPE type;
    uint16_t serial;
    uint8_t information;
    char detail[256];
    Outputs() { std::memset(this, kUntouched, sizeof *this); }
    // Looks at the object as raw bytes, so padding between members counts too. A write that runs
    // past a member is caught even where no named member lies.
    bool untouched() const {
        const auto* bytes = reinterpret_cast<const uint8_t*>(this);
        return std::all_of(bytes, bytes + sizeof *this, [](uint8_t b) { return b == kUntouched; });
    }
};

struct Query {
    // In queries() this text must equal the function's call line, arguments included, because it
    // is compared with the log. In null_output_queries() it is only a label for failure messages.
    const char* name;
    std::function<kvn_ERROR_CODE(Outputs&)> call;
};

// Every query with all its outputs, named by its call line.
const std::vector<Query>& queries() {
    // Built once, on the first call. The lambdas capture nothing and get their storage as an
    // argument, so one table serves any number of Outputs objects.
    static const std::vector<Query> all = {
        {"kvn_get_controllersInfo()",
         [](Outputs& o) { return kvn_get_controllersInfo(o.controllers); }},
        {"kvn_get_pressureChannelCount()",
         [](Outputs& o) { return kvn_get_pressureChannelCount(&o.count); }},
        {"kvn_get_sensorChannelCount()",
         [](Outputs& o) { return kvn_get_sensorChannelCount(&o.count); }},
        {"kvn_get_TtlChannelCount()", [](Outputs& o) { return kvn_get_TtlChannelCount(&o.count); }},
        {"kvn_get_valveChannelCount()",
         [](Outputs& o) { return kvn_get_valveChannelCount(&o.count); }},
        {"kvn_get_pressureChannelsInfo()",
         [](Outputs& o) { return kvn_get_pressureChannelsInfo(o.channels); }},
        {"kvn_get_sensorChannelsInfo()",
         [](Outputs& o) { return kvn_get_sensorChannelsInfo(o.channels, o.types); }},
        {"kvn_get_TtlChannelsInfo()",
         [](Outputs& o) { return kvn_get_TtlChannelsInfo(o.channels); }},
        {"kvn_get_valveChannelsInfo()",
         [](Outputs& o) { return kvn_get_valveChannelsInfo(o.channels, o.types); }},
        {"kvn_get_pressureStatus(3)",
         [](Outputs& o) {
             // The index has to agree with the 3 in the name above, which is matched against the
             // logged call line.
             return kvn_get_pressureStatus(3, &o.type, &o.serial, &o.information, o.detail);
         }},
        {"kvn_get_sensorStatus(3)",
         [](Outputs& o) {
             return kvn_get_sensorStatus(3, &o.type, &o.serial, &o.information, o.detail);
         }},
    };
    return all;
}

// Each query once per output left NULL.
const std::vector<Query>& null_output_queries() {
    // Functions with several outputs appear once per pointer, with the other pointers valid, so a
    // missing check on a single argument can't hide behind another one.
    static const std::vector<Query> all = {
        {"controllers", [](Outputs&) { return kvn_get_controllersInfo(nullptr); }},
        {"pressure count", [](Outputs&) { return kvn_get_pressureChannelCount(nullptr); }},
        {"sensor count", [](Outputs&) { return kvn_get_sensorChannelCount(nullptr); }},
        {"TTL count", [](Outputs&) { return kvn_get_TtlChannelCount(nullptr); }},
        {"valve count", [](Outputs&) { return kvn_get_valveChannelCount(nullptr); }},
        {"pressure info", [](Outputs&) { return kvn_get_pressureChannelsInfo(nullptr); }},
        {"sensor info", [](Outputs& o) { return kvn_get_sensorChannelsInfo(nullptr, o.types); }},
        {"sensor types",
         [](Outputs& o) { return kvn_get_sensorChannelsInfo(o.channels, nullptr); }},
        {"TTL info", [](Outputs&) { return kvn_get_TtlChannelsInfo(nullptr); }},
        {"valve info", [](Outputs& o) { return kvn_get_valveChannelsInfo(nullptr, o.types); }},
        {"valve types", [](Outputs& o) { return kvn_get_valveChannelsInfo(o.channels, nullptr); }},
        {"pressure status type",
         [](Outputs& o) {
             return kvn_get_pressureStatus(0, nullptr, &o.serial, &o.information, o.detail);
         }},
        {"pressure status serial",
         [](Outputs& o) {
             return kvn_get_pressureStatus(0, &o.type, nullptr, &o.information, o.detail);
         }},
        {"pressure status information",
         [](Outputs& o) {
             return kvn_get_pressureStatus(0, &o.type, &o.serial, nullptr, o.detail);
         }},
        {"pressure status detail",
         [](Outputs& o) {
             return kvn_get_pressureStatus(0, &o.type, &o.serial, &o.information, nullptr);
         }},
        {"sensor status type",
         [](Outputs& o) {
             // The test using this table has a pressure controller only, so there is no sensor 0.
             // Wrong_parameter is still expected, which means the pointers are judged before the
             // channel is looked up.
             return kvn_get_sensorStatus(0, nullptr, &o.serial, &o.information, o.detail);
         }},
        {"sensor status serial",
         [](Outputs& o) {
             return kvn_get_sensorStatus(0, &o.type, nullptr, &o.information, o.detail);
         }},
        {"sensor status information",
         [](Outputs& o) { return kvn_get_sensorStatus(0, &o.type, &o.serial, nullptr, o.detail); }},
        {"sensor status detail",
         [](Outputs& o) {
             return kvn_get_sensorStatus(0, &o.type, &o.serial, &o.information, nullptr);
         }},
    };
    return all;
}

using QueriesTest = ExportedTest;

TEST_F(QueriesTest, NothingConnectedAnswers11AndWritesNothingEachTimeAfresh) {
    for (const auto& q : queries()) {
        // Fresh storage for each query, so a stray write is blamed on the query that made it.
        Outputs out;
        EXPECT_EQ(q.call(out), kvn_No_instr_found) << q.name;
        EXPECT_TRUE(out.untouched()) << q.name;
        // Compares the complete list: one call line and one error line per query. An extra line
        // fails the test as well as a missing one.
        EXPECT_EQ(api_lines(), (std::vector<std::string>{std::string("API_CALL\t") + q.name,
                                                         "API_ERROR\tNo_instr_found"}));
    }
    // Every call detects again, so the next one finds what appeared meanwhile.
    ASSERT_EQ(create_simulated(kQpc, 0x0101, {4}), kvn_OK);
    Outputs out;
    EXPECT_EQ(kvn_get_pressureChannelCount(&out.count), kvn_OK);
    // One channel, since the controller was created with the single entry {4}. The prefill 0xAB is
    // 171, so the 1 must have been written.
    EXPECT_EQ(out.count, 1);
}

TEST_F(QueriesTest, NullOutputIsRefusedAndOpensNothing) {
    // With no instrument present the answer could be No_instr_found, and a query that opened
    // instruments before checking its pointers would have nothing to open. One that exists makes
    // both mistakes visible.
    ASSERT_EQ(create_simulated(kQpc, 0x0101, {4}), kvn_OK);
    // Discards the lines of the set-up; the first pass of the loop would otherwise count more than
    // two.
    api_lines();
    for (const auto& q : null_output_queries()) {
        Outputs out;
        EXPECT_EQ(q.call(out), kvn_Wrong_parameter) << q.name;
        EXPECT_TRUE(out.untouched()) << q.name;
        const auto lines = api_lines();
        // An ASSERT, because the next line reads lines[1]. The call line in lines[0] isn't
        // compared, as the names in this table are labels.
        ASSERT_EQ(lines.size(), 2u) << q.name;
        EXPECT_EQ(lines[1], "API_ERROR\tWrong_parameter");
    }
    EXPECT_TRUE(nothing_open_once_removed({{0x0101, kQpc}}));
}

// Records as the interface lays them out: little-endian, no gaps.
class Bytes {
public:
    Bytes& u16(uint16_t v) { return put(v, 2); }
    Bytes& u32(uint32_t v) { return put(v, 4); }
    // Refers into the builder. Used on a temporary, the result is valid only to the end of the
    // full expression, so it must be compared or copied there, as ChannelRecord::bytes() does by
    // returning a value.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    // Appends the lowest byte first whatever the host's byte order: put(0x0A0B, 2) adds 0B, then
    // 0A. The width may not exceed 4, since shifting a 32-bit value by 32 is undefined.
    Bytes& put(uint32_t v, int width) {
        for (int i = 0; i < width; ++i) {
            bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
        return *this;
    }
    std::vector<uint8_t> bytes_;
};

// Takes the record by reference so that an array keeps its size: for out.detail all 256 bytes are
// copied, not those of a pointer.
template <class Record>
std::vector<uint8_t> bytes_of(const Record& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return {p, p + sizeof record};
}

// A channel's id ends in its kind and position byte (id_low); a
// controller's in nothing.
uint32_t id_of(kvn_INSTRUMENT_TYPE type, uint16_t serial, uint32_t id_low = 0) {
    // The type fills the top four bits, the serial bits 12 to 27 and id_low the twelve below, so
    // id_low must stay under 0x1000. Serial 0x0101 with id_low 0x201 gives 0x00101201 plus the
    // type's bits: kind 2, position 1.
    return static_cast<uint32_t>(type) << 28 | uint32_t{serial} << 12 | id_low;
}

// Expected content of one channel entry. The controller's serial also goes into the id, while
// serial is the module's own and is 0 for the channels of the kQpc controller. The position counts
// within the instrument, the index within the whole list: the chain's pressure channel has
// position 0 but index 2.
struct ChannelRecord {
    uint16_t controller;
    uint16_t firmware;
    uint16_t serial;
    uint32_t position;
    uint32_t index;
    uint32_t id_low;
    kvn_INSTRUMENT_TYPE type;
    // Four 16-bit and four 32-bit values make 24 bytes. The zero after the serial brings the
    // position to offset 8.
    std::vector<uint8_t> bytes() const {
        return Bytes()
            .u16(controller)
            .u16(firmware)
            .u16(serial)
            .u16(0)
            .u32(position)
            .u32(index)
            .u32(id_of(type, controller, id_low))
            .u32(static_cast<uint32_t>(type))
            .bytes();
    }
};

// One instrument of four families: a pressure controller with two channels,
// a chain with one pressure-and-flow module (and its two TTL lines), an
// inline pressure sensor and a valve box with one rotary switch.
class OpenQueriesTest : public ExportedTest {
protected:
    void SetUp() override {
        ExportedTest::SetUp();
        // The tests depend on these serials and on the order of the four instruments, which is the
        // order of the expected lists. The last argument comes back as the controller's firmware,
        // here 77 and below 300; where it is left out, 512 and 256 are expected.
        ASSERT_EQ(create_simulated(kQpc, 0x0101, {4, 4}, 77), kvn_OK);
        ASSERT_EQ(create_simulated(kTessel, 0x0104, {1, 0x0A0B, 0, 3, 3, 0, 0, 0, 0, 0}, 300),
                  kvn_OK);
        ASSERT_EQ(create_simulated(kZdr, 0x0011, {10}), kvn_OK);
        ASSERT_EQ(create_simulated(kQvs, 0x0203, {0x101}), kvn_OK);
        // Opens everything before the test body, and the line below discards what that logged, so
        // a test compares only the lines of its own calls.
        ASSERT_EQ(kvn_init(), kvn_OK);
        api_lines();
    }
};

TEST_F(OpenQueriesTest, ControllerRecordsByteForByte) {
    struct Controller {
        uint16_t serial;
        uint16_t firmware;
        kvn_INSTRUMENT_TYPE type;
    } expected[] = {
        {0x0101, 77, kQpc}, {0x0104, 300, kTessel}, {0x0011, 512, kZdr}, {0x0203, 256, kQvs}};
    Outputs out;
    ASSERT_EQ(kvn_get_controllersInfo(out.controllers), kvn_OK);
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        const auto& c = expected[k];
        EXPECT_EQ(
            bytes_of(out.controllers[k]),
            Bytes().u16(c.serial).u16(c.firmware).u32(id_of(c.type, c.serial)).u32(c.type).bytes())
            << k;
    }
    // The entry after the last controller must still hold the prefill. One record is 2 + 2 + 4 + 4
    // = 12 bytes.
    EXPECT_EQ(bytes_of(out.controllers[std::size(expected)]), std::vector<uint8_t>(12, kUntouched));
    EXPECT_EQ(api_lines(), std::vector<std::string>{"API_CALL\tkvn_get_controllersInfo()"});
}

TEST_F(OpenQueriesTest, ChannelRecordsAndTypesByteForByte) {
    struct Case {
        const char* name;
        std::function<kvn_ERROR_CODE(Outputs&)> call;
        // Asked separately after the list, so that count and list are held to the same number of
        // records.
        std::function<kvn_ERROR_CODE(Outputs&)> count;
        std::vector<ChannelRecord> records;
        std::vector<int32_t> types;  // none: the function writes no types
    } cases[] = {
        {"pressure",
         [](Outputs& o) { return kvn_get_pressureChannelsInfo(o.channels); },
         [](Outputs& o) { return kvn_get_pressureChannelCount(&o.count); },
         {{0x0101, 0, 0, 0, 0, 0x200, kQpc},
          {0x0101, 0, 0, 1, 1, 0x201, kQpc},
          {0x0104, 1280, 0x0A0B, 0, 2, 0x200, kTessel}},
         {}},
        {"sensor",
         [](Outputs& o) { return kvn_get_sensorChannelsInfo(o.channels, o.types); },
         [](Outputs& o) { return kvn_get_sensorChannelCount(&o.count); },
         // The inline sensor's id has position byte 0x80, its position is 0.
         {{0x0104, 1280, 0x0A0B, 0, 0, 0x400, kTessel}, {0x0011, 512, 0x0011, 0, 1, 0x480, kZdr}},
         {kvn_SENSOR_FLOW_S_IPA, kvn_SENSOR_PRESSURE_15PSI}},
        {"TTL",
         [](Outputs& o) { return kvn_get_TtlChannelsInfo(o.channels); },
         [](Outputs& o) { return kvn_get_TtlChannelCount(&o.count); },
         {{0x0104, 0, 0, 0, 0, 0x600, kTessel}, {0x0104, 0, 0, 1, 1, 0x601, kTessel}},
         {}},
        {"valve",
         [](Outputs& o) { return kvn_get_valveChannelsInfo(o.channels, o.types); },
         [](Outputs& o) { return kvn_get_valveChannelCount(&o.count); },
         {{0x0203, 256, 0x0203, 16, 0, 0x810, kQvs}},
         {kvn_VALVE_ROTARY}},
    };
    for (const auto& c : cases) {
        Outputs out;
        ASSERT_EQ(c.call(out), kvn_OK) << c.name;
        const std::size_t n = c.records.size();
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_EQ(bytes_of(out.channels[k]), c.records[k].bytes()) << c.name << " " << k;
        }
        EXPECT_EQ(bytes_of(out.channels[n]), std::vector<uint8_t>(24, kUntouched)) << c.name;
        // Empty for the pressure and TTL cases, so this comparison passes trivially; the check
        // that follows then looks at types[0] and proves no type was written. For the two sensors
        // it looks at types[2].
        const std::vector<int32_t> types(out.types, out.types + c.types.size());
        EXPECT_EQ(types, c.types) << c.name;
        EXPECT_EQ(bytes_of(out.types[c.types.size()]), std::vector<uint8_t>(4, kUntouched))
            << c.name;
        ASSERT_EQ(c.count(out), kvn_OK);
        EXPECT_EQ(out.count, n) << c.name;
    }
}

TEST_F(OpenQueriesTest, StatusOfAHealthyChannelLeavesTheDetailAlone) {
    // A status can be asked for by a channel's id as well as by its index in the list; this id
    // names the channel that index 1 would.
    const uint32_t qpc_second = id_of(kQpc, 0x0101, 0x201);
    struct Case {
        bool sensor;
        uint32_t index;
        kvn_INSTRUMENT_TYPE type;
        uint16_t serial;
        std::string line;
    } cases[] = {
        {false, 0, kQpc, 0x0101, "kvn_get_pressureStatus(0)"},
        {false, 2, kTessel, 0x0104, "kvn_get_pressureStatus(2)"},
        {false, qpc_second, kQpc, 0x0101,
         "kvn_get_pressureStatus(" + std::to_string(qpc_second) + ")"},
        {true, 1, kZdr, 0x0011, "kvn_get_sensorStatus(1)"},
    };
    for (const auto& c : cases) {
        Outputs out;
        // Both functions have the same signature, so one pointer can stand for either and the
        // checks are written once.
        const auto status = c.sensor ? kvn_get_sensorStatus : kvn_get_pressureStatus;
        EXPECT_EQ(status(c.index, &out.type, &out.serial, &out.information, out.detail), kvn_OK)
            << c.line;
        EXPECT_EQ(out.type, c.type) << c.line;
        EXPECT_EQ(out.serial, c.serial) << c.line;
        // The zero is a written value, since the prefill would read 0xAB.
        EXPECT_EQ(out.information, 0) << c.line;
        EXPECT_EQ(bytes_of(out.detail), std::vector<uint8_t>(sizeof out.detail, kUntouched))
            << c.line;
        EXPECT_EQ(api_lines(), std::vector<std::string>{"API_CALL\t" + c.line});
    }
}

TEST_F(OpenQueriesTest, StatusOfAnUnknownChannelWritesNothing) {
    struct Case {
        bool sensor;
        uint32_t index;
    } cases[] = {{false, 3}, {false, id_of(kQpc, 0x0101, 0x202)}, {true, 2}, {true, 0xFFFFFFFF}};
    // The pressure list ends at index 2 and the sensor list at index 1, so 3 and 2 are the first
    // indices past the end. The id ending in 0x202 would be a third channel of a controller that
    // has only 0x200 and 0x201.
    for (const auto& c : cases) {
        Outputs out;
        const auto status = c.sensor ? kvn_get_sensorStatus : kvn_get_pressureStatus;
        EXPECT_EQ(status(c.index, &out.type, &out.serial, &out.information, out.detail),
                  kvn_No_module_at_index)
            << c.index;
        EXPECT_TRUE(out.untouched()) << c.index;
    }
}

// Whether a line beginning with prefix is written within the generous wait.
bool logged_soon(const std::string& prefix) {
    bool seen = false;
    return wait_for([&] {
        for (const auto& text : log_texts()) {
            // Searching backwards from position 0 can match only at the very start, so a text that
            // has the prefix further in doesn't count.
            seen = seen || text.rfind(prefix, 0) == 0;
        }
        return seen;
    });
}

// An open chain whose simulator goes away: its sensor's next recorded
// operation fails with kvn_USB_error, which the status reports, until the
// chain reconnects to a simulator created again.
TEST_F(OpenQueriesTest, StatusReportsTheRecordedFailureUntilTheInstrumentReconnects) {
    // The same values as in SetUp, so the simulator created later stands for the same chain.
    const std::vector<int32_t> chain = {1, 0x0A0B, 0, 3, 3, 0, 0, 0, 0, 0};
    // A recorded operation of the sensor (its exported function belongs to
    // the regulation functions).
    auto recorded_operation = []() -> kvn_ERROR_CODE {
        try {
            // Sensor 0 and pressure channel 2 both belong to the chain, as the lists above show.
            // The core throws where an exported function returns a code, hence the conversion in
            // the handler.
            kvn::InstrumentsCore::Get()->Set_SensorRegulation(0, 2, 1.0f);
            return kvn_OK;
        } catch (const kvn::sdk_error& e) {
            return static_cast<kvn_ERROR_CODE>(e.code());
        }
    };
    ASSERT_EQ(kvn_remove_simulated_instr(kTessel, 0x0104), kvn_OK);
    // Waits for the loss to be noticed before operating the sensor, because the step after it
    // demands an error at the first attempt.
    ASSERT_TRUE(logged_soon("DISCONNECTED"));
    ASSERT_EQ(recorded_operation(), kvn_USB_error);

    Outputs out;
    EXPECT_EQ(kvn_get_sensorStatus(0, &out.type, &out.serial, &out.information, out.detail),
              kvn_USB_error);
    EXPECT_EQ(out.type, kTessel);
    EXPECT_EQ(out.serial, 0x0104);
    EXPECT_EQ(out.information, 0);
    const std::string text = "USB connection not initialized or closed";
    // The length is given because no NUL ends the text; building the string from the pointer alone
    // would read on into the prefill.
    EXPECT_EQ(std::string(out.detail, text.size()), text);
    EXPECT_EQ(static_cast<uint8_t>(out.detail[text.size()]), kUntouched);  // no NUL
    EXPECT_EQ(api_lines(), (std::vector<std::string>{"API_CALL\tkvn_get_sensorStatus(0)",
                                                     "API_ERROR\tUSB_error: " + text}));

    ASSERT_EQ(create_simulated(kTessel, 0x0104, chain, 300), kvn_OK);
    ASSERT_TRUE(logged_soon("RECONNECTED"));
    // Its module is known again once the chain has reported it.
    EXPECT_TRUE(wait_for([&] { return recorded_operation() == kvn_OK; }));
    Outputs after;
    EXPECT_EQ(kvn_get_sensorStatus(0, &after.type, &after.serial, &after.information, after.detail),
              kvn_OK);
    EXPECT_EQ(bytes_of(after.detail), std::vector<uint8_t>(sizeof after.detail, kUntouched));
}

// The sensor records carry the type the library stores: an unplugged
// chain, whose sensor's own calls fail, is still listed with its type.
TEST_F(OpenQueriesTest, SensorRecordsOfAnUnpluggedInstrumentKeepTheirType) {
    ASSERT_EQ(kvn_remove_simulated_instr(kTessel, 0x0104), kvn_OK);
    ASSERT_TRUE(logged_soon("DISCONNECTED"));
    float value = 0;
    ASSERT_EQ(kvn_get_sensorValue(0, &value), kvn_USB_error);
    Outputs out;
    ASSERT_EQ(kvn_get_sensorChannelsInfo(out.channels, out.types), kvn_OK);
    EXPECT_EQ(std::vector<int32_t>(out.types, out.types + 2),
              (std::vector<int32_t>{kvn_SENSOR_FLOW_S_IPA, kvn_SENSOR_PRESSURE_15PSI}));
    EXPECT_EQ(bytes_of(out.channels[0]),
              (ChannelRecord{0x0104, 1280, 0x0A0B, 0, 0, 0x400, kTessel}.bytes()));
}

// A later kvn_init refreshes what it finds open: a chain whose module was
// replaced by one with another pressure range and another flow sensor
// reports the new ones once it has been initialised again.
TEST_F(OpenQueriesTest, LaterInitRefreshesTheRangesAndSensorTypesOfWhatIsOpen) {
    const auto ranges = [] {
        float low = 0, high = 0, flow_low = 0, flow_high = 0;
        EXPECT_EQ(kvn_get_pressureRange(2, &low, &high), kvn_OK);
        EXPECT_EQ(kvn_get_sensorRange(0, &flow_low, &flow_high), kvn_OK);
        return std::vector<float>{low, high, flow_low, flow_high};
    };
    const auto sensor_type = [] {
        Outputs out;
        EXPECT_EQ(kvn_get_sensorChannelsInfo(out.channels, out.types), kvn_OK);
        return out.types[0];
    };
    ASSERT_EQ(ranges(), (std::vector<float>{0, 345, -8, 8}));
    ASSERT_EQ(sensor_type(), kvn_SENSOR_FLOW_S_IPA);

    // 0 to 1000 mbar, with a flow sensor of 120 ul/min.
    ASSERT_EQ(kvn_remove_simulated_instr(kTessel, 0x0104), kvn_OK);
    ASSERT_TRUE(logged_soon("DISCONNECTED"));
    ASSERT_EQ(create_simulated(kTessel, 0x0104, {1, 0x0A0B, 0, 4, 4, 0, 0, 0, 0, 0}, 300), kvn_OK);
    ASSERT_TRUE(logged_soon("RECONNECTED"));
    float value = 0;
    ASSERT_TRUE(wait_for([&] { return kvn_get_sensorValue(0, &value) == kvn_OK; }));

    ASSERT_EQ(kvn_init(), kvn_OK);
    // The type first: the chain's sensor range refreshes it on its own.
    EXPECT_EQ(sensor_type(), kvn_SENSOR_FLOW_M);
    EXPECT_EQ(ranges(), (std::vector<float>{0, 1000, -120, 120}));
}

using EmptyListQueriesTest = ExportedTest;

TEST_F(EmptyListQueriesTest, WriteNothingAndCountZero) {
    // An inline pressure sensor alone: an instrument is found, but it has no pressure, TTL or
    // valve channel.
    ASSERT_EQ(create_simulated(kZdr, 0x0011, {10}), kvn_OK);
    Outputs out;
    EXPECT_EQ(kvn_get_valveChannelsInfo(out.channels, out.types), kvn_OK);
    EXPECT_EQ(kvn_get_TtlChannelsInfo(out.channels), kvn_OK);
    EXPECT_EQ(kvn_get_pressureChannelsInfo(out.channels), kvn_OK);
    // An empty list has its own code; kvn_No_module_at_index is for an index missing from a list
    // that has entries.
    EXPECT_EQ(kvn_get_pressureStatus(0, &out.type, &out.serial, &out.information, out.detail),
              kvn_No_modules_found);
    // Has to come before the count query, which does write to the same object: an empty list is
    // reported as a written 0.
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(kvn_get_valveChannelCount(&out.count), kvn_OK);
    EXPECT_EQ(out.count, 0);
}

}  // namespace
