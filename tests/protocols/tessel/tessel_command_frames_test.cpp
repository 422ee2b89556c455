// The chain handle's commands, byte for byte, on a chain that records every
// frame written to it: a "real" chain on a fake USB bus, scripted report by
// report. The simulator accepts most of these frames without a trace, so
// only a recording shows a wrong byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/fake_hidapi.h"
#include "protocols/tessel/tessel_family.h"
#include "protocols/tessel/tessel_handle.h"
#include "support/wait_for.h"
#include "tessel_test_reports.h"

namespace kvn {
namespace {

namespace t = kvn::test::tessel;
using t::written;
using Frame = Bytes;  // as written: report id 0, then 64 bytes

// This number also stands as hex text in the bus entry and inside the head-info report, so a new
// value has to be changed in all three places.
constexpr uint16_t kSerial = 0x0C0A;

// The two variants differ here only in the product id, which has to agree with the instrument type
// that open() passes to the handle.
fake_hid::Device chain_device(bool oem) {
    fake_hid::Device d;
    d.vendor_id = 0x04D8;
    d.product_id = oem ? 0x0017 : 0x0010;
    d.release_number = 0x0100;
    d.path = "/dev/hidraw7";
    d.serial = L"0C0A";
    return d;
}

// The call receives the handle as an argument, so a table can be written without capturing the
// fixture. The frames are the complete expected output, in order: one extra, missing or swapped
// frame fails the case.
struct CommandCase {
    const char* name;
    std::function<void(Tessel_handle&)> call;
    std::vector<Frame> frames;
};

class TesselCommandFrames : public testing::Test {
protected:
    // The handle goes first, so that it is no longer open when the simulators are cleared.
    void TearDown() override {
        handle_.reset();
        remove_all_simulated_tessel();
    }

    // A pressure module in slot 0 and an electro-valve module in slot 1:
    // their types, the head unit, both module infos, then their status bytes.
    void open(bool oem) {
        // Clearing both the fake bus and the simulators leaves the scripted device as the one
        // chain the handle can find, with no reports or recorded frames from an earlier test.
        fake_hid::reset();
        remove_all_simulated_tessel();
        fake_hid::state().bus = {chain_device(oem)};
        // Slots left at zero are empty, so the chain ends after slot 1.
        std::array<t::Slot, 10> slots{};
        slots[0] = {1, {0x01, 0, 0, 0, 0}};
        slots[1] = {3, {0x01, 0, 0, 0, 0}};
        // The reports are queued before the handle exists, because its constructor already reads
        // them to learn the chain. Their order is the one in which the opening needs them.
        for (const Bytes& report :
             {t::status(0, 0x80, slots), t::head_info(264, kSerial), t::flowvx_info(0, {}),
              t::module_info(1, 3, 258, 0x21), t::status(1, 0x80, slots)}) {
            fake_hid::push_input(report);
        }
        handle_ = std::make_unique<Tessel_handle>(
            kSerial, oem ? kvn_INSTRUMENT_TYPE::Tessel_OEM : kvn_INSTRUMENT_TYPE::Tessel);
        // An empty call still waits for its marker, which is written behind the opening's queries.
        // Without this step those queries would show up in the frames of the first case.
        sent_by([] {});  // the opening's queries
    }

    // The frames that a call leaves behind: those written after it and
    // before a marker queued behind it.
    std::vector<Frame> sent_by(const std::function<void()>& call) {
        // No expected frame consists of 64 bytes of 0xEE, so the marker cannot be mistaken for a
        // command.
        Tessel_handle::RawReport marker;
        marker.fill(0xEE);
        Frame written_marker(marker.begin(), marker.end());
        // The recording holds the report id in front of the 64 bytes, so the marker needs the same
        // leading zero to compare equal.
        written_marker.insert(written_marker.begin(), 0x00);
        // Each earlier call has waited for its own marker to be written, so that marker lies
        // before start and cannot end this search too soon.
        const auto start = static_cast<std::ptrdiff_t>(fake_hid::written().size());
        call();
        handle_->write_USB(marker);
        std::vector<Frame> frames;
        // Written frames are only ever added, so start stays in range.
        const auto marker_at = [&] {
            return std::find(frames.begin() + start, frames.end(), written_marker);
        };
        // Each try takes a fresh copy of the recording, and marker_at searches that copy through
        // its reference to frames. On a timeout the check fails and the result is everything
        // written since start.
        EXPECT_TRUE(test::wait_for([&] {
            frames = fake_hid::written();
            return marker_at() != frames.end();
        }));
        return {frames.begin() + start, marker_at()};
    }

    // The cases share one handle and run in order, so whatever state one command leaves is there
    // for the next.
    void expect_frames(const std::vector<CommandCase>& cases) {
        for (const CommandCase& c : cases) {
            EXPECT_EQ(sent_by([&] { c.call(*handle_); }), c.frames) << c.name;
        }
    }

