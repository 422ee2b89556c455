/*
 * Drives one outlet of a pressure controller through the handle it shares with that controller.
 * Set points pass the limit check and go out through command_outlet, which remembers them for
 * later limit changes. Zero calibration runs on a background thread that samples the raw reading
 * until it settles; meanwhile the channel refuses its pressure commands, and a mark on the handle
 * makes the controller refuse to start a purge. That thread and the public methods share the class
 * mutex, which the thread gives up between samples.
 */
#include "model/pressure_channels/qpc_p.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "foundation/errors.h"
#include "model/instrument_type_of.h"
#include "model/pressure_channels/pressure_rules.h"
#include "protocols/qpc/qpc_handle.h"

namespace kvn {
namespace {

constexpr uint8_t kDefaultAlpha = 5;
constexpr auto kCalibrationStep = std::chrono::milliseconds(100);
// With 100 ms between passes, a calibration gives up after about 7 s, and the earliest pass that
// may settle, 21, comes after about 2.1 s.
constexpr int kCalibrationPasses = 70;
constexpr int kFirstSettledPass = 21;
constexpr int kSettledSpread = 1;

// Lowers a channel's zero-calibration mark on its handle when it goes, unless
// released: the mark falls on every way out of a calibration or of a start
// that failed.
class ZeroMarkLowering {
public:
    ZeroMarkLowering(QPC_handle& handle, uint8_t channel) : handle_(&handle), channel_(channel) {}
    // Not copyable, because a copy going out of scope would lower the mark while the calibration
    // still runs.
    ZeroMarkLowering(const ZeroMarkLowering&) = delete;
    ZeroMarkLowering& operator=(const ZeroMarkLowering&) = delete;
    ~ZeroMarkLowering() {
        if (handle_ != nullptr) {
            handle_->MarkZeroCalibration(channel_, false);
        }
    }
    // Hands the duty of lowering the mark to another guard; the destructor then does nothing.
    void release() { handle_ = nullptr; }

private:
    QPC_handle* handle_;
    uint8_t channel_;
};

}  // namespace

// The limits start equal to the channel's range. The default alpha is sent as well as stored,
// since get_pressureMode answers from mode without asking the controller.
QPC_P::QPC_P(std::shared_ptr<QPC_handle> qpc, uint16_t controller_serial, uint8_t channel)
    : handle(std::move(qpc)), index(channel) {
    set_identity(Tools::GetInstrumentType(handle), controller_serial, ChannelKind::Pressure, index);
    const auto [min, max] = handle->GetChannelRange(index);
    rangeMin = min;
    limitMin = min;
    rangeMax = max;
    limitMax = max;
    handle->SetAlpha(index, kDefaultAlpha);
    mode = kDefaultAlpha;
}

// The thread uses this object, so it must end before the members go. Do not destroy a channel
// while holding instanceMutex: the thread may be waiting for it, and the join would then never
// return.
QPC_P::~QPC_P() { calibration.cancel_and_join(); }

uint16_t QPC_P::time_stamp(uint16_t status) {
    // 25 s + 36 floor(s / 2620) in 16 bits, which is 25 (s mod 2620).
    const uint32_t s = status;
    // The added 36 makes up for 25 * 2620 = 65500 falling 36 short of 65536: s = 2620 gives 65536,
    // cut to 0, and s = 2621 gives 65561, cut to 25.
    return static_cast<uint16_t>((25u * s + 36u * (s / 2620u)) & 0xFFFFu);
}

std::optional<uint16_t> QPC_P::settled_zero(int pass, const ZeroSamples& samples) {
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    // A small spread does not count before pass 21; from then on the highest and lowest samples
    // may differ by at most 1.
    if (pass < kFirstSettledPass || *high - *low > kSettledSpread) {
        return std::nullopt;
    }
    // The division rounds down: samples of 412 and 413 give 825 / 2 = 412.
    return static_cast<uint16_t>((int{*high} + int{*low}) / 2);
}

void QPC_P::throw_if_calibrating() const {
    if (calibration.calibrating()) {
        throw sdk_error_message(kvn_ERROR_CODE::Calibrating, "Sensor is calibrating");
    }
}

// Sent first, remembered second: a send that throws leaves commandedPressure unchanged.
void QPC_P::command_outlet(double mbar) {
    handle->SetPressure(index, mbar);
    commandedPressure = mbar;
}

void QPC_P::set_LimitMin(double mbar) {
    recorded([&] {
        throw_if_calibrating();
        pressure_rules::require_within(mbar, rangeMin, limitMax);
        limitMin = mbar;
        // With 20 mbar commanded, raising the lower limit to 50 sends 50; with 80 commanded,
        // nothing is sent.
        if (mbar > commandedPressure) {
            command_outlet(mbar);
        }
    });
}

void QPC_P::set_LimitMax(double mbar) {
    recorded([&] {
        throw_if_calibrating();
        pressure_rules::require_within(mbar, limitMin, rangeMax);
        limitMax = mbar;
        if (mbar < commandedPressure) {
            command_outlet(mbar);
        }
    });
}

// The handle is told first, so that the controller refuses its purge from
// the moment the channel refuses its own commands.
void QPC_P::calibrateSensor() {
    recorded([&] {
        throw_if_calibrating();
        handle->MarkZeroCalibration(index, true);
        // Covers a start that throws: without it the mark would stay raised and keep blocking the
        // purge.
        ZeroMarkLowering unless_started(*handle, index);
        // The new thread first needs the mutex held here, so it cannot touch the channel until
        // this method has returned. Its own guard lowers the mark when it finishes, is cancelled
        // or fails.
        calibration.start([this](StopSignal& stop) {
            const ZeroMarkLowering when_done(*handle, index);
            run_zero_calibration(stop);
        });
        unless_started.release();
    });
}

// The channel is opened to 0 % and its raw reading sampled every 100 ms until
// the samples settle; their middle is the new zero.
void QPC_P::run_zero_calibration(StopSignal& stop) {
    ZeroSamples ring{};
    {
        std::scoped_lock lock(instanceMutex());
        handle->SetManual(index, 0.0);
    }
    for (int pass = 0; pass < kCalibrationPasses; ++pass) {
        {
            std::scoped_lock lock(instanceMutex());
            // The index wraps round, so each new sample replaces the oldest once the ring is full.
            ring[static_cast<std::size_t>(pass) % kZeroSamples] =
                handle->GetChanData(index).measured;
            if (const std::optional<uint16_t> zero = settled_zero(pass, ring)) {
                // The zero is written only here; a cancelled calibration, or one that never
                // settles, ends without sending one.
                handle->SetZero(index, *zero);
                return;
            }
        }
        // Waits with the mutex released, so that other calls are not held up for the 100 ms.
        if (stop.wait_for(kCalibrationStep)) {
            return;
        }
    }
}

double QPC_P::get_pressure() {
    return recorded([&] {
        throw_if_calibrating();
        // ReadPressure gives the status first and the pressure in mbar second.
        return handle->ReadPressure(index).second;
    });
}

void QPC_P::set_pressure(double mbar) {
    recorded([&] {
        throw_if_calibrating();
        pressure_rules::require_within(mbar, limitMin, limitMax);
        command_outlet(mbar);
        lastPressure = static_cast<float>(mbar);
    });
}

// A regulation command skips the limit check and leaves lastPressure, the client's set point, as
// it was.
void QPC_P::set_pressureEx(double mbar, uint8_t&) {
    locked([&] {
        if (calibration.calibrating()) {
            throw_code(kvn_ERROR_CODE::Calibrating);
        }
        command_outlet(mbar);
    });
}

std::pair<double, uint16_t> QPC_P::get_pressureEx() {
    return recorded([&] {
        throw_if_calibrating();
        const auto [status, mbar] = handle->ReadPressure(index);
        return std::make_pair(mbar, time_stamp(status));
    });
}

double QPC_P::get_pressureNoErr(uint8_t&) {
    return locked([&] { return handle->ReadPressure(index).second; });
}

uint8_t QPC_P::get_pressureMode() {
    return recorded([&] { return mode; });
}

void QPC_P::set_pressureMode(uint8_t alpha) {
    recorded([&] {
        // Alpha 0 is refused; 1 to 255 are passed on, and mode changes only after the controller's
        // handle has taken the value.
        if (alpha == 0) {
            throw sdk_error_message(kvn_ERROR_CODE::Wrong_parameter, "Parameter is out of range");
        }
        handle->SetAlpha(index, alpha);
        mode = alpha;
    });
}

double QPC_P::get_inletPressure() { return recorded(throw_missing_capability<double>()); }

void QPC_P::set_manual(unsigned valve, double percent) {
    recorded([&] {
        throw_if_calibrating();
        // Valve 0 is the only one accepted; another number is a Wrong_parameter here, not a
        // missing capability.
        if (valve != 0) {
            throw sdk_error_message(kvn_ERROR_CODE::Wrong_parameter, "Parameter is out of range");
        }
        pressure_rules::require_within(percent, 0.0, 100.0);
        handle->SetManual(index, percent);
    });
}

// Refreshes the range alone; the client's limits keep their values and meet the new range at the
// next limit change.
void QPC_P::update_range() {
    locked([&] {
        const auto [min, max] = handle->GetChannelRange(index);
        rangeMin = min;
        rangeMax = max;
    });
}

std::string QPC_P::Get_PressureUnit() {
    return recorded([&] { return unit; });
}

void QPC_P::Set_PressureUnit(std::string unit_text) {
    recorded([&] {
        // Throws before the store, so a refused text leaves the former unit in place.
        pressure_rules::require_pressure_unit(unit_text);
        unit = std::move(unit_text);
    });
}

}  // namespace kvn
