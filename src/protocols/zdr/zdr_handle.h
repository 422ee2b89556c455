// The inline pressure sensor: one report per poll with its raw reading, its
// zero and its calibration coefficients, turned into a pressure in bar.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/handle_framework.h"
#include "foundation/hid_instrument_base.h"

namespace kvn {

class ZDR_handle : public Handle_Framework, public HidInstrumentBase {
public:
    // The guard word that SetData requires before it writes the sensor's memory.
    static constexpr uint16_t kMemoryUnlock = 0xA55A;

    // Opens the sensor with that serial and waits for its first report;
    // connection_failed_error when none is listed, initialization_timeout_error
    // when no report comes in time.
    explicit ZDR_handle(uint16_t serial);
    // The same on a device found and opened by the given functions.
    ZDR_handle(uint16_t serial, const DeviceInfo& info, DetectFunction detect,
               InitializeFunction initialize);
    ~ZDR_handle() override;

    static std::vector<uint16_t> Detect();

    uint16_t GetVersion() const { return version_.load(); }
    uint16_t GetSerial() const { return serial_.load(); }
    // zero * 65536 + range code.
    uint32_t GetData() const;
    // In bar.
    float GetPressure() const;
    void SetZero();
    // Writes one byte of the sensor's memory; sdk_error 3 unless guard is
    // kMemoryUnlock.
    void SetData(uint16_t address, uint8_t value, uint16_t guard);

    // The decoded members, written by the device thread, each read whole; two
    // of them need not come from the same report.
    uint8_t counter() const { return counter_.load(); }
    uint8_t range_code() const { return range_code_.load(); }
    uint16_t zero() const { return zero_.load(); }
    uint16_t raw() const { return raw_.load(); }
    float scaled() const { return scaled_.load(); }
    float pressure() const { return pressure_.load(); }

    void parse_frame(Bytes report) override;
    bool get_is_initialized() override { return is_initialized_.load(); }

private:
    std::atomic<uint8_t> counter_{0};
    std::atomic<uint16_t> version_{0};
    std::atomic<uint16_t> serial_;
    std::atomic<uint8_t> range_code_{0};
    std::atomic<uint16_t> zero_{0};
    std::atomic<uint16_t> raw_{0};
    std::atomic<float> scaled_{0.0f};
    std::atomic<float> pressure_{0.0f};
    std::atomic<bool> is_initialized_{false};
};

}  // namespace kvn
