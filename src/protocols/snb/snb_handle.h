// Protocol handle of the flow-sensor board: decodes its status reports into
// one SensorData per channel, fetches each newly present channel's
// information once, and sends calibration commands.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/handle_framework.h"
#include "foundation/hid_instrument_base.h"
#include "protocols/snb/snb_frames.h"
#include "protocols/snb/snb_sensor_data.h"

namespace kvn {

class SNB_handle : public Handle_Framework, public HidInstrumentBase {
public:
    // Opens the board listed under that serial (real or simulated) and waits
    // until every channel is known.
    explicit SNB_handle(uint16_t serial);
    // The same on a device found and opened by the given functions.
    SNB_handle(uint16_t serial, const DeviceInfo& info, DetectFunction detect,
               InitializeFunction initialize);
    ~SNB_handle() override;

    // Serial numbers of the listed boards, as their owners know them.
    static std::vector<uint16_t> Detect();

    // Flow in ul/min, with the board's status byte.
    std::pair<double, uint8_t> ReadFlow(uint8_t channel);
    // Temperature in degrees Celsius, with the board's status byte.
    std::pair<double, uint8_t> ReadTemperature(uint8_t channel);
    bool ReadAirBubble(uint8_t channel);
    SensorData DataRCL(uint8_t channel);
    // read(record) on the channel's record in place, under the handle's
    // mutex, with the errors of DataRCL; read must take no other lock.
    template <class Read>
    auto with_channel(uint8_t channel, Read&& read) {
        throw_if_disconnected();
        std::scoped_lock lock(mutex_);
        return std::forward<Read>(read)(present_channel_locked(channel));
    }
    // As DataRCL, without the connection test.
    SensorData get_channel(unsigned channel);
    // The present channels, ascending.
    std::vector<uint8_t> GetChannelNumbers();
    uint16_t GetSerial();
    uint16_t GetVersion();
    // Queues the table selection (0-15) and a fresh information request.
    void SetCalibration(uint8_t channel, int calibration);

    // The last report received (zero-filled past its end), and a raw report
    // to send.
    void read_USB(snb::Report& destination);
    void write_USB(const snb::Report& source);

    void parse_frame(Bytes report) override;
    bool get_is_initialized() override;
    void invalidate_data_on_disconnect() override;

private:
    // Per-channel state of the information exchange.
    enum ChannelFlag : uint32_t {
        kInfoKnown = 1,
        kInfoRequested = 2,
        kPresent = 4,
    };

    void apply_status_locked(const snb::StatusReport& status);
    void apply_block_locked(std::size_t channel, const snb::ChannelBlock& block);
    void apply_channel_info_locked(const snb::ChannelInfo& info);
    void initialize_channel_info(uint8_t channel);
    // missing_channel_error unless the channel is 0-7 and present.
    const SensorData& present_channel_locked(unsigned channel) const;

    mutable std::mutex mutex_;
    Bytes last_report_;
    uint8_t status_byte_ = 0;
    uint16_t version_ = 0;
    uint16_t serial_;  // from the last status report
    std::array<SensorData, snb::kChannelCount> channels_{};
    std::array<uint32_t, snb::kChannelCount> channel_flags_{};
    bool status_received_ = false;
};

}  // namespace kvn
