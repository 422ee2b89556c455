// A simulated inline pressure sensor: it always reads a tenth of its full
// scale and takes that reading as its zero when asked.
#pragma once

#include <cstdint>
#include <optional>

#include "protocols/simulated_device.h"

namespace kvn {

class ZDR_sim final : public SimulatedDevice {
public:
    // The full scale in mbar of a sensor type (9, 10 or 11: 5, 15 and 100 psi);
    // empty for any other.
    static std::optional<double> full_scale_of(int sensor_type);

    ZDR_sim(uint16_t serial, uint16_t version, double full_scale_mbar);
    ~ZDR_sim() = default;

    uint16_t GetVersion() const override;
    // One report; nothing when asked for fewer bytes than a report holds.
    Bytes read(std::size_t max_length) override;
    // Only the zero command does anything; a memory write changes nothing.
    void write(Bytes frame) override;

private:
    // The raw count of a pressure in mbar, zero_base_ included.
    uint16_t raw_for(double value_mbar) const;

    uint16_t version_;
    double full_scale_;  // mbar
    double value_;       // mbar, always a tenth of the full scale
    uint16_t zero_base_ = 8000;
    uint16_t reported_zero_ = 8000;
    float e_ = 1.0f;
    float f_ = 0.5f;
    float g_ = 2.0f;
    uint8_t counter_ = 0;
};

}  // namespace kvn
