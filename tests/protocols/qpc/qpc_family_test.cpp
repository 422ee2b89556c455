// Detection with "real" controllers on a fake USB bus beside simulators.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/fake_hidapi.h"
#include "foundation/logging.h"
#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_frames.h"
#include "protocols/qpc/qpc_handle.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

fake_hid::Device controller(std::wstring serial, uint16_t product_id = 0x0000,
                            std::string path = "/dev/hidraw3") {
    fake_hid::Device d;
    d.vendor_id = 0x04D8;
    d.product_id = product_id;
    d.release_number = 0x0100;
    d.path = std::move(path);
    d.serial = std::move(serial);
    return d;
}

// What a controller answers to the identification query.
std::vector<unsigned char> identification(uint16_t serial) {
    qpc::Report r;
    r.kind = static_cast<uint8_t>(qpc::ReportKind::Identification);
    r.value_a = 13;
    r.value_b = serial;
    return qpc::encode_report(r);
}

// A controller that keeps talking: its identification, then each of its
// four modules reported absent, so that a handle on it is ready at once.
void keep_answering(const std::string& path, uint16_t serial) {
    std::vector<std::vector<unsigned char>> reports = {identification(serial)};
    for (uint8_t m = 0; m < 4; ++m) {
        qpc::Report r;
        r.kind = static_cast<uint8_t>(qpc::ReportKind::ModuleAbsent);
        r.module = m;
        reports.push_back(qpc::encode_report(r));
    }
    // Stored under the device path, apart from the shared input queue that answer_probe_with
    // fills, and meant for a handle that goes on reading after the probe.
    fake_hid::state().repeating_reports[path] = std::move(reports);
}

class QpcFamilyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake bus and the simulator registry are global, so what an earlier test left there
        // has to go before detection runs.
        fake_hid::reset();
        remove_all_simulated_qpc();
    }
    void TearDown() override {
        remove_all_simulated_qpc();
        // Undoes the verbosity that the logging test raises, even when that test stops early.
        Logging::set_verbosity(0);
    }
    // One answer for the one probe the next detection makes.
    static void answer_probe_with(uint16_t serial) {
        // Replaces the whole queue, so no unread answer from an earlier detection can be taken by
        // the next probe.
        fake_hid::state().input.assign(1, identification(serial));
    }
};

TEST_F(QpcFamilyTest, EachVariantListsItsOwnSimulators) {
    create_simulated_qpc(5, 0, {4}, false);
    create_simulated_qpc(0x1234, 0, {4}, false);
    create_simulated_qpc(5, 0, {4}, true);
    EXPECT_EQ(QPC_handle::DetectQPC(), (std::vector<uint16_t>{5, 0x1234}));
    EXPECT_EQ(QPC_handle::DetectQPCVX(), (std::vector<uint16_t>{5}));
    // Detection by type accepts the two controller variants; another instrument type throws
    // instead of giving an empty list.
    EXPECT_THROW(qpc::detect_as_integer(kvn_INSTRUMENT_TYPE::Tessel), connection_failed_error);

    EXPECT_EQ(remove_simulated_qpc(5, true), 1u);
    EXPECT_EQ(remove_simulated_qpc(5, true), 0u);
    EXPECT_EQ(QPC_handle::DetectQPC(), (std::vector<uint16_t>{5, 0x1234})) << "variant must match";
    EXPECT_TRUE(QPC_handle::DetectQPCVX().empty());
}

// One real regular controller meets three simulators. The regular one with its serial, 0x1234,
// disappears from the list; the one with another serial and the one of the other variant stay.
TEST_F(QpcFamilyTest, RealControllerDisplacesTheSimulatorOfItsSerial) {
    fake_hid::state().bus = {controller(L"1234")};
    answer_probe_with(0x1234);
    create_simulated_qpc(0x1234, 0, {4}, false);
    create_simulated_qpc(0x1234, 0, {4}, true);
    create_simulated_qpc(0x0042, 0, {4}, false);

    const std::vector<DeviceInfo> list = qpc::detect();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, "/dev/hidraw3");
    // Simulator paths hold the serial in decimal: 0x0042 is 66.
    EXPECT_EQ(list[1].path, "sim/qpc/66");
    EXPECT_EQ(QPC_handle::DetectQPCVX(), (std::vector<uint16_t>{0x1234})) << "other variant stays";
    EXPECT_EQ(fake_hid::state().opens, fake_hid::state().closes) << "probe closed its device";
}

