// The registry: lookups by index or id, counts and information records.
#include <cstring>

#include "core/channel_lookup.h"
#include "core/instruments_core.h"

namespace kvn {
namespace {

// A field added to or resized in either record stops the build here instead of silently shifting
// the layout clients read.
static_assert(sizeof(kvn_CONTROLLER_INFO) == 12, "the controller record is 12 bytes");
static_assert(sizeof(kvn_CHANNEL_INFO) == 24, "the channel record is 24 bytes");

// Builds one record from the channel and its place in the list. The caller holds vectorMutex, so
// that k still matches the list.
template <class Channel>
kvn_CHANNEL_INFO channel_info(Channel& channel, std::size_t k) {
    kvn_CHANNEL_INFO info;
    std::memset(&info, 0, sizeof info);  // no stack bytes reach the client
    info.controllerSerial = channel.Get_MasterSN();
    info.firmware = channel.get_version();
    info.serial = channel.get_serial();
    info.position = channel.Get_Index();
    // The list position, which may belong to another channel after the lists are rebuilt; the id
    // is reported separately.
    info.index = static_cast<uint32_t>(k);
    info.id = channel.id;
    info.instrumentType = static_cast<int32_t>(channel.type);
    return info;
}

// Record k describes list[k], so a client can use the place in the result as the channel index. It
// takes no lock of its own.
template <class List>
std::vector<kvn_CHANNEL_INFO> channel_infos(const List& list) {
    std::vector<kvn_CHANNEL_INFO> infos;
    infos.reserve(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
        infos.push_back(channel_info(*list[k], k));
    }
    return infos;
}

template <class List>
uint8_t count_of(const List& list) {
    return static_cast<uint8_t>(list.size());  // lists never exceed 255
}

}  // namespace

Master& InstrumentsCore::find_controller(const Slave& channel) const {
    const uint16_t serial = channel.Get_MasterSN();
    for (const auto& controller : controllers) {
        // The type is a field set once; the serial takes the controller's and
        // its handle's locks, so it is asked only of controllers of that type.
        if (controller->type == channel.type && controller->get_serial() == serial) {
            return *controller;
        }
    }
    throw sdk_error(kvn_ERROR_CODE::Master_error);
}

// The lock covers the lookup only. CreateSpecific empties the lists, so an index obtained earlier
// may afterwards name something else or nothing. The same holds for the four lookups below.
uint32_t InstrumentsCore::GetControllerIndexfromID(uint32_t value) {
    std::scoped_lock lock(vectorMutex());
    return find_channel_index(controllers, value);
}
uint32_t InstrumentsCore::GetPressureIndexfromID(uint32_t value) {
    std::scoped_lock lock(vectorMutex());
    return find_channel_index(pressureChannels, value);
}
uint32_t InstrumentsCore::GetSensorIndexfromID(uint32_t value) {
    std::scoped_lock lock(vectorMutex());
    return find_channel_index(sensorChannels, value);
}
uint32_t InstrumentsCore::GetTTLIndexfromID(uint32_t value) {
    std::scoped_lock lock(vectorMutex());
    return find_channel_index(ttlChannels, value);
}
uint32_t InstrumentsCore::GetValveIndexfromID(uint32_t value) {
    std::scoped_lock lock(vectorMutex());
    return find_channel_index(valveChannels, value);
}

// A snapshot: a detection run on another thread can change the count as soon as the lock is
// released.
uint8_t InstrumentsCore::Get_PressureChansCount() {
    std::scoped_lock lock(vectorMutex());
    return count_of(pressureChannels);
}
uint8_t InstrumentsCore::Get_SensorChansCount() {
    std::scoped_lock lock(vectorMutex());
    return count_of(sensorChannels);
}
uint8_t InstrumentsCore::Get_TtlChansCount() {
    std::scoped_lock lock(vectorMutex());
    return count_of(ttlChannels);
}
uint8_t InstrumentsCore::Get_ValveChansCount() {
    std::scoped_lock lock(vectorMutex());
    return count_of(valveChannels);
}

// The whole list is copied under one lock, so the records belong to one state of the registry and
// stay usable after it changes.
std::vector<kvn_CONTROLLER_INFO> InstrumentsCore::ControllersInfo() {
    std::scoped_lock lock(vectorMutex());
    std::vector<kvn_CONTROLLER_INFO> infos;
    infos.reserve(controllers.size());
    for (const auto& controller : controllers) {
        kvn_CONTROLLER_INFO info;
        // Zeroed before filling, padding included, for the same reason as in channel_info.
        std::memset(&info, 0, sizeof info);
        info.serial = controller->get_serial();
        info.firmware = controller->get_version();
        info.id = controller->id;
        info.instrumentType = static_cast<int32_t>(controller->type);
        infos.push_back(info);
    }
    return infos;
}

std::vector<kvn_CHANNEL_INFO> InstrumentsCore::PressureChannelsInfo() {
    std::scoped_lock lock(vectorMutex());
    return channel_infos(pressureChannels);
}

// Both vectors are filled under the same lock and in list order, so types[k] belongs to the sensor
// in record k. Taking them in two separate calls could pair a type with the wrong channel.
std::pair<std::vector<kvn_CHANNEL_INFO>, std::vector<int32_t>> InstrumentsCore::SensorChannelsInfo() {
    std::scoped_lock lock(vectorMutex());
    std::vector<int32_t> types;
    types.reserve(sensorChannels.size());
    for (const auto& sensor : sensorChannels) {
        // Reads the stored type through an atomic load; the device is not asked here.
        types.push_back(static_cast<int32_t>(sensor->sensorType.load()));
    }
    return {channel_infos(sensorChannels), std::move(types)};
}

std::vector<kvn_CHANNEL_INFO> InstrumentsCore::TTLChannelsInfo() {
    std::scoped_lock lock(vectorMutex());
    return channel_infos(ttlChannels);
}

// The valves are read after the core lock: a box's two-position switch keeps
// its class mutex for a whole wait (about 500 ms), and the regulation passes
// and the other core calls go on meanwhile. The list is copied whole, so
// every index is its position at the copy.
std::pair<std::vector<kvn_CHANNEL_INFO>, std::vector<int32_t>> InstrumentsCore::ValveChannelsInfo() {
    std::vector<std::shared_ptr<ValveChannel_Framework>> valves;
    {
        std::scoped_lock lock(vectorMutex());
        valves = valveChannels;
    }
    std::vector<int32_t> types;
    types.reserve(valves.size());
    for (const auto& valve : valves) {
        types.push_back(static_cast<int32_t>(valve->get_ValveType()));
    }
    return {channel_infos(valves), std::move(types)};
}

}  // namespace kvn
