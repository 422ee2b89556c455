/*
 * Serves client calls on a pressure controller from the words its reports have delivered, and
 * turns commands into frames queued for sending. parse_frame feeds each report to state_ and
 * queues the query that comes back, so the missing words are fetched one after another. Readings
 * and commands first check that the controller is connected and its data complete, then work on a
 * channel while still holding mutex_. The constructors start the exchange and wait for it, and the
 * destructor ends the thread. The zero-calibration marks stand apart as an atomic bit mask that
 * needs no mutex_.
 */
#include "protocols/qpc/qpc_handle.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/errors.h"
#include "protocols/family_table.h"
#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_frames.h"
#include "protocols/qpc/qpc_sim.h"

namespace kvn {
namespace {

bool variant_of(kvn_INSTRUMENT_TYPE type) {
    switch (type) {
        case kvn_INSTRUMENT_TYPE::QPC:
            return false;
        case kvn_INSTRUMENT_TYPE::QPCVX:
            return true;
        default:
            throw connection_failed_error();
    }
}

// Lets the initializer list reject a foreign type when the caller supplies the device functions, a
// path on which nothing else calls variant_of.
kvn_INSTRUMENT_TYPE checked_type(kvn_INSTRUMENT_TYPE type) {
    static_cast<void>(variant_of(type));
    return type;
}

DeviceInfo matched_device(uint16_t serial, kvn_INSTRUMENT_TYPE type) {
    return qpc::family().match(serial, variant_of(type));
}

// A probe lists real devices only, so that reconnecting one never starts
// another probe.
HidInstrumentBase::DetectFunction probe_detect(kvn_INSTRUMENT_TYPE type) {
    // The variant is resolved here, so a wrong type throws at once and not when detection later
    // runs; the lambda keeps its own copy of the product id.
    const uint16_t product_id = kQpcFamily.variant(variant_of(type)).product_id;
    return [product_id] { return detect_real_devices(kQpcFamily.vendor_id, product_id); };
}

// A probe opens only a controller that no connection holds.
std::shared_ptr<IDevice> probe_initialize(const DeviceInfo& info) {
    return initialize_unopened_real_device(info);
}

}  // namespace

QPC_handle::QPC_handle(uint16_t serial, kvn_INSTRUMENT_TYPE type)
    : QPC_handle(serial, type, matched_device(serial, type),
                 qpc::family().detect_function(variant_of(type)),
                 qpc::family().initialize_function()) {}

QPC_handle::QPC_handle(uint16_t serial, kvn_INSTRUMENT_TYPE type, const DeviceInfo& info,
                       DetectFunction detect, InitializeFunction initialize)
    : Handle_Framework(serial),
      HidInstrumentBase(std::move(detect), std::move(initialize), info, kQpcFamily.read_size,
                        kQpcFamily.period),
      type_(checked_type(type)),
      state_(QpcState::regular(serial)) {
    // Started last because reports may arrive from here on, and parse_frame needs mutex_ and
    // state_ already built.
    start_and_wait(kQpcFamily.wait);
}

// The serial is not known yet, hence the 0 given to the framework; GetSerial returns the one held
// in state_. With all modules absent from the start, no channel words hold up the wait.
QPC_handle::QPC_handle(const DeviceInfo& info, kvn_INSTRUMENT_TYPE type)
    : Handle_Framework(0),
      HidInstrumentBase(probe_detect(type), probe_initialize, info,
                        kQpcFamily.read_size, kQpcFamily.period),
      type_(type),
      state_(QpcState::probe()) {
    start_and_wait(kQpcProbeWait);
}

// The thread must end here: once this body is left, state_ and mutex_ are destroyed while a report
// could still be in parse_frame.
QPC_handle::~QPC_handle() { end_thread(); }

std::vector<uint16_t> QPC_handle::DetectQPC() {
    return qpc::detect_as_integer(kvn_INSTRUMENT_TYPE::QPC);
}

std::vector<uint16_t> QPC_handle::DetectQPCVX() {
    return qpc::detect_as_integer(kvn_INSTRUMENT_TYPE::QPCVX);
}

void QPC_handle::require_ready_locked() const {
    // Passing false leaves the zero words out of the check. SetZero clears one, and readings and
    // commands must keep working until it is reported again.
    if (!get_is_connected() || !state_.all_data_received(false)) {
        throw connection_lost_error();
    }
}

// The reference points into state_, so use it only while mutex_ stays held.
QpcChannel& QPC_handle::ready_channel_locked(uint8_t channel, uint8_t* slot) {
    require_ready_locked();
    return state_.channel(channel, slot);
}

void QPC_handle::queue_system_frame(Bytes frame) {
    std::scoped_lock lock(mutex_);
    require_ready_locked();
    enqueue_frame(std::move(frame));
}

void QPC_handle::Activate() { queue_system_frame(qpc::regulation_frame(true)); }
void QPC_handle::Reset() { queue_system_frame(qpc::regulation_frame(false)); }
void QPC_handle::SetPurgeOn() { queue_system_frame(qpc::purge_frame(true)); }
void QPC_handle::SetPurgeOff() { queue_system_frame(qpc::purge_frame(false)); }

uint8_t QPC_handle::GetStatus() {
    std::scoped_lock lock(mutex_);
    require_ready_locked();
    const uint8_t flags = state_.flags();
    // The order sets the priority: flags 0x0A (running, inlet too high) give 2, and 0x06 (running,
    // needs rearm) give 3.
    if ((flags & qpc::kFlagInletTooHigh) != 0) {
        return 2;
    }
    if ((flags & qpc::kFlagNeedsRearm) != 0) {
        return 3;
    }
    return (flags & qpc::kFlagRunning) != 0 ? 1 : 0;
}

std::pair<uint16_t, double> QPC_handle::ReadPressure(uint8_t channel) {
    std::scoped_lock lock(mutex_);
    const QpcChannel& c = ready_channel_locked(channel);
    const auto full_scale = qpc::full_scale_mbar(*c.range);
    const uint16_t full_scale_raw = c.full_scale.value_or(0);
    if (!full_scale || full_scale_raw == 0) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    return {c.status,
            qpc::raw_to_mbar(*full_scale, c.measured.value_or(0), c.zero_in_use(), full_scale_raw)};
}

std::pair<double, double> QPC_handle::GetChannelRange(uint8_t channel) {
    std::scoped_lock lock(mutex_);
    const QpcChannel& c = ready_channel_locked(channel);
    const auto full_scale = qpc::full_scale_mbar(*c.range);
    // An unusable range word yields an empty range here, where ReadPressure throws.
    if (!full_scale) {
        return {0.0, 0.0};
    }
    constexpr double kHighestRange = 7000.0;
    // Rounded to whole mbar before the cap: 2500.4 gives 2500, and 8000 gives 7000.
    return {0.0, std::min(kHighestRange, std::round(*full_scale))};
}

QpcChannelData QPC_handle::GetChanData(uint8_t channel) {
    std::scoped_lock lock(mutex_);
    const QpcChannel& c = ready_channel_locked(channel);
    QpcChannelData data;
    // The range word is only split, not converted, so a unit without a known factor still works:
    // 0x13E8 gives unit code 1 and full scale 1000.
    data.unit_code = qpc::unit_code(*c.range);
    data.full_scale_range = qpc::full_scale_units(*c.range);
    data.zero = c.zero_in_use();
    data.measured = c.measured.value_or(0);
    data.status = c.status;
    return data;
}

void QPC_handle::SetPressure(uint8_t channel, double mbar) {
    if (!std::isfinite(mbar)) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    std::scoped_lock lock(mutex_);
    uint8_t slot = 0;
    // Commands address the slot, which can differ from the client's channel number when the first
    // module is absent.
    const QpcChannel& c = ready_channel_locked(channel, &slot);
    const auto full_scale = qpc::full_scale_mbar(*c.range);
    const uint16_t full_scale_raw = c.full_scale.value_or(0);
    // A zero full-scale count would send the zero count whatever was asked.
    if (!full_scale || full_scale_raw == 0) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    const uint16_t raw = qpc::mbar_to_raw(mbar, *full_scale, full_scale_raw, c.zero_in_use());
    enqueue_frame(qpc::channel_command(slot, qpc::ChannelCode::SetPoint, raw));
}

void QPC_handle::SetAlpha(uint8_t channel, uint8_t alpha) {
    std::scoped_lock lock(mutex_);
    uint8_t slot = 0;
    ready_channel_locked(channel, &slot);
    enqueue_frame(qpc::channel_command(slot, qpc::ChannelCode::Alpha, alpha));
}

void QPC_handle::SetManual(uint8_t channel, double percent) {
    if (!std::isfinite(percent)) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    std::scoped_lock lock(mutex_);
    uint8_t slot = 0;
    const QpcChannel& c = ready_channel_locked(channel, &slot);
    if (!qpc::full_scale_mbar(*c.range)) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    constexpr double kFullOpening = 4095.0;
    const double limited = std::clamp(percent, 0.0, 100.0);
    // The fraction is cut off: 50 percent is 2047.5 and sends 2047, while 120 percent is limited
    // to 100 and sends 4095.
    const uint16_t raw = qpc::clamp_raw(limited * kFullOpening / 100.0);
    enqueue_frame(qpc::channel_command(slot, qpc::ChannelCode::Manual, raw));
}

void QPC_handle::SetZero(uint8_t channel, uint16_t raw_zero) {
    std::scoped_lock lock(mutex_);
    uint8_t slot = 0;
    QpcChannel& c = ready_channel_locked(channel, &slot);
    // The old zero stays in use until the controller reports the new one.
    c.previous_zero = c.zero_in_use();
    // Must follow the copy above, which reads this word. A second SetZero before the report
    // arrives finds it empty and carries the same previous zero forward. Until then
    // get_is_initialized returns false.
    c.zero.reset();
    enqueue_frame(qpc::channel_command(slot, qpc::ChannelCode::Zero, raw_zero));
}

std::vector<uint8_t> QPC_handle::GetChannelNumbers() {
    // No readiness check here: the list reflects what is known so far instead of throwing.
    std::scoped_lock lock(mutex_);
    return state_.channel_numbers();
}

uint16_t QPC_handle::GetSerial() {
    std::scoped_lock lock(mutex_);
    return state_.serial();
}

uint16_t QPC_handle::GetVersion() {
    std::scoped_lock lock(mutex_);
    return state_.identified() ? state_.version() : 0;
}

// After a disconnect all modules count as present again, so this returns false until the first one
// is reported absent once more.
bool QPC_handle::is_4c_version() {
    std::scoped_lock lock(mutex_);
    return state_.is_4c_version();
}

uint8_t QPC_handle::translate_channel_if_4c(uint8_t channel) {
    std::scoped_lock lock(mutex_);
    return state_.translate_channel_if_4c(channel);
}

void QPC_handle::throw_if_data_not_ready() {
    std::scoped_lock lock(mutex_);
    require_ready_locked();
}

void QPC_handle::MarkZeroCalibration(uint8_t channel, bool running) noexcept {
    // Besides ignoring unknown channels, this keeps the shift below defined for large numbers.
    // Channel 3 maps to bit 0x08.
    if (channel >= qpc::kChannelCount) {
        return;
    }
    const auto bit = static_cast<uint8_t>(1u << channel);
    if (running) {
        zero_calibrations_.fetch_or(bit);
    } else {
        zero_calibrations_.fetch_and(static_cast<uint8_t>(~bit));
    }
}

bool QPC_handle::IsZeroCalibrationRunning() const noexcept {
    return zero_calibrations_.load() != 0;
}

void QPC_handle::parse_frame(Bytes report) {
    std::scoped_lock lock(mutex_);
    if (auto query = state_.on_report(report)) {
        enqueue_frame(std::move(*query));
    }
}

bool QPC_handle::get_is_initialized() {
    std::scoped_lock lock(mutex_);
    // Unlike the readiness check, this also demands the zero words.
    return state_.all_data_received(true);
}

void QPC_handle::invalidate_data_on_disconnect() {
    std::scoped_lock lock(mutex_);
    // Words from before the disconnect must not pass for current ones; readings and commands throw
    // until they have been read again.
    state_.invalidate();
}

}  // namespace kvn
