// A simulated modular chain: answers the handle's frames with the reports of
// the hardware and makes its pressure modules behave plausibly.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "foundation/random_words.h"

#include "protocols/simulated_device.h"
#include "protocols/tessel/tessel_reports.h"
#include "protocols/tessel/tessel_sim_config.h"

namespace kvn {

class Tessel_sim final : public SimulatedDevice {
public:
    // Answers beyond this many unread ones are dropped, as a device's input
    // buffer drops reports nobody reads.
    static constexpr std::size_t kMaxPendingAnswers = 64;

    Tessel_sim(uint16_t serial, uint16_t version, tessel::SimSlots slots, bool oem);
    ~Tessel_sim() = default;

    uint16_t GetVersion() const override { return version_; }
    // Reads of fewer than 64 bytes return nothing and change nothing.
    Bytes read(std::size_t length) override;
    // Frames of fewer than 65 bytes (report id and 64 bytes) are ignored.
    void write(Bytes frame) override;

    std::size_t get_module_count() const;
    // A module that falls asleep (or wakes up) from the next status report
    // on, for tests of what a sleeping module hides; nothing for an empty slot.
    void set_module_awake(std::size_t slot, bool awake);

private:
    void simulate_modules();
    Bytes status_report();
    Bytes alternate_status_report() const;
    Bytes module_info_report(std::size_t slot) const;
    tessel::SlotBytes flowvx_slot(FlowVxData& d, const TesselModuleData& identity);
    void handle_sub_command(const uint8_t* s);
    void module_command(const uint8_t* s);
    void flowvx_command(std::size_t slot, FlowVxData& d, const uint8_t* s);
    void queue_answer(Bytes answer);
    std::size_t module_count_locked() const;
    std::array<uint8_t, tessel::kSlotCount> type_bytes() const;
    tessel::StatusHeader status_header() const;

    const uint16_t version_;
    const bool oem_;
    uint8_t flags_ = 0x80;
    uint8_t counter_ = 0;
    tessel::SimSlots slots_;
    std::array<std::optional<double>, tessel::kSlotCount> set_points_{};
    std::deque<Bytes> answers_;
    RandomWords noise_source_;  // guarded by mutex_, as everything above
};

}  // namespace kvn
