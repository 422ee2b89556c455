// What the request tests share: a core over simulators (or relayed
// instruments), the ids of its channels, the REG lines it logs, and one
// table of every request operation with its list, controller check and lock
// kind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/instruments_core.h"
#include "foundation/log_capture.h"
#include "support/instrument_sims.h"
#include "support/outcome.h"

namespace kvn::test {

// A core that the test opens and that is closed after it, with every
// simulator removed.
class CoreRequestTest : public testing::Test {
protected:
    // Teardown runs in a fixed order. The fixture drops its own shared reference first, so it no
    // longer holds the core when Close is called, and the simulators are removed last, once the
    // core that talked to them has been closed. A test that never opened a core is fine here,
    // because resetting an empty pointer does nothing.
    void TearDown() override {
        core.reset();
        InstrumentsCore::Close();
        remove_all_simulators();
    }

    // Registers every simulator created so far (and grows the regulation
    // tables for instruments registered by hand before).
    InstrumentsCore &open_all() {
        // The shared reference kept here is what the id helpers below dereference, so a test must
        // call open_all or register_handle before it asks for an id.
        core = InstrumentsCore::Get();
        core->CreateAll();
        return *core;
    }
    // A handle opened by the test, without the regulation tables.
    InstrumentsCore &register_handle(const std::shared_ptr<Handle_Framework> &handle) {
        // Use this for a handle built by hand, for example one on a relay. A test that then wants
        // to regulate creates at least one simulator and calls open_all as well, which sets the
        // same member again.
        core = InstrumentsCore::Get();
        core->InitInstrument(handle);
        return *core;
    }

    // The id of the channel at that position of that controller.
    static uint32_t id_in(const std::vector<kvn_CHANNEL_INFO> &infos, uint16_t serial,
                          uint32_t position) {
        // Serial and position must both match, because positions start again at 0 on each
        // controller: position 0 of two boards gives two different ids. The first match is
        // returned.
        for (const kvn_CHANNEL_INFO &info : infos) {
            if (info.controllerSerial == serial && info.position == position) {
                return info.id;
            }
        }
        // This failure is not fatal: the test is marked as failed but goes on with id 0. Requests
        // accept an index as well as an id, so 0 can still reach the first channel, and later
        // failures in the same test may only be a consequence of this one.
        ADD_FAILURE() << "no channel " << position << " on " << serial;
        return 0;
    }
    uint32_t pressure(uint16_t serial, uint32_t position = 0) {
        return id_in(core->PressureChannelsInfo(), serial, position);
    }
    uint32_t sensor(uint16_t serial, uint32_t position) {
        // The call returns a pair whose second half holds the type codes of the sensors; the ids
        // are in the first half.
        return id_in(core->SensorChannelsInfo().first, serial, position);
    }
    uint32_t ttl(uint16_t serial, uint32_t position) {
        return id_in(core->TTLChannelsInfo(), serial, position);
    }
    uint32_t valve(uint16_t serial, uint32_t position) {
        return id_in(core->ValveChannelsInfo().first, serial, position);
    }
    uint32_t controller(uint16_t serial) {
        // Controllers have no position, so the serial alone identifies one. It must be the serial
        // the controller reports, which can differ from the number the simulator was created with.
        for (const kvn_CONTROLLER_INFO &info : core->ControllersInfo()) {
            if (info.serial == serial) {
                return info.id;
            }
        }
        ADD_FAILURE() << "no controller " << serial;
        return 0;
    }

