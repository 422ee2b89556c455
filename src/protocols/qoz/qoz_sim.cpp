/*
 * Plays the module's side of the protocol in memory. write unpacks a command and either stores its
 * value or queues an answer; read hands out queued answers first and makes up a data report when
 * there are none. Both run under mutex_, and the private answer functions expect it to be held
 * already.
 */
#include "protocols/qoz/qoz_sim.h"

#include <cstring>
#include <utility>

#include "protocols/family_table.h"

namespace kvn {

namespace {

constexpr float kSimulatedBarometricPressure = 101325.0f;
constexpr float kSimulatedFlow = -1.0f;
constexpr float kPressureRange = 5000.0f;

// Copies the bit pattern without converting the number: 5000.0 becomes 0x459C4000.
uint32_t bits_of(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

}  // namespace

QOZ_sim::QOZ_sim(uint16_t serial, uint16_t version, bool oem)
    : SimulatedDevice(kQozFamily, serial, oem),
      version_(version),
      pressure_range_word_(bits_of(kPressureRange)) {
    signature_.field1 = version;
}

// Needs no lock, because the version is constant after construction.
uint16_t QOZ_sim::GetVersion() const { return version_; }

uint8_t QOZ_sim::valve() const {
    std::scoped_lock lock(mutex_);
    return valve_;
}

Electronic_signature_t QOZ_sim::signature() const {
    std::scoped_lock lock(mutex_);
    return signature_;
}

Bytes QOZ_sim::read(std::size_t max_length) {
    std::scoped_lock lock(mutex_);
    throw_if_removed_locked();
    // A caller with too little room gets an empty result; pending answers and the counter stay as
    // they are.
    if (max_length < qoz::kReportLength) {
        return {};
    }
    barometric_pressure_ = kSimulatedBarometricPressure;
    flow_ = kSimulatedFlow;
    differential_pressure_ = kSimulatedFlow;
    // The counter steps once per read and again after a data report, so successive data reports
    // carry 1, 3, 5. It is one byte wide and wraps from 255 to 0.
    ++counter_;
    if (!answers_.empty()) {
        Bytes newest = std::move(answers_.back());
        answers_.pop_back();
        return newest;
    }
    qoz::DataReport data;
    data.timestamp = counter_;
    data.version = version_;
    data.flow = flow_;
    data.differential_pressure = differential_pressure_;
    data.barometric_pressure = barometric_pressure_;
    data.valve = valve_;
    data.status = status_;
    ++counter_;
    return qoz::encode_data_report(data);
}

void QOZ_sim::write(Bytes frame) {
    std::scoped_lock lock(mutex_);
    throw_if_removed_locked();
    // At least 33 bytes are needed, the report id plus a 32-byte command; anything shorter is
    // ignored without an error.
    if (frame.size() <= qoz::kCommandLength) {
        return;
    }
    // The command as the handle built it, without the report id in front.
    const Bytes command(frame.begin() + 1, frame.end());
    if (!qoz::is_command(command)) {
        return;
    }
    const uint8_t id = qoz::command_id(command);
    switch (id) {
    case qoz::kValveCommand:
        // Any other state leaves the valve as it was.
        if (qoz::valve_state(command) <= 1) {
            valve_ = qoz::valve_state(command);
        }
        break;
    case static_cast<uint8_t>(qoz::QOZSetParameters::Calibration):
        // Only the first three slots are kept, as raw bits, so a calibration read back has 0 in
        // slots 4 and 5.
        for (std::size_t k = 0; k < 3; ++k) {
            calibration_words_[k] = qoz::word_slot(command, k + 1);
        }
        break;
    case static_cast<uint8_t>(qoz::QOZSetParameters::RestrictorCoefficient):
        restrictor_word_ = qoz::word_slot(command, 1);
        break;
    default:
        // Other parameter writes, such as the serial (0x11), also land here and change nothing,
        // since answer_request ignores their ids.
        answer_request(id);
        break;
    }
}

// Requests for the part number and unknown ids get no answer.
void QOZ_sim::answer_request(uint8_t id) {
    using Get = qoz::QOZGetParameters;
    switch (id) {
    case static_cast<uint8_t>(Get::Calibration):
        answer(qoz::encode_answer(
            id, {calibration_words_[0], calibration_words_[1], calibration_words_[2]}));
        break;
    case qoz::kFlowrateRangeAnswer:
        // The range is scaled like any flow: 10000 is sent as 10 up to version 6.
        answer(qoz::encode_answer(id, {bits_of(qoz::flow_to_wire(flowrate_range_, version_))}));
        break;
    case qoz::kPressureRangeAnswer:
        answer(qoz::encode_answer(id, {pressure_range_word_}));
        break;
    case static_cast<uint8_t>(Get::RestrictorCoefficient):
        answer(qoz::encode_answer(id, {restrictor_word_}));
        break;
    case static_cast<uint8_t>(Get::ElectronicSignature):
        // The module answers with an empty signature whatever it holds.
        answer(qoz::encode_answer(id));
        break;
    default:
        break;
    }
}

void QOZ_sim::answer(Bytes report) {
    if (answers_.size() >= kMaxPendingAnswers) {
        // New answers are added at the back, so the front is the oldest.
        answers_.erase(answers_.begin());
    }
    answers_.push_back(std::move(report));
}

}  // namespace kvn
