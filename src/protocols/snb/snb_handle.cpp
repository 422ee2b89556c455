/*
 * Keeps a picture of each channel that parse_frame feeds and the Read and Get methods serve, with
 * mutex_ guarding it; methods ending in _locked expect it to be held. A status report updates
 * readings and presence, and a newly seen channel queues an information request, whose reply fills
 * in name, calibration and setting. Flag bits per channel track that exchange and decide when the
 * handle counts as initialized.
 */
#include "protocols/snb/snb_handle.h"

#include <algorithm>

#include "foundation/errors.h"
#include "protocols/family_table.h"
#include "protocols/snb/snb_family.h"

namespace kvn {

SNB_handle::SNB_handle(uint16_t serial)
    : SNB_handle(serial, snb::family().match(serial, false), snb::family().detect_function(false),
                 snb::family().initialize_function()) {}

SNB_handle::SNB_handle(uint16_t serial, const DeviceInfo& info, DetectFunction detect,
                       InitializeFunction initialize)
    : Handle_Framework(serial),
      HidInstrumentBase(std::move(detect), std::move(initialize), info, kSnbFamily.read_size,
                        kSnbFamily.period),
      serial_(serial) {
    // Comes last, when all members exist for parse_frame to write to. Overrides in a derived class
    // are not in effect yet.
    start_and_wait(kSnbFamily.wait);
}

// Must happen in the destructor body, which runs before the members that parse_frame uses are
// destroyed.
SNB_handle::~SNB_handle() { end_thread(); }

std::vector<uint16_t> SNB_handle::Detect() { return snb::family().detect_serials(false); }

// The range test comes first, so a bad number never indexes the flags. The reference points into
// channels_ and may be used only while the lock is held.
const SensorData& SNB_handle::present_channel_locked(unsigned channel) const {
    if (channel >= snb::kChannelCount || (channel_flags_[channel] & kPresent) == 0) {
        throw missing_channel_error();
    }
    return channels_[channel];
}

std::pair<double, uint8_t> SNB_handle::ReadFlow(uint8_t channel) {
    throw_if_disconnected();
    std::scoped_lock lock(mutex_);
    const SensorData& unit = present_channel_locked(channel);
    // Without a usable divisor the unit has no flow to give.
    if (unit.divisor == 0) {
        throw missing_channel_error();
    }
    return {unit.flow, status_byte_};
}

std::pair<double, uint8_t> SNB_handle::ReadTemperature(uint8_t channel) {
    throw_if_disconnected();
    std::scoped_lock lock(mutex_);
    return {present_channel_locked(channel).temperature / 10.0, status_byte_};
}

bool SNB_handle::ReadAirBubble(uint8_t channel) {
    throw_if_disconnected();
    std::scoped_lock lock(mutex_);
    return present_channel_locked(channel).air_bubble;
}

SensorData SNB_handle::DataRCL(uint8_t channel) {
    throw_if_disconnected();
    return get_channel(channel);
}

SensorData SNB_handle::get_channel(unsigned channel) {
    std::scoped_lock lock(mutex_);
    return present_channel_locked(channel);
}

std::vector<uint8_t> SNB_handle::GetChannelNumbers() {
    std::scoped_lock lock(mutex_);
    std::vector<uint8_t> numbers;
    for (std::size_t j = 0; j < snb::kChannelCount; ++j) {
        if ((channel_flags_[j] & kPresent) != 0) {
            numbers.push_back(static_cast<uint8_t>(j));
        }
    }
    return numbers;
}

// The constructor's serial until the first status report, then the one the board states.
uint16_t SNB_handle::GetSerial() {
    std::scoped_lock lock(mutex_);
    return serial_;
}

uint16_t SNB_handle::GetVersion() {
    std::scoped_lock lock(mutex_);
    return version_;
}

void SNB_handle::SetCalibration(uint8_t channel, int calibration) {
    // Checked at full width: a wider value would spill into the channel bits.
    if (calibration < 0 || calibration > snb::kMaxCalibrationCommand) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    std::scoped_lock lock(mutex_);
    // Called for its check alone: an absent or out-of-range channel throws before anything is
    // queued.
    present_channel_locked(channel);
    // The calibration kept here changes only when the board's information reply arrives.
    enqueue_frame(snb::calibration_request(channel, static_cast<uint8_t>(calibration)));
}

void SNB_handle::read_USB(snb::Report& destination) {
    throw_if_disconnected();
    std::scoped_lock lock(mutex_);
    destination.fill(0);
    const std::size_t length = std::min(last_report_.size(), destination.size());
    std::copy_n(last_report_.begin(), length, destination.begin());
}

void SNB_handle::write_USB(const snb::Report& source) {
    throw_if_disconnected();
    std::scoped_lock lock(mutex_);
    enqueue_frame(Bytes(source.begin(), source.end()));
}

void SNB_handle::parse_frame(Bytes report) {
    if (report.size() < snb::kReportSize) {
        return;
    }
    std::scoped_lock lock(mutex_);
    // Kept before decoding, so read_USB also returns reports of a kind that neither decoder
    // accepts.
    last_report_ = std::move(report);
    if (const auto status = snb::decode_status(last_report_)) {
        apply_status_locked(*status);
    } else if (const auto info = snb::decode_channel_info(last_report_)) {
        apply_channel_info_locked(*info);
    }
}

void SNB_handle::apply_status_locked(const snb::StatusReport& status) {
    status_byte_ = status.status_byte;
    serial_ = status.serial;
    version_ = status.version;
    for (std::size_t j = 0; j < snb::kChannelCount; ++j) {
        apply_block_locked(j, status.channels[j]);
    }
    status_received_ = true;
}

void SNB_handle::apply_block_locked(std::size_t channel, const snb::ChannelBlock& block) {
    uint32_t& flags = channel_flags_[channel];
    SensorData& unit = channels_[channel];
    if (block.present) {
        // One request per appearance; a lost answer is not asked again.
        if ((flags & (kInfoRequested | kPresent)) == 0) {
            flags |= kInfoRequested;
            initialize_channel_info(static_cast<uint8_t>(channel));
        }
        unit.temperature = block.temperature;
        unit.air_bubble = block.air_bubble;
        unit.raw = block.raw;
        unit.divisor = block.divisor;
        unit.time_unit = block.time_unit;
        unit.volume_unit = block.volume_unit;
        // A zero divisor stores flow 0; ReadFlow tells that apart from a real zero by testing the
        // divisor.
        unit.flow = static_cast<float>(snb::flow_of(block).value_or(0.0));
        flags |= kPresent;
        return;
    }
    // A known, present unit goes from flags 5 to 4 on the first report without it and keeps its
    // readings; a second such report in a row finds kInfoKnown clear, falls through to the reset
    // and leaves 1.
    if ((flags & kInfoKnown) != 0) {
        // A unit must be missing from two reports in a row before it counts
        // as gone; one that is known absent stays so.
        if ((flags & kPresent) != 0) {
            flags &= ~static_cast<uint32_t>(kInfoKnown);
        }
        return;
    }
    // Name, calibration, setting, temperature and air bubble keep their old values, but
    // present_channel_locked refuses the channel once kPresent is gone.
    unit.volume_unit = 0;
    unit.time_unit = 0;
    unit.divisor = 0;
    unit.raw = 0;
    unit.flow = 0.0f;
    // Absence counts as known, so an empty channel does not hold up get_is_initialized.
    flags = (flags & ~static_cast<uint32_t>(kPresent)) | kInfoKnown;
}

void SNB_handle::apply_channel_info_locked(const snb::ChannelInfo& info) {
    SensorData& unit = channels_[info.channel];
    unit.calibration = info.calibration;
    unit.setting = info.setting;
    unit.name = info.name;
    uint32_t& flags = channel_flags_[info.channel];
    flags = (flags & ~static_cast<uint32_t>(kInfoRequested)) | kInfoKnown;
}

// Takes no lock: its caller apply_block_locked already runs with mutex_ held, and that mutex is
// not recursive.
void SNB_handle::initialize_channel_info(uint8_t channel) { enqueue_frame(snb::info_request(channel)); }

bool SNB_handle::get_is_initialized() {
    std::scoped_lock lock(mutex_);
    return status_received_ &&
           std::all_of(channel_flags_.begin(), channel_flags_.end(),
                       [](uint32_t flags) { return (flags & kInfoKnown) != 0; });
}

// status_received_ stays set, yet the cleared flags alone make get_is_initialized false. Until
// another status report is parsed, present_channel_locked throws for every channel.
void SNB_handle::invalidate_data_on_disconnect() {
    std::scoped_lock lock(mutex_);
    // After a reconnection every present unit is asked for its information
    // again.
    channel_flags_.fill(0);
}

}  // namespace kvn
