// The simulated chain: configuration rules, the default chain, its reports,
// its answers to every command and the pressure physics.
#include "protocols/tessel/tessel_sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "protocols/tessel/tessel_family.h"
#include "protocols/tessel/tessel_sim_physics.h"
#include "tessel_test_reports.h"

namespace kvn {
namespace {

namespace t = kvn::test::tessel;
using tessel::build_sim_slots;

// One module record is ten integers: type, serial, version, then six or seven settings that depend
// on the type. Here the settings are the pressure model and the flow model. Version 0 asks
// build_sim_slots for its default, while another value such as 1000 is kept.
std::vector<int> flowvx(int pressure_model, int flow_model, int version = 0, int serial = 1) {
    return {1, serial, version, pressure_model, flow_model, 0, 0, 0, 0, 0};
}
std::vector<int> rvo(int version = 0) { return {3, 2, version, 0, 0, 0, 0, 0, 0, 0}; }
// Each valve entry packs two bytes. The low byte is the valve number, with 0 for no valve, and a
// non-zero high byte replaces the kind: 0x202 is valve 2 with kind 2.
std::vector<int> switchvx(std::array<int, 6> valves, int version = 0) {
    return {4, 3, version, valves[0], valves[1], valves[2], valves[3], valves[4], valves[5], 0};
}
// Position decides the slot: integers 0 to 9 fill slot 0, 10 to 19 slot 1, and so on. A part that
// is not a multiple of ten long would shift every record after it.
std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The same oem flag goes to the slots and to the simulator, so that default versions and answering
// rules agree. Serial 0x77 is what the head-unit answer must report later.
std::shared_ptr<Tessel_sim> make_sim(const std::vector<int>& config, uint16_t version = 264,
                                     bool oem = false) {
    return std::make_shared<Tessel_sim>(0x77, version, build_sim_slots(config, oem), oem);
}

// Reads until a status report arrives; the answers before it are returned.
std::vector<Bytes> answers(Tessel_sim& sim) {
    std::vector<Bytes> got;
    // The status report that ends the loop is consumed, so its counter value is gone for the
    // caller. Empty reads are kept as entries, because an unanswered query still takes a place in
    // the queue. The limit of 100 must stay above kMaxPendingAnswers, or a full backlog would end
    // in the failure below.
    for (int i = 0; i < 100; ++i) {
        Bytes r = sim.read(64);
        if (!r.empty() && r[0] == 0x5A) {
            return got;
        }
        got.push_back(std::move(r));
    }
    ADD_FAILURE() << "no status report";
    return got;
}

// The next status report, after any waiting answers.
Bytes status_of(Tessel_sim& sim) {
    // Each call takes a fresh report and so moves the simulation on; two calls never look at the
    // same report. Tests that compare several bytes of one moment must keep the returned report.
    for (int i = 0; i < 100; ++i) {
        Bytes r = sim.read(64);
        if (!r.empty() && r[0] == 0x5A) {
            return r;
        }
    }
    ADD_FAILURE() << "no status report";
    return Bytes(64, 0);
}

std::pair<uint16_t, uint16_t> decode_head(const Bytes& r) {
    return {bytes::be16_at(r, 9), bytes::be16_at(r, 11)};
}

// Turns acceptance into OK so that accepted and refused cases fit one table. Only sdk_error is
// caught; a std::out_of_range passes through, which is why the oversized chain is tested apart.
kvn_ERROR_CODE refusal(const std::vector<int>& config) {
    try {
        build_sim_slots(config, false);
    } catch (const sdk_error& e) {
        return e.code();
    }
    return kvn_ERROR_CODE::OK;
}

TEST(TesselSimConfig, RefusedConfigurations) {
    struct Case {
        const char* name;
        std::vector<int> config;
        kvn_ERROR_CODE code;
    };
    // The valve cases sit on both sides of the limits: 0x701 has high byte 7 and passes, 0x801 has
    // 8 and fails. As a 32-bit value -255 is 0xFFFFFF01, whose low byte alone would look like
    // valve 1, so the upper bytes must count too. Type 2 passes with models of 99, since those are
    // checked only for known types.
    const Case cases[] = {
        {"pressure model 0", flowvx(0, 0), kvn_ERROR_CODE::Wrong_parameter},
        {"pressure model 12", flowvx(12, 0), kvn_ERROR_CODE::Wrong_parameter},
        {"flow model 9", flowvx(1, 9), kvn_ERROR_CODE::Wrong_parameter},
        {"flow model 11", flowvx(1, 11), kvn_ERROR_CODE::Wrong_parameter},
        {"flow model 16", flowvx(1, 16), kvn_ERROR_CODE::Wrong_parameter},
        {"valve 4", switchvx({4, 0, 0, 0, 0, 0}), kvn_ERROR_CODE::Wrong_parameter},
        {"valve 8", switchvx({0, 8, 0, 0, 0, 0}), kvn_ERROR_CODE::Wrong_parameter},
        {"kind byte 8", switchvx({0x801, 0, 0, 0, 0, 0}), kvn_ERROR_CODE::Wrong_parameter},
        {"kind byte 255", switchvx({0, 0, 0xFF02, 0, 0, 0}), kvn_ERROR_CODE::Wrong_parameter},
        {"negative valve", switchvx({0, 0, 0, 0, 0, -255}), kvn_ERROR_CODE::Wrong_parameter},
        {"pressure 11 flow 15", flowvx(11, 15), kvn_ERROR_CODE::OK},
        {"kind byte 7", switchvx({0x701, 0x6, 0x5, 0x7, 0x3, 0x2}), kvn_ERROR_CODE::OK},
        {"unknown type", {2, 0, 0, 99, 99, 0, 0, 0, 0, 0}, kvn_ERROR_CODE::OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(c.config), c.code) << c.name;
    }
    // 110 integers make eleven records for ten slots. Even an all-zero record, which describes an
    // empty slot, is too many.
    EXPECT_THROW(build_sim_slots(std::vector<int>(110, 0), false), std::out_of_range);
}

TEST(TesselSimConfig, ModuleRecordsAndDefaultVersions) {
    const auto slots = build_sim_slots(concat({flowvx(3, 5, 0, 0x12345),
                                               rvo(),
                                               switchvx({0x1, 0x202, 0x3, 0, 0, 0}),
                                               {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                               flowvx(11, 14, 1000)}),
                                       false);
    // An assertion that stops the test, because the lines below dereference the identity.
    ASSERT_TRUE(slots[0].identity);
    EXPECT_EQ(slots[0].identity->serial, 0x2345);  // low 16 bits
    EXPECT_EQ(slots[0].identity->version, 1280);
    const auto& p = std::get<FlowVxData>(slots[0].module);
    EXPECT_EQ(p.status->GetRawValue(), 0x81);
    EXPECT_EQ(p.unit, 2);
    EXPECT_EQ(p.full_scale, 5);
    EXPECT_EQ(p.range_word, 0x0159);
    EXPECT_EQ(p.full_scale_raw, 16384);
    EXPECT_EQ(p.zero_word, 400);
    EXPECT_EQ(p.article_code, "KVN_SNB_M_IPA_01 ");
    EXPECT_EQ(p.divisor, 100);
    EXPECT_EQ(p.info_31, 13);
    EXPECT_EQ(slots[1].identity->version, 257);
    EXPECT_EQ(slots[2].identity->version, 258);
    // The array keeps the position of each entry: the zero in fourth place leaves v[3] empty
    // instead of closing the gap.
    const auto& v = std::get<SwitchVxData>(slots[2].module).valves;
    EXPECT_EQ(v[0]->kind, 1);
    EXPECT_EQ(v[1]->two_way, 1);
    EXPECT_EQ(v[1]->kind, 2);  // the high byte replaces the default kind
    EXPECT_EQ(v[2]->kind, 3);
    EXPECT_FALSE(v[3]);
    EXPECT_FALSE(slots[3].identity);
    const auto& airflow = std::get<FlowVxData>(slots[4].module);
    EXPECT_EQ(slots[4].identity->version, 1000);
    EXPECT_EQ(airflow.airflow_range, 12000.0f);
    // The sensor starts at one atmosphere in Pa, which means zero gauge pressure before the first
    // step.
    EXPECT_EQ(airflow.absolute_pressure, 101325.0f);
    EXPECT_EQ(
        std::get<FlowVxData>(build_sim_slots(flowvx(1, 0), true)[0].module).status->GetRawValue(),
        0x01);
    EXPECT_EQ(build_sim_slots(flowvx(1, 0), true)[0].identity->version, 258);
}

TEST(TesselSimConfig, DefaultChainBySerial) {
    // Both sides of each serial threshold are checked: the version changes exactly at 0x1000 and
    // at 0x2000.
    EXPECT_EQ(tessel::default_chain_version(0x0FFF), 260);
    EXPECT_EQ(tessel::default_chain_version(0x1000), 261);
    EXPECT_EQ(tessel::default_chain_version(0x1FFF), 261);
    EXPECT_EQ(tessel::default_chain_version(0x2000), 264);
    // The hexadecimal digit above the low byte gives the number of modules: 0x0312 has 3. Their
    // serials count up from the head unit's own, so the first is 0x0313.
    const auto three = build_sim_slots(tessel::default_chain_configuration(0x0312), false);
    EXPECT_EQ(three[0].identity->serial, 0x0313);
    EXPECT_EQ(three[1].identity->serial, 0x0314);
    EXPECT_EQ(three[2].identity->serial, 0x0315);
    EXPECT_EQ(three[2].identity->type, ModuleType::RVO);
    EXPECT_FALSE(three[3].identity);
    // Digit A asks for ten modules, or 100 integers. Digit F would ask for fifteen but is held at
    // the ten slots that exist, and digit 0 gives an empty configuration.
    EXPECT_EQ(tessel::default_chain_configuration(0x0A00).size(), 100u);
    EXPECT_EQ(tessel::default_chain_configuration(0x0F00).size(), 100u);
    EXPECT_TRUE(tessel::default_chain_configuration(0x00FF).empty());
    // 9 integers: no module; 25: two modules, the last five ignored.
    EXPECT_FALSE(build_sim_slots(std::vector<int>(9, 1), false)[0].identity);
    const auto two = build_sim_slots(concat({flowvx(1, 0), rvo(), {1, 1, 1, 1, 1}}), false);
    EXPECT_TRUE(two[1].identity);
    EXPECT_FALSE(two[2].identity);
}

TEST(TesselSim, ShortReadsAndWritesDoNothing) {
    auto sim = make_sim(flowvx(1, 0));
    EXPECT_TRUE(sim->read(8).empty());
    // A full write is 65 bytes, one leading byte and 64 of payload. This one must be dropped
    // without an exception and without queuing an answer, so the next read is a status report.
    sim->write(Bytes(64, 0xA0));  // one byte short of a report
    const Bytes first = sim->read(64);
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(first[0], 0x5A);
    EXPECT_EQ(first[1], 1);  // the 8-byte read did not count
    EXPECT_EQ(sim->read(64)[1], 2);
    EXPECT_EQ(sim->GetVersion(), 264);
}

TEST(TesselSim, StatusReportLaysOutEveryModuleKind) {
    auto sim = make_sim(concat({flowvx(1, 0, 511), rvo(), switchvx({0x1, 0x2, 0, 0x3, 0, 0})}));
    // Slot numbers in commands start at 1, so slot byte 2 means the second module. In the valve
    // module's report each valve takes four bits: valve 0 at 7 gives 7, and the two-position valve
    // 1 at 1 gives 8 + 1 = 9, together 0x79. The byte before it marks rotary valves by bit, 0x09
    // for valves 0 and 3.
    sim->write(t::written({{0x80, 3, 2, 6, 1}, {0x80, 4, 3, 0, 7}, {0x81, 4, 3, 1, 1}}));
    const Bytes r = status_of(*sim);
    // Byte 2 is head power, byte 3 the module count, bytes 4 to 13 the type in each slot. Slot m
    // then has five bytes from 14 + 5 * m, so the first unused slot here starts at 29.
    EXPECT_EQ(r[2], 0x80);
    EXPECT_EQ(r[3], 3);
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 4, r.begin() + 14),
              (std::vector<uint8_t>{1, 3, 4, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r[14], 0x01);  // pressure module status, no sensor
    EXPECT_EQ(r[19], 0x01);  // electro-valve status
    EXPECT_EQ(r[20], 0x40);  // valve 6 on
    // Valve module: valves 0 and 3 rotary; valve 0 at 7, valve 1 two-position at 1.
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 24, r.begin() + 29),
              (std::vector<uint8_t>{0x01, 0x09, 0x79, 0x00, 0x00}));
    EXPECT_TRUE(std::all_of(r.begin() + 29, r.end(), [](uint8_t b) { return b == 0; }));
}

// Type 3 modules answer from head-unit version 261 and type 4 from 264, so the cases sit next to
// these limits. The OEM case has an older version, 257, yet both answer: the variant overrides the
// version rule.
TEST(TesselSim, InfoAnswersDependOnTheHeadUnitVersion) {
    const auto config = concat({flowvx(3, 3, 516), rvo(), switchvx({0x1, 0x202, 0, 0, 0, 0})});
    struct Case {
        uint16_t version;
        bool oem;
        bool rvo_answers, switchvx_answers;
    };
    for (const Case& c : {Case{260, false, false, false}, Case{261, false, true, false},
                          Case{263, false, true, false}, Case{264, false, true, true},
                          Case{257, true, true, true}}) {
        SCOPED_TRACE(c.version);
        auto sim = make_sim(config, c.version, c.oem);
        // The number after A0 is the slot plus one, and 0 asks for the head unit. One write can
        // carry several sub-commands, which are answered in order.
        sim->write(t::written({{0xA0, 0}, {0xA0, 1}, {0xA0, 2}, {0xA0, 3}, {0xA0, 4}, {0xA0, 11}}));
        const auto got = answers(*sim);
        ASSERT_EQ(got.size(), 5u);  // A0 11 gives nothing at all
        EXPECT_EQ(decode_head(got[0]), std::make_pair(c.version, uint16_t{0x77}));
        EXPECT_EQ(got[1][0], 0x81);
        // A module that may not answer still yields an empty read in its place. That keeps got[3]
        // the answer for slot 2 in every case.
        EXPECT_EQ(got[2].empty(), !c.rvo_answers);
        EXPECT_EQ(got[3].empty(), !c.switchvx_answers);
        EXPECT_TRUE(got[4].empty());  // no module in slot 3
        if (c.switchvx_answers) {
            EXPECT_EQ(got[3][2], 2);  // the slot itself
            EXPECT_EQ(got[3][8], 4);
            EXPECT_EQ(got[3][16], 0x01);
            // Bit 3 marks a two-position valve and the low bits hold the kind: 8 + 2 = 0x0A.
            EXPECT_EQ(got[3][20], 0x0A);  // two-position, kind 2
        }
    }
}

TEST(TesselSim, PressureModuleInfoBytes) {
    auto sim = make_sim(concat({flowvx(3, 3, 516, 0x1234), flowvx(11, 14, 1280)}));
    sim->read(64);  // one simulated step sets the inlet word
    sim->write(t::written({{0xA0, 1}, {0xA0, 2}}));
    const auto got = answers(*sim);
    ASSERT_EQ(got.size(), 2u);
    const Bytes& m = got[0];
    EXPECT_EQ(bytes::be16_at(m, 9), 516);
    EXPECT_EQ(bytes::be16_at(m, 11), 0x1234);
    EXPECT_EQ(m[16], 2);
    EXPECT_EQ(bytes::be16_at(m, 17), 5);
    EXPECT_EQ(bytes::be16_at(m, 19), 16384);
    EXPECT_EQ(bytes::be16_at(m, 21), 400);
    EXPECT_EQ(bytes::be16_at(m, 23), 0x0159);
    EXPECT_EQ(m[31], 13);
    EXPECT_EQ(bytes::be16_at(m, 32), 100);
    EXPECT_EQ(m[34], 1);
    EXPECT_EQ(m[35], 3);
    // The article code takes 17 bytes, 36 to 52, with its trailing space included.
    EXPECT_EQ(std::string(m.begin() + 36, m.begin() + 53), "KVN_SNB_S_IPA_01 ");
    // Inlet word of about max(160, 1.1 * 344.73) mbar.
    const double inlet = (bytes::be16_at(m, 14) - 1638) * 9997.17 / 13108;
    // The floor of 160 does not apply here, as 1.1 * 344.73 is about 379.2 mbar. That is a word
    // near 2135, and one count is about 0.76 mbar, so the tolerance of 1.0 covers the rounding.
    EXPECT_NEAR(inlet, 1.1 * 5 * 68.946, 1.0);
    // With an air-flow sensor, bytes 32 to 35 hold the flow range as a float. The first module
    // uses the same bytes for its divisor and two single-byte fields, so a reader must know the
    // kind of sensor first.
    EXPECT_EQ(bytes::get_be_float(&got[1][32]), 12000.0f);
}

TEST(TesselSim, SetPointIsFollowedAndNonFiniteOnesIgnored) {
    auto sim = make_sim(flowvx(3, 3, 1280));  // 0 to 344.73 mbar
    const auto pressure = [&] {
        const Bytes r = status_of(*sim);
        // The low two bits of the second byte carry the calibration code, not pressure, and must
        // be masked off. The remaining step of 4 counts is 4 * 344.73 / 16384, about 0.084 mbar,
        // which the 0.1 in the tolerances covers. The cast keeps negative pressures negative.
        const int16_t raw = static_cast<int16_t>((r[15] << 8) | (r[16] & 0xFC));
        return raw * 5 * 68.946 / 16384;
    };
    const double range = 5 * 68.946;
    // Without a set point the noise is a twentieth of its regulating size, hence the factor 0.05.
    EXPECT_NEAR(pressure(), 0.0, 0.05 * 0.0002 * range + 0.1);
    sim->write(t::written({{0x80, 1, 1, '1', '5', '0', '.', '0'}}));
    EXPECT_NEAR(pressure(), 150.0, 0.0002 * range + 0.1);
    // Number parsers such as strtod accept both texts, so a successful parse is not enough: the
    // value itself must be finite, or the old set point stays.
    sim->write(t::written({{0x80, 1, 1, 'n', 'a', 'n', 0, 0}, {0x80, 1, 1, 'i', 'n', 'f', 0, 0}}));
    EXPECT_NEAR(pressure(), 150.0, 0.0002 * range + 0.1);
    sim->write(t::written({{0x81, 1, 1}}));  // stop: the set point stays
    EXPECT_NEAR(pressure(), 150.0, 0.0002 * range + 0.1);
}

TEST(TesselSim, DifferentialPressureSaturatesInsteadOfWrapping) {
    auto sim = make_sim(flowvx(1, 14, 1280));  // 0 to 24.9 mbar, air-flow sensor
    sim->write(t::written({{0x80, 1, 1, '9', '9', '9', '9', '9'}}));
    // The differential pressure travels as multiplexed bytes 4-5 (counter % 5 == 2).
    for (int i = 0; i < 10; ++i) {
        // Ten consecutive reports hold two with counter % 5 == 2, and the first of them decides
        // the test. A wrapped word would show up as a different, possibly negative, pressure.
        const Bytes r = status_of(*sim);
        if (r[1] % 5 == 2) {
            EXPECT_EQ(bytes::be16_at(r, 17), 0x7FFF);
            return;
        }
    }
    FAIL() << "no differential pressure sent";
}

TEST(TesselSim, ModuleCommands) {
    auto sim = make_sim(concat({flowvx(3, 5, 1280), rvo(), switchvx({0x1, 0, 0, 0, 0, 0})}));
    // m counts from 0 while commands count slots from 1, so slot(1) shows the effect of commands
    // sent to slot 2.
    const auto slot = [&](std::size_t m) {
        const Bytes r = status_of(*sim);
        return std::vector<uint8_t>(r.begin() + 14 + 5 * m, r.begin() + 19 + 5 * m);
    };
    // Electro-valves: set, toggle, clear one; masked write; toggle a mask.
    sim->write(t::written({{0x80, 3, 2, 0, 1}, {0x80, 3, 2, 1, 2}, {0x80, 3, 2, 9, 1}}));
    // Valve 0 is set and valve 1 toggled from off to on, giving 0x03. Valve 9 is outside the eight
    // and leaves no trace.
    EXPECT_EQ(slot(1)[1], 0x03);
    sim->write(t::written({{0x80, 3, 2, 0, 0}, {0x81, 3, 2, 0xF0, 0x30}, {0x82, 3, 2, 0x81}}));
    // Traced from 0x03: clearing valve 0 gives 0x02, writing 0x30 under mask 0xF0 gives 0x32, and
    // toggling 0x81 gives 0xB3.
    EXPECT_EQ(slot(1)[1], 0xB3);
    // The all-valves frame of the handle carries 0 in the mask byte: no change.
    sim->write(t::written({{0x81, 3, 2, 0x00, 0xFF, 0xFF}}));
    EXPECT_EQ(slot(1)[1], 0xB3);
    // A valve position; a valve without record and larger positions are ignored.
    sim->write(t::written({{0x80, 4, 3, 0, 6}, {0x80, 4, 3, 1, 2}, {0x80, 4, 3, 0, 10}}));
    EXPECT_EQ(slot(2), (std::vector<uint8_t>{0x01, 0x01, 0x60, 0, 0}));
    // Commands for another kind than the slot holds are ignored.
    sim->write(t::written({{0x80, 3, 1, 0, 1}, {0x80, 1, 2, '5', 0, 0, 0, 0}}));
    EXPECT_EQ(slot(1)[1], 0xB3);
    // Calibration table 1 of a sensor with a second range: status bit 6.
    sim->write(t::written({{0x84, 1, 1, 1}}));
    EXPECT_EQ(slot(0)[0], 0xC1);
    sim->write(t::written({{0x84, 1, 1, 3}}));
    const auto s = slot(0);
    EXPECT_EQ(s[0], 0x81);
    EXPECT_EQ(s[2] & 3, 2);  // calibration 3 travels as code 2
    // Head power.
    sim->write(t::written({{0xA3, 0}}));
    EXPECT_EQ(status_of(*sim)[2], 0x00);
    sim->write(t::written({{0xA3, 1}}));
    EXPECT_EQ(status_of(*sim)[2], 0x80);
}

TEST(TesselSim, CalibrationTableWithoutSuchRangeHasNoEffect) {
    auto sim = make_sim(flowvx(3, 2, 1280));  // "KVN_SNB_S_01": one range only
    sim->write(t::written({{0x84, 1, 1, 1}}));
    // Bit 6 stays clear; had the table been accepted, the status would read 0xC1.
    EXPECT_EQ(status_of(*sim)[14], 0x81);
}

TEST(TesselSim, ImpossibleSlotOrValveNumbersFailTheWrite) {
    auto sim = make_sim(switchvx({1, 0, 0, 0, 0, 0}));
    // The slot number is checked even though type 1 does not match the module: 0 and 11 lie
    // outside the ten slots and throw. Valve 6 throws as well, as valves run from 0 to 5, whereas
    // a valid number without a valve record is ignored.
    EXPECT_THROW(sim->write(t::written({{0x80, 1, 0}})), std::out_of_range);
    EXPECT_THROW(sim->write(t::written({{0x80, 1, 11}})), std::out_of_range);
    EXPECT_THROW(sim->write(t::written({{0x80, 4, 1, 6, 1}})), std::out_of_range);
    // An information query for slot 11 is dropped quietly, unlike a module command with the same
    // slot number.
    EXPECT_NO_THROW(sim->write(t::written({{0xA0, 11}, {0xA1, 0, 1}, {0xA2, 1}, {0xA5, 1}})));
}

TEST(TesselSim, AlternateStatusReport) {
    auto sim = make_sim(concat({flowvx(3, 3, 1280), rvo()}));
    // One step must run first, because the temperature expected below is set by the physics.
    sim->read(64);
    sim->write(t::written({{0xC0}}));
    const auto got = answers(*sim);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], 0x6A);
    EXPECT_EQ(got[0][14], 0x81);
    // This report carries the temperature where the ordinary one has the pressure.
    EXPECT_EQ(bytes::be16_at(got[0], 15), 840);
    EXPECT_EQ(got[0][19], 0x01);
}

