// The simulated valve/switch box: it answers every read with a status report
// of its switches and moves them as the command reports it receives say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/device.h"
#include "protocols/qvs/qvs_frames.h"
#include "protocols/simulated_device.h"

namespace kvn {

class QVS_sim final : public SimulatedDevice {
public:
    // Entries 0-3 describe the rotary switches A-D, 4-19 the two-position
    // switches 0-15; missing entries are 0 (absent), extra ones are dropped.
    static constexpr std::size_t kConfigurationLength =
        qvs::kRotarySwitchCount + qvs::kTwoSwitchCount;

    QVS_sim(uint16_t serial, uint16_t version, const qvs::RotaryArray& rotary,
            const qvs::TwoSwitchArray& two_switch);

    // A box built from configuration words (bits 0-7 the kind, bits 8-15 the
    // type code, 0 for the kind's default). Version 0 stands for 256. A kind
    // above 3, or a type code that does not fit the report's type field,
    // throws sdk_error(Wrong_parameter).
    static std::shared_ptr<QVS_sim> from_configuration(uint16_t serial, uint16_t version,
                                                       const std::vector<int>& configs);
    // The box that the serial alone describes: bits 12-15 the number of rotary
    // switches (at most 4), bits 8-11 the number of usable two-position ones.
    static std::vector<int> default_configuration(uint16_t serial);

    uint16_t GetVersion() const override;
    // A status report when at least 64 bytes are asked for, else nothing.
    Bytes read(std::size_t max_length) override;
    // Applies the 32 commands of a full report (report id first); shorter
    // frames are ignored. A rotary command for a switch above D throws
    // std::out_of_range, after the commands before it took effect.
    void write(Bytes frame) override;

private:
    void apply_locked(const qvs::SwitchCommand& command);

    const uint16_t version_;
    uint8_t counter_ = 0;
    qvs::RotaryArray rotary_;
    qvs::TwoSwitchArray two_switch_;
};

}  // namespace kvn
