// The chain's pressure channel: ranges of every pressure model, the
// commands its simulator ignores (checked on the wire), the status bits, the
// inlet pressure and readings of a module whose flow is not known yet.
#include "model/pressure_channels/flowvx_p.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "model/pressure_channels/pressure_bench.h"
#include "model/pressure_channels/pressure_channel_factory.h"
#include "protocols/tessel/tessel_family.h"
#include "protocols/tessel/tessel_handle.h"
#include "support/outcome.h"
#include "support/relayed_instruments.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using test::message;
using test::ok;
using test::outcome_of;
using test::plain;
using test::wait_for;
using namespace std::chrono_literals;
using SubCommands = std::vector<std::vector<uint8_t>>;

// The ten numbers that describe one module to the simulator. The tests read the serial and 516
// back as the channel's serial and version; blocks placed one after another make a longer chain.
std::vector<int> pressure_module(int pressure_model, int flow_model, int serial) {
    return {1, serial, 516, pressure_model, flow_model, 0, 0, 0, 0, 0};
}

bool is_status_report(const Bytes& report) { return report[0] == 0x5A || report[0] == 0x6A; }

// Sets the local-control (0x02) and smooth-mode (0x08) bits of slot 0's
// status byte to those of bits.
test::RelayDevice::Edit status_bits(uint8_t bits) {
    return [bits](Bytes& report) {
        if (is_status_report(report)) {
            report[14] = static_cast<uint8_t>((report[14] & ~0x0A) | bits);
        }
    };
}

TEST(FlowVxPTest, RangeLimitsAndIdentityOfEveryPressureModel) {
    struct Model {
        int model;
        double min, max;
    };
    struct Chain {
        bool oem;
        std::vector<Model> models;
    };
    // Ranges in mbar. Regular chains take models 1 to 6 and OEM chains 7 to 11, so each group
    // needs a simulator and handle of its own type. A model's place in the list is also its slot.
    const Chain chains[] = {
        {false, {{1, 0, 25}, {2, 0, 69}, {3, 0, 345}, {4, 0, 1000}, {5, 0, 2000}, {6, 0, 7000}}},
        {true, {{7, -25, 0}, {8, -69, 0}, {9, -345, 0}, {10, -800, 0}, {11, -1000, 1000}}},
    };
    constexpr uint16_t kSerial = 0x0A10;
    for (const Chain& c : chains) {
        SCOPED_TRACE(c.oem ? "OEM" : "regular");
        std::vector<int> config;
        for (std::size_t m = 0; m < c.models.size(); ++m) {
            // Each module gets its own serial, 0x100 plus its slot, so a channel bound to the
            // wrong slot shows up in get_serial.
            const auto module = pressure_module(c.models[m].model, 0, 0x100 + static_cast<int>(m));
            config.insert(config.end(), module.begin(), module.end());
        }
        const auto type = c.oem ? kvn_INSTRUMENT_TYPE::Tessel_OEM : kvn_INSTRUMENT_TYPE::Tessel;
        create_simulated_tessel(kSerial, 0, config, c.oem);
        const auto handle = std::make_shared<Tessel_handle>(kSerial, type);
        for (uint8_t m = 0; m < c.models.size(); ++m) {
            SCOPED_TRACE(c.models[m].model);
            const auto channel = make_pressure_channel(handle, kSerial, m);
            EXPECT_EQ(channel->get_rangeMin(), c.models[m].min);
            EXPECT_EQ(channel->get_rangeMax(), c.models[m].max);
            // A new channel starts with user limits equal to its range.
            EXPECT_EQ(channel->get_limitMin(), c.models[m].min);
            EXPECT_EQ(channel->get_limitMax(), c.models[m].max);
            EXPECT_EQ(channel->Get_Index(), m);
            EXPECT_EQ(channel->id, make_id(type, kSerial, ChannelKind::Pressure, m));
            EXPECT_EQ(channel->get_serial(), 0x100 + m);
            EXPECT_EQ(channel->get_version(), 516);
            EXPECT_EQ(channel->get_pressureMode(), 0);
            EXPECT_EQ(channel->get_information(), 0);
            // Rereading the range must not widen a limit the user has narrowed. For model 5 the
            // limit becomes 1000 while the range stays 2000. Models whose maximum is 0 cannot show
            // the difference, since half of 0 is 0.
            channel->set_LimitMax(c.models[m].max / 2);
            channel->update_range();
            EXPECT_EQ(channel->get_rangeMax(), c.models[m].max);
            EXPECT_EQ(channel->get_limitMax(), c.models[m].max / 2);
        }
        // Both rounds use the same serial, so the chain is taken away before the next one is
        // created.
        remove_simulated_tessel(kSerial, c.oem);
    }
}

