// Detection and initialisation: what is on the bus and in the simulator
// registries becomes controllers and channels.
#include <algorithm>
#include <future>
#include <stdexcept>
#include <string>

#include "core/bypass_controller.h"
#include "core/detector_table.h"
#include "core/instruments_core.h"
#include "core/regulation.h"
#include "foundation/logging.h"
#include "foundation/no_destructor.h"
#include "model/controllers/controller_factory.h"
#include "model/instrument_type_of.h"
#include "model/pressure_channels/pressure_channel_factory.h"
#include "model/sensor_channels/sensor_channel_factory.h"
#include "model/ttl_channels/ttl_channel_factory.h"
#include "model/valve_channels/valve_channel_factory.h"

namespace kvn {
namespace {

using HandleList = std::vector<std::shared_ptr<Handle_Framework>>;

// Serialises whole detection-and-opening runs, so that two runs never open
// one instrument twice and no simulator registry is emptied under an
// opening. Taken before any core lock.
std::mutex& initialisation_mutex() {
    // A function-local static is built on the first call, and the language makes that first call
    // thread-safe, so no start-up order matters.
    static NoDestructor<std::mutex> mutex;
    return *mutex;
}

// Serials are sorted within one detector row only, so the result is grouped by type in table
// order. If the first row reports 9 and 3 and the second reports 5, the list is 3, 9, 5. An
// exception from a detector ends the whole detection.
std::vector<Instr> detect_instruments() {
    std::vector<Instr> list;
    for (const DetectorRow& row : detector_table()) {
        std::vector<uint16_t> serials = row.detect();
        std::sort(serials.begin(), serials.end());
        for (uint16_t serial : serials) {
            list.push_back({serial, row.type});
        }
    }
    return list;
}

// Runs as the task body in initialize_handles, so what it throws is stored in the future and
// surfaces only at get().
std::shared_ptr<Handle_Framework> initialize_handle(Instr instrument) {
    const DetectorRow* row = detector_row(instrument.type);
    if (row == nullptr) {
        throw std::runtime_error("Invalid instrument type");
    }
    return row->open(instrument.serial);
}

// Opens every instrument on a task of its own (really in parallel, so the
// whole run takes about as long as the slowest one). An instrument that
// fails, or whose task cannot start, is left out.
HandleList initialize_handles(const std::vector<Instr>& list) {
    std::vector<std::future<std::shared_ptr<Handle_Framework>>> tasks;
    // With room reserved, storing a future never reallocates, so the emplace_back in the handler
    // below cannot fail for want of memory.
    tasks.reserve(list.size());
    for (const Instr& instrument : list) {
        try {
            // launch::async forces a thread per instrument; the default policy could defer the
            // work until get() and run the openings one after another. The instrument is copied
            // into the task. std::async throws when no thread can be started.
            tasks.push_back(std::async(std::launch::async, initialize_handle, instrument));
        } catch (...) {
            tasks.emplace_back();  // no task: that instrument failed
        }
    }
    HandleList handles;
    // Futures are collected in the order of the input list, whichever opening finishes first, so
    // controllers later get a repeatable order.
    for (auto& task : tasks) {
        // Calling get() on an empty future is undefined, hence the test for the placeholders of
        // tasks that never started.
        if (!task.valid()) {
            continue;
        }
        try {
            // Waits for the task and rethrows its exception here; dropping it leaves out that one
            // instrument and keeps the rest.
            handles.push_back(task.get());
        } catch (...) {
        }
    }
    return handles;
}

// Appends what make() builds unless the list is full.
template <class List, class Make>
void append_capped(List& list, const char* what, Make&& make) {
    // The size is tested before make() runs, so a full list costs no construction of a channel
    // that would be thrown away.
    if (list.size() >= kMaxListEntries) {
        Logging::warn(std::string("The list of ") + what + " is full (" +
                      std::to_string(kMaxListEntries) + " entries): one more is left out");
        return;
    }
    list.push_back(make());
}

// A channel is identified by type, controller serial and position together. Two instruments of
// different types with the same serial therefore keep separate channels.
template <class List>
bool has_channel(const List& list, kvn_INSTRUMENT_TYPE type, uint16_t serial, uint8_t position) {
    return std::any_of(list.begin(), list.end(), [&](const auto& channel) {
        return channel->type == type && channel->Get_MasterSN() == serial &&
               channel->Get_Index() == position;
    });
}

// Adds only the positions not yet listed, which lets a later run repeat the call for an instrument
// that is already open. With positions 0 and 1 wanted and 0 present, only 1 is built.
template <class List, class Make>
void add_channels(List& list, const char* what, const std::shared_ptr<Handle_Framework>& handle,
                  kvn_INSTRUMENT_TYPE type, uint16_t serial,
                  const std::vector<uint8_t>& positions, Make make) {
    for (uint8_t position : positions) {
        if (!has_channel(list, type, serial, position)) {
            append_capped(list, what, [&] { return make(handle, serial, position); });
        }
    }
}

// The serials of a 0-ended list: at most the first 254 entries, one of each
// run of equal neighbours.
std::vector<uint16_t> wanted_serials(const uint16_t* SN) {
    std::vector<uint16_t> wanted;
    // The bound is tested before SN[k] is read, so a list without a terminating 0 is read up to
    // index 253 and no further.
    for (std::size_t k = 0; k < 254 && SN[k] != 0; ++k) {
        // Only neighbours are compared: 5, 5, 7, 5, 0 gives 5, 7, 5. The later repeat does no
        // harm, because select_wanted walks the detected instruments and ranks by first
        // occurrence.
        if (wanted.empty() || wanted.back() != SN[k]) {
            wanted.push_back(SN[k]);
        }
    }
    return wanted;
}

// The detected instruments whose serial is wanted, in the order of the
// serial's first occurrence in the wanted list.
std::vector<Instr> select_wanted(const std::vector<Instr>& list, const std::vector<uint16_t>& wanted) {
    // Gives the index of the first match, or wanted.size() when the serial is absent. With 7, 5, 7
    // wanted, serial 7 ranks 0, 5 ranks 1 and 9 ranks 3, which the test below rejects.
    auto rank = [&](uint16_t serial) {
        return std::find(wanted.begin(), wanted.end(), serial) - wanted.begin();
    };
    std::vector<Instr> selected;
    for (const Instr& instrument : list) {
        if (rank(instrument.serial) < static_cast<std::ptrdiff_t>(wanted.size())) {
            selected.push_back(instrument);
        }
    }
    // Instruments of different types may share a serial and then rank equal; the stable sort keeps
    // them in detection order.
    std::stable_sort(selected.begin(), selected.end(), [&](const Instr& a, const Instr& b) {
        return rank(a.serial) < rank(b.serial);
    });
    return selected;
}

// Calls refresh on every channel of the list; a channel whose refresh fails
// keeps what it had.
template <class List, class Refresh>
void refresh_each(const List& list, Refresh refresh) {
    for (const auto& channel : list) {
        try {
            refresh(*channel);
        } catch (...) {
        }
    }
}

// Without the core lock: a box's two-position switch keeps its class mutex
// for a whole wait (about 500 ms), and the regulation passes and the other
// core calls go on meanwhile.
void refresh_valve_types(const std::vector<std::shared_ptr<ValveChannel_Framework>>& valves) {
    refresh_each(valves, [](ValveChannel_Framework& c) { c.update_valve_type(); });
}

// Reads as many elements of SN as the marker has, so the caller's array must be at least that
// long.
bool is_simulation_marker(const uint16_t* SN) {
    return std::equal(std::begin(kSimulatedDetectionMarker), std::end(kSimulatedDetectionMarker), SN);
}

}  // namespace

// Takes no lock itself; CreateAll calls it while holding vectorMutex.
bool InstrumentsCore::has_controller(const Instr& instrument) const {
    return std::any_of(controllers.begin(), controllers.end(), [&](const auto& controller) {
        return controller->get_serial() == instrument.serial && controller->type == instrument.type;
    });
}

// CreateAll and CreateSpecific already hold vectorMutex when they call this, so that mutex has to
// be lockable again by the same thread.
void InstrumentsCore::InitInstrument(const std::shared_ptr<Handle_Framework>& handle) {
    std::scoped_lock lock(vectorMutex());
    // The tables grow in the same locked step as the channels, also when a
    // factory fails half-way: no channel is ever left without its tables.
    try {
        add_instrument(handle);
    } catch (...) {
        grow_regulation_tables();
        throw;
    }
    grow_regulation_tables();
}

// Finds or builds the controller for the handle, then appends whichever of its channels are
// missing. Running it again for a known handle only fills gaps, such as channels lost to an
// earlier factory failure.
void InstrumentsCore::add_instrument(const std::shared_ptr<Handle_Framework>& handle) {
    const uint16_t serial = handle->serial;
    const kvn_INSTRUMENT_TYPE type = Tools::GetInstrumentType(handle);
    std::shared_ptr<Master> controller;
    // The match is on the handle object itself, not on the serial, so a newly opened handle gets a
    // controller of its own.
    for (const auto& existing : controllers) {
        if (existing->get_handle() == handle) {
            controller = existing;
            break;
        }
    }
    if (!controller) {
        // Returning here also skips the channels, because find_controller would have no controller
        // to give them.
        if (controllers.size() >= kMaxListEntries) {
            Logging::warn("The list of controllers is full (255 entries): an instrument is left out");
            return;
        }
        // The controller is listed before its channels are built. If a channel factory then
        // throws, the controller stays, and the next CreateAll passes its handle through here
        // again.
        controllers.push_back(make_controller(handle, serial));
        controller = controllers.back();
    }
    // The two TTL positions are fixed for this type; for the other channel kinds the controller
    // names the positions.
    if (type == kvn_INSTRUMENT_TYPE::Tessel) {
        add_channels(ttlChannels, "TTL channels", handle, type, serial, {0, 1}, make_ttl_channel);
    }
    add_channels(pressureChannels, "pressure channels", handle, type, serial,
                 controller->get_PressuresChanIndex(), make_pressure_channel);
    add_channels(sensorChannels, "sensor channels", handle, type, serial,
                 controller->get_SensorsChanIndex(), make_sensor_channel);
    add_channels(valveChannels, "valve channels", handle, type, serial,
                 controller->get_ValvesChanIndex(), make_valve_channel);
}

void InstrumentsCore::CreateAll() {
    generation_.wait_for_older();
    std::scoped_lock initialisation(initialisation_mutex());
    if (retired()) {
        return;  // closed meanwhile: a closed core opens nothing
    }
    const std::vector<Instr> list = detect_instruments();
    std::vector<Instr> pending;
    {
        std::scoped_lock lock(vectorMutex());
        detectedInstruments = list;
        if (list.empty()) {
            throw sdk_error(kvn_ERROR_CODE::No_instr_found);
        }
        for (const Instr& instrument : list) {
            if (!has_controller(instrument)) {
                pending.push_back(instrument);
            }
        }
    }
    HandleList handles = initialize_handles(pending);
    std::vector<std::shared_ptr<ValveChannel_Framework>> valves;
    {
        std::scoped_lock lock(vectorMutex());
        for (const auto& controller : controllers) {
            handles.push_back(controller->get_handle());
        }
        for (const auto& handle : handles) {
            try {
                InitInstrument(handle);
            } catch (...) {
            }
        }
        refresh_ranges_and_sensor_types();
        valves = valveChannels;
    }
    refresh_valve_types(valves);
}  // handles that no controller took are closed here, after the lock

// Starts from empty lists and opens only the requested serials. A list that begins with 0 requests
// nothing, so nothing is opened, yet detecting no instrument at all is still an error.
void InstrumentsCore::CreateSpecific(const uint16_t* SN) {
    generation_.wait_for_older();
    std::scoped_lock initialisation(initialisation_mutex());
    if (retired()) {
        return;
    }
    {
        ReleasedLists released;  // dropped after the lock: closing devices takes a while
        std::scoped_lock lock(vectorMutex());
        // The block ends before detection starts, so the old lists have let go of their
        // controllers by the time instruments are looked for and opened again.
        released = clear_lists();
    }
    const std::vector<Instr> list = detect_instruments();
    {
        std::scoped_lock lock(vectorMutex());
        detectedInstruments = list;
        if (list.empty()) {
            throw sdk_error(kvn_ERROR_CODE::No_instr_found);
        }
    }
    const std::vector<uint16_t> wanted = wanted_serials(SN);
    HandleList handles = initialize_handles(select_wanted(list, wanted));
    std::scoped_lock lock(vectorMutex());
    // Unlike in CreateAll, a failure here ends the call, and the remaining handles are not
    // registered.
    for (const auto& handle : handles) {
        InitInstrument(handle);
    }
    // Each requested serial must have a controller. With 5 and 7 requested and only 5 opened, the
    // call throws, but 5 stays registered and usable.
    for (uint16_t serial : wanted) {
        const bool opened = std::any_of(controllers.begin(), controllers.end(),
                                        [&](const auto& c) { return c->get_serial() == serial; });
        if (!opened) {
            throw sdk_error(kvn_ERROR_CODE::Failed_init_all_instr);
        }
    }
}

// Both arrays are input and output: with the marker they describe simulators to create, and
// afterwards they hold the detected instruments. Each must have kMaxListEntries elements, since
// all of them are written.
uint8_t InstrumentsCore::DetectInstruments(uint16_t* SN, int32_t* types) {
    if (is_simulation_marker(SN)) {
        std::scoped_lock initialisation(initialisation_mutex());
        remove_all_simulators();
        // Descriptions start at index 4 in both arrays, with SN[k] and types[k] forming a pair. An
        // unknown type ends the list rather than being skipped, so later entries are ignored.
        for (std::size_t k = 4; k < kMaxListEntries; ++k) {
            const DetectorRow* row = detector_row(static_cast<kvn_INSTRUMENT_TYPE>(types[k]));
            // Serial 0 means "no instrument" everywhere, so it ends the list too.
            if (row == nullptr || SN[k] == 0) {
                break;
            }
            row->create_default_simulator(SN[k]);
        }
    }
    const std::vector<Instr> list = detect_instruments();
    {
        std::scoped_lock lock(vectorMutex());
        detectedInstruments = list;
    }
    // Only the output is capped; detectedInstruments above keeps the complete list.
    const std::size_t n = std::min(list.size(), kMaxListEntries);
    for (std::size_t k = 0; k < kMaxListEntries; ++k) {
        // Unused slots are zeroed, which also wipes the marker and the simulator descriptions.
        // With two instruments found, everything from index 2 on is 0.
        SN[k] = k < n ? list[k].serial : 0;
        types[k] = k < n ? static_cast<int32_t>(list[k].type) : 0;
    }
    return static_cast<uint8_t>(n);
}

void InstrumentsCore::CreateSimulatedInstrument(kvn_INSTRUMENT_TYPE type, uint16_t serial,
                                                uint16_t version, const int32_t* configs,
                                                int32_t length) {
    // Serial 0 ends serial lists elsewhere, so an instrument carrying it could never be requested.
    if (serial == 0) {
        throw sdk_error(kvn_ERROR_CODE::Wrong_parameter);
    }
    // Has to come before the vector is built, where a negative length would put the end before the
    // beginning.
    if (length < 0) {
        throw std::length_error("negative number of configuration values");
    }
    if (length > 0 && configs == nullptr) {
        throw sdk_error(kvn_ERROR_CODE::Wrong_parameter);
    }
    // A null configs gets this far only with length 0; adding 0 to a null pointer is allowed in
    // C++ and yields an empty configuration.
    const std::vector<int> configuration(configs, configs + length);
    const DetectorRow* row = detector_row(type);
    if (row == nullptr) {
        throw sdk_error(kvn_ERROR_CODE::Wrong_parameter);
    }
    row->create_simulator(serial, version, configuration);
}

void InstrumentsCore::RemoveSimulatedInstrument(kvn_INSTRUMENT_TYPE type, uint16_t serial) {
    const DetectorRow* row = detector_row(type);
    if (row == nullptr) {
        throw sdk_error(kvn_ERROR_CODE::Wrong_parameter);
    }
    // A result of 0 is taken as no such simulator and reported as an error, so a second removal of
    // the same serial does not pass silently.
    if (row->remove_simulator(serial) == 0) {
        throw sdk_error(kvn_ERROR_CODE::No_instr_found);
    }
}

void InstrumentsCore::refresh_ranges_and_sensor_types() {
    refresh_each(pressureChannels, [](PressureChannel_Framework& c) { c.update_range(); });
    refresh_each(sensorChannels, [](SensorChannel_Framework& c) { c.update_sensor_type(); });
}

// Keeps the tables parallel to the channel lists: regulations and customRegulations by pressure
// index, sensorRegulation by sensor index. They only grow here, so running regulations keep their
// entries.
void InstrumentsCore::grow_regulation_tables() {
    while (regulations.size() < pressureChannels.size()) {
        regulations.push_back(std::make_unique<Regulation>());
        customRegulations.emplace_back();
    }
    // Catches up when an earlier call added a Regulation but failed before adding its custom
    // entry. With 3 regulations, 2 custom entries and 3 channels, the loop above does nothing and
    // this one adds the third.
    while (customRegulations.size() < pressureChannels.size()) {
        customRegulations.emplace_back();
    }
    while (sensorRegulation.size() < sensorChannels.size()) {
        // -1 means that no pressure channel regulates this sensor.
        sensorRegulation.push_back(-1);
    }
}

// Swapping hands ownership to the caller, who decides where the destructors run. The caller must
// hold vectorMutex and should let the result outlive that lock.
InstrumentsCore::ReleasedLists InstrumentsCore::clear_lists() {
    ReleasedLists released;
    released.controllers.swap(controllers);
    released.sensorChannels.swap(sensorChannels);
    released.pressureChannels.swap(pressureChannels);
    released.ttlChannels.swap(ttlChannels);
    released.valveChannels.swap(valveChannels);
    released.regulations.swap(regulations);
    released.bypassControllers.swap(bypassControllers);
    // These two tables refer to channels by index, so entries left behind would point at unrelated
    // channels once the lists are filled again.
    sensorRegulation.clear();
    customRegulations.clear();
    return released;
}

}  // namespace kvn