    // Empty until open_all or register_handle has run, and empty again after TearDown.
    std::shared_ptr<InstrumentsCore> core;
};

// The REG lines of the log, from the moment it is built.
class RegulationLog {
public:
    RegulationLog() { capture_log_in_queue(3); }
    // Every REG line logged since the last call.
    std::vector<std::string> take() {
        std::vector<std::string> found;
        // Draining takes every waiting line out of the queue, including those the prefix test then
        // drops. A line that is not a REG line cannot be read from the queue afterwards.
        for (const std::string &line : drain_log()) {
            const std::string text = text_of(line);
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test. The four characters cut off are the three letters and the tab:
            // "REG\tStarting sensor regulation" is stored as "Starting sensor regulation".
            if (text.rfind("REG\t", 0) == 0) {
                found.push_back(text.substr(4));
            }
        }
        return found;
    }
};

// Tests compare these with whole lines from RegulationLog::take, so they must equal the logged
// text to the letter, without the REG prefix.
inline const char *const kSensorStopped = "Stopping sensor regulation due to function call";
inline const char *const kCustomStopped = "Stopping custom regulation due to function call";
inline const char *const kSensorStarted = "Starting sensor regulation";

// Which list an operation looks its argument up in.
enum class ListKind { Controller, Pressure, Sensor, Ttl, Valve };

// An argument of each kind, for the one an operation takes.
struct Targets {
    // The order of these fields matters: tests fill the struct by position, and since every field
    // has the same type, a swapped pair would compile and send requests to the wrong channel. Keep
    // it in step with the enumerators above and with the initializer in all().
    uint32_t controller = 0;
    uint32_t pressure = 0;
    uint32_t sensor = 0;
    uint32_t ttl = 0;
    uint32_t valve = 0;

