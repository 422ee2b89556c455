// Starting and stopping the library, detection, and simulated instruments.
// None of these starts the library on its own: kvn_init does so on purpose,
// the others only take the core (creating an empty one when there is none).
#include "api/api_frame.h"
#include "api/core_call.h"
#include "kvn_devkit.h"

static_assert(kvn_SIMULATION_MARKER_0 == kvn::kSimulatedDetectionMarker[0] &&
                  kvn_SIMULATION_MARKER_1 == kvn::kSimulatedDetectionMarker[1] &&
                  kvn_SIMULATION_MARKER_2 == kvn::kSimulatedDetectionMarker[2] &&
                  kvn_SIMULATION_MARKER_3 == kvn::kSimulatedDetectionMarker[3],
              "the published marker is the one detection looks for");
static_assert(kvn_MAX_LIST_ENTRIES == kvn::kMaxListEntries,
              "the published list length is the library's");

extern "C" {

KVN_API kvn_ERROR_CODE kvn_init(void) {
    return kvn::api::exported_call("kvn_init", [] {
        return kvn::api::with_core([](kvn::InstrumentsCore& core) { core.CreateAll(); });
    });
}

KVN_API kvn_ERROR_CODE kvn_close(void) {
    // Takes no reference of its own: one from Get would create a core only
    // to drop it. Nothing it meets can be a failure for the client.
    kvn::api::exported_call("kvn_close", [] {
        kvn::InstrumentsCore::Close();
        return kvn::api::kOk;
    });
    return kvn::api::kOk;
}

KVN_API uint8_t kvn_detect(uint16_t* serials, kvn_INSTRUMENT_TYPE* types) {
    return kvn::api::guarded_count([&] {
        kvn::api::log_function_call("kvn_detect");
        kvn::api::require_outputs(serials, types);
        uint8_t found = 0;
        kvn::api::with_core(
            [&](kvn::InstrumentsCore& core) { found = core.DetectInstruments(serials, types); });
        return found;
    });
}

KVN_API kvn_ERROR_CODE kvn_initEx(const uint16_t* serials) {
    return kvn::api::exported_call("kvn_initEx", [&] {
        kvn::api::require_pointer(serials);  // before the open instruments are dropped
        // A core without controllers stays, exactly as the check says.
        if (kvn::InstrumentsCore::isInit()) {
            kvn::InstrumentsCore::Close();
        }
        return kvn::api::with_core(
            [&](kvn::InstrumentsCore& core) { core.CreateSpecific(serials); });
    });
}

KVN_API kvn_ERROR_CODE kvn_create_simulated_instr(kvn_INSTRUMENT_TYPE type, uint16_t serial,
                                                  uint16_t version, const int32_t* configuration,
                                                  int32_t length) {
    // The configuration is the core's to check: a NULL one is fine when
    // nothing is to be read from it.
    return kvn::api::exported_call(
        "kvn_create_simulated_instr",
        [&] {
            return kvn::api::with_core([&](kvn::InstrumentsCore& core) {
                core.CreateSimulatedInstrument(static_cast<kvn::kvn_INSTRUMENT_TYPE>(type), serial,
                                               version, configuration, length);
            });
        },
        type, serial, version);
}

KVN_API kvn_ERROR_CODE kvn_remove_simulated_instr(kvn_INSTRUMENT_TYPE type, uint16_t serial) {
    return kvn::api::exported_call(
        "kvn_remove_simulated_instr",
        [&] {
            return kvn::api::with_core([&](kvn::InstrumentsCore& core) {
                core.RemoveSimulatedInstrument(static_cast<kvn::kvn_INSTRUMENT_TYPE>(type), serial);
            });
        },
        type, serial);
}

}  // extern "C"
