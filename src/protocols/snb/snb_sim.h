// A simulated flow-sensor board: answers the board's status reports and
// channel-information requests from up to eight simulated sensor units.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "protocols/simulated_device.h"
#include "protocols/snb/snb_frames.h"
#include "protocols/snb/snb_sensor_data.h"

namespace kvn {

class SNB_sim final : public SimulatedDevice {
public:
    using Channels = std::array<SensorData, snb::kChannelCount>;

    // Replies beyond this many unread ones are dropped, so that a writer
    // faster than the reader cannot grow the queue without bound.
    static constexpr std::size_t kMaxPendingReplies = 64;

    SNB_sim(uint16_t serial, uint16_t version, const Channels& channels);
    ~SNB_sim() = default;

    // The channels of a list of sensor models (0 = no unit); entries past
    // the eighth are not looked at. An unknown model: sdk_error 8.
    static Channels channels_of_models(const std::vector<int>& models);
    // The models of the default board that a serial number describes.
    static std::vector<int> default_models(uint16_t serial);

    uint16_t GetVersion() const override { return version_; }
    Bytes read(std::size_t max_length) override;
    void write(Bytes frame) override;

    // A copy of one channel's state (0-7).
    SensorData channel(std::size_t index) const;

private:
    Bytes status_report_locked() const;
    void run_command_locked(const snb::Command& command);

    const uint16_t version_;
    uint8_t counter_ = 0;
    Channels channels_;
    std::deque<Bytes> replies_;
};

}  // namespace kvn
