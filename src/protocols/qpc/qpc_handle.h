// Protocol handle of the pressure controller (regular and compact variant):
// decodes its reports, asks for the missing words one query at a time, and
// turns commands into frames for the device thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/device.h"
#include "foundation/handle_framework.h"
#include "foundation/hid_instrument_base.h"
#include "foundation/instrument_type.h"
#include "protocols/qpc/qpc_state.h"

namespace kvn {

class QPC_handle : public Handle_Framework, public HidInstrumentBase {
public:
    // Opens the controller with that serial (type QPC or QPCVX) and waits
    // until every word of every present module is known.
    QPC_handle(uint16_t serial, kvn_INSTRUMENT_TYPE type);
    // The same on a device found and opened by the given functions.
    QPC_handle(uint16_t serial, kvn_INSTRUMENT_TYPE type, const DeviceInfo& info,
               DetectFunction detect, InitializeFunction initialize);
    // Detection probe: opens that device and reads only its identification.
    QPC_handle(const DeviceInfo& info, kvn_INSTRUMENT_TYPE type);
    ~QPC_handle() override;

    static std::vector<uint16_t> DetectQPC();
    static std::vector<uint16_t> DetectQPCVX();

    void Activate();
    void Reset();
    void SetPurgeOn();
    void SetPurgeOff();
    // 2: inlet pressure too high, 3: needs rearming, else 1 running / 0 paused.
    uint8_t GetStatus();

    // Status word and pressure in mbar.
    std::pair<uint16_t, double> ReadPressure(uint8_t channel);
    std::pair<double, double> GetChannelRange(uint8_t channel);
    QpcChannelData GetChanData(uint8_t channel);
    void SetPressure(uint8_t channel, double mbar);
    void SetAlpha(uint8_t channel, uint8_t alpha);
    void SetManual(uint8_t channel, double percent);
    void SetZero(uint8_t channel, uint16_t raw_zero);

    std::vector<uint8_t> GetChannelNumbers();
    uint16_t GetSerial();
    uint16_t GetVersion();
    bool is_4c_version();
    uint8_t translate_channel_if_4c(uint8_t channel);
    void throw_if_data_not_ready();

    // The channels whose zero is being calibrated, kept here so that the
    // controller sees them too: nothing may move an outlet that is sampled
    // for its zero. Numbers beyond the eight channels are never marked.
    void MarkZeroCalibration(uint8_t channel, bool running) noexcept;
    bool IsZeroCalibrationRunning() const noexcept;

    kvn_INSTRUMENT_TYPE type() const { return type_; }

    void parse_frame(Bytes report) override;
    bool get_is_initialized() override;
    void invalidate_data_on_disconnect() override;

private:
    // With mutex_ held: connection_lost_error unless connected and ready.
    void require_ready_locked() const;
    // With mutex_ held: the existing channel, after the readiness check.
    QpcChannel& ready_channel_locked(uint8_t channel, uint8_t* slot = nullptr);
    void queue_system_frame(Bytes frame);

    kvn_INSTRUMENT_TYPE type_;
    mutable std::mutex mutex_;
    QpcState state_;
    std::atomic<uint8_t> zero_calibrations_{0};  // bit n: channel n
};

}  // namespace kvn
