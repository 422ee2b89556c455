/*
 * Exercises the simulated controller at frame level, without a handle or a thread: a test writes
 * 9-byte output reports and reads 8-byte reports back in step. Most tests register a simulator and
 * reach it through detection and initialize, so listing and opening are covered on the way. Writes
 * take effect at once, and questions queue answers that reads return ahead of the rotating
 * periodic reports. Reads therefore change state, and the order of sends and reads in a test
 * matters.
 */
#include "protocols/qpc/qpc_sim.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_frames.h"

namespace kvn {
namespace {

using qpc::ReportKind;

// The simulator as the library reaches it: created, listed, then opened by
// the path that detection gives.
class QpcSimTest : public ::testing::Test {
protected:
    void SetUp() override { remove_all_simulated_qpc(); }
    void TearDown() override { remove_all_simulated_qpc(); }

    // Finds the simulator by its path, which ends in the serial in decimal. A null result means it
    // is not listed, and one test relies on that to prove a removal.
    std::shared_ptr<IDevice> open(uint16_t serial, bool vx = false) {
        for (const DeviceInfo& info : vx ? qpc::detect_vx() : qpc::detect()) {
            if (info.path == std::string(vx ? "sim/qpc-vx/" : "sim/qpc/") + std::to_string(serial)) {
                return qpc::initialize(info);
            }
        }
        return nullptr;
    }

    static void send(IDevice& dev, uint8_t first, uint8_t command, uint16_t value) {
        // Byte 0 is the report id, the next four form the first subframe, and the zeros form a
        // second subframe that asks for nothing.
        dev.write({0x00, first, command, static_cast<uint8_t>(value >> 8),
                   static_cast<uint8_t>(value), 0, 0, 0, 0});
    }

    static qpc::Report next(IDevice& dev) {
        const auto r = qpc::decode_report(dev.read(8));
        EXPECT_TRUE(r.has_value());
        // EXPECT does not stop the helper, so a failed decode still needs a value to return; a
        // default report avoids reading an empty optional.
        return r.value_or(qpc::Report{});
    }

    // The next periodic report of module m (skipping the others).
    static qpc::Report report_of(IDevice& dev, uint8_t m) {
        // Four periodic reports in a row cover the four modules, so eight reads leave room for
        // answers in front. Among answers, only identification is skipped: a pending zero or range
        // answer of module m would be returned as its report, so read such answers first.
        for (int i = 0; i < 8; ++i) {
            const qpc::Report r = next(dev);
            if (r.module == m && r.kind != static_cast<uint8_t>(ReportKind::Identification)) {
                return r;
            }
        }
        ADD_FAILURE() << "no report of module " << int(m);
        return {};
    }