class FlowVxPWireTest : public testing::Test {
protected:
    void SetUp() override { bench = test::open_chain_channel(0x0B20); }

    // Everything sent so far that begins with these bytes, in order, as seen by the relay. The
    // result is a snapshot and can grow between two calls.
    SubCommands sent(std::vector<uint8_t> prefix) {
        return test::chain_sub_commands(*bench.relay, prefix);
    }
    // Waits until n sub-commands with the prefix have gone out.
    bool sent_count(const std::vector<uint8_t>& prefix, std::size_t n) {
        return wait_for([&] { return sent(prefix).size() >= n; });
    }

    test::PressureBench bench;
};

TEST_F(FlowVxPWireTest, PressureModeIsSentAsZeroOrOneAndRefusedAboveWithPlainEight) {
    PressureChannel_Framework& channel = *bench.channel;
    // The bytes shared by every mode command of slot 0; the mode itself follows as the fourth
    // byte.
    const std::vector<uint8_t> mode = {0x83, 0x01, 0x01};
    channel.set_pressureMode(1);
    // The first value above the valid ones and the largest a byte can hold.
    for (const uint8_t refused : {2, 255}) {
        EXPECT_EQ(outcome_of([&] { channel.set_pressureMode(refused); }),
                  plain(kvn_ERROR_CODE::Wrong_parameter));
    }
    channel.set_pressureMode(0);
    // The last accepted command doubles as a marker: a refused mode sent by mistake would have
    // been queued before it, and the exact count below would then be more than two.
    ASSERT_TRUE(sent_count(mode, 2));
    const SubCommands frames = sent(mode);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][3], 1);
    EXPECT_EQ(frames[1][3], 0);
}

TEST_F(FlowVxPWireTest, ManualOpeningOfTheFirstValveInPercentStopsTheRegulationFirst) {
    PressureChannel_Framework& channel = *bench.channel;
    // 150 would be out of range as well, but the answer is Wrong_command: the valve index is
    // judged before the opening.
    EXPECT_EQ(outcome_of([&] { channel.set_manual(1, 150.0); }),
              message(kvn_ERROR_CODE::Wrong_command, "Unavailable functionality"));
    // Just above 100, below 0, and NaN, which compares false with both bounds and so has to be
    // excluded explicitly.
    for (const double refused : {100.5, -1.0, std::nan("")}) {
        EXPECT_EQ(outcome_of([&] { channel.set_manual(0, refused); }),
                  message(kvn_ERROR_CODE::Wrong_parameter, "Parameter is out of range"));
    }
    channel.set_manual(0, 50.0);
    ASSERT_TRUE(sent_count({0x92, 0x01, 0x01}, 1));
    // Half of the 16-bit full scale 65535 is 32767.5, cut down to 32767, which is 0x7FFF and
    // travels high byte first. The exact match also shows that the refused openings sent nothing.
    EXPECT_EQ(sent({0x92, 0x01, 0x01}), (SubCommands{{0x92, 0x01, 0x01, 0x7F, 0xFF, 0, 0, 0}}));
    EXPECT_EQ(sent({0x81, 0x01, 0x01}).size(), 1u);  // the stop before it

    // The capability is a separate interface, reached by a cast to a reference that throws if the
    // channel lacks it. The stop count goes from 1 to 2.
    dynamic_cast<Capabilities::StopRegulation&>(channel).stop_regulating_pressure();
    EXPECT_TRUE(sent_count({0x81, 0x01, 0x01}, 2));
}

TEST_F(FlowVxPWireTest, CalibrationIsCommandedBeforeTheChannelStartsRefusing) {
    // The order matters: if the channel refused traffic before sending, its own calibration
    // command would be held back too.
    bench.channel->calibrateSensor();
    EXPECT_TRUE(sent_count({0x82, 0x01, 0x01}, 1));
    EXPECT_EQ(outcome_of([&] { bench.channel->get_pressure(); }),
              plain(kvn_ERROR_CODE::Calibrating));
}

