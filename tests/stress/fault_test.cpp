// A simulated chain under a running flow regulation and client load is
// removed and restored: meanwhile its channels answer kvn_USB_error and the
// other instruments go on answering; after the restore the library
// reconnects, the regulation brings the flow back to its set point, and
// every command acknowledged with kvn_OK reaches the restored simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvn_devkit.h"
#include "stress_environment.h"
#include "stress_inputs.h"
#include "support/wait_for.h"

namespace kvn::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Drives one test on three simulated instruments: the chain that is removed, and two others that
// must not notice. One thread drains the library's log into timestamped lines, three more call the
// library throughout, and the test thread takes the chain away and brings it back twice. Each
// round checks its commands from two sides: what the getters report, and which frames the log
// holds after the RECONNECTED line. The log reader has to run before the fault, and the load has
// to end before its counters are judged and the library is closed.
constexpr uint16_t kChainSerial = 0x0B01;
constexpr uint16_t kControllerSerial = 0x0B02;
constexpr uint16_t kBoardSerial = 0x0B03;

// Slot 0: a 0-1000 mbar module whose flow sensor (120 ul/min) follows its
// pressure; slot 1: electro-valves; slot 2: a 0-1000 mbar module alone.
const std::vector<int32_t> kChain =
    chain({pressure_module(0x10, 4, 4), electro_valve_module(0x11), pressure_module(0x12, 4, 0)});
constexpr uint32_t kRegulatedPressure =
    id_of(kvn_INSTR_TESSEL, kChainSerial, ListKind::Pressure, 0);
constexpr uint32_t kFlow = id_of(kvn_INSTR_TESSEL, kChainSerial, ListKind::Sensor, 0);
// Below the type, this id reads 0x0B01808: serial 0B01, kind 8, position 08. The position holds
// the slot number above its low three bits, so 1 << 3 is the first valve of slot 1.
constexpr uint32_t kValve = id_of(kvn_INSTR_TESSEL, kChainSerial, ListKind::Valve, 1 << 3);
constexpr uint32_t kCommandedPressure =
    id_of(kvn_INSTR_TESSEL, kChainSerial, ListKind::Pressure, 2);
constexpr uint32_t kControllerPressure =
    id_of(kvn_INSTR_QPC, kControllerSerial, ListKind::Pressure, 0);
constexpr uint32_t kBoardFlow = id_of(kvn_INSTR_SNB, kBoardSerial, ListKind::Sensor, 0);

constexpr float kFlowSetPoint = 50;  // ul/min, at about 500 mbar
constexpr milliseconds kSettling{60000};
// Limits both the first answer of a channel and the RECONNECTED line, each counted from the
// restore.
constexpr milliseconds kReconnectionBound{10000};

// Serves SetUp and the restore alike. The ids above are computed from serial and position, so they
// name the same channels afterwards only if both stay the same. The count passed is the number of
// values: 30, for three modules of ten.
kvn_ERROR_CODE create_chain() {
    return kvn_create_simulated_instr(kvn_INSTR_TESSEL, kChainSerial, 0, kChain.data(),
                                      static_cast<int32_t>(kChain.size()));
}

// The chain's frame lines and connection events, drained from the log queue
// as they come, each with the time it was read.
class ChainLog {
public:
    struct Line {
        steady_clock::time_point at;
        std::string text;
    };

    ChainLog() {
        thread_ = std::thread([this] { drain(); });
    }
    ~ChainLog() {
        // The flag comes first because the drain loop has no other exit and join would wait
        // forever. The join cannot be left out: destroying a thread that is still joinable
        // terminates the program.
        done_ = true;
        thread_.join();
    }
    // The thread works through `this`, so the object has to stay where it was built.
    ChainLog(const ChainLog&) = delete;
    ChainLog& operator=(const ChainLog&) = delete;

    // Returns a copy, so callers can walk it without the lock while the drain thread goes on.
    // Lines are only appended, so an index keeps naming the same line in later copies.
    std::vector<Line> lines() const {
        std::scoped_lock lock(mutex_);
        return lines_;
    }
    // The first line from `from` on that starts with `tag`; -1 when none.
    std::ptrdiff_t find(const std::string& tag, std::size_t from = 0) const {
        const std::vector<Line> all = lines();
        for (std::size_t k = from; k < all.size(); ++k) {
            if (all[k].text.rfind(tag, 0) == 0) {
                return static_cast<std::ptrdiff_t>(k);
            }
        }
        return -1;
    }

private:
    // "TAG<TAB>vid:pid:release:serial..." of the chain.
    static bool of_chain(const std::string& text) {
        const std::size_t tab = text.find('\t');
        if (tab == std::string::npos) {
            return false;
        }
        const std::size_t end = text.find('\t', tab + 1);
        // Without a second tab `end` is npos and the length is huge; substr then simply stops at
        // the end of the text.
        const std::string identity = text.substr(tab + 1, end - tab - 1);
        const std::size_t colon = identity.rfind(':');
        return colon != std::string::npos &&
               std::strtoul(identity.c_str() + colon + 1, nullptr, 16) == kChainSerial;
    }