TEST_F(QpcFamilyTest, RealControllerDisplacesTheSimulatorOfItsProbedSerialNotOfItsUsbText) {
    // The USB text reads as 0x77 and would match the second simulator, but the probe reports
    // 0x1234. The list therefore holds the real 0x1234 and the simulated 0x0077, which must not be
    // displaced.
    fake_hid::state().bus = {controller(L"77")};
    answer_probe_with(0x1234);
    create_simulated_qpc(0x1234, 0, {4}, false);
    create_simulated_qpc(0x0077, 0, {4}, false);
    EXPECT_EQ(QPC_handle::DetectQPC(), (std::vector<uint16_t>{0x1234, 0x0077}));
}

TEST_F(QpcFamilyTest, RealControllerIsListedUnderTheSerialItReports) {
    struct ProbeCase {
        std::wstring usb_serial;
        bool has_serial;
        uint16_t reported;
        std::wstring listed;
    };
    // The reported serial is listed as hexadecimal text in capitals without leading zeros, so
    // 0x0ABC becomes ABC. It wins over a USB text and stands in for a missing one.
    const std::vector<ProbeCase> cases = {
        {L"", false, 0x0ABC, L"ABC"},
        {L"77", true, 0x0ABC, L"ABC"},
        // A controller that reports 0 keeps its USB serial string.
        {L"77", true, 0x0000, L"77"},
    };
    for (const auto& c : cases) {
        fake_hid::reset();
        // Product id 0x0002 makes this a compact controller, which detect_vx lists and detect
        // leaves out.
        fake_hid::Device d = controller(c.usb_serial, 0x0002);
        d.has_serial = c.has_serial;
        fake_hid::state().bus = {d};
        answer_probe_with(c.reported);
        const std::vector<DeviceInfo> list = qpc::detect_vx();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].serial_number, c.listed);
    }
    EXPECT_TRUE(qpc::detect().empty()) << "a compact controller is not a regular one";
}

// USB texts are read as hexadecimal: leading blanks, either letter case and a 0x prefix are
// accepted, and reading stops at the first character that is no digit, so 1A2BZZ gives 0x1A2B.
// Texts without digits or with a value above 0xFFFF give no serial.
TEST_F(QpcFamilyTest, SerialTextsAreReadAsStandardUnsignedNumbersOfSixteenBits) {
    struct TextCase {
        std::wstring text;
        std::optional<uint16_t> serial;
    };
    const std::vector<TextCase> cases = {
        {L"1A2B", 0x1A2B},   {L" 1a2b", 0x1A2B},  {L"0x1A2B", 0x1A2B}, {L"1A2BZZ", 0x1A2B},
        {L"XYZ", std::nullopt},   {L"", std::nullopt},  {L"12345", std::nullopt},
        {L"0x10000", std::nullopt}, {L"FFFFFFFFFFFFFFFFF", std::nullopt},
    };
    for (const auto& c : cases) {
        fake_hid::reset();
        fake_hid::state().bus = {controller(c.text)};
        // Simulators that a wrapped reading of the text would displace.
        create_simulated_qpc(0x2345, 0, {4}, false);
        // These are the low sixteen bits of the oversized texts: 0x12345 would become 0x2345 and
        // 0x10000 would become 0, while the seventeen Fs, held at the largest value a conversion
        // can return, would become 0xFFFF.
        create_simulated_qpc(0x0000, 0, {4}, false);
        create_simulated_qpc(0xFFFF, 0, {4}, false);
        // A reported 0 leaves the USB text in place, so the text alone decides the serial here.
        answer_probe_with(0);
        std::vector<uint16_t> expected;
        if (c.serial) {
            expected.push_back(*c.serial);
        }
        // Real controllers come before the simulators, which follow in the order of their
        // creation. A controller whose text gives no serial adds nothing to the list.
        expected.insert(expected.end(), {0x2345, 0x0000, 0xFFFF});
        EXPECT_EQ(QPC_handle::DetectQPC(), expected);
        remove_all_simulated_qpc();
    }
}

