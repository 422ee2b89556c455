// Pressure requests: values cross in the channel's unit and are mbar inside.
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/core_request.h"
#include "core/core_request_values.h"
#include "core/core_units.h"
#include "core/instruments_core.h"

namespace kvn {
namespace {

float from_mbar(double mbar, PressureChannel_Framework& channel) {
    return to_client_float(pressure_from_mbar(mbar, channel.Get_PressureUnit()));
}

// A client's set point or limit in mbar, taken as the channel's limit or
// range end that it reads as in the client's unit: the range reported to
// the client, passed back, must not be refused for its rounding.
double client_mbar(float value, const std::string& unit, PressureChannel_Framework& channel) {
    return client_pressure_to_mbar(value, unit,
                                   {channel.get_limitMin(), channel.get_limitMax(),
                                    channel.get_rangeMin(), channel.get_rangeMax()});
}

// Sets both limits in the order that keeps low <= high after each step: the
// upper one first unless it lies below the present lower one.
void set_limit_pair(PressureChannel_Framework& channel, double low, double high) {
    if (high >= channel.get_limitMin()) {
        channel.set_LimitMax(high);
        channel.set_LimitMin(low);
    } else {
        channel.set_LimitMin(low);
        channel.set_LimitMax(high);
    }
}

// (8, "Parameter is out of range") recorded on the channel, as its own limit
// setters record it, unless the pair is ordered and inside the range.
void require_limit_pair(PressureChannel_Framework& channel, double low, double high) {
    if (low > high || low < channel.get_rangeMin() || high > channel.get_rangeMax()) {
        channel.recorded([] {
            throw sdk_error_message(kvn_ERROR_CODE::Wrong_parameter, "Parameter is out of range");
        });
    }
}

// The channel's failure to take the pair, after the limits it may have half
// changed are put back (failures of that are dropped: the first failure is
// what the caller reports); empty when it took the pair.
std::exception_ptr apply_limit_pair(PressureChannel_Framework& channel, double low, double high) {
    const double old_low = channel.get_limitMin();
    const double old_high = channel.get_limitMax();
    try {
        set_limit_pair(channel, low, high);
        return nullptr;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (channel.get_limitMin() != old_low || channel.get_limitMax() != old_high) {
            try {
                set_limit_pair(channel, old_low, old_high);
            } catch (...) {
            }
        }
        return failure;
    }
}

}  // namespace

void InstrumentsCore::Set_Pressure(uint32_t index, float value) {
    std::scoped_lock lock(vectorMutex());
    // One pressure command at a time.
    std::scoped_lock command(instanceMutex());
    request(pressureChannels, index, ControllerCheck::Yes, LockKind::Held,
            [&](PressureChannel_Framework& channel, uint32_t i) {
                refuse_non_finite(value);
                // Before the channel's own checks: a set point it refuses
                // still ends the regulation.
                RemoveRegulation(static_cast<int32_t>(i));
                channel.set_pressure(client_mbar(value, channel.Get_PressureUnit(), channel));
            });
}

float InstrumentsCore::Get_Pressure(uint32_t index) {
    return request(pressureChannels, index, ControllerCheck::Yes, LockKind::Held,
                   [](PressureChannel_Framework& channel, uint32_t) {
                       const double mbar = channel.get_pressure();
                       return from_mbar(mbar, channel);
                   });
}

std::pair<float, uint16_t> InstrumentsCore::Get_PressureEx(uint32_t index) {
    return request(pressureChannels, index, ControllerCheck::Yes, LockKind::Held,
                   [](PressureChannel_Framework& channel, uint32_t) {
                       const auto [mbar, stamp] = channel.get_pressureEx();
                       return std::make_pair(from_mbar(mbar, channel), stamp);
                   });
}

float InstrumentsCore::Get_InletPressure(uint32_t index) {
    return request(pressureChannels, index, ControllerCheck::Yes, LockKind::Held,
                   [](PressureChannel_Framework& channel, uint32_t) {
                       const double mbar = channel.get_inletPressure();
                       return from_mbar(mbar, channel);
                   });
}

std::pair<float, float> InstrumentsCore::Get_PressureRange(uint32_t index) {
    return request(pressureChannels, index, ControllerCheck::No, LockKind::Released,
                   [](PressureChannel_Framework& channel, uint32_t) {
                       const std::string unit = channel.Get_PressureUnit();
                       return std::make_pair(
                           to_client_float(pressure_from_mbar(channel.get_rangeMin(), unit)),
                           to_client_float(pressure_from_mbar(channel.get_rangeMax(), unit)));
                   });
}

// The pair is checked and applied as a whole: a refused pair leaves both
// limits as they were, and a pair the channel accepts never fails because of
// the order in which its two limits are set.
void InstrumentsCore::Set_PressureLimit(uint32_t index, float low, float high) {
    request(pressureChannels, index, ControllerCheck::No, LockKind::Held,
            [&](PressureChannel_Framework& channel, uint32_t i) {
                refuse_non_finite(low);
                refuse_non_finite(high);
                const std::string unit = channel.Get_PressureUnit();
                const double low_mbar = client_mbar(low, unit, channel);
                const double high_mbar = client_mbar(high, unit, channel);
                require_limit_pair(channel, low_mbar, high_mbar);
                const std::exception_ptr failure = apply_limit_pair(channel, low_mbar, high_mbar);
                refresh_regulation_limits(i, channel);
                if (failure) {
                    // Recorded again: the restoring calls cleared the record.
                    channel.recorded([&] { std::rethrow_exception(failure); });
                }
            });
}

void InstrumentsCore::Set_PressureUnit(uint32_t index, std::string unit) {
    request(pressureChannels, index, ControllerCheck::No, LockKind::Released,
            [&](PressureChannel_Framework& channel, uint32_t) {
                channel.Set_PressureUnit(std::move(unit));
            });
}

std::string InstrumentsCore::Get_PressureUnit(uint32_t index) {
    return request(
        pressureChannels, index, ControllerCheck::No, LockKind::Released,
        [](PressureChannel_Framework& channel, uint32_t) { return channel.Get_PressureUnit(); });
}

// Channels before the first that refuses keep the new unit; channels opened
// later start with their own default.
void InstrumentsCore::Set_SessionPressureUnit(std::string unit) {
    std::scoped_lock lock(vectorMutex());
    for (const auto& channel : pressureChannels) {
        channel->Set_PressureUnit(unit);
    }
}

void InstrumentsCore::CalibratePressure(uint32_t index) {
    request(pressureChannels, index, ControllerCheck::Yes, LockKind::Held,
            [&](PressureChannel_Framework& channel, uint32_t i) {
                RemoveRegulation(static_cast<int32_t>(i));
                channel.calibrateSensor();
            });
}

void InstrumentsCore::Set_PressureResponse(uint32_t index, uint8_t value) {
    request(pressureChannels, index, ControllerCheck::Yes, LockKind::Held,
            [&](PressureChannel_Framework& channel, uint32_t) { channel.set_pressureMode(value); });
}

// The regulation of the channel stops under the lock, as every other command
// that takes the channel over does (it would otherwise override the valve
// within a pass); the valve is then set without the lock.
void InstrumentsCore::Set_Manual(uint32_t index, uint32_t valve, float value) {
    const std::shared_ptr<PressureChannel_Framework> channel =
        request(pressureChannels, index, ControllerCheck::No, LockKind::Held,
                [&](PressureChannel_Framework&, uint32_t i) {
                    refuse_non_finite(value);
                    RemoveRegulation(static_cast<int32_t>(i));
                    return pressureChannels[i];
                });
    channel->set_manual(valve, value);
}

}  // namespace kvn
