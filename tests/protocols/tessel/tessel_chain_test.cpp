// Decoding of the chain's input reports: dispatch, head unit and TTL lines,
// module info of every kind, the status slots of every module kind and
// firmware class, the sensor debounce, the air-flow channel, valve reports,
// and what clears a slot.
#include "protocols/tessel/tessel_chain.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tessel_test_reports.h"

namespace kvn::tessel {
namespace {

namespace t = kvn::test::tessel;

// A fixed time other than the clock's epoch, so a time stamp taken from a report can be told from
// a default one.
const Clock::time_point kT0 = Clock::time_point{} + std::chrono::hours(1);

// Holds one chain and feeds it whole reports, as a device would send them, then looks at the
// decoded records. Tests in a slot send module info first, because decoding a status slot depends
// on the version and article it brings.
class ChainTest : public testing::Test {
protected:
    // A failed assertion here leaves this helper but not the calling test, which goes on and is
    // still marked as failed.
    void feed(const Bytes& report) { ASSERT_TRUE(chain.decode(report, kT0)); }

    // A pressure module configured in slot m and given one status.
    void configure_flowvx(uint8_t m, const t::FlowVxConfig& c, t::SlotData s = {0x81, 0, 0, 0, 0}) {
        // The info creates the record and sets the version; the status after it is decoded by the
        // layout of that version. The default slot is a running module with a sensor, zero
        // pressure and zero flow.
        feed(t::flowvx_info(m, c));
        feed(t::status_one(m, 1, s));
    }