    std::unique_ptr<Tessel_handle> handle_;
};

// Expected ahead of each on/off and proportional valve command: regulation of the slot is stopped
// before a valve is driven by hand.
const std::vector<uint8_t> kStopSlot0 = {0x81, 0x01, 0x01};

// The byte after the command is the module type, 1 for pressure and 3 for electro-valves, so 0x80
// means a set point for one and a valve move for the other. The first proportional valve takes
// percent and the second a fraction: 50.0 and 0.5 both give half of 65535, cut to 32767, which is
// 0x7F 0xFF.
TEST_F(TesselCommandFrames, RegularChainCommandsSendTheBytesOfTheirTables) {
    open(false);
    // Slot 0 travels as 1, slot 1 as 2.
    expect_frames({
        {"power off", [](auto& h) { h.SetAnkorPower(0); }, {written({{0xA3, 0x00}})}},
        {"power on", [](auto& h) { h.SetAnkorPower(1); }, {written({{0xA3, 0x01}})}},
        {"TTL line 1 mode 3", [](auto& h) { h.SetAnkorModeTTLSingle(1, 3); },
         {written({{0xA1, 0x01, 0x03}})}},
        {"TTL line 0 mode 2", [](auto& h) { h.SetAnkorModeTTLSingle(0, 2); },
         {written({{0xA1, 0x00, 0x02}})}},
        {"TTL pulse line 1", [](auto& h) { h.TrigAnkorTTL(1); }, {written({{0xA2, 0x01}})}},
        {"TTL pulse line 0", [](auto& h) { h.TrigAnkorTTL(0); }, {written({{0xA2, 0x00}})}},
        {"set point", [](auto& h) { h.SetFlowvxPressure(0, 150.0); },
         {written({{0x80, 0x01, 0x01, '1', '5', '0', '.', '0'}})}},
        {"stop", [](auto& h) { h.StopFlowvxRegulation(0); }, {written({kStopSlot0})}},
        {"calibrate", [](auto& h) { h.SetFlowvxCalibration(0); },
         {written({{0x82, 0x01, 0x01}})}},
        {"pressure mode", [](auto& h) { h.SetFlowvxPressureMode(0, 2); },
         {written({{0x83, 0x01, 0x01, 0x02}})}},
        {"calibration table", [](auto& h) { h.SetFlowvxCalibtableQ(0, 3); },
         {written({{0x84, 0x01, 0x01, 0x03}})}},
        {"first on/off valve closed",
         [](auto& h) { h.SetFlowvxOnOffValve(0, FlowVxValve::First, false); },
         {written({kStopSlot0}), written({{0x90, 0x01, 0x01, 0x00}})}},
        {"second on/off valve open",
         [](auto& h) { h.SetFlowvxOnOffValve(0, FlowVxValve::Second, true); },
         {written({kStopSlot0}), written({{0x91, 0x01, 0x01, 0x01}})}},
        {"first proportional valve at 50 %",
         [](auto& h) { h.SetFlowvxPropValve(0, FlowVxValve::First, 50.0); },
         {written({kStopSlot0}), written({{0x92, 0x01, 0x01, 0x7F, 0xFF}})}},
        {"first proportional valve above 100 %",
         [](auto& h) { h.SetFlowvxPropValve(0, FlowVxValve::First, 150.0); },
         {written({kStopSlot0}), written({{0x92, 0x01, 0x01, 0xFF, 0xFF}})}},
        {"second proportional valve at one half",
         [](auto& h) { h.SetFlowvxPropValve(0, FlowVxValve::Second, 0.5); },
         {written({kStopSlot0}), written({{0x94, 0x01, 0x01, 0x7F, 0xFF}})}},
        {"bypass open", [](auto& h) { h.SetFlowvxBypassValve(0, 1); },
         {written({{0xF0, 0x01, 0x01, '1'}})}},
        {"bypass closed", [](auto& h) { h.SetFlowvxBypassValve(0, 0); },
         {written({{0xF0, 0x01, 0x01, '0'}})}},
        {"one electro-valve", [](auto& h) { h.SetRvoPos(1, 5, 1); },
         {written({{0x80, 0x03, 0x02, 0x05, 0x01}})}},
        {"all electro-valves off", [](auto& h) { h.SetAllRvo(1, 0); },
         {written({{0x81, 0x03, 0x02, 0x00, 0xFF, 0x00}})}},
        {"all electro-valves on", [](auto& h) { h.SetAllRvo(1, 1); },
         {written({{0x81, 0x03, 0x02, 0x00, 0xFF, 0xFF}})}},
    });
}

TEST_F(TesselCommandFrames, OemChainDigitalOutputsSendTheirLineAndValue) {
    open(true);
    expect_frames({
        {"output 0 on", [](auto& h) { h.SetDigitalOutput(0, 1); }, {written({{0xA5, 0x01}})}},
        {"output 1 on", [](auto& h) { h.SetDigitalOutput(1, 1); }, {written({{0xA6, 0x01}})}},
        {"output 1 off", [](auto& h) { h.SetDigitalOutput(1, 0); }, {written({{0xA6, 0x00}})}},
    });
}

}  // namespace
}  // namespace kvn