    void drain() {
        while (!done_) {
            char buffer[1024] = {0};
            if (kvn_get_next_log(buffer) != 0) {
                std::this_thread::sleep_for(milliseconds(1));
                continue;
            }
            std::string text = buffer;
            for (int tab = 0; tab < 3; ++tab) {
                // Each pass cuts one leading field, so the text starts at its tag after three.
                // When no tab is left, npos + 1 wraps to 0 and nothing is erased.
                text.erase(0, text.find('\t') + 1);
            }
            const bool wanted = text.rfind("FRAME_OUT\t", 0) == 0 ||
                                text.rfind("DISCONNECTED\t", 0) == 0 ||
                                text.rfind("RECONNECTED\t", 0) == 0;
            if (wanted && of_chain(text)) {
                std::scoped_lock lock(mutex_);
                lines_.push_back({steady_clock::now(), std::move(text)});
            }
        }
    }

    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Client load: the other instruments must keep answering kvn_OK; the
// chain's channels may answer anything defined.
class Load {
public:
    Load() {
        for (int k = 0; k < 3; ++k) {
            threads_.emplace_back([this, k] { run(k); });
        }
    }
    ~Load() { stop(); }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

    // May run twice, once from the test and once from the destructor: a thread already joined is
    // no longer joinable and is passed over.
    void stop() {
        done_ = true;
        for (auto& t : threads_) {
            if (t.joinable()) {
                t.join();
            }
        }
    }
    int bystander_failures() const { return bystander_failures_; }
    int undefined_results() const { return undefined_; }
    long calls() const { return calls_; }

private:
    void run(int k) {
        for (uint32_t n = 0; !done_; ++n) {
            float value = 0;
            uint16_t stamp = 0;
            bystander(kvn_get_pressure(kControllerPressure, &value));
            // Sweeps 100 to 899 mbar and starts again at 100 when n reaches 800, so the set point
            // changes on every pass.
            bystander(kvn_set_pressure(kControllerPressure, 100.0f + static_cast<float>(n % 800)));
            bystander(kvn_get_sensorValueEx(kBoardFlow, &value, &stamp));
            chain(kvn_get_pressure(kRegulatedPressure, &value));
            chain(kvn_get_sensorValue(kFlow, &value));
            int32_t type = 0;
            uint16_t serial = 0;
            uint8_t information = 0;
            char detail[256] = {0};
            chain(kvn_get_sensorStatus(kFlow, &type, &serial, &information, detail));
            uint8_t count = 0;
            // This count belongs to no single instrument, so it has to succeed even while the
            // chain is gone.
            bystander(kvn_get_pressureChannelCount(&count));
            std::this_thread::sleep_for(milliseconds(k + 1));
        }
    }
    void bystander(uint8_t result) {
        ++calls_;
        if (result != kvn_OK) {
            ++bystander_failures_;
        }
    }
    // Errors are let through, since the chain disappears during the load; only a result above 16
    // is counted.
    void chain(uint8_t result) {
        ++calls_;
        if (result > 16) {
            ++undefined_;
        }
    }

    std::atomic<bool> done_{false};
    std::atomic<int> bystander_failures_{0};
    std::atomic<int> undefined_{0};
    std::atomic<long> calls_{0};
    std::vector<std::thread> threads_;
};

// A failed read gives -1, which is 51 away from the set point of 50 and so counts as out of band.
float read_flow() {
    float flow = -1;
    return kvn_get_sensorValue(kFlow, &flow) == kvn_OK ? flow : -1;
}

// The flow stays within 10 % of its set point for a whole second.
bool flow_settles() {
    // max() stands for "not in the band". The first good reading makes std::min pick the current
    // time, and later ones keep that earlier time. A flow that enters at 3.0 s passes at 4.0 s,
    // but one reading of 44 in between starts the second afresh.
    auto in_band_since = steady_clock::time_point::max();
    return wait_for(
        [&] {
            if (std::fabs(read_flow() - kFlowSetPoint) > 0.1f * kFlowSetPoint) {
                in_band_since = steady_clock::time_point::max();
                return false;
            }
            in_band_since = std::min(in_band_since, steady_clock::now());
            return steady_clock::now() - in_band_since >= milliseconds(1000);
        },
        kSettling);
}

bool valve_reports(int32_t position) {
    return wait_for([&] {
        int32_t now = -1;
        return kvn_get_valvePosition(kValve, &now) == kvn_OK && now == position;
    });
}

// The set-point sub-command of slot 2 as the frame log writes it: the first
// five characters of the value in fixed notation.
std::string set_point_frame(float mbar) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(mbar));
    std::string frame = "\t 80 01 03";
    for (int k = 0; k < 5 && text[k] != '\0'; ++k) {
        // Room for a space, two hexadecimal digits and the terminator.
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02x", static_cast<unsigned char>(text[k]));
        frame += byte;
    }
    return frame;
}
std::string valve_frame(int32_t position) {
    // The third byte is the slot number plus one: 02 here for slot 1, as 03 is for slot 2 in the
    // set-point frame.
    return position == 1 ? "\t 80 03 02 00 01" : "\t 80 03 02 00 00";
}

