/*
 * Plays the sensor's side of the exchange: a read builds a report from the fixed full scale, and a
 * write can only move the zero that later reports carry. Both reach raw_for with mutex_ held, and
 * raw_for takes no lock itself. Zeroing leaves the raw count as it was; it is the difference
 * between raw and zero that becomes nothing.
 */
#include "protocols/zdr/zdr_sim.h"

#include <algorithm>
#include <cmath>

#include "protocols/family_table.h"
#include "protocols/zdr/zdr_frames.h"

namespace kvn {

namespace {
constexpr double kMbarPerPsi = 68.946;
// The range code the sensor reports is the full scale over this, truncated.
constexpr double kRangeCodeStep = 68.8;
constexpr double kPsiScale = 689.476;
}  // namespace

std::optional<double> ZDR_sim::full_scale_of(int sensor_type) {
    switch (sensor_type) {
        case 9:
            return 344.73;
        case 10:
            return 1034.19;
        case 11:
            return 6894.6;
        default:
            return std::nullopt;
    }
}

ZDR_sim::ZDR_sim(uint16_t serial, uint16_t version, double full_scale_mbar)
    : SimulatedDevice(kZdrFamily, serial, false), version_(version),
      full_scale_(full_scale_mbar),
      value_(full_scale_mbar / 10.0) {}

uint16_t ZDR_sim::GetVersion() const {
    std::scoped_lock lock(mutex_);
    return version_;
}

uint16_t ZDR_sim::raw_for(double value_mbar) const {
    // At 5 psi a tenth of the full scale, 34.473 mbar, gives 196.6 counts, cut to 196, so the raw
    // word is 8196. At 15 psi the other divisor gives 393 and 8393.
    const long psi = std::lround(full_scale_ / kMbarPerPsi);
    const double divisor = psi == 5 ? 19660800.0 : 39321600.0;
    const double limited = std::clamp(value_mbar, -full_scale_, full_scale_);
    const double counts =
        std::trunc(limited / 1000.0 * divisor / (static_cast<double>(std::max(psi, 1L)) * kPsiScale));
    // Kept inside the word, whatever the full scale.
    return static_cast<uint16_t>(std::clamp(zero_base_ + counts, 0.0, 65535.0));
}

Bytes ZDR_sim::read(std::size_t max_length) {
    std::scoped_lock lock(mutex_);
    throw_if_removed_locked();
    if (max_length < zdr::kReportLength) {
        return {};
    }
    value_ = full_scale_ / 10.0;
    zdr::Report report;
    report.counter = counter_;
    report.version = version_;
    report.serial = serial();
    // 344.73 / 68.8 is 5.01, which gives code 5. The step lies just under 68.946, so truncation
    // cannot slip to 4.
    report.range_code =
        static_cast<uint8_t>(std::clamp(std::trunc(full_scale_ / kRangeCodeStep), 0.0, 255.0));
    report.raw = raw_for(value_);
    report.zero = reported_zero_;
    report.e = e_;
    report.f = f_;
    report.g = g_;
    ++counter_;
    const zdr::Frame frame = zdr::encode_report(report);
    return Bytes(frame.begin(), frame.end());
}

void ZDR_sim::write(Bytes frame) {
    std::scoped_lock lock(mutex_);
    throw_if_removed_locked();
    if (zdr::is_zero_request(frame)) {
        // Works before the first read too, since the constructor already sets value_ to the tenth.
        reported_zero_ = raw_for(value_);
    }
}

}  // namespace kvn
