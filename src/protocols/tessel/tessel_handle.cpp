#include "protocols/tessel/tessel_handle.h"

#include <algorithm>
#include <utility>

#include "foundation/errors.h"
#include "protocols/family_table.h"
#include "protocols/tessel/tessel_family.h"
#include "protocols/tessel/tessel_frames.h"
#include "protocols/tessel/tessel_reports.h"
#include "protocols/tessel/tessel_schedule.h"

namespace kvn {
namespace {

// Doubles as the type check of the constructors: any type other than the two chains throws here,
// before a device is looked up or the thread started.
bool oem_of(kvn_INSTRUMENT_TYPE type) {
    if (type == kvn_INSTRUMENT_TYPE::Tessel) {
        return false;
    }
    if (type == kvn_INSTRUMENT_TYPE::Tessel_OEM) {
        return true;
    }
    throw connection_failed_error();
}

bool is_binary(uint8_t value) { return value <= 1; }

}  // namespace

// Looks the serial up among the chains of the wanted variant, then delegates with the family's own
// detect and open functions.
Tessel_handle::Tessel_handle(uint16_t serial, kvn_INSTRUMENT_TYPE type)
    : Tessel_handle(serial, type, tessel::family().match(serial, oem_of(type)),
                    tessel::family().detect_function(oem_of(type)),
                    tessel::family().initialize_function()) {}

Tessel_handle::Tessel_handle(uint16_t serial, kvn_INSTRUMENT_TYPE type, const DeviceInfo& info,
                             DetectFunction detect, InitializeFunction initialize)
    : Handle_Framework(serial),
      HidInstrumentBase(std::move(detect), std::move(initialize), info, kTesselFamily.read_size,
                        kTesselFamily.period),
      instrument_type_(type),
      chain_(oem_of(type)) {
    // Every member exists now: the device thread may deliver reports.
    start_and_wait(kTesselFamily.wait);
}

// The thread must end here, while mutex_ and chain_ still exist: members are destroyed before the
// base classes, and a late report would reach them through parse_frame.
Tessel_handle::~Tessel_handle() { end_thread(); }

std::vector<uint16_t> Tessel_handle::Detect() {
    return tessel::detect_as_integer(kvn_INSTRUMENT_TYPE::Tessel);
}

std::vector<uint16_t> Tessel_handle::Detect_OEM() {
    return tessel::detect_as_integer(kvn_INSTRUMENT_TYPE::Tessel_OEM);
}

void Tessel_handle::parse_frame(Bytes report) {
    std::scoped_lock lock(mutex_);
    const auto now = tessel::Clock::now();
    if (!chain_.decode(report, now)) {
        return;
    }
    if (std::optional<Bytes> frame = tessel::next_frame(chain_, now)) {
        enqueue_frame(std::move(*frame));
    }
    // Only a status report lists the slots again after a reconnection.
    const bool status = report[0] == tessel::kStatusReport || report[0] == tessel::kAltStatusReport;
    if (!modules_known_ && status && tessel::is_settled(chain_)) {
        modules_known_ = true;
    }
}

void Tessel_handle::invalidate_data_on_disconnect() {
    std::scoped_lock lock(mutex_);
    chain_.invalidate();
    modules_known_ = false;
}

void Tessel_handle::throw_unless_modules_known() const {
    if (!get_is_connected() || !modules_known_) {
        throw connection_lost_error();
    }
}

// Readiness is worked out from the chain on each call, not latched in a flag.
bool Tessel_handle::get_is_initialized() {
    std::scoped_lock lock(mutex_);
    return tessel::is_ready(chain_);
}

// Takes no lock itself, because its callers already hold mutex_ and locking again would deadlock.
// The sub-command fills the first 8 bytes of its frame and the other 56 are zero.
void Tessel_handle::queue(const tessel::SubCommand& sub_command) {
    enqueue_frame(tessel::make_frame(sub_command));
}

// Needs no lock: instrument_type_ is const.
void Tessel_handle::throw_if_not(kvn_INSTRUMENT_TYPE type) const {
    if (instrument_type_ != type) {
        throw_code(kvn_ERROR_CODE::Wrong_command);
    }
}

// Answers 0 while no head-unit information is held, and does not require a connection.
uint16_t Tessel_handle::GetAnkorSerial() const {
    std::scoped_lock lock(mutex_);
    return chain_.ankor_info ? chain_.ankor_info->serial : 0;
}

uint16_t Tessel_handle::GetAnkorVersion() const {
    std::scoped_lock lock(mutex_);
    return chain_.ankor_info ? chain_.ankor_info->version : 0;
}

uint8_t Tessel_handle::GetAnkorStatus() const {
    throw_if_disconnected();
    std::scoped_lock lock(mutex_);
    return chain_.ankor_status;
}

uint8_t Tessel_handle::GetAnkorModuleNumber() const {
    throw_if_disconnected();
    std::scoped_lock lock(mutex_);
    return chain_.module_count;
}

std::vector<ModuleType> Tessel_handle::GetModuleTypes() const {
    std::scoped_lock lock(mutex_);
    throw_unless_modules_known();
    std::vector<ModuleType> types;
    types.reserve(tessel::kSlotCount);
    for (std::size_t m = 0; m < tessel::kSlotCount; ++m) {
        types.push_back(chain_.visible_type(m));
    }
    return types;
}

TesselModuleData Tessel_handle::GetModuleInfo(uint8_t slot) const {
    std::scoped_lock lock(mutex_);
    // The range test must stay first, as it keeps the slot from indexing past the modules. An
    // empty slot and one whose module is present but not visible get different error codes.
    if (slot >= tessel::kSlotCount || chain_.modules[slot].type == ModuleType::None) {
        throw_code(kvn_ERROR_CODE::No_module_at_index);
    }
    if (chain_.visible_type(slot) == ModuleType::None) {
        throw_code(kvn_ERROR_CODE::Wrong_module);
    }
    return chain_.modules[slot];
}

void Tessel_handle::SetAnkorPower(uint8_t power) {
    throw_if_disconnected();
    throw_if_not(kvn_INSTRUMENT_TYPE::Tessel);
    std::scoped_lock lock(mutex_);
    queue(tessel::head_power_command(power));
}

void Tessel_handle::SetDigitalOutput(uint8_t line, uint8_t value) {
    throw_if_disconnected();
    throw_if_not(kvn_INSTRUMENT_TYPE::Tessel_OEM);
    // The line is bounded here because digital_output_command adds it to the command code.
    if (!is_binary(line) || !is_binary(value)) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    std::scoped_lock lock(mutex_);
    queue(tessel::digital_output_command(line, value));
}

void Tessel_handle::SetAnkorModeTTLSingle(uint8_t line, uint8_t mode) {
    throw_if_disconnected();
    throw_if_not(kvn_INSTRUMENT_TYPE::Tessel);
    std::scoped_lock lock(mutex_);
    // The line indexes chain_.ttl below, so it is checked before anything is changed or queued.
    if (!is_binary(line)) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    TtlData& ttl = chain_.ttl[line];
    ttl.mode = mode;
    ttl.edge = 2;  // an edge seen under the old mode is forgotten
    // Modes 0 and 1 also fix the stored state, so mode 1 gives state 1; a higher mode leaves the
    // state as it was.
    if (mode <= 1) {
        ttl.state = mode;
    }
    queue(tessel::ttl_mode_command(line, mode));
}

uint8_t Tessel_handle::GetAnkorStateTTLSingle(uint8_t rearm, uint8_t line) {
    throw_if_disconnected();
    throw_if_not(kvn_INSTRUMENT_TYPE::Tessel);
    std::scoped_lock lock(mutex_);
    if (!is_binary(rearm) || !is_binary(line)) {
        throw_code(kvn_ERROR_CODE::Wrong_command);
    }
    TtlData& ttl = chain_.ttl[line];
    // The edge is copied before rearming, so the caller still gets the 1 that this call clears.
    // With rearm 1 the stored value returns to 2, and the next call gives 2 unless another edge
    // was recorded in between.
    const uint8_t edge = ttl.edge;
    if (rearm == 1 && edge == 1) {
        ttl.edge = 2;
        if (ttl.mode <= 1) {
            ttl.state = ttl.mode == 1 ? 1 : 0;
        }
    }
    return edge;
}

void Tessel_handle::TrigAnkorTTL(uint8_t line) {
    throw_if_disconnected();
    throw_if_not(kvn_INSTRUMENT_TYPE::Tessel);
    std::scoped_lock lock(mutex_);
    if (!is_binary(line)) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    queue(tessel::ttl_trigger_command(line));
}

void Tessel_handle::throw_if_wrong_instrument_type(kvn_INSTRUMENT_TYPE type) const {
    throw_if_not(type);
}

void Tessel_handle::throw_if_wrong_module_type(uint8_t slot, uint8_t kind) const {
    std::scoped_lock lock(mutex_);
    chain_.check_module(slot, kind);
}

void Tessel_handle::read_USB(RawReport& out) const {
    throw_if_disconnected();
    std::scoped_lock lock(mutex_);
    // A stored report shorter than the buffer leaves the rest of the buffer untouched.
    const std::size_t n = std::min(chain_.last_report.size(), out.size());
    std::copy_n(chain_.last_report.begin(), n, out.begin());
}

// Does not lock, since the bytes bypass chain_; the stored state does not learn of what is sent
// here.
void Tessel_handle::write_USB(const RawReport& data) {
    throw_if_disconnected();
    enqueue_frame(Bytes(data.begin(), data.end()));
}

}  // namespace kvn