std::size_t frames_after(const std::vector<ChainLog::Line>& lines, std::size_t from,
                         const std::string& frame) {
    std::size_t n = 0;
    for (std::size_t k = from; k < lines.size(); ++k) {
        const std::string& text = lines[k].text;
        if (text.rfind("FRAME_OUT\t", 0) == 0 && text.find(frame) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

long long ms_between(steady_clock::time_point a, steady_clock::time_point b) {
    return std::chrono::duration_cast<milliseconds>(b - a).count();
}

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        kvn_set_log_output_mode(0, 0, 1);
        kvn_set_log_verbosity(5);  // the frames
        ASSERT_EQ(create_chain(), kvn_OK);
        const int32_t controller[] = {4, 4};
        ASSERT_EQ(kvn_create_simulated_instr(kvn_INSTR_QPC, kControllerSerial, 0, controller, 2),
                  kvn_OK);
        const int32_t board[] = {3};
        ASSERT_EQ(kvn_create_simulated_instr(kvn_INSTR_SNB, kBoardSerial, 0, board, 1), kvn_OK);
        // The instruments are created first, so that they are there to be found when the library
        // starts.
        ASSERT_EQ(kvn_init(), kvn_OK);
    }
    void TearDown() override {
        kvn_close();
        // GoogleTest runs this even when SetUp failed, so no step may count on an open library.
        // The markers have to fill the first four entries before the call.
        uint16_t serials[255] = {kvn_SIMULATION_MARKER_0, kvn_SIMULATION_MARKER_1,
                                 kvn_SIMULATION_MARKER_2, kvn_SIMULATION_MARKER_3};
        int32_t types[255] = {0};
        kvn_detect(serials, types);  // drops every simulated instrument
        kvn_set_log_verbosity(0);
    }

    // A failed ASSERT only returns from this method, so the caller has to check for a fatal
    // failure before going on.
    void remove_and_restore(ChainLog& log, milliseconds phase);

    int outage_calls_ = 0;
};

// One removal and restore, the restore at `phase` into a 500 ms retry
// cycle of the device layer (counted from the loss).
void FaultTest::remove_and_restore(ChainLog& log, milliseconds phase) {
    // Puts the valve at 1, so that the first valve command after the restore asks for a position
    // the library has already seen.
    ASSERT_EQ(kvn_set_valvePosition(kValve, 1, 0, 0), kvn_OK);
    ASSERT_TRUE(valve_reports(1));
    ASSERT_EQ(kvn_remove_simulated_instr(kvn_INSTR_TESSEL, kChainSerial), kvn_OK);
    float value = 0;
    ASSERT_TRUE(
        wait_for([&] { return kvn_get_pressure(kRegulatedPressure, &value) == kvn_USB_error; }));
    // Removed for three reconnection attempts and more: every chain call fails so.
    const auto outage_end = steady_clock::now() + milliseconds(1500) + phase;
    // With a phase of 250 ms the outage lasts about 1750 ms, three cycles and a half, leaving some
    // 250 ms to the next attempt. With 20 ms it lasts about 1520 ms, leaving some 480 ms.
    while (steady_clock::now() < outage_end) {
        int32_t position = 0;
        const uint8_t results[] = {
            kvn_get_pressure(kRegulatedPressure, &value), kvn_get_sensorValue(kFlow, &value),
            kvn_set_pressure(kCommandedPressure, 100), kvn_set_valvePosition(kValve, 0, 0, 0),
            kvn_get_valvePosition(kValve, &position)};
        for (uint8_t r : results) {
            ++outage_calls_;
            ASSERT_EQ(r, kvn_USB_error) << "while the chain is removed";
        }
        std::this_thread::sleep_for(milliseconds(10));
    }

    // The search for RECONNECTED starts here, or the second round would find the line of the
    // first.
    const std::size_t before_restore = log.lines().size();
    const auto restored = steady_clock::now();
    ASSERT_EQ(create_chain(), kvn_OK);
    // Commands start the moment the chain answers again.
    while (kvn_get_pressure(kCommandedPressure, &value) != kvn_OK) {
        // The loop polls with a read, so waiting adds no command frame to those counted below.
        ASSERT_LT(ms_between(restored, steady_clock::now()), kReconnectionBound.count())
            << "no reconnection";
    }
    const auto answering = steady_clock::now();
    std::vector<float> set_points;
    std::vector<int32_t> positions;
    for (int k = 0; k < 10; ++k) {
        // Runs from 100 to 550 mbar in steps of 50. All ten differ, so each has a frame of its own
        // to count.
        const float set_point = 100.0f + 50.0f * static_cast<float>(k);
        ASSERT_EQ(kvn_set_pressure(kCommandedPressure, set_point), kvn_OK);
        set_points.push_back(set_point);
        // The first one is the position from before the fault, which the
        // restored simulator does not have.
        const int32_t position = k % 2 == 0 ? 1 : 0;
        ASSERT_EQ(kvn_set_valvePosition(kValve, position, 0, 0), kvn_OK);
        positions.push_back(position);
        // Positions alternate, so from the second round on the answer to the previous command
        // cannot satisfy this wait.
        EXPECT_TRUE(valve_reports(position)) << "valve command " << k << " lost";
    }
    // Within 5 % of 550 mbar, that is between 522.5 and 577.5.
    EXPECT_TRUE(wait_for([&] {
        return kvn_get_pressure(kCommandedPressure, &value) == kvn_OK &&
               std::fabs(value - set_points.back()) < 0.05f * set_points.back();
    })) << "the last set point was not reached: "
        << value;
    EXPECT_TRUE(flow_settles()) << "the regulation did not resume";

    const std::vector<ChainLog::Line> lines = log.lines();
    const std::ptrdiff_t reconnected = log.find("RECONNECTED\t", before_restore);
    ASSERT_GE(reconnected, 0) << "no RECONNECTED line after the restore";
    const auto from = static_cast<std::size_t>(reconnected);
    // Exactly one frame each. The 100 mbar commands refused during the outage would show up here
    // as extra frames if they were sent late.
    for (float set_point : set_points) {
        EXPECT_EQ(frames_after(lines, from, set_point_frame(set_point)), 1u)
            << "set point " << set_point << " acknowledged but not sent";
    }
    // Five frames for each position; a refused command to 0 that was sent late would make it more
    // than five.
    for (int32_t position : {0, 1}) {
        EXPECT_EQ(
            frames_after(lines, from, valve_frame(position)),
            static_cast<std::size_t>(std::count(positions.begin(), positions.end(), position)))
            << "valve position " << position;
    }
    // These frames address slot 0. Neither the test nor the load sets that pressure, so they come
    // from the regulation, which was not requested again.
    EXPECT_GT(frames_after(lines, from, "\t 80 01 01"), 0u)
        << "no regulation command after the restore";
    const long long device_back = ms_between(restored, lines[from].at);
    EXPECT_LT(device_back, kReconnectionBound.count());
    std::printf(
        "fault: restored %lld ms into a retry cycle: the device reconnected in %lld ms, "
        "its channels answered in %lld ms\n",
        static_cast<long long>(phase.count()), device_back, ms_between(restored, answering));
    std::fflush(stdout);
}

TEST_F(FaultTest, RemovedAndRestoredChainReconnectsResumesItsRegulationAndLosesNoCommand) {
    // Declared before the load and so destroyed after it. On an early return the load threads are
    // joined first, then the log thread, and only then does TearDown close the library.
    ChainLog log;
    ASSERT_EQ(kvn_set_sensorRegulation(kFlow, kRegulatedPressure, kFlowSetPoint), kvn_OK);
    ASSERT_TRUE(flow_settles()) << "the regulation reaches its set point before the fault";
    Load load;
    // Restored early and late in the retry cycle: the late one waits for
    // most of a cycle.
    for (const milliseconds phase : {milliseconds(250), milliseconds(20)}) {
        SCOPED_TRACE("restored " + std::to_string(phase.count()) + " ms into a retry cycle");
        remove_and_restore(log, phase);
        if (HasFatalFailure()) {
            return;
        }
    }
    // Joins the threads, so the counters read below are final.
    load.stop();
    EXPECT_EQ(load.bystander_failures(), 0) << "the other instruments failed meanwhile";
    EXPECT_EQ(load.undefined_results(), 0);
    std::printf("fault: %d calls answered USB_error while removed, %ld load calls\n", outage_calls_,
                load.calls());
}

}  // namespace
}  // namespace kvn::test