    // Gives every kind the same argument, for tests where the number matters and the list does
    // not: all(99).of(ListKind::Valve) is 99.
    static Targets all(uint32_t value) { return {value, value, value, value, value}; }
    // The switch has no default, so a compiler that checks enum switches can point out a newly
    // added kind. The return after it serves only a value outside the enumeration.
    uint32_t of(ListKind list) const {
        switch (list) {
            case ListKind::Controller:
                return controller;
            case ListKind::Pressure:
                return pressure;
            case ListKind::Sensor:
                return sensor;
            case ListKind::Ttl:
                return ttl;
            case ListKind::Valve:
                return valve;
        }
        return 0;
    }
};

// Rows are filled by position, and the two flags are independent of each other: Set_PressureLimit
// needs no controller yet keeps the lock, while Get_ValvePosition needs one and releases it.
struct RequestCase {
    // Also serves as a key: the lock test looks names up in its set of calls that do not take the
    // mutex, so a renamed row must be renamed there too.
    const char *name;
    ListKind list;
    // It needs its channel's controller (code 6 when it is gone).
    bool needs_controller;
    // The channel or controller call runs without the core lock.
    bool releases_lock;
    // Takes the core as an argument, so the table can outlive any single core. Results are
    // dropped, and an exception from the request reaches whoever runs the call.
    std::function<void(InstrumentsCore &, uint32_t)> call;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RequestCase. Without it, a failing case would be printed as raw bytes.
inline void PrintTo(const RequestCase &c, std::ostream *os) { *os << c.name; }

// Names for the two flag columns of the table. Both are plain bool, so the compiler does not
// notice values given in the wrong order; the names make such a slip visible.
constexpr bool kNeedsController = true;
constexpr bool kAnyController = false;
constexpr bool kReleased = true;
constexpr bool kHeld = false;

// Every request that takes an index or id, with harmless arguments.
inline const std::vector<RequestCase> &all_requests() {
    using L = ListKind;
    using C = InstrumentsCore;
    // Built once, on the first call, and kept until the program ends, so references to its rows
    // stay valid. The lambdas capture nothing. The lock test runs each row against a live core, so
    // the lock flag has to describe what the core really does: a wrong one makes that test fail.
    static const std::vector<RequestCase> cases = {
        {"Set_Pressure", L::Pressure, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.Set_Pressure(i, 10.0f); }},
        {"Get_Pressure", L::Pressure, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.Get_Pressure(i); }},
        {"Get_PressureEx", L::Pressure, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.Get_PressureEx(i); }},
        {"Get_InletPressure", L::Pressure, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.Get_InletPressure(i); }},
        {"Get_PressureRange", L::Pressure, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Get_PressureRange(i); }},
        {"Set_PressureLimit", L::Pressure, kAnyController, kHeld,
         [](C &c, uint32_t i) { c.Set_PressureLimit(i, 0.0f, 500.0f); }},
        {"Set_PressureUnit", L::Pressure, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Set_PressureUnit(i, "mbar"); }},
        {"Get_PressureUnit", L::Pressure, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Get_PressureUnit(i); }},
        {"CalibratePressure", L::Pressure, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.CalibratePressure(i); }},
        {"Set_PressureResponse", L::Pressure, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.Set_PressureResponse(i, 1); }},
        {"Set_Manual", L::Pressure, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Set_Manual(i, 0, 10.0f); }},
        {"Get_PressureStatus", L::Pressure, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.Get_PressureStatus(i); }},
        {"Get_SensorValue", L::Sensor, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.Get_SensorValue(i); }},
        {"Get_SensorValueEx", L::Sensor, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.Get_SensorValueEx(i); }},
        {"Get_SensorRange", L::Sensor, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Get_SensorRange(i); }},
        {"Set_SensorUnit", L::Sensor, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Set_SensorUnit(i, "ul/min"); }},
        {"Get_SensorUnit", L::Sensor, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Get_SensorUnit(i); }},
        {"Set_SensorCalibration", L::Sensor, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.Set_SensorCalibration(i, kvn_SENSOR_CALIBRATION::Table1); }},
        {"Get_SensorCalibration", L::Sensor, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.Get_SensorCalibration(i); }},
        {"Set_SensorCustomScale", L::Sensor, kAnyController, kHeld,
         [](C &c, uint32_t i) { c.Set_SensorCustomScale(i, 1.0f, 0.0f, 0.0f); }},
        {"Set_SensorCustomScaleEx", L::Sensor, kAnyController, kHeld,
         [](C &c, uint32_t i) { c.Set_SensorCustomScaleEx(i, 1.0f, 0.0f, 0.0f, 100.0f); }},
        {"Get_SensorTemperature", L::Sensor, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.Get_SensorTemperature(i); }},
        {"Get_SensorAirBubbleFlag", L::Sensor, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.Get_SensorAirBubbleFlag(i); }},
        {"Get_SensorStatus", L::Sensor, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.Get_SensorStatus(i); }},
        {"Get_DifferentialPressureRange", L::Sensor, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Get_DifferentialPressureRange(i); }},
        {"Get_DifferentialPressure", L::Sensor, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Get_DifferentialPressure(i); }},
        {"Get_AbsolutePressureRange", L::Sensor, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Get_AbsolutePressureRange(i); }},
        {"Get_AbsolutePressure", L::Sensor, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Get_AbsolutePressure(i); }},
        {"Get_BypassValve", L::Sensor, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Get_BypassValve(i); }},
        {"Set_BypassValve", L::Sensor, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Set_BypassValve(i, 0); }},
        {"Get_ValvePosition", L::Valve, kNeedsController, kReleased,
         [](C &c, uint32_t i) { c.Get_ValvePosition(i); }},
        {"Set_ValvePosition", L::Valve, kNeedsController, kReleased,
         [](C &c, uint32_t i) { c.Set_ValvePosition(i, 0, 0, false); }},
        {"Get_ValveRange", L::Valve, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Get_ValveRange(i); }},
        {"Set_TTLMode", L::Ttl, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.Set_TTLMode(i, kvn_TTL_MODE::InputRisingEdge); }},
        {"Read_TTL", L::Ttl, kNeedsController, kHeld, [](C &c, uint32_t i) { c.Read_TTL(i); }},
        {"Trigger_TTL", L::Ttl, kNeedsController, kHeld,
         [](C &c, uint32_t i) { c.Trigger_TTL(i); }},
        {"Get_Power", L::Controller, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Get_Power(i); }},
        {"Set_Power", L::Controller, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Set_Power(i, kvn_POWER::On); }},
        {"Set_Purge", L::Controller, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Set_Purge(i, 0); }},
        {"Set_DigitalOutput", L::Controller, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Set_DigitalOutput(i, 0, 0); }},
        {"Set_AllValves", L::Controller, kAnyController, kReleased,
         [](C &c, uint32_t i) { c.Set_AllValves(i, 0, 0); }},
    };
    return cases;
}

}  // namespace kvn::test
