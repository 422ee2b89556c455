// Protocol handle of the valve/switch box: up to four rotary switches (A-D)
// and sixteen two-position switches, decoded from the box's status reports.
// A single-switch command is held until the box's next status report and
// goes out in the reply to it; commands for all switches go out at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/device.h"
#include "foundation/handle_framework.h"
#include "foundation/hid_instrument_base.h"
#include "protocols/qvs/qvs_frames.h"

namespace kvn {

class QVS_handle : public Handle_Framework, public HidInstrumentBase {
public:
    // Opens the box with that serial and waits for its first status report:
    // connection_failed_error, initialization_timeout_error.
    explicit QVS_handle(uint16_t serial_number);
    // The same on a device found and opened by the given functions.
    QVS_handle(uint16_t serial_number, const DeviceInfo& info, DetectFunction detect,
               InitializeFunction initialize);
    ~QVS_handle() override;

    // The serial numbers of every box listed, real and simulated.
    static std::vector<uint16_t> Detect();

    // Serial and firmware version words of the last status report (0 before).
    uint16_t GetSerial() const;
    uint16_t GetVersion() const;

    // Rotary switch 0-3 (A-D) / two-position switch 0-15. The getters need a
    // connected device and a connected switch (sdk_error 3 otherwise).
    RotSwitchData GetDataRotSwitch(uint8_t index) const;
    TwoSwitchData GetDataTwoSwitch(uint8_t index) const;
    bool IsRotSwitchConnected(uint8_t index) const;
    bool IsTwoSwitchConnected(uint8_t index) const;

    // Held until the next status report; a newer command for the same switch
    // replaces an older one.
    void SetRotSwitch(uint8_t index, uint8_t position, uint8_t mode);
    void SetTwoSwitch(uint8_t index, uint8_t state);
    // Sent at once to every connected switch of the kind; pending single
    // commands stay pending.
    void SetAllRotSwitch(uint8_t position, uint8_t mode);
    void SetAllTwoSwitch(uint8_t state);

    void parse_frame(Bytes report) override;
    bool get_is_initialized() override;

private:
    mutable std::mutex mutex_;  // guards everything below
    Bytes last_report_;
    qvs::RotaryArray rotary_{};
    qvs::TwoSwitchArray two_switch_{};
    qvs::PendingCommands pending_;
    uint16_t reported_serial_ = 0;
    uint16_t version_ = 0;
    uint8_t status_byte_ = 0;
    bool initialized_ = false;
};

}  // namespace kvn
