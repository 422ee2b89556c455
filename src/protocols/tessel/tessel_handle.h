// USB protocol handle of one modular chain (regular or OEM): decodes its
// reports on the device thread, keeps the last known state of the head unit
// and of every slot, sends one frame per report, and offers the head-unit and
// module operations. Slots are 0-9 here; the wire carries slot + 1.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/handle_framework.h"
#include "foundation/hid_instrument_base.h"
#include "foundation/instrument_type.h"
#include "protocols/tessel/flowvx_data.h"
#include "protocols/tessel/tessel_chain.h"
#include "protocols/tessel/tessel_frames.h"
#include "protocols/tessel/tessel_records.h"

namespace kvn {

class Tessel_handle : public Handle_Framework, public HidInstrumentBase {
public:
    // type 4 (regular chain) or 7 (OEM chain), else connection_failed_error;
    // opens the chain with that serial and waits until it is ready.
    Tessel_handle(uint16_t serial, kvn_INSTRUMENT_TYPE type);
    // The same on a device found and opened by the given functions.
    Tessel_handle(uint16_t serial, kvn_INSTRUMENT_TYPE type, const DeviceInfo& info,
                  DetectFunction detect, InitializeFunction initialize);
    ~Tessel_handle() override;

    static std::vector<uint16_t> Detect();
    static std::vector<uint16_t> Detect_OEM();

    void parse_frame(Bytes report) override;
    void invalidate_data_on_disconnect() override;
    bool get_is_initialized() override;

    kvn_INSTRUMENT_TYPE instrument_type() const { return instrument_type_; }

    // Head unit.
    uint16_t GetAnkorSerial() const;
    uint16_t GetAnkorVersion() const;
    uint8_t GetAnkorStatus() const;
    uint8_t GetAnkorModuleNumber() const;
    std::vector<ModuleType> GetModuleTypes() const;
    TesselModuleData GetModuleInfo(uint8_t slot) const;
    void SetAnkorPower(uint8_t power);
    void SetDigitalOutput(uint8_t line, uint8_t value);
    void SetAnkorModeTTLSingle(uint8_t line, uint8_t mode);
    uint8_t GetAnkorStateTTLSingle(uint8_t rearm, uint8_t line);
    void TrigAnkorTTL(uint8_t line);
    void throw_if_wrong_instrument_type(kvn_INSTRUMENT_TYPE type) const;
    void throw_if_wrong_module_type(uint8_t slot, uint8_t kind) const;
    // Raw access takes whole 64-byte buffers, so no call can run past one.
    using RawReport = std::array<uint8_t, tessel::kFrameSize>;
    // The last input report; the buffer is left as it is before the first one.
    void read_USB(RawReport& out) const;
    // Queues the 64 raw bytes as one frame.
    void write_USB(const RawReport& data);

    // Pressure modules.
    FlowVxReading GetFlowvxModuleRead(uint8_t slot) const;
    // The same checks and fields without the flow (NaN), so that a flow that
    // cannot be computed yet never fails a pressure reading.
    FlowVxReading GetFlowvxPressureRead(uint8_t slot) const;
    bool GetHasRheocell(uint8_t slot) const;
    double GetFlowvxInletPressure(uint8_t slot) const;
    std::optional<double> GetFlowvxTemperature(uint8_t slot) const;
    std::optional<bool> GetFlowvxAirBubbleDetected(uint8_t slot) const;
    float GetQlyAbsolutePressure(uint8_t slot) const;
    float GetQlyDifferentialPressure(uint8_t slot) const;
    uint8_t GetQlyBypass(uint8_t slot) const;
    uint8_t GetFlowvxBypassValve(uint8_t slot) const;
    bool IsAirflowSensor(uint8_t slot) const;
    std::pair<double, double> GetAirflowRange(uint8_t slot) const;
    FlowVxModuleConfig GetFlowvxModuleConfigEx(uint8_t slot) const;
    void SetFlowvxPressure(uint8_t slot, double mbar);
    void StopFlowvxRegulation(uint8_t slot);
    void SetFlowvxCalibration(uint8_t slot);
    void SetFlowvxPressureMode(uint8_t slot, uint8_t mode);
    void SetFlowvxCalibtableQ(uint8_t slot, uint8_t table);
    void SetFlowvxOnOffValve(uint8_t slot, FlowVxValve valve, bool state);
    void SetFlowvxPropValve(uint8_t slot, FlowVxValve valve, double value);
    void SetFlowvxBypassValve(uint8_t slot, uint8_t state);

    // Electro-valve modules.
    uint8_t GetRvoPos(uint8_t slot, uint8_t bit) const;
    void SetRvoPos(uint8_t slot, uint8_t valve, uint8_t state);
    void SetAllRvo(uint8_t slot, uint8_t state);

    // Valve modules.
    std::vector<uint8_t> GetSwvxValves(uint8_t slot) const;
    std::pair<uint8_t, SwitchVxValve> GetSwvxData(uint8_t slot, uint8_t valve) const;
    // Stored; the frame leaves with a later report, spaced from the module's
    // previous command.
    void SetSwvxPos(uint8_t slot, uint8_t valve, uint8_t two_way, uint8_t kind, uint8_t position,
                    uint8_t direction);

    // For building channel lists: false or empty for a slot without data, a
    // sleeping module or a module of another kind, so that one such slot
    // cannot abort a listing; connection_lost_error only while disconnected.
    bool HasRheocellForListing(uint8_t slot) const;
    bool IsAirflowSensorForListing(uint8_t slot) const;
    std::vector<uint8_t> GetSwvxValvesForListing(uint8_t slot) const;

private:
    void throw_if_not(kvn_INSTRUMENT_TYPE type) const;
    void queue(const tessel::SubCommand& sub_command);
    // The connection check of every operation on the slots (mutex_ held):
    // connection_lost_error while disconnected and, after a reconnection,
    // until the chain has reported its modules again, so that a module the
    // chain has not described yet reads as lost, not as absent or asleep.
    void throw_unless_modules_known() const;

    const kvn_INSTRUMENT_TYPE instrument_type_;
    // Reads one pressure module's record while its modules are known, under
    // the mutex.
    template <class Read>
    auto read_flowvx(uint8_t slot, Read&& read) const {
        std::scoped_lock lock(mutex_);
        throw_unless_modules_known();
        return read(chain_.flowvx_module(slot));
    }

    mutable std::mutex mutex_;  // guards chain_ and modules_known_
    tessel::TesselChain chain_;
    // Cleared by a disconnection; set again by the first status report after
    // which the chain is ready (the construction waits for that readiness).
    bool modules_known_ = true;
};

}  // namespace kvn