TEST_F(FlowVxPWireTest, ModeAndInformationAreTheSmoothAndLocalBitsOfTheStatus) {
    PressureChannel_Framework& channel = *bench.channel;
    EXPECT_EQ(channel.get_pressureMode(), 0);
    EXPECT_EQ(channel.get_information(), 0);
    struct Case {
        uint8_t bits;  // of slot 0's status byte
        uint8_t mode, information;
    };
    // Each bit alone, so that neither answer can come from the other bit.
    const Case cases[] = {{0x08, 1, 0}, {0x02, 0, 1}, {0x0A, 1, 1}, {0x00, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.bits});
        bench.relay->set_edit(status_bits(c.bits));
        EXPECT_TRUE(wait_for([&] {
            return channel.get_pressureMode() == c.mode &&
                   channel.get_information() == c.information;
        }));
        EXPECT_EQ(channel.get_pressureMode(), c.mode);
        EXPECT_EQ(channel.get_information(), c.information);
    }
}

// Counters whose stamps no other factor gives (25 x 4 is 5 x 20).
TEST_F(FlowVxPWireTest, ReadingsCarryTwentyTimesTheFrameCounter) {
    for (const uint8_t counter : {7, 255, 1}) {
        SCOPED_TRACE(int{counter});
        bench.relay->set_edit([counter](Bytes& report) {
            if (is_status_report(report)) {
                report[1] = counter;
            }
        });
        EXPECT_TRUE(
            wait_for([&] { return bench.channel->get_pressureEx().second == 20 * counter; }));
        EXPECT_EQ(bench.channel->get_pressureEx().second, 20 * counter);
    }
}

// The module calibrates itself for about 5 s; the channel refuses its
// pressure traffic all that time, then takes it again.
TEST_F(FlowVxPWireTest, CalibrationRefusesPressureTrafficForItsWholeFiveSeconds) {
    const auto start = std::chrono::steady_clock::now();
    bench.channel->calibrateSensor();
    std::this_thread::sleep_until(start + 4s);
    const test::Outcome late = outcome_of([&] { bench.channel->get_pressure(); });
    // The calibration began after start and lasts at least 5 s: a check that
    // ended before start + 5 s must have met it (a later one proves nothing).
    if (std::chrono::steady_clock::now() < start + 5s) {
        EXPECT_EQ(late, plain(kvn_ERROR_CODE::Calibrating)) << "after 4 s";
    }
    EXPECT_TRUE(wait_for([&] { return outcome_of([&] { bench.channel->get_pressure(); }) == ok(); },
                         30s));
}

// The calibration starts only once the module took the command: a module
// asleep refuses it, and nothing of a calibration is left behind.
TEST_F(FlowVxPWireTest, ACalibrationTheModuleRefusesLeavesNoFourteenBehind) {
    PressureChannel_Framework& channel = *bench.channel;
    bench.relay->set_edit([](Bytes& report) {
        if (is_status_report(report)) {
            report[14] &= static_cast<uint8_t>(~0x01);  // slot 0 asleep
        }
    });
    const test::Outcome asleep = plain(kvn_ERROR_CODE::Module_is_sleep);
    ASSERT_TRUE(wait_for([&] { return outcome_of([&] { channel.get_pressure(); }) == asleep; }));
    EXPECT_EQ(outcome_of([&] { channel.calibrateSensor(); }), asleep);
    bench.relay->set_edit({});
    // Awake again, as a read that ignores calibrations shows; the very next
    // pressure read must not meet a calibration.
    ASSERT_TRUE(wait_for([&] { return outcome_of([&] { channel.get_pressureMode(); }) == ok(); }));
    EXPECT_EQ(outcome_of([&] { channel.get_pressure(); }), ok());
    EXPECT_EQ(outcome_of([&] { channel.set_pressure(100.0); }), ok());
    EXPECT_TRUE(sent({0x82, 0x01, 0x01}).empty()) << "no calibration command";
}

