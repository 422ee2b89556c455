// The box handle's command reports on a "real" box on a fake USB bus: the
// test feeds every status report by hand and reads every report written. A
// simulator answers every read, so it cannot show when a command leaves.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "foundation/fake_hidapi.h"
#include "protocols/qvs/qvs_family.h"
#include "protocols/qvs/qvs_handle.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using Frame = std::vector<unsigned char>;

constexpr uint16_t kSerial = 0x4F00;

// First block byte of a rotary switch: bit 7 present, bit 3 error, bits 0-2
// type; of a two-position switch: bit 7 present, bit 3 usable, bits 0-2 type.
constexpr uint8_t kPresent = 0x80;
constexpr uint8_t kErrorOrUsable = 0x08;

struct Box {
    std::array<uint8_t, 4> rotary{};        // first block byte of A-D
    std::array<uint8_t, 16> two_switch{};   // first block byte of 0-15
};

// A status report, byte by byte at the positions of the protocol's table.
Frame status_report(const Box& box) {
    Frame r(64, 0);
    r[0] = 0x5A;
    r[2] = kSerial >> 8;
    r[3] = kSerial & 0xFF;
    r[5] = 0x01;  // version 1
    for (std::size_t i = 0; i < 4; ++i) {
        r[8 + 4 * i] = box.rotary[i];
    }
    for (std::size_t k = 0; k < 16; ++k) {
        r[24 + 2 * k] = box.two_switch[k];
    }
    return r;
}

// A written report: report id 0, the given bytes, zeros up to 64.
Frame command_report(std::vector<uint8_t> bytes) {
    Frame f(65, 0);
    std::copy(bytes.begin(), bytes.end(), f.begin() + 1);
    return f;
}

// Usable: two-position switches 0 and 5, rotary switches A (type 1) and D
// (type 2). Present but unusable: two-position switch 1; rotary B in error.
// Switch 7 says usable but is not present; rotary C is absent.
Box mixed_box() {
    Box box;
    box.rotary = {kPresent | 1, kPresent | kErrorOrUsable | 1, 0, kPresent | 2};
    box.two_switch[0] = kPresent | kErrorOrUsable | 3;
    box.two_switch[1] = kPresent | 3;
    box.two_switch[5] = kPresent | kErrorOrUsable | 1;
    box.two_switch[7] = kErrorOrUsable | 3;
    return box;
}

// Present switches, none of them usable.
Box unusable_box() {
    Box box;
    box.rotary = {kPresent | kErrorOrUsable | 1, 0, 0, 0};
    box.two_switch[2] = kPresent | 2;
    return box;
}

fake_hid::Device box_device() {
    fake_hid::Device d;
    d.vendor_id = 0x04D8;
    d.product_id = 0x0001;
    d.release_number = 0x0100;
    d.path = "/dev/hidraw5";
    d.serial = L"4F00";
    return d;
}

class QvsScriptedBox : public testing::Test {
protected:
    void TearDown() override {
        handle_.reset();
        remove_all_simulated_qvs();
    }

    void open(const Box& box) {
        fake_hid::reset();
        remove_all_simulated_qvs();
        fake_hid::state().bus = {box_device()};
        fake_hid::push_input(status_report(box));
        handle_ = std::make_unique<QVS_handle>(kSerial);
        box_ = box;
        settle();
        written_ = fake_hid::written().size();
    }

    // Two more device cycles: whatever was queued before has been written
    // (a cycle reads first, then writes what waits).
    void settle() {
        const std::size_t reads = fake_hid::reads();
        ASSERT_TRUE(test::wait_for([&] { return fake_hid::reads() >= reads + 2; }));
    }

    // One status report of the box, read and answered.
    void report_status() {
        const std::size_t reads = fake_hid::reads();
        fake_hid::push_input(status_report(box_));
        ASSERT_TRUE(test::wait_for([&] { return fake_hid::reads() > reads; }));
        settle();
    }

    // The reports written since the last call.
    std::vector<Frame> new_reports() {
        const std::vector<Frame> all = fake_hid::written();
        std::vector<Frame> fresh(all.begin() + static_cast<std::ptrdiff_t>(written_), all.end());
        written_ = all.size();
        return fresh;
    }

    std::unique_ptr<QVS_handle> handle_;
    Box box_;
    std::size_t written_ = 0;
};

TEST_F(QvsScriptedBox, SingleCommandWaitsForTheNextStatusReport) {
    open(mixed_box());
    handle_->SetTwoSwitch(5, 1);
    settle();
    settle();
    EXPECT_TRUE(new_reports().empty()) << "sent before any status report";
    report_status();
    EXPECT_EQ(new_reports(), std::vector<Frame>{command_report({0x18, 0x51})});
    report_status();
    EXPECT_TRUE(new_reports().empty()) << "sent twice";
}

TEST_F(QvsScriptedBox, EachStatusReportGetsAtMostOneReplyTwoPositionCommandsFirst) {
    open(mixed_box());
    handle_->SetRotSwitch(3, 4, 1);
    handle_->SetTwoSwitch(5, 0);
    handle_->SetRotSwitch(0, 7, 2);
    handle_->SetTwoSwitch(0, 1);
    handle_->SetTwoSwitch(5, 1);  // replaces the pending 0
    report_status();
    EXPECT_EQ(new_reports(), std::vector<Frame>{command_report({0x18, 0x01, 0x18, 0x51})});
    report_status();
    EXPECT_EQ(new_reports(), std::vector<Frame>{command_report({0x12, 0x07, 0x11, 0x34})});
    report_status();
    EXPECT_TRUE(new_reports().empty());
}

TEST_F(QvsScriptedBox, AllSwitchCommandsGoAtOnceToTheUsableSwitchesOnly) {
    open(mixed_box());
    handle_->SetTwoSwitch(0, 0);  // stays pending through both
    handle_->SetAllTwoSwitch(1);
    handle_->SetAllRotSwitch(4, 1);
    settle();
    EXPECT_EQ(new_reports(), (std::vector<Frame>{command_report({0x18, 0x01, 0x18, 0x51}),
                                                 command_report({0x11, 0x04, 0x11, 0x34})}));
    report_status();
    EXPECT_EQ(new_reports(), std::vector<Frame>{command_report({0x18, 0x00})});
}

TEST_F(QvsScriptedBox, AllSwitchCommandsWithoutAUsableSwitchSendAnEmptyReport) {
    open(unusable_box());
    handle_->SetAllTwoSwitch(1);
    handle_->SetAllRotSwitch(2, 0);
    settle();
    EXPECT_EQ(new_reports(), (std::vector<Frame>{command_report({}), command_report({})}));
}

}  // namespace
}  // namespace kvn