    static std::vector<uint16_t> range_words(IDevice& dev) {
        std::vector<uint16_t> words;
        for (uint8_t m = 0; m < 4; ++m) {
            // The answer is the very next read because answers go ahead of periodic reports.
            // Module m yields slots 2m and 2m + 1, so the eight words come out in slot order.
            send(dev, static_cast<uint8_t>(0xA0 + 2 * m), 0x11, 0);
            const qpc::Report r = next(dev);
            words.push_back(r.value_a);
            words.push_back(r.value_b);
        }
        return words;
    }
};

TEST_F(QpcSimTest, ConfigurationCodesGiveTheirRangeWords) {
    // Indexed by configuration code: code 4 gives 0x200F, and code 0 means an empty slot.
    const std::vector<uint16_t> table = {0x0000, 0x100A, 0x2001, 0x2005, 0x200F, 0x201E, 0x2091};
    // Entries past the eighth are dropped before the check for valid codes, so 99 does not cause a
    // refusal.
    create_simulated_qpc(10, 0, {0, 1, 2, 3, 4, 5, 6, 4, /*ignored*/ 99}, false);
    auto dev = open(10);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(range_words(*dev),
              (std::vector<uint16_t>{table[0], table[1], table[2], table[3], table[4], table[5],
                                     table[6], table[4]}));
    EXPECT_EQ(dev->GetVersion(), 13);
}

TEST_F(QpcSimTest, RefusedConfigurationLeavesNoSimulatorOfThatSerial) {
    for (const std::vector<int>& bad : {std::vector<int>{7}, std::vector<int>{4, -1}}) {
        // A valid simulator with the same serial is registered first, so the null at the end shows
        // that a refused call also removes the one it was to replace.
        create_simulated_qpc(11, 0, {4, 4}, false);
        try {
            create_simulated_qpc(11, 0, bad, false);
            ADD_FAILURE() << "accepted";
        } catch (const sdk_error& e) {
            EXPECT_EQ(e.code(), kvn_ERROR_CODE::Wrong_parameter);
        }
        EXPECT_EQ(open(11), nullptr);
    }
}

TEST_F(QpcSimTest, EmptyConfigurationReportsEveryModuleAbsent) {
    create_simulated_qpc(12, 21, {}, false);
    auto dev = open(12);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->GetVersion(), 21);
    for (int i = 0; i < 4; ++i) {
        const qpc::Report r = next(*dev);
        EXPECT_EQ(r.kind, static_cast<uint8_t>(ReportKind::ModuleAbsent));
    }
    // A full scale question to an empty module still gets an answer, but one of kind ModuleAbsent
    // carrying the module's number.
    send(*dev, 0xA2, 0x12, 0);
    const qpc::Report answer = next(*dev);
    EXPECT_EQ(answer.kind, static_cast<uint8_t>(ReportKind::ModuleAbsent));
    EXPECT_EQ(answer.module, 1);
}

TEST_F(QpcSimTest, DefaultControllerFollowsItsSerial) {
    struct DefaultCase {
        uint16_t serial;
        std::vector<uint16_t> ranges;
        uint16_t version;
    };
    // The rows follow the hex digits of the serial. For 0x0312 the digit 3 is the channel count,
    // the last digit 2 plus 1 gives code 3 for even slots, and the digit 1 plus 1 gives code 2 for
    // odd slots. The one serial here with its top bit set reports version 12.
    const std::vector<DefaultCase> cases = {
        {0x0312, {0x2005, 0x2001, 0x2005, 0, 0, 0, 0, 0}, 13},
        {0x0000, {0, 0, 0, 0, 0, 0, 0, 0}, 13},
        // Bit 11 means eight channels; codes stop at 6.
        {0x0FFA, std::vector<uint16_t>(8, 0x2091), 13},
        {0x8800, std::vector<uint16_t>(8, 0x100A), 12},
        {0x0734, {0x201E, 0x200F, 0x201E, 0x200F, 0x201E, 0x200F, 0x201E, 0}, 13},
    };
    for (const auto& c : cases) {
        create_simulated_qpc(c.serial, true);
        auto dev = open(c.serial, true);
        ASSERT_NE(dev, nullptr) << std::hex << c.serial;
        EXPECT_EQ(range_words(*dev), c.ranges) << std::hex << c.serial;
        EXPECT_EQ(dev->GetVersion(), c.version) << std::hex << c.serial;
    }
}

TEST_F(QpcSimTest, PeriodicReportsRotateModulesAndShortReadsDoNotCount) {
    create_simulated_qpc(13, 0, {4, 4, 0, 0, 1}, false);
    auto dev = open(13);
    ASSERT_NE(dev, nullptr);
    // A buffer under eight bytes gets nothing and leaves the counter alone, so the first full read
    // below still sees 1.
    EXPECT_TRUE(dev->read(7).empty());
    EXPECT_TRUE(dev->read(0).empty());
    const std::vector<uint8_t> kinds = {0, 10, 0, 10};  // modules 1, 2, 3, 0
    for (uint16_t i = 1; i <= 4; ++i) {
        const Bytes raw = dev->read(64);
        ASSERT_EQ(raw.size(), 8u);
        const qpc::Report r = *qpc::decode_report(raw);
        // The module is the low two bits of the report counter. Counting starts at 1, so module 1
        // comes first and module 0 fourth.
        EXPECT_EQ(r.module, i & 3);
        EXPECT_EQ(r.status, i) << "counter";
        EXPECT_EQ(r.flags, qpc::kFlagRunning);
        // Module 2 has just one of its two slots filled, and that is enough for it to send
        // measurements.
        EXPECT_EQ(r.kind, (r.module == 0 || r.module == 2) ? 10 : 0);
    }
    const qpc::Report m0 = report_of(*dev, 0);
    EXPECT_EQ(m0.value_a, 400);
    EXPECT_EQ(m0.value_b, 400);
}

TEST_F(QpcSimTest, AnswersComeInWritingOrderBeforePeriodicReports) {
    create_simulated_qpc(0x0123, 0, {4, 3}, false);
    auto dev = open(0x0123);
    ASSERT_NE(dev, nullptr);
    send(*dev, 0xA0, 0x12, 0);  // full scale
    send(*dev, 0x70, 0x0F, 0);  // identification
    send(*dev, 0xA0, 0x15, 0);  // zero
    const qpc::Report fs = next(*dev);
    EXPECT_EQ(fs.kind, static_cast<uint8_t>(ReportKind::FullScale));
    EXPECT_EQ(fs.value_a, 3800);
    const qpc::Report id = next(*dev);
    EXPECT_EQ(id.kind, static_cast<uint8_t>(ReportKind::Identification));
    // Identification uses the two value words for the version and the serial instead of channel
    // values.
    EXPECT_EQ(id.value_a, 13);
    EXPECT_EQ(id.value_b, 0x0123);
    const qpc::Report zero = next(*dev);
    EXPECT_EQ(zero.kind, static_cast<uint8_t>(ReportKind::Zero));
    EXPECT_EQ(zero.value_b, 400);
    // Answers advance the rotation as well: after three of them the fourth read falls on module 0,
    // the one module that is filled here. With one question fewer, this read would report an
    // absent module.
    EXPECT_EQ(next(*dev).kind, static_cast<uint8_t>(ReportKind::Measurement));
}

TEST_F(QpcSimTest, ChannelCommandsMoveTheMeasurement) {
    create_simulated_qpc(14, 0, {4, 4, 4, 4}, false);
    auto dev = open(14);
    ASSERT_NE(dev, nullptr);
    send(*dev, 0xA0, 0x05, 2300);  // set point, channel 0
    send(*dev, 0xA2, 0x8F, 1000);  // manual, channel 3
    send(*dev, 0xA2, 0x0A, 5000);  // alpha: no effect
    qpc::Report m0 = report_of(*dev, 0);
    EXPECT_EQ(m0.value_a, 2300);
    EXPECT_EQ(m0.value_b, 400);
    const qpc::Report m1 = report_of(*dev, 1);
    EXPECT_EQ(m1.value_a, 400);
    // The simulator holds a pressure in mbar and converts it back for the report, and truncation
    // on the way can cost a count.
    EXPECT_NEAR(m1.value_b, 1000, 1);

    // A new zero moves the set point but not the measurement offset.
    send(*dev, 0xA0, 0xB5, 500);
    send(*dev, 0xA0, 0x15, 0);
    // Reading the answer here is also needed to clear the queue, as report_of would otherwise take
    // it for module 0's measurement.
    const qpc::Report zero = next(*dev);
    EXPECT_EQ(zero.value_a, 400);
    EXPECT_EQ(zero.value_b, 500);
    // Against the new zero this is 2400 - 500 = 1900 counts of pressure; the measurement adds its
    // fixed 400, which gives 2300.
    send(*dev, 0xA0, 0x85, 2400);
    m0 = report_of(*dev, 0);
    EXPECT_NEAR(m0.value_b, 2300, 1);

    // Far below the zero or above the scale the reading saturates.
    send(*dev, 0xA0, 0x35, 0);
    send(*dev, 0xA0, 0x05, 65535);
    send(*dev, 0xA0, 0xB5, 65535);
    send(*dev, 0xA0, 0x85, 0);
    m0 = report_of(*dev, 0);
    EXPECT_EQ(m0.value_a, 65535);
    EXPECT_EQ(m0.value_b, 0);
}

TEST_F(QpcSimTest, RegulationAndPurgeChangeTheFlags) {
    create_simulated_qpc(15, 0, {4, 4}, false);
    auto dev = open(15);
    ASSERT_NE(dev, nullptr);
    // The steps act on one device, so each row starts from the state left by the row before. 0x01
    // is stopped, 0x02 running and 0x10 purging. Stopping also ends the purge, and starting again
    // does not bring it back. Regulation starts with 0xFF and not with 1, purge listens to first
    // byte 0xA0 alone, and an unknown command changes nothing.
    const struct {
        uint8_t first, command;
        uint16_t value;
        uint8_t flags;
    } steps[] = {
        {0xA0, 0xEE, 0x00FF, 0x12}, {0x70, 0x01, 0x0000, 0x01}, {0x70, 0x01, 0x0001, 0x01},
        {0x70, 0x01, 0x00FF, 0x02}, {0xA0, 0xEE, 0x00FF, 0x12}, {0xA2, 0xEE, 0x0000, 0x12},
        {0xA0, 0xEE, 0x0000, 0x02}, {0xA0, 0xF5, 0x0000, 0x02},
    };
    for (const auto& s : steps) {
        send(*dev, s.first, s.command, s.value);
        EXPECT_EQ(next(*dev).flags, s.flags) << std::hex << int(s.first) << " " << int(s.command);
    }
}

TEST_F(QpcSimTest, MalformedWritesAreIgnoredOrFail) {
    create_simulated_qpc(16, 0, {4, 4, 4, 4, 4, 4, 4, 4}, false);
    auto dev = open(16);
    ASSERT_NE(dev, nullptr);
    // Had this been accepted, its identification answer would come out of the next read instead of
    // a measurement.
    dev->write({0x00, 0x70, 0x0F, 0, 0, 0, 0, 0});  // 8 bytes: too short
    dev->write({});
    EXPECT_EQ(next(*dev).kind, static_cast<uint8_t>(ReportKind::Measurement));
    // The second subframe is handled too.
    dev->write({0x00, 0x00, 0x00, 0, 0, 0x70, 0x0F, 0, 0});
    EXPECT_EQ(next(*dev).kind, static_cast<uint8_t>(ReportKind::Identification));
    // 0xA8 addresses a module 4, past the last one. Unlike a short write, this is not ignored: the
    // exception comes out of write itself.
    EXPECT_THROW(send(*dev, 0xA8, 0x11, 0), std::out_of_range);
}

TEST_F(QpcSimTest, ChannelsWithoutAUsableRangeMeasureRawZero) {
    // Unit code 3 has no factor and 0x2000 a zero full scale.
    auto sim = std::make_shared<QPC_sim>(
        17, false, 13, std::array<uint16_t, 8>{0x3005, 0x2000, 0x200F, 0, 0, 0, 0, 0});
    // The lowest, a middle and the highest word are tried on both channels, to show that the
    // reading stays 0 whatever is set.
    for (uint16_t raw : {uint16_t{0}, uint16_t{2300}, uint16_t{65535}}) {
        sim->write({0x00, 0xA0, 0x05, static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw), 0,
                    0, 0, 0});
        sim->write({0x00, 0xA0, 0x85, static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw), 0,
                    0, 0, 0});
        const qpc::Report r = report_of(*sim, 0);
        EXPECT_EQ(r.value_a, 0);
        EXPECT_EQ(r.value_b, 0);
        // Slot 2 has a usable range and was never commanded, so it rests at its offset of 400,
        // which sets it apart from the 0 of the channels without a scale.
        EXPECT_EQ(report_of(*sim, 1).value_a, 400);
    }
}