TEST(TesselSim, AnswerBacklogIsBounded) {
    auto sim = make_sim({});
    for (int i = 0; i < 100; ++i) {
        sim->write(t::written({{0xA0, 0}, {0xA0, 0}, {0xA0, 0}, {0xA0, 0}}));
    }
    // 400 queries are sent without a read in between. Exactly the limit comes back, so the surplus
    // is dropped and the writes do not fail.
    EXPECT_EQ(answers(*sim).size(), Tessel_sim::kMaxPendingAnswers);
}

TEST(TesselSim, RemovedSimulatorIsDisconnected) {
    create_simulated_tessel(0x0312, false);
    EXPECT_EQ(remove_simulated_tessel(0x0312, true), 0u);  // the variant must match
    // The handle is opened before the removal, so it outlives its simulator. Its later calls must
    // report a lost connection; they use full lengths, since short reads and writes return without
    // effect.
    auto device = tessel::initialize(tessel::family().match(0x0312, false));
    EXPECT_EQ(remove_simulated_tessel(0x0312, false), 1u);
    EXPECT_THROW(device->read(64), connection_lost_error);
    EXPECT_THROW(device->write(Bytes(65, 0)), connection_lost_error);
}

TEST(TesselSimPhysics, PressureFollowsSetPointWithinNoise) {
    FlowVxData d = std::get<FlowVxData>(build_sim_slots(flowvx(3, 3), false)[0].module);
    const double range = 5 * 68.946;
    // The lowest noise value is included and the highest is not, matching the range of noise_from
    // checked below.
    for (double noise : {-tessel::kNoise, 0.0, tessel::kNoise * 0.999}) {
        // The record is reused between rounds, so regulation must be switched off again or the
        // idle check would see the 100 mbar of the round before.
        d.regulating = false;
        tessel::simulate_pressure_module(d, std::nullopt, 0, noise);
        EXPECT_NEAR(d.GetPressure(), 0.0, 0.05 * tessel::kNoise * range + 0.1);
        d.regulating = true;
        tessel::simulate_pressure_module(d, 100.0, 0, noise);
        EXPECT_NEAR(d.GetPressure(), 100.0, tessel::kNoise * range + 0.1);
        EXPECT_EQ(d.temperature, 840);
    }
    EXPECT_GE(tessel::noise_from(0, 0), -tessel::kNoise);
    EXPECT_LT(tessel::noise_from(0xFFFFFFFF, 0xFFFFFFFF), tessel::kNoise);
}

