// A simulated pressure controller: answers the controller's frames so that
// the library runs without hardware. A channel follows its set point at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "foundation/device.h"
#include "protocols/qpc/qpc_frames.h"
#include "protocols/qpc/qpc_state.h"
#include "protocols/simulated_device.h"

namespace kvn {

class QPC_sim final : public SimulatedDevice {
public:
    // Raw offset of every simulated measurement.
    static constexpr uint16_t kZeroOffset = 400;
    static constexpr uint16_t kFullScaleRaw = 3800;
    // Answers a controller holds at most; a host that floods it with queries
    // without reading loses the newest, as with a full device buffer.
    static constexpr std::size_t kMaxAnswers = 64;

    // One range word per channel (0: no channel); measured and zero 400,
    // full scale 3800.
    QPC_sim(uint16_t serial, bool vx, uint16_t version,
            const std::array<uint16_t, qpc::kChannelCount>& range_words);

    uint16_t GetVersion() const override;
    Bytes read(std::size_t max_length) override;
    void write(Bytes frame) override;

private:
    void update_measurements_locked();
    Bytes periodic_report_locked() const;
    void handle_subframe_locked(const qpc::Subframe& sub);
    void handle_module_subframe_locked(const qpc::Subframe& sub);
    void queue_answer_locked(Bytes answer);
    bool module_absent_locked(std::size_t module) const;
    double full_scale_pressure_locked(std::size_t channel) const;

    uint16_t version_;
    std::array<QpcChannel, qpc::kChannelCount> channels_;
    uint16_t counter_ = 0;
    uint8_t flags_ = qpc::kFlagRunning;
    std::array<double, qpc::kChannelCount> values_{};
    std::deque<Bytes> answers_;  // oldest first
};

}  // namespace kvn