    TesselChain chain{false};
};

TEST_F(ChainTest, ShortReportChangesNothingAndUnknownKindIsOnlyStored) {
    Bytes short_report = t::head_info(300, 0x1234);
    // One byte short of the 64 a report needs. It is refused before it is stored, so last_report
    // stays empty too.
    short_report.resize(63);
    EXPECT_FALSE(chain.decode(short_report, kT0));
    EXPECT_FALSE(chain.ankor_info);
    EXPECT_TRUE(chain.last_report.empty());

    const Bytes unknown = t::blank(0x33, 7);
    // An unknown kind is still accepted: decode returns true and keeps the bytes.
    feed(unknown);
    EXPECT_EQ(chain.last_report, unknown);
    EXPECT_FALSE(chain.ankor_info);
}

TEST_F(ChainTest, HeadUnitInfoAndStatusHeader) {
    feed(t::head_info(0x0108, 0x2A00));
    ASSERT_TRUE(chain.ankor_info);
    EXPECT_EQ(chain.ankor_info->version, 0x0108);
    EXPECT_EQ(chain.ankor_info->serial, 0x2A00);

    std::array<t::Slot, 10> slots{};
    slots[0].type = 1;
    slots[4].type = 3;
    Bytes report = t::status(9, 0x80, slots);
    report[3] = 7;  // the count byte is taken as reported
    feed(report);
    // Bit 7 of the flags byte is the head unit's status, so 0x80 gives 1 and 0x00 gives 0.
    EXPECT_EQ(chain.ankor_status, 1);
    // Two slots have a type here, but the count is not worked out from them.
    EXPECT_EQ(chain.module_count, 7);
    EXPECT_EQ(chain.modules[0].type, ModuleType::FlowVX);
    EXPECT_EQ(chain.modules[4].type, ModuleType::RVO);
    feed(t::status(10, 0x00, slots));
    EXPECT_EQ(chain.ankor_status, 0);
}

TEST_F(ChainTest, ModuleInfoOfAPressureModule) {
    t::FlowVxConfig c;
    c.version = 516;
    c.article = "KVN_SNB_M+_IPA_1";
    c.inlet = 5000;
    c.unit = 1;
    c.full_scale = 10;
    c.full_scale_raw = 8000;
    c.zero = 123;
    c.range = 0x83E8;
    c.alt_table = 1;
    c.info_31 = 13;
    c.divisor = 250;
    c.volume_unit = 2;
    c.time_unit = 4;
    feed(t::flowvx_info(3, c, 0xBEEF));
    EXPECT_EQ(chain.modules[3].type, ModuleType::FlowVX);
    EXPECT_EQ(chain.modules[3].version, 516);
    EXPECT_EQ(chain.modules[3].serial, 0xBEEF);
    ASSERT_TRUE(chain.flowvx[3]);
    const FlowVxData& d = *chain.flowvx[3];
    // Module info alone gives no status; the optional stays empty until a status report arrives
    // for the slot.
    EXPECT_FALSE(d.status);
    EXPECT_EQ(d.inlet_word, 5000);
    EXPECT_EQ(d.unit, 1);
    EXPECT_EQ(d.full_scale, 10);
    EXPECT_EQ(d.full_scale_raw, 8000);
    EXPECT_EQ(d.zero_word, 123);
    EXPECT_EQ(d.range_word, 0x83E8);
    EXPECT_EQ(d.alt_table, 1);
    EXPECT_EQ(d.info_31, 13);
    EXPECT_EQ(d.divisor, 250);
    EXPECT_EQ(d.volume_unit, 2);
    EXPECT_EQ(d.time_unit, 4);
    // The article set above has 16 characters and comes back padded to 17.
    EXPECT_EQ(d.article_code, "KVN_SNB_M+_IPA_1 ");
    EXPECT_TRUE(d.plus_code);

    // An air-flow sensor carries its range where others carry the divisor
    // group, which keeps its previous values.
    c.article = "KVN_QLY_L_01";
    c.airflow_range = 12000.0f;
    feed(t::flowvx_info(3, c));
    EXPECT_EQ(chain.flowvx[3]->airflow_range, 12000.0f);
    EXPECT_EQ(chain.flowvx[3]->divisor, 250);
    EXPECT_FALSE(chain.flowvx[3]->plus_code);
}

TEST_F(ChainTest, ModuleInfoRefreshKeepsLiveValues) {
    t::FlowVxConfig c;
    configure_flowvx(0, c, {0x81, 0x12, 0x34, 0x05, 0x00});
    // Set by hand to stand for a pending request, which the next module info answers and clears.
    chain.flowvx[0]->refresh_requested = true;
    c.range = 0x03E8;
    feed(t::flowvx_info(0, c));
    // The refresh changes configuration fields in the record and leaves what the status report
    // brought. Pressure 0x1234 has its two low bits clear, so it reads the same whether or not the
    // layout masks them.
    const FlowVxData& d = *chain.flowvx[0];
    EXPECT_EQ(d.range_word, 0x03E8);
    EXPECT_TRUE(d.status);
    EXPECT_EQ(d.raw_pressure, 0x1234);
    EXPECT_FALSE(d.refresh_requested);
}

TEST_F(ChainTest, ModuleInfoOfValveModulesAndOutOfRangeSlot) {
    // Type 3 creates the electro-valve record in slot 2, without a status yet.
    feed(t::module_info(2, 3, 257, 9));
    ASSERT_TRUE(chain.rvo[2]);
    EXPECT_FALSE(chain.rvo[2]->status);

    feed(t::switchvx_info(5,
                          {{{0x01, 0xC5}, {0x0B, 0}, {0, 0}, {0x03, 0}, {0x08, 0}, {0x0F, 0x3F}}}));
    ASSERT_TRUE(chain.swvx[5]);
    const auto& v = chain.swvx[5]->valves;
    // Each valve has a kind byte and a parameter byte. Bits 0-2 of the first are the kind and bit
    // 3 marks a two-way valve, so 0x0B is a two-way valve of kind 3 and 0x0F one of kind 7. The
    // parameter loses its top two bits: 0xC5 becomes 0x05.
    ASSERT_TRUE(v[0] && v[1] && v[3] && v[5]);
    EXPECT_FALSE(v[2]);
    EXPECT_FALSE(v[4]);  // kind bits 0: no valve, whatever bit 3 says
    EXPECT_EQ(v[0]->two_way, 0);
    EXPECT_EQ(v[0]->kind, 1);
    EXPECT_EQ(v[0]->param, 0x05);
    EXPECT_EQ(v[1]->two_way, 1);
    EXPECT_EQ(v[1]->kind, 3);
    EXPECT_EQ(v[5]->kind, 7);
    // The command time starts at the time of the report, not at the clock's epoch.
    EXPECT_EQ(chain.swvx[5]->last_command, kT0);

    // Slots run from 0 to 9. Index 10 is accepted as a report but must not write past the array,
    // so serial 1 may appear nowhere.
    feed(t::module_info(10, 1, 1280, 1));
    for (const auto& module : chain.modules) {
        EXPECT_NE(module.serial, 1);
    }
}

// One status slot of a pressure module in every firmware class, on each side
// of each class boundary.
struct SlotCase {
    const char* name;
    uint16_t version;
    bool oem;
    const char* article;
    // Five bytes: status, then pressure and flow, each with the high byte first.
    t::SlotData s;
    int16_t pressure;
    int16_t flow;
    uint8_t calibration;
    // Empty where the firmware class does not report a bubble at all, which differs from false.
    std::optional<bool> bubble;
};

class FlowVxSlotDecoding : public ChainTest, public testing::WithParamInterface<SlotCase> {};

TEST_P(FlowVxSlotDecoding, DecodesTheLayoutOfItsClass) {
    const SlotCase& c = GetParam();
    // The OEM flag takes part in choosing the class, so the fixture's chain is replaced before
    // anything is fed.
    chain = TesselChain(c.oem);
    t::FlowVxConfig config;
    config.version = c.version;
    config.article = c.article;
    feed(t::flowvx_info(1, config));
    feed(t::status_one(1, 1, c.s, 42));
    const FlowVxData& d = *chain.flowvx[1];
    ASSERT_TRUE(d.status);
    EXPECT_EQ(d.status->GetRawValue(), c.s[0]);
    EXPECT_EQ(d.counter, 42);
    EXPECT_EQ(d.raw_pressure, c.pressure);
    EXPECT_EQ(d.raw_flow, c.flow);
    EXPECT_EQ(d.calibration, c.calibration);
    EXPECT_EQ(d.air_bubble, c.bubble);
}

const char* const kPlain = "KVN_SNB_L_IPA_01";
const char* const kPlus = "KVN_SNB_M+_IPA_1";
// Old firmware takes both words whole: 0x1237 and 0x0ABD. Intermediate firmware clears the two low
// pressure bits, giving 0x1234, and reads the bubble from bit 1 of them. Its calibration is the
// low three bits of the flow, 0xBD giving 5 and leaving 0x0AB8; for a plus article it is the
// lowest bit, giving 1 and 0x0ABC.
const t::SlotData kBytes = {0x85, 0x12, 0x37, 0x0A, 0xBD};     // status bits 0, 2, 7
const t::SlotData kBytesAlt = {0xC5, 0x12, 0x37, 0x0A, 0xBD};  // and bit 6

// Recent firmware keeps the whole flow word and reads the bubble from status bit 2. The two low
// pressure bits are a calibration code: 0 stays 0, while 1, 2 and 3 become 2, 3 and 4. Status bit
// 6 overrides the code with table 1. Both words are signed, so 0xFFFC is -4 and 0xFFF0 is -16.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, FlowVxSlotDecoding,
    testing::Values(
        SlotCase{"old 511", 511, false, kPlain, kBytes, 0x1237, 0x0ABD, 0, std::nullopt},
        SlotCase{"intermediate 512", 512, false, kPlain, kBytes, 0x1234, 0x0AB8, 5, true},
        SlotCase{"intermediate 512 plus", 512, false, kPlus, kBytes, 0x1234, 0x0ABC, 1, true},
        SlotCase{"intermediate 847 bubble",
                 847,
                 false,
                 kPlain,
                 {0x81, 0x12, 0x36, 0, 0x02},
                 0x1234,
                 0,
                 2,
                 true},
        SlotCase{"recent 848 code 3", 848, false, kPlain, kBytes, 0x1234, 0x0ABD, 4, true},
        SlotCase{"recent 1023 alt table", 1023, false, kPlain, kBytesAlt, 0x1234, 0x0ABD, 1, true},
        SlotCase{"intermediate 1024", 1024, false, kPlain, kBytes, 0x1234, 0x0AB8, 5, true},
        SlotCase{"intermediate 1279", 1279, false, kPlain, kBytes, 0x1234, 0x0AB8, 5, true},
        SlotCase{"recent 1280 code 1",
                 1280,
                 false,
                 kPlain,
                 {0x81, 0x12, 0x35, 0, 1},
                 0x1234,
                 1,
                 2,
                 false},
        SlotCase{"recent 1280 code 0",
                 1280,
                 false,
                 kPlain,
                 {0x81, 0xFF, 0xFC, 0xFF, 0xF0},
                 -4,
                 -16,
                 0,
                 false},
        SlotCase{"oem intermediate 257", 257, true, kPlain, kBytes, 0x1234, 0x0AB8, 5, true},
        SlotCase{"oem recent 258",
                 258,
                 true,
                 kPlain,
                 {0x81, 0x12, 0x36, 0x0A, 0xBD},
                 0x1234,
                 0x0ABD,
                 3,
                 false}),
    [](const auto& info) {
        // Test names may not contain spaces, so they become underscores.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(ChainTest, SensorBitChangeIsDebouncedOverFiveReports) {
    t::FlowVxConfig c;
    // The first status is taken at once, with sensor bit and pressure 0x1000; the debounce applies
    // to later changes of that bit.
    configure_flowvx(0, c, {0x81, 0x10, 0x00, 0x00, 0x10});
    // Four reports without the sensor bit, then it comes back: nothing moved.
    for (int i = 0; i < 4; ++i) {
        feed(t::status_one(0, 1, {0x01, 0x20, 0x00, 0x00, 0x20}));
    }
    // While a change is in doubt the whole slot is held back, pressure included, not just the
    // status byte.
    EXPECT_EQ(chain.flowvx[0]->status->GetRawValue(), 0x81);
    EXPECT_EQ(chain.flowvx[0]->raw_pressure, 0x1000);
    feed(t::status_one(0, 1, {0x81, 0x30, 0x00, 0x00, 0x30}));
    // A report that agrees with the known sensor bit is taken immediately and restarts the count.
    // Otherwise the first report of the next loop would be the fifth and would already be
    // believed.
    EXPECT_EQ(chain.flowvx[0]->raw_pressure, 0x3000);
    EXPECT_FALSE(chain.flowvx[0]->refresh_requested);

    // Five in a row: believed, and the configuration is asked for again.
    for (int i = 0; i < 5; ++i) {
        feed(t::status_one(0, 1, {0x01, 0x20, 0x00, 0x00, 0x20}));
        EXPECT_EQ(chain.flowvx[0]->raw_pressure, i < 4 ? 0x3000 : 0x2000);
    }
    EXPECT_EQ(chain.flowvx[0]->status->GetRawValue(), 0x01);
    EXPECT_TRUE(chain.flowvx[0]->refresh_requested);
}

// An air-flow sensor sends ten bytes spread over five status reports, two at a time, in the place
// of the flow word. The pair's position comes from the report counter modulo 5, and values change
// when all ten bytes are present and the sum fits.
class AirflowChannel : public ChainTest {
protected:
    void SetUp() override {
        t::FlowVxConfig c;
        c.article = "KVN_QLY_L_01";
        c.airflow_range = 12000.0f;
        c.unit = 2;
        c.full_scale = 15;
        // This range reaches both sides of zero, so the gauge pressure keeps its sign.
        c.range = 0x83E8;
        feed(t::flowvx_info(8, c));
    }

