/*
 * Turns the sensor's reports into atomic readings and the caller's requests into command frames.
 * The device thread passes each report to parse_frame, which decodes and converts it, while the
 * getters load the stored results without a lock. Construction waits for a first report, so later
 * calls start from real values rather than the initial zeros.
 */
#include "protocols/zdr/zdr_handle.h"

#include <utility>

#include "foundation/errors.h"
#include "protocols/family_table.h"
#include "protocols/zdr/zdr_family.h"
#include "protocols/zdr/zdr_frames.h"

namespace kvn {

namespace {
Bytes to_bytes(const zdr::Frame& frame) { return Bytes(frame.begin(), frame.end()); }
}  // namespace

ZDR_handle::ZDR_handle(uint16_t serial)
    : ZDR_handle(serial, zdr::match(serial), &zdr::detect, &zdr::initialize) {}

ZDR_handle::ZDR_handle(uint16_t serial, const DeviceInfo& info, DetectFunction detect,
                       InitializeFunction initialize)
    : Handle_Framework(serial),
      HidInstrumentBase(std::move(detect), std::move(initialize), info, kZdrFamily.read_size,
                        kZdrFamily.period),
      serial_(serial) {
    // The wait is only a few periods long: the thread must already be polling
    // when it begins, which start_and_wait sees to.
    start_and_wait(kZdrFamily.wait);
}

// The device thread calls parse_frame, which writes members of this class, so it has to end before
// they are destroyed.
ZDR_handle::~ZDR_handle() { end_thread(); }

std::vector<uint16_t> ZDR_handle::Detect() { return zdr::detect_serials(); }

uint32_t ZDR_handle::GetData() const {
    throw_if_disconnected();
    // A zero of 8000 with range code 5 gives 524288005. The two loads are separate and may
    // straddle a new report.
    return static_cast<uint32_t>(zero_.load()) * 65536u + range_code_.load();
}

float ZDR_handle::GetPressure() const {
    throw_if_disconnected();
    return pressure_.load();
}

void ZDR_handle::SetZero() {
    throw_if_disconnected();
    enqueue_frame(to_bytes(zdr::encode_zero_command()));
}

void ZDR_handle::SetData(uint16_t address, uint8_t value, uint16_t guard) {
    throw_if_disconnected();
    if (guard != kMemoryUnlock) {
        throw_code(kvn_ERROR_CODE::No_module_at_index);
    }
    enqueue_frame(to_bytes(zdr::encode_memory_write(address, value)));
}

void ZDR_handle::parse_frame(Bytes report) {
    const std::optional<zdr::Report> decoded = zdr::decode_report(report);
    // A short report leaves the previous readings in place and does not count as the first one.
    if (!decoded) {
        return;
    }
    counter_ = decoded->counter;
    version_ = decoded->version;
    serial_ = decoded->serial;
    range_code_ = decoded->range_code;
    raw_ = decoded->raw;
    zero_ = decoded->zero;
    const zdr::Reading reading = zdr::convert(*decoded);
    scaled_ = reading.scaled;
    pressure_ = reading.pressure;
    // Set last, so that whoever sees it true finds every member already filled from a report.
    is_initialized_ = true;
}

}  // namespace kvn