TEST_F(QpcFamilyTest, AnOversizedSerialTextNeverMatchesAHandle) {
    fake_hid::state().bus = {controller(L"12345")};
    create_simulated_qpc(0x2345, 0, {4}, false);
    answer_probe_with(0);
    // A wrapped reading would pick the silent real device and time out.
    QPC_handle h(0x2345, kvn_INSTRUMENT_TYPE::QPC);
    EXPECT_EQ(h.GetSerial(), 0x2345);
    // Opening the first handle used up the queued answer, and this second detection probes the
    // real device again. 0x1234 is what the text would give if it were cut after four digits.
    answer_probe_with(0);
    EXPECT_THROW(QPC_handle(0x1234, kvn_INSTRUMENT_TYPE::QPC), connection_failed_error);
}

TEST_F(QpcFamilyTest, SilentControllerKeepsItsUsbSerialAfterTheProbeTimesOut) {
    Logging::set_output_mode(false, false, true);
    Logging::set_verbosity(5);
    // No answer is queued, so the probe runs into its timeout and the USB text remains as the
    // serial.
    fake_hid::state().bus = {controller(L"ABC1")};
    EXPECT_EQ(QPC_handle::DetectQPC(), (std::vector<uint16_t>{0xABC1}));
    EXPECT_EQ(fake_hid::state().opens, 1);
    EXPECT_EQ(fake_hid::state().closes, 1);
    bool timeout_logged = false;
    while (auto line = Logging::get_next_log()) {
        // The log is read until it is empty, and the flag keeps an earlier match when later lines
        // do not contain the text.
        timeout_logged |=
            line->find("INIT\t04d8:0000:0100:ABC1\tInitialization timeout") != std::string::npos;
    }
    EXPECT_TRUE(timeout_logged);
}

TEST_F(QpcFamilyTest, AControllerThatAHandleHoldsIsNeverProbedAgain) {
    const std::string path = "/dev/hidraw3";
    fake_hid::state().bus = {controller(L"77", 0x0000, path)};
    keep_answering(path, 0x0ABC);
    create_simulated_qpc(0x0042, 0, {4}, false);
    // Read only what device threads never write while the test runs.
    const auto& opened = fake_hid::state().opened_paths;
    // Counts the opens of this one path through a reference to the live list, so each call sees
    // the current number.
    auto opens = [&] { return std::count(opened.begin(), opened.end(), path); };
    {
        // 0x0ABC is known from the probe alone, since the USB text says 77. Finding the device
        // thus costs one open for the probe and another for the handle itself.
        QPC_handle held(0x0ABC, kvn_INSTRUMENT_TYPE::QPC);
        ASSERT_EQ(opens(), 2) << "one probe, then the handle";

        // Detection lists it under the serial it is held by.
        EXPECT_EQ(QPC_handle::DetectQPC(), (std::vector<uint16_t>{0x0ABC, 0x0042}));
        // Building another handle and reconnecting it both detect as well.
        QPC_handle other(0x0042, kvn_INSTRUMENT_TYPE::QPC);
        // Taking the simulator away and bringing it back forces the second handle to reconnect,
        // and so to detect again while the first one still holds its controller.
        remove_simulated_qpc(0x0042, false);
        ASSERT_TRUE(test::wait_for([&] { return !other.get_is_connected(); }));
        create_simulated_qpc(0x0042, 0, {4}, false);
        ASSERT_TRUE(test::wait_for([&] { return other.get_is_connected(); }));
        EXPECT_EQ(opens(), 2) << "no probe opened the held controller";
    }
    // The inner scope has closed the held handle, so this detection has to probe once more to
    // learn 0x0ABC, which brings the count from 2 to 3.
    EXPECT_EQ(QPC_handle::DetectQPC(), (std::vector<uint16_t>{0x0ABC, 0x0042}));
    EXPECT_EQ(opens(), 3) << "a controller no handle holds is probed again";
}

}  // namespace
}  // namespace kvn