TEST(TesselSimPhysics, AirSideFollowsPressureAndBypass) {
    FlowVxData d = std::get<FlowVxData>(build_sim_slots(flowvx(11, 14), false)[0].module);
    const double range = 15 * 68.946;
    // Bypass open: the gauge closes 20 % of the gap per step, no flow.
    d.bypass = 1;
    tessel::simulate_pressure_module(d, 100.0, 3, 0.0);
    // The set point of 100 mbar is 10000 Pa, and a fifth of that gap is 2000 Pa after one step. A
    // hundred further steps leave a factor of 0.8^101, which is practically nothing.
    EXPECT_NEAR(d.absolute_pressure - 101325.0, 0.2 * 100 * 100, 1.0);
    for (int i = 0; i < 100; ++i) {
        tessel::simulate_pressure_module(d, 100.0, 3, 0.0);
    }
    EXPECT_NEAR(d.absolute_pressure - 101325.0, 10000.0, 1.0);
    EXPECT_NEAR(d.differential_pressure, 0, 1);
    EXPECT_NEAR(d.airflow, 0.0f, 5.0f);
    // Bypass closed: the differential pressure tends to ratio * 5000 Pa.
    d.bypass = 0;
    // The counter is one byte and wraps from 255 to 0 many times here; the result must not depend
    // on that.
    for (int i = 0; i < 5000; ++i) {
        tessel::simulate_pressure_module(d, 100.0, static_cast<uint8_t>(i), 0.0);
    }
    // The gauge is kept as a float, whose rounding stalls the last few Pa.
    EXPECT_NEAR(d.differential_pressure, 100.0 / range * 5000, 4);
    // 100 of 1034.19 mbar is about 9.67 % of the range, so the flow tends to about 1160 and the
    // differential pressure to about 483 Pa.
    EXPECT_NEAR(d.airflow, 100.0 / range * 12000.0, 12.0);
}

