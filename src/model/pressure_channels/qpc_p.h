// A pressure channel of the pressure controller (regular or compact).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "model/calibration_task.h"
#include "model/class_mutex.h"
#include "model/pressure_channel.h"

namespace kvn {

class QPC_handle;

class QPC_P final : public PressureChannel_Framework {
public:
    // Reads the channel's range and sends the default response mode (5); a
    // handle that fails makes the construction fail.
    QPC_P(std::shared_ptr<QPC_handle> handle, uint16_t controller_serial, uint8_t index);
    ~QPC_P() override;

    static std::mutex& instanceMutex() { return class_mutex<QPC_P>(); }
    std::mutex& object_mutex() const override { return instanceMutex(); }

    // Milliseconds of a status word: 25 ms steps, wrapping after 2620 steps.
    static uint16_t time_stamp(uint16_t status);

    // The zero calibration's last raw samples (slots not yet written hold 0).
    static constexpr std::size_t kZeroSamples = 8;
    using ZeroSamples = std::array<uint16_t, kZeroSamples>;
    // The zero to send at that pass (0-based), if the samples have settled:
    // from pass 21 on, once they agree within one count, their middle.
    static std::optional<uint16_t> settled_zero(int pass, const ZeroSamples& samples);

    uint8_t Get_Index() override { return index; }
    void set_LimitMin(double mbar) override;
    void set_LimitMax(double mbar) override;

    // Zero calibration on a thread of its own (about 2 to 7 s).
    void calibrateSensor() override;
    double get_pressure() override;
    void set_pressure(double mbar) override;
    void set_pressureEx(double mbar, uint8_t&) override;
    std::pair<double, uint16_t> get_pressureEx() override;
    // Reads also while the zero is being calibrated.
    double get_pressureNoErr(uint8_t&) override;
    uint8_t get_pressureMode() override;
    void set_pressureMode(uint8_t alpha) override;
    double get_inletPressure() override;
    void set_manual(unsigned valve, double percent) override;
    uint8_t get_information() override { return 0; }
    void update_range() override;
    std::string Get_PressureUnit() override;
    void Set_PressureUnit(std::string unit_text) override;

private:
    void throw_if_calibrating() const;
    // Sends a set point to the outlet and remembers it; with the mutex held.
    void command_outlet(double mbar);
    void run_zero_calibration(StopSignal& stop);

    std::shared_ptr<QPC_handle> handle;
    uint8_t index;
    // Last: its thread uses the members above until the destructor joins it.
    CalibrationTask calibration;
};

}  // namespace kvn
