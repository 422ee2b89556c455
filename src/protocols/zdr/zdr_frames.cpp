/*
 * Packs and unpacks the sensor's fixed-size frames and turns a decoded report into a pressure.
 * encode_report and decode_report share one set of byte offsets, so both sides move together when
 * an offset changes. convert then works on the decoded fields alone, using the divisor of the
 * report's range code.
 */
#include "protocols/zdr/zdr_frames.h"

#include "foundation/byte_order.h"

namespace kvn::zdr {

namespace {
// Byte offsets of the report.
constexpr std::size_t kCounter = 1;
// Integers are big-endian while the three coefficients are little-endian floats. Byte 7 has no
// field and stays zero in encoded reports.
constexpr std::size_t kVersion = 2;
constexpr std::size_t kSerial = 4;
constexpr std::size_t kRangeCode = 6;
constexpr std::size_t kRaw = 8;
constexpr std::size_t kZero = 10;
constexpr std::size_t kCoefficientE = 12;
constexpr std::size_t kCoefficientF = 16;
constexpr std::size_t kCoefficientG = 20;

// Bar per psi, times 10000, which the divisors carry back out.
constexpr float kPsiScale = 689.476f;
}  // namespace

Frame encode_report(const Report& report) {
    Frame frame{};
    frame[0] = kReportMarker;
    frame[kCounter] = report.counter;
    bytes::put_be16(&frame[kVersion], report.version);
    bytes::put_be16(&frame[kSerial], report.serial);
    frame[kRangeCode] = report.range_code;
    bytes::put_be16(&frame[kRaw], report.raw);
    bytes::put_be16(&frame[kZero], report.zero);
    bytes::put_le_float(&frame[kCoefficientE], report.e);
    bytes::put_le_float(&frame[kCoefficientF], report.f);
    bytes::put_le_float(&frame[kCoefficientG], report.g);
    return frame;
}

// Only the length is checked; the marker in byte 0 is not compared, so a caller that needs this
// must do it before.
std::optional<Report> decode_report(const Bytes& bytes) {
    if (bytes.size() < kReportLength) {
        return std::nullopt;
    }
    const uint8_t* p = bytes.data();
    Report report;
    report.counter = p[kCounter];
    report.version = bytes::get_be16(p + kVersion);
    report.serial = bytes::get_be16(p + kSerial);
    report.range_code = p[kRangeCode];
    report.raw = bytes::get_be16(p + kRaw);
    report.zero = bytes::get_be16(p + kZero);
    report.e = bytes::get_le_float(p + kCoefficientE);
    report.f = bytes::get_le_float(p + kCoefficientF);
    report.g = bytes::get_le_float(p + kCoefficientG);
    return report;
}

Frame encode_zero_command() {
    Frame frame{};
    frame[0] = kZeroCommand;
    return frame;
}

Frame encode_memory_write(uint16_t address, uint8_t value) {
    Frame frame{};
    frame[0] = kMemoryWriteCommand;
    bytes::put_be16(&frame[1], address);
    frame[3] = value;
    return frame;
}

bool is_zero_request(const Bytes& written) {
    // Written data carries one extra byte in front of the frame, so the command that
    // encode_zero_command puts at index 0 is found at index 1, and the size must exceed
    // kReportLength.
    return written.size() > kReportLength && written[1] == kZeroCommand;
}

float divisor_for(uint8_t range_code) {
    switch (range_code) {
        case 5:
            return 19660800.0f;
        case 1:
            return 6566707.5f;
        case 38:
            return 15532032.0f;
        default:
            return 39321600.0f;
    }
}

Reading convert(const Report& report) {
    // The difference is signed: a reading below the zero is a negative pressure.
    const int32_t delta = static_cast<int32_t>(report.range_code) *
                          (static_cast<int32_t>(report.raw) - static_cast<int32_t>(report.zero));
    Reading reading;
    // With range code 5 and raw 16384 above zero, delta is 81920 and h is 81920 * 689.476 /
    // 19660800, about 2.873.
    const float h = static_cast<float>(delta) * kPsiScale / divisor_for(report.range_code);
    reading.scaled = h;
    // The cubic has no constant term, so raw equal to zero gives exactly 0 for finite
    // coefficients; with e = 1 and f = g = 0 the pressure equals scaled.
    reading.pressure = report.g * (h * h * h) + (report.f * (h * h) + report.e * h);
    return reading;
}

}  // namespace kvn::zdr