// Another module in the slot: a new version, serial and range, which
// update_range takes while the user limits stay.
TEST_F(FlowVxPWireTest, UpdateRangeTakesTheIdentityAndRangeOfAModuleThatTookTheSlot) {
    PressureChannel_Framework& channel = *bench.channel;
    ASSERT_EQ(channel.get_serial(), 0x0B21);
    ASSERT_EQ(channel.get_version(), 1280);
    channel.set_LimitMax(800.0);
    bench.relay->set_edit([](Bytes& report) {
        if (report[0] == 0x81 && report[2] == 0) {  // slot 0's module info
            report[9] = 0x05;  // version 1300, of the same firmware class
            report[10] = 0x14;
            report[11] = 0x0C;  // serial 0x0C34
            report[12] = 0x34;
            report[17] = 0x00;  // 30 units of 68.946 mbar: 0 to 2000 mbar
            report[18] = 30;
            report[23] = 0x07;
            report[24] = 0xD0;
        }
    });
    // The chain asks every module for its info again within a few seconds.
    const auto& chain = dynamic_cast<Tessel_handle&>(*bench.handle);
    ASSERT_TRUE(wait_for([&] { return chain.GetModuleInfo(0).serial == 0x0C34; }));
    channel.update_range();
    EXPECT_EQ(channel.get_serial(), 0x0C34);
    EXPECT_EQ(channel.get_version(), 1300);
    EXPECT_EQ(channel.get_rangeMin(), 0.0);
    EXPECT_EQ(channel.get_rangeMax(), 2000.0);
    EXPECT_EQ(channel.get_limitMin(), 0.0);
    EXPECT_EQ(channel.get_limitMax(), 800.0);
}

TEST(FlowVxPInletTest, InletPressureOfAModuleWithAndWithoutItsSensor) {
    constexpr uint16_t kSerial = 0x0C30;
    // Slot 0 holds model 4, up to 1000 mbar and with an inlet sensor; slot 1 holds model 6, up to
    // 7000 mbar and without one.
    std::vector<int> config = pressure_module(4, 0, 1);
    const auto no_inlet = pressure_module(6, 0, 2);  // above 6000 mbar: no inlet sensor
    config.insert(config.end(), no_inlet.begin(), no_inlet.end());
    const auto chain = test::open_relayed_chain(kSerial, config);
    const auto with = make_pressure_channel(chain.handle, kSerial, 0);
    const auto without = make_pressure_channel(chain.handle, kSerial, 1);
    // The simulator's inlet pressure is ten percent above 15 units of 68.946 mbar, about 1137.6
    // mbar.
    EXPECT_NEAR(with->get_inletPressure(), 1.1 * 15 * 68.946, 1.0);
    EXPECT_EQ(outcome_of([&] { without->get_inletPressure(); }),
              message(kvn_ERROR_CODE::Wrong_command, "Module has no inlet pressure sensor"));
    EXPECT_EQ(without->get_errorCode(), kvn_ERROR_CODE::Wrong_command);
}

// A module that reports a flow sensor whose divisor is not known cannot give
// a flow; its pressure is known all the same.
TEST(FlowVxPFlowlessTest, PressureReadingsDoNotNeedTheModulesFlow) {
    constexpr uint16_t kSerial = 0x0D40;
    const auto chain =
        test::open_relayed_chain(kSerial, pressure_module(4, 3, 1), false, [](Bytes& report) {
            // Here 0x81 is the first byte of a report coming from the device, unrelated to the
            // stop command of the same value in the tests above.
            if (report[0] == 0x81) {  // module info: no divisor
                report[32] = 0;
                report[33] = 0;
            }
        });
    // Confirms the setup: reading the whole module fails because of the flow. The pressure getters
    // below can therefore succeed only if they do not depend on that read.
    ASSERT_EQ(outcome_of([&] { chain.handle->GetFlowvxModuleRead(0); }),
              plain(kvn_ERROR_CODE::No_module_at_index));
    const auto channel = make_pressure_channel(chain.handle, kSerial, 0);
    channel->set_pressure(200.0);
    // 1.1 mbar is slightly more than a thousandth of the 1034 mbar full scale, the deviation
    // expected from the simulator.
    EXPECT_TRUE(wait_for([&] { return std::fabs(channel->get_pressure() - 200.0) < 1.1; }));
    EXPECT_NEAR(channel->get_pressureEx().first, 200.0, 1.1);
    uint8_t error = 0;
    EXPECT_NEAR(channel->get_pressureNoErr(error), 200.0, 1.1);
    // Only success matters here: both values come from the status, which must stay readable
    // without a flow.
    EXPECT_EQ(outcome_of([&] { channel->get_pressureMode(); }), ok());
    EXPECT_EQ(outcome_of([&] { channel->get_information(); }), ok());
}

}  // namespace
}  // namespace kvn