    // Bytes b0-b9: air flow 250.5 (float), differential -300 Pa, 24.0 degrees, bypass 1.
    static std::array<uint8_t, 10> cycle() {
        // 0x437A8000 is the float 250.5, 0xFED4 is -300 and 0x00F0 is 240 tenths of a degree.
        std::array<uint8_t, 10> b = {0x43, 0x7A, 0x80, 0x00, 0xFE, 0xD4, 0x00, 0xF0, 0x01, 0};
        uint8_t sum = 0;
        for (int i = 0; i < 9; ++i) {
            // The sum covers the first nine bytes and wraps at 256. Here they add up to 1024, so
            // the check byte is 0.
            sum = static_cast<uint8_t>(sum + b[i]);
        }
        b[9] = sum;
        return b;
    }

    // Sends one fifth of a cycle. The position j is passed apart from the counter so that a test
    // can send a pair under a counter it does not belong to.
    void send(uint8_t counter, uint8_t j, const std::array<uint8_t, 10>& b) {
        // Pressure word 0x2000 of full_scale_raw 16384: gauge 0.5 * 15 * 68.946 mbar.
        feed(t::status_one(8, 1, {0x81, 0x20, 0x00, b[2 * j], b[2 * j + 1]}, counter));
    }
};

TEST_F(AirflowChannel, CompleteCycleUpdatesEveryValueOnce) {
    const auto b = cycle();
    // Counters 250 to 254 are 0 to 4 modulo 5, so this is one full cycle in order.
    for (uint8_t counter = 250; counter <= 254; ++counter) {
        send(counter, static_cast<uint8_t>(counter % 5), b);
    }
    const FlowVxData& d = *chain.flowvx[8];
    EXPECT_EQ(d.airflow, 250.5f);
    EXPECT_EQ(d.differential_pressure, -300);
    EXPECT_EQ(d.temperature, 240);
    EXPECT_EQ(d.bypass, 1);
    EXPECT_EQ(d.air_bubble, false);
    // Half of full scale is 0.5 * 15 * 68.946 = 517.095 mbar, or 51709.5 Pa. Adding 101325 and
    // taking off the differential of -300 gives 153334.5 Pa absolute.
    const double gauge = 0x2000 * 15 * 68.946 / 16384;
    EXPECT_FLOAT_EQ(d.absolute_pressure, static_cast<float>(gauge * 100 + 101325 + 300));
    // The collected bytes are dropped once used, so a later cycle cannot be completed with old
    // ones.
    EXPECT_TRUE(std::all_of(d.airflow_bytes.begin(), d.airflow_bytes.end(),
                            [](const auto& x) { return !x; }));
}

TEST_F(AirflowChannel, BrokenCyclesAreDropped) {
    const auto b = cycle();
    // A skipped counter leaves a byte missing.
    for (uint8_t counter : {0, 1, 3, 4}) {
        // Counter 2 is skipped, so b4 and b5 are missing when the cycle ends at counter 4.
        send(counter, counter % 5, b);
    }
    EXPECT_EQ(chain.flowvx[8]->airflow, 0.0f);
    // A wrong sum.
    auto bad = b;
    // Just the check byte is wrong, yet none of the values may be taken.
    bad[9] = static_cast<uint8_t>(bad[9] + 1);
    for (uint8_t counter = 5; counter <= 9; ++counter) {
        send(counter, counter % 5, bad);
    }
    EXPECT_EQ(chain.flowvx[8]->airflow, 0.0f);
    // A cycle that starts late misses b0 and b1.
    for (uint8_t counter : {251, 252, 253, 254}) {
        // The failed cycle before this one carried the right b0 and b1. Had they been kept, these
        // four reports would complete a valid cycle, so the check also shows that a bad sum
        // discards everything.
        send(counter, counter % 5, b);
    }
    EXPECT_EQ(chain.flowvx[8]->airflow, 0.0f);
    // Counter 255 carries no multiplexed byte: what it holds is not taken
    // (it would land on b0, b1 and spoil the sum).
    const std::array<uint8_t, 10> garbage{0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    send(0, 0, b);
    send(1, 1, b);
    // Counters 0 to 254 hold exactly 51 cycles of five. 255 is also 0 modulo 5 and would start
    // another one that the wrap to 0 cuts short. Placed inside a cycle here, it must leave the
    // pairs already collected alone.
    send(255, 0, garbage);
    for (uint8_t counter : {2, 3, 4}) {
        send(counter, counter, b);
    }
    EXPECT_EQ(chain.flowvx[8]->airflow, 250.5f);
}

TEST_F(ChainTest, ElectroValveStatus) {
    feed(t::module_info(4, 3, 257, 1));
    // For this kind the second byte is the state of the valves, kept as one bit mask.
    feed(t::status_one(4, 3, {0x01, 0xA5, 0, 0, 0}));
    EXPECT_EQ(chain.rvo[4]->status, 0x01);
    EXPECT_EQ(chain.rvo[4]->valves, 0xA5);
}

TEST_F(ChainTest, ValveModuleReportsPositionsAndMovement) {
    // Valves 0 (rotary), 1 (two-position), 2 (rotary).
    feed(t::switchvx_info(7, {{{0x01, 0}, {0x0B, 0}, {0x03, 0}, {0, 0}, {0, 0}, {0, 0}}}));
    // s1: valves 0 and 2 rotary; s2: valve 0 at 5, valve 1 two-position at 1; s3: valve 2 moving.
    feed(t::status_one(7, 4, {0x01, 0x05, 0x59, 0xC0, 0x00}));
    // Each valve has one nibble, high nibble first. 0x59 holds 5 for valve 0 and 9 for valve 1,
    // and the high nibble of 0xC0 belongs to valve 2. The two-position valve reads 1 from its 9,
    // while 0xC on a rotary valve means moving and gives position 0.
    const auto& d = *chain.swvx[7];
    EXPECT_EQ(d.status, 0x01);
    EXPECT_EQ(d.valves[0]->position, 5);
    EXPECT_EQ(d.valves[1]->position, 1);
    EXPECT_EQ(d.valves[2]->moving, 1);
    EXPECT_EQ(d.valves[2]->position, 0);
    // The reported valves match the known records, so no new module info is needed.
    EXPECT_FALSE(d.query);
    feed(t::status_one(7, 4, {0x01, 0x05, 0x59, 0x30, 0x00}));
    // The same nibble is now 3: the valve has stopped at position 3.
    EXPECT_EQ(chain.swvx[7]->valves[2]->moving, 0);
    EXPECT_EQ(chain.swvx[7]->valves[2]->position, 3);
}

TEST_F(ChainTest, ValveSetChangesAskForTheModuleInfo) {
    feed(t::switchvx_info(7, {{{0x01, 0}, {0x01, 0}, {0x01, 0}, {0x01, 0}, {0, 0}, {0, 0}}}));
    // Valve 2 is no longer reported: its record goes, the rest waits.
    feed(t::status_one(7, 4, {0x01, 0x0B, 0x12, 0x04, 0x00}));
    // 0x0B reports valves 0, 1 and 3. Decoding goes in valve order and stops at the mismatch on
    // valve 2, so valve 0 already has its new position while the 4 meant for valve 3 is left
    // unread.
    auto& d = *chain.swvx[7];
    EXPECT_FALSE(d.valves[2]);
    EXPECT_TRUE(d.query);
    EXPECT_EQ(d.valves[3]->position, 0);  // not examined in that report
    EXPECT_EQ(d.valves[0]->position, 1);

    // A reported valve without a record asks too.
    feed(t::switchvx_info(7, {{{0x01, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}}));
    // New module info answers the query and clears the request.
    EXPECT_FALSE(chain.swvx[7]->query);
    chain.swvx[7]->valves[1].reset();
    // 0x03 reports valves 0 and 1, but valve 1 has no record to write to, so the info is requested
    // instead of making one up.
    feed(t::status_one(7, 4, {0x01, 0x03, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(chain.swvx[7]->query);
}

TEST_F(ChainTest, AlternateStatusCarriesTheTemperature) {
    t::FlowVxConfig c;
    configure_flowvx(0, c, {0x81, 0x10, 0x00, 0x00, 0x00});
    // Report kind 0x6A puts the temperature where the pressure word usually is: 0x0348 = 840. The
    // counter is still taken from it.
    feed(t::status_one(0, 1, {0x81, 0x03, 0x48, 0x99, 0x99}, 5, 0x80, 0x6A));
    EXPECT_EQ(chain.flowvx[0]->temperature, 840);
    EXPECT_EQ(chain.flowvx[0]->raw_pressure, 0x1000);  // untouched
    EXPECT_EQ(chain.flowvx[0]->counter, 5);
}

TEST_F(ChainTest, TypeZeroOrALossClearsTheSlot) {
    t::FlowVxConfig c;
    configure_flowvx(0, c);
    // A value other than zero, so the check below can see it being reset.
    chain.modules[0].retries = 7;
    chain.rvo[0] = RvoData{};  // records of several kinds may coexist
    feed(t::status_one(0, 4, {0x01, 0, 0, 0, 0}));
    EXPECT_TRUE(chain.flowvx[0]);  // a new type alone clears nothing

    // This report gives slot 5 a type and leaves type 0 everywhere else, which is how a module
    // that went away is noticed. Records of every kind in the slot go with it.
    feed(t::status_one(5, 1, {}));  // slot 0 empty now
    EXPECT_EQ(chain.modules[0].type, ModuleType::None);
    EXPECT_EQ(chain.modules[0].retries, 0);
    EXPECT_FALSE(chain.flowvx[0]);
    EXPECT_FALSE(chain.rvo[0]);

    configure_flowvx(1, c);
    feed(t::head_info(264, 1));
    // Losing the chain empties the module slots without waiting for a status report.
    chain.invalidate();
    EXPECT_FALSE(chain.flowvx[1]);
    EXPECT_EQ(chain.modules[1].type, ModuleType::None);
    EXPECT_EQ(chain.modules[1].version, 0);
    EXPECT_TRUE(chain.ankor_info);  // the head unit stays known
}

// An edge is a difference between two successive samples in the direction the mode watches:
// falling for 1, rising for 0. With mode 1 and samples 1, 1, 0, 1, 0 the third sets the edge, and
// the later rise does not clear it.
TEST(TesselTtl, EdgeDetection) {
    struct Case {
        uint8_t mode;
        std::vector<uint8_t> samples;
        std::vector<uint8_t> edges;  // after each sample
    };
    const Case cases[] = {
        {1, {1, 1, 0, 1, 0}, {0, 0, 1, 1, 1}},  // falling edge, kept until read
        {0, {0, 0, 1, 0}, {0, 0, 1, 1}},        // rising edge
        {1, {0, 1, 1}, {0, 0, 0}},              // the first sample is the reference
        {2, {1, 0, 1, 0}, {0, 0, 0, 0}},        // outputs watch nothing
        {3, {0, 1, 0, 1}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // A new line for each case, so no earlier sample serves as reference.
        TtlData line;
        line.mode = c.mode;
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            update_ttl(line, c.samples[i]);
            EXPECT_EQ(line.edge, c.edges[i]) << "mode " << int(c.mode) << " sample " << i;
        }
    }
}

TEST_F(ChainTest, TtlLinesAreSampledFromTheHeadFlags) {
    chain.ttl[0].mode = 1;
    chain.ttl[1].mode = 0;
    feed(t::status(1, 0x81, {}));  // line 0 high, line 1 low: references
    feed(t::status(2, 0x82, {}));  // line 0 falls, line 1 rises
    EXPECT_EQ(chain.ttl[0].edge, 1);
    EXPECT_EQ(chain.ttl[1].edge, 1);
}

}  // namespace
}  // namespace kvn::tessel
