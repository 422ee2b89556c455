// What is open: controllers, channel counts, information records and the
// status of pressure and sensor channels.
#include <cstring>
#include <vector>

#include "api/api_frame.h"
#include "api/core_call.h"
#include "kvn_devkit.h"

namespace {

using kvn::InstrumentsCore;

// One block for the whole list; nothing at all for an empty one.
template <class T>
void store_all(T* out, const std::vector<T>& list) {
    // The data pointer of an empty vector may be null, and memcpy needs valid pointers even for
    // zero bytes.
    if (!list.empty()) {
        std::memcpy(out, list.data(), list.size() * sizeof(T));
    }
}

using Count = uint8_t (InstrumentsCore::*)();

// Shared body of the count exports. The getter arrives as a pointer to member, so another count
// needs just a core getter of this signature and a short export that names it.
uint8_t count_call(const char* name, uint8_t* count, Count query) {
    return kvn::api::exported_call(name, [&] {
        kvn::api::require_outputs(count);
        uint8_t value = 0;
        // The count leaves the core lambda through value and is stored after on_core has returned.
        // The result of on_core is not used, so a failure has to arrive as an exception, which
        // skips both the store and kOk.
        kvn::api::on_core([&](InstrumentsCore& core) { value = (core.*query)(); });
        *count = value;
        return kvn::api::kOk;
    });
}

using Records = std::vector<kvn_CHANNEL_INFO> (InstrumentsCore::*)();

// Copies the core's list to the caller's array from info[0] on. No length is passed: for three
// channels three records are written, so the caller must provide room for at least that many.
uint8_t records_call(const char* name, kvn_CHANNEL_INFO* info, Records query) {
    return kvn::api::exported_call(name, [&] {
        kvn::api::require_outputs(info);
        std::vector<kvn_CHANNEL_INFO> records;
        // The getter returns its vector by value, so the copy to the caller's memory works on a
        // list of its own, outside the core call.
        kvn::api::on_core([&](InstrumentsCore& core) { records = (core.*query)(); });
        store_all(info, records);
        return kvn::api::kOk;
    });
}

using TypedRecords =
    std::pair<std::vector<kvn_CHANNEL_INFO>, std::vector<int32_t>> (InstrumentsCore::*)();

// Like records_call, but with a second array for the types. Each list is copied by its own length:
// three records take 3 * sizeof(kvn_CHANNEL_INFO) bytes, three types 3 * 4 = 12 bytes.
uint8_t typed_records_call(const char* name, kvn_CHANNEL_INFO* info, int32_t* types,
                           TypedRecords query) {
    return kvn::api::exported_call(name, [&] {
        kvn::api::require_outputs(info, types);
        std::pair<std::vector<kvn_CHANNEL_INFO>, std::vector<int32_t>> records;
        // Both lists come from one core call; two calls could see different sets of channels.
        kvn::api::on_core([&](InstrumentsCore& core) { records = (core.*query)(); });
        store_all(info, records.first);
        store_all(types, records.second);
        return kvn::api::kOk;
    });
}

using Status = kvn::ChannelStatus (InstrumentsCore::*)(uint32_t);

// Unlike every other function, a status call writes its outputs and then
// reports the channel's recorded failure as its own result.
uint8_t status_call(const char* name, uint32_t index, int32_t* type, uint16_t* serial,
                    uint8_t* information, char* detail, Status query) {
    return kvn::api::exported_call(
        name,
        [&] {
            // The detail pointer is checked as well, although store_text fills it only when the
            // channel has a recorded failure.
            kvn::api::require_outputs(type, serial, information, detail);
            kvn::ChannelStatus status;
            // A failure of the query itself throws here, before the stores below, so it leaves
            // type, serial and information unassigned.
            kvn::api::on_core([&](InstrumentsCore& core) { status = (core.*query)(index); });
            *type = static_cast<int32_t>(status.type);
            *serial = status.controllerSerial;
            *information = status.infoCode;
            // The order matters: the throw leaves the lambda, so the message must be stored before
            // it. The caller then holds type, serial, information and text together with the
            // failing result.
            if (status.lastError) {
                kvn::api::store_text(detail, status.lastError->message());
                throw *status.lastError;
            }
            return kvn::api::kOk;
        },
        index);
}

}  // namespace

