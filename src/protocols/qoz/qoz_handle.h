// Protocol handle of the air-flow module (regular and OEM): decodes its data
// and answer reports, queues its commands, and fetches the parameters that
// the module only sends on request.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/device.h"
#include "foundation/handle_framework.h"
#include "foundation/hid_instrument_base.h"
#include "protocols/qoz/qoz_frames.h"

namespace kvn {

class QOZ_handle : public HidInstrumentBase, public Handle_Framework {
public:
    using QOZSetParameters = qoz::QOZSetParameters;
    using QOZGetParameters = qoz::QOZGetParameters;
    using Calibration = qoz::Slots;
    using PartNumber = qoz::PartNumber;

    struct Data {
        uint64_t timestamp;
        float flow;
        float differential_pressure;
        float barometric_pressure;
    };
    struct AllData {
        uint64_t timestamp;
        float flow;
        float differential_pressure;
        float barometric_pressure;
        uint8_t valve;
        uint8_t status;
    };

    static constexpr float kFlowrateRange = 10000.0f;
    static constexpr float kPressureRange = 5000.0f;
    // An awaited answer is looked for this many times, 1 ms apart, and until
    // the device thread has polled as often as that time stands for.
    static constexpr int kAnswerChecks = 51;

    // Opens the module of that serial and variant and waits for its first
    // report: connection_failed_error, initialization_timeout_error.
    QOZ_handle(uint16_t serial, bool oem);
    ~QOZ_handle() override;

    static std::vector<uint16_t> Detect();
    static std::vector<uint16_t> Detect_OEM();

    void parse_frame(Bytes report) override;
    bool get_is_initialized() override;

    uint16_t GetVersion() const;
    uint16_t GetSerial() const { return serial; }
    bool IsOem() const { return oem_; }

    // These throw connection_lost_error while the module is disconnected.
    uint64_t GetTimestamp() const;
    float GetFlow() const;
    float GetDifferentialPressure() const;
    float GetBarometricPressure() const;
    uint8_t GetValve() const;
    AllData GetAll() const;
    // The last decoded values, connected or not.
    Data GetData() const;

    static float GetFlowrateRange() { return kFlowrateRange; }
    static float GetPressureRange() { return kPressureRange; }

    // Commands are queued for the device thread. Values that are not finite
    // and valve states other than 0 and 1 are refused with code 8.
    void SetValve(uint8_t value);
    void SetSerial(uint16_t value);
    void SetOverpressureEnableSecurity(uint8_t value);
    void SetOverpressureThreshold(float value);
    void SetRestrictorCoefficient(float value);
    void SetCalibration(const Calibration& values);
    void SetPartNumber(const PartNumber& text);

    // Request and wait: initialization_timeout_error when no answer comes.
    Calibration GetCalibration();
    float GetRestrictorCoefficient();
    Electronic_signature_t GetElectronicSignature();
    PartNumber GetPartNumber();

private:
    void send_parameters(QOZSetParameters id, const qoz::IntSlots& values);
    void send_parameters(QOZSetParameters id, const qoz::Slots& values);
    void send_parameters(QOZSetParameters id, const PartNumber& text);
    void request_parameter(QOZGetParameters id);
    template <class Clear, class Take>
    auto request_and_wait(QOZGetParameters id, Clear clear, Take take);
    void decode_answer(const Bytes& report);
    void decode_data(const Bytes& report);
    // A copy of one decoded member, taken while connected, under the mutex.
    template <class T>
    T read_connected(const T& member) const {
        throw_if_disconnected();
        std::scoped_lock lock(mutex_);
        return member;
    }

    mutable std::mutex mutex_;
    Bytes last_report_;
    uint64_t timestamp_ = 0;
    uint16_t version_ = 0;
    const bool oem_;
    float flow_ = 0.0f;
    float differential_pressure_ = 0.0f;
    float barometric_pressure_ = 0.0f;
    uint8_t valve_ = 0;
    uint8_t status_ = 0;
    bool initialized_ = false;
    Electronic_signature_t signature_;
    PartNumber part_number_{};
    std::optional<Calibration> calibration_;
    std::optional<float> restrictor_coefficient_;
    bool signature_received_ = false;
    bool part_number_received_ = false;
};

}  // namespace kvn
