#include "foundation/hid_instrument_base.h"

#include <cstdio>
#include <utility>

#include "foundation/conversions.h"
#include "foundation/errors.h"
#include "foundation/logging.h"

namespace kvn {

namespace {
// Shortest time between two searches for a lost device; the cycles in between skip detection.
constexpr std::chrono::milliseconds kReconnectInterval{500};
}

// Caps the read size at kMaxReportLength and raises a period below 1 ms to 1 ms, because a zero
// period would divide by zero when waits are turned into polls.
HidInstrumentBase::HidInstrumentBase(DetectFunction detect, InitializeFunction initialize,
                                     const DeviceInfo& info, std::size_t read_size,
                                     std::chrono::milliseconds period)
    : detect_(std::move(detect)),
      initialize_(std::move(initialize)),
      read_size_(read_size < kMaxReportLength ? read_size : kMaxReportLength),
      period_(period.count() > 0 ? period : std::chrono::milliseconds(1)),
      info_(info),
      last_connection_attempt_(std::chrono::steady_clock::now()) {
    device_ = initialize_(info_);
    connected_ = true;
}

HidInstrumentBase::~HidInstrumentBase() {
    // The thread uses the members, so it ends first. The deriving part is already destroyed here,
    // so a handle whose overrides the thread calls has to end it in its own destructor.
    end_thread();
    std::scoped_lock lock(queue_mutex_);
    pending_frames_.clear();
}

void HidInstrumentBase::parse_frame(Bytes /*report*/) {}
void HidInstrumentBase::invalidate_data_on_disconnect() {}

void HidInstrumentBase::enqueue_frame(Bytes frame) {
    std::scoped_lock lock(queue_mutex_);
    pending_frames_.push_back(std::move(frame));
}

void HidInstrumentBase::throw_if_disconnected() const {
    if (!connected_) {
        throw connection_lost_error();
    }
}

void HidInstrumentBase::start_device_thread() {
    if (thread_.running()) {
        return;
    }
    // Both resets come before the start, so that the wait of a second run is not satisfied by the
    // polls of the first.
    polls_ = 0;
    {
        std::scoped_lock lock(polling_mutex_);
        polling_or_ended_ = false;
    }
    thread_.start([this](StopSignal& stop) { read_device_continuously(stop); });
}

void HidInstrumentBase::end_thread() { thread_.stop(); }

std::uint64_t HidInstrumentBase::polls_for(std::chrono::milliseconds wait) const {
    // Rounds down, then adds one: with a 20 ms period, 50 ms gives 2 + 1 = 3 polls, and a zero or
    // negative wait gives 1.
    const auto periods = wait.count() > 0 ? wait / period_ : 0;
    return static_cast<std::uint64_t>(periods) + 1;
}

void HidInstrumentBase::wait_for_initialization(std::chrono::milliseconds timeout) {
    wait_until_polling();
    // Readiness is tested at 0, one period, ... up to the whole timeout; the
    // polls count from the thread's start.
    const int tests = static_cast<int>(timeout.count() > 0 ? timeout / period_ : 0) + 1;
    const PollWait wait{period_, tests, polls_for(timeout), 0};
    if (poll_wait(wait, [this] { return get_is_initialized(); })) {
        return;
    }
    // The thread owns the device's identity until it has stopped.
    end_thread();
    log_initialization_timeout();
    throw initialization_timeout_error();
}

void HidInstrumentBase::start_and_wait(std::chrono::milliseconds timeout) {
    start_device_thread();
    try {
        wait_for_initialization(timeout);
    } catch (...) {
        // Covers throws from the readiness test too; after a timeout the thread has already
        // stopped and this call changes nothing.
        end_thread();
        throw;
    }
}

void HidInstrumentBase::wait_until_polling() {
    std::unique_lock lock(polling_mutex_);
    polling_cv_.wait(lock, [this] { return polling_or_ended_; });
}

void HidInstrumentBase::announce_polling() {
    {
        std::scoped_lock lock(polling_mutex_);
        polling_or_ended_ = true;
    }
    polling_cv_.notify_all();
}

void HidInstrumentBase::count_poll() {
    // fetch_add returns the count before the addition, so only the first poll of a run wakes the
    // readiness wait.
    if (polls_.fetch_add(1) == 0) {
        announce_polling();
    }
}

void HidInstrumentBase::read_device_continuously(StopSignal& stop) {
    // Cycles start at multiples of the period after the start: one that
    // overruns is followed at once by the next until the schedule catches up.
    auto next = StopSignal::Clock::now();
    while (!stop.stop_requested()) {
        std::scoped_lock device_lock(device_mutex_);
        run_cycle();
        count_poll();
        next += period_;
        stop.wait_until(next);
    }
    announce_polling();  // a wait for the first poll must not outlive the thread
}

void HidInstrumentBase::run_cycle() {
    try {
        ensure_connection();
        if (connected_) {
            read_frame();
            write_pending_frames();
        }
    } catch (...) {
        on_cycle_failure();
    }
}

void HidInstrumentBase::on_cycle_failure() {
    connected_ = false;
    // Logging and invalidation are guarded separately: a failure to log must not keep stale data
    // alive, and neither may end the thread.
    try {
        if (Logging::is_enabled(LogLevel::WARN)) {
            Logging::warn("DISCONNECTED\t" + identity(info_));
        }
    } catch (...) {
    }
    try {
        invalidate_data_on_disconnect();
    } catch (...) {
    }
}

void HidInstrumentBase::ensure_connection() {
    if (connected_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_connection_attempt_ < kReconnectInterval) {
        return;
    }
    // Set before the search, so that a failed search or open also waits the full interval before
    // the next try.
    last_connection_attempt_ = now;
    std::optional<DeviceInfo> found = get_new_dev_info();
    if (!found) {
        return;
    }
    info_ = std::move(*found);
    // If this throws, connected_ stays false and a later cycle searches again.
    device_ = initialize_(info_);
    connected_ = true;
    log_reconnection();
}

std::optional<DeviceInfo> HidInstrumentBase::get_new_dev_info() {
    std::vector<DeviceInfo> list = detect_();
    // Two passes, so that an exact match anywhere in the list wins over an earlier entry whose
    // serial merely parses to the same value.
    for (const auto& entry : list) {
        if (entry.serial_number == info_.serial_number) {
            return entry;
        }
    }
    const auto wanted = parse_serial(info_.serial_number, 16);
    if (!wanted) {
        return std::nullopt;
    }
    for (const auto& entry : list) {
        const auto value = parse_serial(entry.serial_number, 16);
        if (value && *value == *wanted) {
            return entry;
        }
    }
    return std::nullopt;
}

void HidInstrumentBase::read_frame() {
    Bytes bytes = device_->read(read_size_);
    if (!bytes.empty()) {
        log_frame("FRAME_IN", info_, bytes);
        parse_frame(std::move(bytes));  // not used afterwards
    }
}

void HidInstrumentBase::write_pending_frames() {
    std::scoped_lock lock(queue_mutex_);
    std::vector<Bytes> frames;
    // Takes the whole queue at once: if a write throws, the rest of this batch is dropped and not
    // sent after a reconnection. The lock stays held, so enqueue_frame blocks until the batch is
    // done.
    frames.swap(pending_frames_);
    for (const auto& frame : frames) {
        log_frame("FRAME_OUT", info_, frame);
        Bytes report;
        report.reserve(frame.size() + 1);
        report.push_back(0x00);  // report id 0
        report.insert(report.end(), frame.begin(), frame.end());
        device_->write(std::move(report));
    }
}

std::string HidInstrumentBase::identity(const DeviceInfo& info) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "%04x:%04x:%04x:", static_cast<unsigned>(info.vendor_id),
                  static_cast<unsigned>(info.product_id),
                  static_cast<unsigned>(info.release_number));
    std::string text = ids;
    for (wchar_t c : info.serial_number) {
        // Keeps the low 8 bits of each character: 0x0142 becomes 0x42, the letter B.
        text += static_cast<char>(static_cast<unsigned long>(c) & 0xFFu);
    }
    return text;
}

// The log lines of a device cycle: a failure while logging is ignored, never
// taken for a failure of the device.
void HidInstrumentBase::log_frame(const char* tag, const DeviceInfo& info,
                                  const Bytes& bytes) noexcept {
    try {
        if (!Logging::is_enabled(LogLevel::TRACE)) {
            return;
        }
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string text = tag;
        text += '\t';
        text += identity(info);
        text += '\t';
        // Each byte adds three characters, a space and two hex digits.
        text.reserve(text.size() + bytes.size() * 3);
        for (uint8_t b : bytes) {
            text += ' ';
            text += kDigits[b >> 4];
            text += kDigits[b & 0x0F];
        }
        Logging::trace(std::move(text));
    } catch (...) {
    }
}

void HidInstrumentBase::log_reconnection() noexcept {
    try {
        if (Logging::is_enabled(LogLevel::INFO)) {
            Logging::info("RECONNECTED\t" + identity(info_));
        }
    } catch (...) {
    }
}

void HidInstrumentBase::log_initialization_timeout() noexcept {
    try {
        if (Logging::is_enabled(LogLevel::ERROR)) {
            Logging::error("INIT\t" + identity(info_) + "\tInitialization timeout");
        }
    } catch (...) {
    }
}

}  // namespace kvn