extern "C" {

// Written out in full because the Records type of records_call is fixed to kvn_CHANNEL_INFO, while
// this list holds kvn_CONTROLLER_INFO.
KVN_API kvn_ERROR_CODE kvn_get_controllersInfo(kvn_CONTROLLER_INFO* info) {
    return kvn::api::exported_call("kvn_get_controllersInfo", [&] {
        kvn::api::require_outputs(info);
        std::vector<kvn_CONTROLLER_INFO> records;
        kvn::api::on_core([&](InstrumentsCore& core) { records = core.ControllersInfo(); });
        store_all(info, records);
        return kvn::api::kOk;
    });
}

// The count is one byte wide, so 255 is the highest number it can report.
KVN_API kvn_ERROR_CODE kvn_get_pressureChannelCount(uint8_t* count) {
    return count_call("kvn_get_pressureChannelCount", count,
                      &InstrumentsCore::Get_PressureChansCount);
}

KVN_API kvn_ERROR_CODE kvn_get_sensorChannelCount(uint8_t* count) {
    return count_call("kvn_get_sensorChannelCount", count, &InstrumentsCore::Get_SensorChansCount);
}

KVN_API kvn_ERROR_CODE kvn_get_TtlChannelCount(uint8_t* count) {
    return count_call("kvn_get_TtlChannelCount", count, &InstrumentsCore::Get_TtlChansCount);
}

KVN_API kvn_ERROR_CODE kvn_get_valveChannelCount(uint8_t* count) {
    return count_call("kvn_get_valveChannelCount", count, &InstrumentsCore::Get_ValveChansCount);
}

KVN_API kvn_ERROR_CODE kvn_get_pressureChannelsInfo(kvn_CHANNEL_INFO* info) {
    return records_call("kvn_get_pressureChannelsInfo", info,
                        &InstrumentsCore::PressureChannelsInfo);
}

KVN_API kvn_ERROR_CODE kvn_get_sensorChannelsInfo(kvn_CHANNEL_INFO* info,
                                                  kvn_SENSOR_TYPE* sensorTypes) {
    // sensorTypes passes as int32_t* without a cast, which compiles only while kvn_SENSOR_TYPE is
    // that same type. Changing it means changing TypedRecords too.
    return typed_records_call("kvn_get_sensorChannelsInfo", info, sensorTypes,
                              &InstrumentsCore::SensorChannelsInfo);
}

KVN_API kvn_ERROR_CODE kvn_get_TtlChannelsInfo(kvn_CHANNEL_INFO* info) {
    return records_call("kvn_get_TtlChannelsInfo", info, &InstrumentsCore::TTLChannelsInfo);
}

KVN_API kvn_ERROR_CODE kvn_get_valveChannelsInfo(kvn_CHANNEL_INFO* info,
                                                 kvn_VALVE_TYPE* valveTypes) {
    // Depends on kvn_VALVE_TYPE being int32_t, in the same way as the sensor types above.
    return typed_records_call("kvn_get_valveChannelsInfo", info, valveTypes,
                              &InstrumentsCore::ValveChannelsInfo);
}

// A failing result can mean two things: the query failed and nothing was stored, or the channel
// carries a recorded failure and the outputs describe it.
KVN_API kvn_ERROR_CODE kvn_get_pressureStatus(uint32_t index, kvn_INSTRUMENT_TYPE* type,
                                              uint16_t* controllerSerial, uint8_t* information,
                                              char* detail) {
    return status_call("kvn_get_pressureStatus", index, type, controllerSerial, information, detail,
                       &InstrumentsCore::Get_PressureStatus);
}

KVN_API kvn_ERROR_CODE kvn_get_sensorStatus(uint32_t index, kvn_INSTRUMENT_TYPE* type,
                                            uint16_t* controllerSerial, uint8_t* information,
                                            char* detail) {
    return status_call("kvn_get_sensorStatus", index, type, controllerSerial, information, detail,
                       &InstrumentsCore::Get_SensorStatus);
}

}  // extern "C"
