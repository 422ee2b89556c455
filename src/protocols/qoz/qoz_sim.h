// A simulated air-flow module: answers the handle's command frames and
// requests with the module's reports.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/device.h"
#include "protocols/qoz/qoz_frames.h"
#include "protocols/simulated_device.h"

namespace kvn {

class QOZ_sim final : public SimulatedDevice {
public:
    QOZ_sim(uint16_t serial, uint16_t version, bool oem);

    uint16_t GetVersion() const override;
    Bytes read(std::size_t max_length) override;
    void write(Bytes frame) override;

    bool oem() const { return variant(); }
    uint8_t valve() const;
    // What the module holds as its signature (not what it answers).
    Electronic_signature_t signature() const;

    // Unread answers beyond this are dropped oldest first, so that requests
    // that nobody reads cannot grow the simulator without bound.
    static constexpr std::size_t kMaxPendingAnswers = 64;

private:
    void answer(Bytes report);
    void answer_request(uint8_t id);

    const uint16_t version_;
    uint8_t counter_ = 0;
    Electronic_signature_t signature_;
    std::vector<Bytes> answers_;  // a stack: the newest is read first
    float flow_ = 0.0f;
    float differential_pressure_ = 0.0f;
    float barometric_pressure_ = 0.0f;
    uint8_t valve_ = 0;
    uint8_t status_ = 0;
    uint32_t calibration_words_[3] = {0, 0, 0};
    uint32_t restrictor_word_ = 0;
    uint32_t pressure_range_word_;
    float flowrate_range_ = 10000.0f;
};

}  // namespace kvn
