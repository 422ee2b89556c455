// The pressure channel of a pressure module of the modular chain.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "model/calibration_task.h"
#include "model/capabilities.h"
#include "model/class_mutex.h"
#include "model/pressure_channel.h"

namespace kvn {

class Tessel_handle;

class FlowVX_P final : public PressureChannel_Framework, public Capabilities::StopRegulation {
public:
    // index is the module's slot (0-9).
    FlowVX_P(std::shared_ptr<Tessel_handle> handle, uint16_t controller_serial, uint8_t index);
    ~FlowVX_P() override;

    static std::mutex& instanceMutex() { return class_mutex<FlowVX_P>(); }
    std::mutex& object_mutex() const override { return instanceMutex(); }

    // The module's, read without the lock.
    uint16_t get_version() override { return version.load(); }
    uint16_t get_serial() override { return serial.load(); }
    uint8_t Get_Index() override { return index; }
    void set_LimitMin(double mbar) override;
    void set_LimitMax(double mbar) override;

    // The module calibrates itself; the channel refuses pressure traffic for
    // about 5 s meanwhile.
    void calibrateSensor() override;
    double get_pressure() override;
    void set_pressure(double mbar) override;
    void set_pressureEx(double mbar, uint8_t&) override;
    std::pair<double, uint16_t> get_pressureEx() override;
    double get_pressureNoErr(uint8_t&) override;
    uint8_t get_pressureMode() override;
    void set_pressureMode(uint8_t smooth) override;
    double get_inletPressure() override;
    void set_manual(unsigned valve, double percent) override;
    uint8_t get_information() override;
    void update_range() override;
    std::string Get_PressureUnit() override;
    void Set_PressureUnit(std::string unit_text) override;

    void stop_regulating_pressure() override;

private:
    void throw_if_calibrating() const;
    // Sends a set point to the outlet and remembers it; with the mutex held.
    void command_outlet(double mbar);

    std::shared_ptr<Tessel_handle> handle;
    uint8_t index;
    // Rewritten by update_range while the getters read them unlocked.
    std::atomic<uint16_t> version{0};
    std::atomic<uint16_t> serial{0};
    // Last: its thread reads the flag until the destructor joins it.
    CalibrationTask calibration;
};

}  // namespace kvn
