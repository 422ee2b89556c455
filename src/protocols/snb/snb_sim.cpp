/*
 * Plays a flow-sensor board in memory. Model numbers become channel units, an unused channel being
 * one with divisor 0. A read answers with a queued information reply if one waits, else with a
 * freshly built status report; a write runs the commands of its frame, which change calibration or
 * setting or queue replies for later reads. One mutex covers both paths, and both throw once the
 * board is disconnected.
 */
#include "protocols/snb/snb_sim.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/errors.h"
#include "protocols/family_table.h"

namespace kvn {

namespace {

constexpr int16_t kSimulatedRaw = -1000;
constexpr uint16_t kSimulatedDivisor = 1000;
constexpr uint16_t kSimulatedTemperature = 210;  // 21.0 degrees Celsius
constexpr uint8_t kMicrolitres = 1;
constexpr uint8_t kNanolitres = 0;
constexpr uint8_t kMinutes = 3;
constexpr std::size_t kPaddedNameLength = 17;

struct Model {
    int number;
    const char* name;
};

constexpr Model kModels[] = {
    {1, "KVN_SNB_XS_01"},    {2, "KVN_SNB_S_01"},     {3, "KVN_SNB_S_IPA_01"},
    {4, "KVN_SNB_M _01"},    {5, "KVN_SNB_M_IPA_01"}, {6, "KVN_SNB_L_01"},
    {7, "KVN_SNB_L_IPA_01"}, {8, "KVN_SNB_XL_01"},    {12, "KVN_SNB_M+_IPA_1"},
    {13, "KVN_SNB_L+_IPA_1"},
};

SensorData unit_of_model(int number) {
    const auto* model = std::find_if(std::begin(kModels), std::end(kModels),
                                     [number](const Model& m) { return m.number == number; });
    if (model == std::end(kModels)) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    SensorData unit;
    unit.name = model->name;
    // Every name ends up 17 characters long: the 13 of KVN_SNB_XS_01 gain four spaces.
    // encode_channel_info then pads with zeros.
    unit.name.resize(std::max(unit.name.size(), kPaddedNameLength), ' ');
    // With the fixed raw value and divisor, model 1 shows -0.001 ul/min and the others -1.
    unit.volume_unit = number == 1 ? kNanolitres : kMicrolitres;
    unit.time_unit = kMinutes;
    unit.divisor = kSimulatedDivisor;
    unit.temperature = kSimulatedTemperature;
    return unit;
}

}  // namespace

SNB_sim::SNB_sim(uint16_t serial, uint16_t version, const Channels& channels)
    : SimulatedDevice(kSnbFamily, serial, false), version_(version), channels_(channels) {}

SNB_sim::Channels SNB_sim::channels_of_models(const std::vector<int>& models) {
    Channels channels{};
    // Models past the last channel are dropped unchecked; channels without a model keep divisor 0.
    const std::size_t count = std::min(models.size(), channels.size());
    for (std::size_t j = 0; j < count; ++j) {
        if (models[j] != 0) {
            channels[j] = unit_of_model(models[j]);
        }
    }
    return channels;
}

// Serial 0x0213 gives two channels: digit 1 picks model 3 for the even ones, digit 3 picks model 7
// for the odd. Digits above 4 pick model 8, and bit 11 means eight channels whatever bits 8-10
// say.
std::vector<int> SNB_sim::default_models(uint16_t serial) {
    static constexpr int kDefaultModels[] = {1, 3, 5, 7, 8};
    const unsigned count = (serial & 0x0800) != 0 ? 8u : (serial >> 8) & 7u;
    const int even = kDefaultModels[std::min((serial >> 4) & 0x0Fu, 4u)];
    const int odd = kDefaultModels[std::min(serial & 0x0Fu, 4u)];
    std::vector<int> models;
    for (unsigned j = 0; j < count; ++j) {
        models.push_back(j % 2 == 0 ? even : odd);
    }
    return models;
}

Bytes SNB_sim::read(std::size_t max_length) {
    std::scoped_lock lock(mutex_);
    throw_if_removed_locked();
    // A request that is too short leaves the counter and the queued replies untouched.
    if (max_length < snb::kReportSize) {
        return {};
    }
    for (SensorData& unit : channels_) {
        unit.raw = kSimulatedRaw;
    }
    // The counter moves before the report is composed.
    ++counter_;
    // Each read hands out one reply, and status reports wait until the queue is empty. A reply
    // carries the counter from when it was requested, not from this read.
    if (!replies_.empty()) {
        Bytes reply = std::move(replies_.front());
        replies_.pop_front();
        return reply;
    }
    return status_report_locked();
}

Bytes SNB_sim::status_report_locked() const {
    snb::StatusReport status;
    status.status_byte = counter_;
    status.serial = serial();
    status.version = version_;
    for (std::size_t j = 0; j < channels_.size(); ++j) {
        const SensorData& unit = channels_[j];
        snb::ChannelBlock& block = status.channels[j];
        block.present = unit.divisor != 0;
        block.time_unit = unit.time_unit;
        block.volume_unit = unit.volume_unit;
        block.divisor = unit.divisor;
        block.temperature = unit.temperature;
        block.raw = unit.raw;
    }
    return snb::encode_status(status);
}

void SNB_sim::write(Bytes frame) {
    std::scoped_lock lock(mutex_);
    throw_if_removed_locked();
    if (const auto commands = snb::decode_commands(frame)) {
        // Zero padding decodes as code 0 and falls to the default case. If a command throws, the
        // earlier ones stay in effect and the rest are skipped.
        for (const snb::Command& command : *commands) {
            run_command_locked(command);
        }
    }
}

void SNB_sim::run_command_locked(const snb::Command& command) {
    SensorData& unit = channels_[command.argument & 7];
    // Only three bits are kept: argument 0xD2, table 13 on channel 2, stores 5.
    const auto field = static_cast<uint8_t>((command.argument >> 4) & 7);
    switch (command.code) {
        case snb::kStoreSetting:
            unit.setting = field;
            break;
        case snb::kSetCalibration:
            unit.calibration = field;
            break;
        case snb::kInfoRequest: {
            if (command.argument >= snb::kChannelCount) {
                throw std::out_of_range("no such channel");
            }
            // At the limit further requests are dropped silently, which bounds the queue when a
            // caller writes without reading.
            if (replies_.size() >= kMaxPendingReplies) {
                break;
            }
            snb::ChannelInfo info;
            info.channel = command.argument;
            info.status_byte = counter_;
            info.serial = serial();
            info.version = version_;
            info.calibration = unit.calibration;
            // The stored setting is never reported back.
            info.setting = 0;
            info.name = unit.name;
            replies_.push_back(snb::encode_channel_info(info));
            break;
        }
        default:
            break;
    }
}

// Returns a copy and works after disconnect too; an index past the end throws std::out_of_range.
SensorData SNB_sim::channel(std::size_t index) const {
    std::scoped_lock lock(mutex_);
    return channels_.at(index);
}

}  // namespace kvn
