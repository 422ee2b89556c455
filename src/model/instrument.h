// Base of every controller and channel: its instrument type, its packed id
// and the last failure of its recorded operations.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "foundation/errors.h"
#include "foundation/instrument_type.h"
#include "model/noncopyable.h"

namespace kvn {

// What an id says an object is (bits 8-11 of the id).
enum class ChannelKind : uint32_t {
    Controller = 0,
    Pressure = 2,
    Sensor = 4,
    Ttl = 6,
    Valve = 8,
};

// type in bits 28-31, controller serial in bits 12-27, kind in bits 8-11,
// position in bits 0-7; computed unsigned, so types 8 and 9 set bit 31
// without any signed overflow.
constexpr uint32_t make_id(kvn_INSTRUMENT_TYPE type, uint16_t serial, ChannelKind kind,
                           uint32_t position) {
    return static_cast<uint32_t>(type) << 28 | static_cast<uint32_t>(serial) << 12 |
           (((static_cast<uint32_t>(kind) << 8) + position) & 0xFFFu);
}

class Instrument : private noncopyable {
public:
    virtual ~Instrument() = default;
    virtual uint16_t get_version();
    virtual uint16_t get_serial();

    // The last recorded failure, copied under the object's mutex. Never call
    // these from an operation that holds that mutex.
    kvn_ERROR_CODE get_errorCode() const;
    std::string get_detail() const;
    std::optional<sdk_error_message> get_last_error() const;
    uint8_t get_infoCode() const { return infoCode; }

    // Runs f and records its failure; the caller holds the object's mutex
    // (recorded() below does both).
    template <class F>
    auto call_and_update_error(F&& f) -> decltype(f());

    // A callable that fails as an operation the instrument lacks.
    template <class T>
    static auto throw_missing_capability() {
        return []() -> T {
            throw sdk_error_message(kvn_ERROR_CODE::Wrong_command, "Unavailable functionality");
        };
    }

    // The mutex that guards this object's state: its class's instanceMutex,
    // or the object's own.
    virtual std::mutex& object_mutex() const = 0;

    // f as a recorded operation: the object's mutex held, its failure recorded.
    template <class F>
    auto recorded(F&& f) -> decltype(f()) {
        std::scoped_lock lock(object_mutex());
        return call_and_update_error(std::forward<F>(f));
    }
    // As recorded(), for bodies that release the mutex while they wait:
    // f(lock) gets the held std::unique_lock and must leave with it held
    // again on every exit, since the failure is recorded under it.
    template <class F>
    auto recorded_releasable(F&& f) -> decltype(f(std::declval<std::unique_lock<std::mutex>&>())) {
        std::unique_lock lock(object_mutex());
        return call_and_update_error([&] { return std::forward<F>(f)(lock); });
    }
    // f with the object's mutex held, nothing recorded.
    template <class F>
    auto locked(F&& f) const -> decltype(f()) {
        std::scoped_lock lock(object_mutex());
        return std::forward<F>(f)();
    }

    // Set once by the derived constructor, read unlocked afterwards.
    kvn_INSTRUMENT_TYPE type = kvn_INSTRUMENT_TYPE::None;
    const uint8_t infoCode = 0;
    uint32_t id = 0;

protected:
    Instrument() = default;

private:
    // Records the failure in flight and rethrows it (or its recorded form).
    [[noreturn]] void record_current_failure();

    std::optional<sdk_error_message> lastError;  // guarded by object_mutex()
};

template <class F>
auto Instrument::call_and_update_error(F&& f) -> decltype(f()) {
    lastError.reset();
    try {
        return std::forward<F>(f)();
    } catch (...) {
        record_current_failure();
    }
}

}  // namespace kvn