// The handle derives the absolute pressure as gauge + 1 atm - differential;
// while the differential word saturates that must still be the simulated one.
TEST(TesselSimPhysics, AbsolutePressureStaysRightWhileTheDifferentialSaturates) {
    FlowVxData d = std::get<FlowVxData>(build_sim_slots(flowvx(11, 14), false)[0].module);
    // Both signs are needed, because the word has a limit at each end.
    for (double set_point : {1000.0, -1000.0}) {
        bool saturated = false;
        for (int i = 0; i < 1000; ++i) {
            tessel::simulate_pressure_module(d, set_point, static_cast<uint8_t>(i), 0.0);
            saturated = saturated || std::abs(d.differential_pressure) >= 32767;
            const double derived = d.GetPressure() * 100.0 + 101325.0 - d.differential_pressure;
            // Up to one 4-count step of the raw pressure word apart.
            ASSERT_NEAR(d.absolute_pressure, derived, 30.0) << set_point << " step " << i;
        }
        // Proves that the limit was really reached; otherwise the comparison in the loop would
        // pass without testing the saturated case.
        EXPECT_TRUE(saturated) << set_point;
    }
}

TEST(TesselSimPhysics, SaturatingConversion) {
    EXPECT_EQ(tessel::saturate_int16(1e9), 32767);
    EXPECT_EQ(tessel::saturate_int16(-1e9), -32768);
    // The fraction is cut off towards zero, as a plain cast does, and not rounded to -8.
    EXPECT_EQ(tessel::saturate_int16(-7.9), -7);
    // Comparisons with NaN are false, so limiting the range alone would not catch it, and casting
    // it to an integer is undefined in C++. It needs its own result, 0.
    EXPECT_EQ(tessel::saturate_int16(std::nan("")), 0);
}

}  // namespace
}  // namespace kvn
