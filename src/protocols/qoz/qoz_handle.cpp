/*
 * Keeps the latest state of one module and turns calls into command frames. The device thread
 * hands each report to parse_frame, which decodes it into members under mutex_; the getters copy
 * those members under the same mutex. Setters check the connection and their values, then queue a
 * frame without waiting for an effect. Parameter getters clear the stored answer, queue a request
 * and wait until parse_frame has stored a new one.
 */
#include "protocols/qoz/qoz_handle.h"

#include <chrono>
#include <cmath>

#include "foundation/errors.h"
#include "protocols/family_table.h"
#include "protocols/qoz/qoz_family.h"
#include "protocols/qoz/qoz_sim.h"

namespace kvn {

namespace {

// Refuses NaN and both infinities.
void refuse_unless_finite(float value) {
    if (!std::isfinite(value)) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
}

}  // namespace

// The device is opened by the first base, so the serial must be matched to a
// listed device before any member exists; the thread starts once all do.
QOZ_handle::QOZ_handle(uint16_t serial_number, bool oem)
    : HidInstrumentBase(qoz::family().detect_function(oem), qoz::family().initialize_function(),
                        qoz::family().match(serial_number, oem), kQozFamily.read_size,
                        kQozFamily.period),
      Handle_Framework(serial_number),
      oem_(oem) {
    start_and_wait(kQozFamily.wait);
}

// The device thread calls parse_frame: stop it before the members go.
QOZ_handle::~QOZ_handle() { end_thread(); }

std::vector<uint16_t> QOZ_handle::Detect() { return qoz::detect_as_integer(false); }
std::vector<uint16_t> QOZ_handle::Detect_OEM() { return qoz::detect_as_integer(true); }

void QOZ_handle::parse_frame(Bytes report) {
    // A short report is dropped whole: it neither changes a value nor marks the handle as
    // initialized.
    if (!qoz::is_full_report(report)) {
        return;
    }
    // Held across decoding and storing, so a reader never sees half of a report. The two decode
    // functions rely on this lock and must not take it again, since the mutex is not recursive.
    std::scoped_lock lock(mutex_);
    switch (qoz::report_kind(report)) {
    case qoz::kAnswer:
        decode_answer(report);
        break;
    case qoz::kData:
        decode_data(report);
        break;
    default:
        break;
    }
    // Any full report counts, even an answer or an unknown kind, so the measured values can still
    // be zero at this point.
    initialized_ = true;
    // The move comes last because the decoders above still read the report.
    last_report_ = std::move(report);
}

void QOZ_handle::decode_data(const Bytes& report) {
    const qoz::DataReport data = qoz::decode_data_report(report);
    timestamp_ = data.timestamp;
    version_ = data.version;
    flow_ = data.flow;
    differential_pressure_ = data.differential_pressure;
    barometric_pressure_ = data.barometric_pressure;
    valve_ = data.valve;
    status_ = data.status;
}

// The range answers ('P', 'Q') are recognised but nothing keeps them.
void QOZ_handle::decode_answer(const Bytes& report) {
    // An answer carries the id of its request, which selects the member to fill. Filling an
    // optional, or setting a received flag, is what ends the wait in request_and_wait.
    switch (qoz::answer_id(report)) {
    case static_cast<uint8_t>(QOZGetParameters::Calibration):
        calibration_ = qoz::decode_calibration_answer(report);
        break;
    case static_cast<uint8_t>(QOZGetParameters::RestrictorCoefficient):
        restrictor_coefficient_ = qoz::decode_float_answer(report);
        break;
    case static_cast<uint8_t>(QOZGetParameters::ElectronicSignature):
        signature_ = qoz::decode_signature_answer(report);
        // The signature has no value that means "none", so a flag records its arrival, even when
        // all its fields are zero.
        signature_received_ = true;
        break;
    case static_cast<uint8_t>(QOZGetParameters::PartNumber):
        part_number_ = qoz::decode_part_number_answer(report);
        part_number_received_ = true;
        break;
    default:
        break;
    }
}

bool QOZ_handle::get_is_initialized() {
    std::scoped_lock lock(mutex_);
    return initialized_;
}

// Works while disconnected too, and gives 0 until a data report has been decoded.
uint16_t QOZ_handle::GetVersion() const {
    std::scoped_lock lock(mutex_);
    return version_;
}

uint64_t QOZ_handle::GetTimestamp() const {
    // The wire field has 32 bits, so the value never exceeds 4294967295 despite the wider type.
    return read_connected(timestamp_);
}

float QOZ_handle::GetFlow() const {
    return read_connected(flow_);
}

float QOZ_handle::GetDifferentialPressure() const {
    return read_connected(differential_pressure_);
}

float QOZ_handle::GetBarometricPressure() const {
    return read_connected(barometric_pressure_);
}

uint8_t QOZ_handle::GetValve() const {
    return read_connected(valve_);
}

QOZ_handle::AllData QOZ_handle::GetAll() const {
    throw_if_disconnected();
    std::scoped_lock lock(mutex_);
    // One lock covers all six copies, so they belong to the same data report; separate getter
    // calls could straddle two.
    return {timestamp_, flow_, differential_pressure_, barometric_pressure_, valve_, status_};
}

QOZ_handle::Data QOZ_handle::GetData() const {
    std::scoped_lock lock(mutex_);
    return {timestamp_, flow_, differential_pressure_, barometric_pressure_};
}

void QOZ_handle::SetValve(uint8_t value) {
    // The connection is checked first, so a bad value on a lost device reports the lost
    // connection.
    throw_if_disconnected();
    // The module ignores any other state, so queuing it would report a
    // command that never takes effect as done.
    if (value > 1) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    enqueue_frame(qoz::encode_valve_command(value));
}

void QOZ_handle::SetSerial(uint16_t value) {
    // Only queues the write; the serial that GetSerial returns is not changed here.
    send_parameters(QOZSetParameters::Serial, qoz::IntSlots{value, 0, 0, 0, 0});
}

void QOZ_handle::SetOverpressureEnableSecurity(uint8_t value) {
    send_parameters(QOZSetParameters::OverpressureEnableSecurity,
                    qoz::IntSlots{value, 0, 0, 0, 0});
}

void QOZ_handle::SetOverpressureThreshold(float value) {
    // Being a float, the threshold takes the overload that refuses values that are not finite; the
    // four unused slots are sent as 0.
    send_parameters(QOZSetParameters::OverpressureThreshold, qoz::Slots{value, 0, 0, 0, 0});
}

void QOZ_handle::SetRestrictorCoefficient(float value) {
    send_parameters(QOZSetParameters::RestrictorCoefficient, qoz::Slots{value, 0, 0, 0, 0});
}

void QOZ_handle::SetCalibration(const Calibration& values) {
    send_parameters(QOZSetParameters::Calibration, values);
}

void QOZ_handle::SetPartNumber(const PartNumber& text) {
    send_parameters(QOZSetParameters::PartNumber, text);
}

void QOZ_handle::send_parameters(QOZSetParameters id, const qoz::IntSlots& values) {
    throw_if_disconnected();
    enqueue_frame(qoz::encode_parameters(id, values));
}

void QOZ_handle::send_parameters(QOZSetParameters id, const qoz::Slots& values) {
    throw_if_disconnected();
    // All five slots are checked before anything is queued, so a bad last value does not leave a
    // partial write behind.
    for (float value : values) {
        refuse_unless_finite(value);
    }
    enqueue_frame(qoz::encode_parameters(id, values));
}

void QOZ_handle::send_parameters(QOZSetParameters id, const PartNumber& text) {
    throw_if_disconnected();
    // The template takes its length, 16, from the array type; the characters fill bytes 3 to 18
    // and the rest of the frame stays 0.
    enqueue_frame(qoz::encode_parameters(id, text));
}

// Does not check the connection itself; request_and_wait has done so before calling it.
void QOZ_handle::request_parameter(QOZGetParameters id) { enqueue_frame(qoz::encode_request(id)); }

// clear() forgets the previous answer and take() gives the answer once it
// has arrived; both run under mutex_, which is free while we sleep so that
// the device thread can store the answer. Counting polls as well keeps a
// device thread that a busy machine runs late from losing an answer.
template <class Clear, class Take>
auto QOZ_handle::request_and_wait(QOZGetParameters id, Clear clear, Take take) {
    throw_if_disconnected();
    {
        // Clearing must come before the request is queued: otherwise an older answer would be
        // returned at once, or a quick new one wiped.
        std::scoped_lock lock(mutex_);
        clear();
    }
    // Read before queuing, so that polls made from the request onwards are counted.
    const std::uint64_t asked_at = poll_count();
    request_parameter(id);
    constexpr std::chrono::milliseconds kStep{1};
    // 51 checks at 1 ms steps stand for 51 ms, which polls_for turns into the matching number of
    // polls.
    const PollWait wait{kStep, kAnswerChecks, polls_for(kStep * kAnswerChecks), asked_at};
    const auto answer = poll_wait(wait, [&] {
        std::scoped_lock lock(mutex_);
        return take();
    });
    if (!answer) {
        throw initialization_timeout_error();
    }
    // The return type is deduced from the optional's content, so each getter returns a plain copy.
    return *answer;
}

QOZ_handle::Calibration QOZ_handle::GetCalibration() {
    // Here the optional member itself is the arrival mark: reset empties it and the decoder fills
    // it.
    return request_and_wait(
        QOZGetParameters::Calibration, [this] { calibration_.reset(); },
        [this] { return calibration_; });
}

float QOZ_handle::GetRestrictorCoefficient() {
    return request_and_wait(
        QOZGetParameters::RestrictorCoefficient, [this] { restrictor_coefficient_.reset(); },
        [this] { return restrictor_coefficient_; });
}

Electronic_signature_t QOZ_handle::GetElectronicSignature() {
    // The lambda's return type is spelled out because its two returns, nullopt and the signature,
    // have different types.
    return request_and_wait(
        QOZGetParameters::ElectronicSignature, [this] { signature_received_ = false; },
        [this]() -> std::optional<Electronic_signature_t> {
            if (!signature_received_) {
                return std::nullopt;
            }
            return signature_;
        });
}

QOZ_handle::PartNumber QOZ_handle::GetPartNumber() {
    // The simulator does not answer this request, so against a simulator the call ends in the
    // timeout error.
    return request_and_wait(
        QOZGetParameters::PartNumber, [this] { part_number_received_ = false; },
        [this]() -> std::optional<PartNumber> {
            if (!part_number_received_) {
                return std::nullopt;
            }
            return part_number_;
        });
}

}  // namespace kvn