TEST_F(QpcSimTest, RemovalDisconnectsAndIdentityFollowsTheVariant) {
    create_simulated_qpc(0x1A2B, 0, {4}, false);
    // The same serial can be registered once per variant; the two lists, paths and product ids
    // keep them apart.
    create_simulated_qpc(0x1A2B, 0, {4}, true);
    const auto regular = qpc::detect();
    const auto compact = qpc::detect_vx();
    ASSERT_EQ(regular.size(), 1u);
    ASSERT_EQ(compact.size(), 1u);
    // 0x1A2B is 6699 in decimal, the form used in the path, while serial_number holds the hex
    // digits in upper case.
    EXPECT_EQ(regular[0].path, "sim/qpc/6699");
    EXPECT_EQ(compact[0].path, "sim/qpc-vx/6699");
    EXPECT_EQ(regular[0].serial_number, L"1A2B");
    EXPECT_EQ(regular[0].vendor_id, 0x04D8);
    EXPECT_EQ(regular[0].product_id, 0x0000);
    EXPECT_EQ(compact[0].product_id, 0x0002);
    EXPECT_EQ(regular[0].release_number, 0);

    // The device is opened before the removal, because the point is what an already open device
    // does afterwards: both reading and writing throw.
    auto dev = qpc::initialize(compact[0]);
    EXPECT_EQ(remove_simulated_qpc(0x1A2B, true), 1u);
    EXPECT_THROW(dev->read(8), connection_lost_error);
    EXPECT_THROW(send(*dev, 0x70, 0x0F, 0), connection_lost_error);
    EXPECT_EQ(qpc::detect().size(), 1u) << "the regular one stays";
}

}  // namespace
}  // namespace kvn
