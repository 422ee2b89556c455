#include "foundation/hid_instrument_base.h"

#include <cstdio>

#include "foundation/conversions.h"
#include "foundation/errors.h"
#include "foundation/logging.h"

namespace kvn {

namespace {
constexpr std::chrono::milliseconds kReconnectInterval{500};
}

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
    if (!thread_.joinable()) {
        running_ = true;
        thread_ = std::thread([this] { read_device_continuously(); });
    }
}

void HidInstrumentBase::end_thread() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::scoped_lock lock(stop_mutex_);
        running_.exchange(false);
    }
    stop_cv_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // never join ourselves
    } else {
        thread_.join();
    }
}

void HidInstrumentBase::wait_for_initialization(std::chrono::milliseconds timeout) {
    std::chrono::milliseconds waited{0};
    do {
        if (get_is_initialized()) {
            return;
        }
        std::this_thread::sleep_for(period_);
        waited += period_;
    } while (waited <= timeout);
    end_thread();
    log_initialization_timeout();
    throw initialization_timeout_error();
}

void HidInstrumentBase::start_and_wait(std::chrono::milliseconds timeout) {
    start_device_thread();
    try {
        wait_for_initialization(timeout);
    } catch (...) {
        end_thread();
        throw;
    }
}

void HidInstrumentBase::read_device_continuously() {
    auto next = std::chrono::steady_clock::now();
    while (running_) {
        std::scoped_lock device_lock(device_mutex_);
        run_cycle();
        next += period_;
        // Waiting on the clock (not in 1 ms naps) keeps the schedule drift-free
        // and cheap; a stop request ends the wait at once.
        std::unique_lock stop_lock(stop_mutex_);
        stop_cv_.wait_until(stop_lock, next, [this] { return !running_.load(); });
    }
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
    last_connection_attempt_ = now;
    std::optional<DeviceInfo> found = get_new_dev_info();
    if (!found) {
        return;
    }
    info_ = std::move(*found);
    device_ = initialize_(info_);
    connected_ = true;
    if (Logging::is_enabled(LogLevel::INFO)) {
        Logging::info("RECONNECTED\t" + identity(info_));
    }
}

std::optional<DeviceInfo> HidInstrumentBase::get_new_dev_info() {
    std::vector<DeviceInfo> list = detect_();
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
        parse_frame(bytes);
    }
}

void HidInstrumentBase::write_pending_frames() {
    std::scoped_lock lock(queue_mutex_);
    std::vector<Bytes> frames;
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
        text += static_cast<char>(static_cast<unsigned long>(c) & 0xFFu);
    }
    return text;
}

void HidInstrumentBase::log_frame(const char* tag, const DeviceInfo& info, const Bytes& bytes) {
    if (!Logging::is_enabled(LogLevel::TRACE)) {
        return;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = tag;
    text += '\t';
    text += identity(info);
    text += '\t';
    text.reserve(text.size() + bytes.size() * 3);
    for (uint8_t b : bytes) {
        text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    Logging::trace(std::move(text));
}

void HidInstrumentBase::log_initialization_timeout() {
    try {
        if (Logging::is_enabled(LogLevel::ERROR)) {
            Logging::error("INIT\t" + identity(info_) + "\tInitialization timeout");
        }
    } catch (...) {
    }
}

}  // namespace kvn
