// The one object through which the exported functions reach the
// instruments: the last detection, one controller per opened instrument,
// the four channel lists, the regulation tables and the regulation thread.
//
// Locks, in the order a thread may take them: the initialisation lock
// (serialises detection-and-opening runs), vectorMutex (recursive; every
// core operation takes it first; the regulation pass holds it for a whole
// pass), InstrumentsCore::instanceMutex (alone in Get/isInit/Close, and after
// vectorMutex in Set_Pressure), Regulation::instanceMutex, the class mutexes
// of the controllers and channels, then the handles' own locks. No core
// reference is dropped while a core lock is held, and nothing takes
// vectorMutex while it holds a later lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errors.h"
#include "foundation/handle_framework.h"
#include "foundation/instrument_type.h"
#include "foundation/worker_thread.h"
#include "kvn_devkit.h"
#include "model/master.h"
#include "model/model_types.h"
#include "model/pressure_channel.h"
#include "model/sensor_channel.h"
#include "model/ttl_channel.h"
#include "model/valve_channel.h"

namespace kvn {

class Regulation;
class BypassController;
class KRC;

// One detected instrument.
struct Instr {
    uint16_t serial = 0;
    kvn_INSTRUMENT_TYPE type = kvn_INSTRUMENT_TYPE::None;
};

// One entry of the custom-regulation table (one per pressure channel).
struct CustomRegulation {
    int32_t pressureIndex = -1;  // the entry's own index while active
    float measure = 0.0f;
    float setpoint = 0.0f;
    float sensorRange = 0.0f;
    int32_t countdown = 11;  // passes left before the regulation times out
};

// What the status queries report of a channel.
struct ChannelStatus {
    kvn_INSTRUMENT_TYPE type = kvn_INSTRUMENT_TYPE::None;
    uint16_t controllerSerial = 0;
    uint8_t infoCode = 0;
    std::optional<sdk_error_message> lastError;
};

// The four 16-bit values in the first four serial entries that switch
// detection into its simulated mode. A detection never writes them: it
// writes 0 only after its last instrument, and no instrument has serial 0.
inline constexpr uint16_t kSimulatedDetectionMarker[4] = {0x0000, 0x4B56, 0x4E53, 0x494D};

// Lists hold at most this many entries; counts cross the interface as a byte.
inline constexpr std::size_t kMaxListEntries = 255;

class InstrumentsCore {
    struct Key {};  // only Get constructs a core

public:
    // The core, created (with its regulation thread) when there is none.
    static std::shared_ptr<InstrumentsCore> Get();
    // Whether a core exists and has at least one controller.
    static bool isInit();
    // Empties the global reference and stops the old core's regulation at
    // once; the core itself goes when its last user drops it.
    static void Close();
    uint32_t GetCounter() const { return passCounter.load(); }

    explicit InstrumentsCore(Key);
    ~InstrumentsCore();
    InstrumentsCore(const InstrumentsCore&) = delete;
    InstrumentsCore& operator=(const InstrumentsCore&) = delete;

    // Detection and initialisation.
    void CreateAll();
    // SN: serials ended by a 0 entry; at most the first 254 are read.
    void CreateSpecific(const uint16_t* SN);
    // SN and types: 255 entries each. Returns the number found.
    uint8_t DetectInstruments(uint16_t* SN, int32_t* types);
    void InitInstrument(const std::shared_ptr<Handle_Framework>& handle);
    void CreateSimulatedInstrument(kvn_INSTRUMENT_TYPE type, uint16_t serial, uint16_t version,
                                   const int32_t* configs, int32_t length);
    void RemoveSimulatedInstrument(kvn_INSTRUMENT_TYPE type, uint16_t serial);

    // Registry: an index below a list's length, or an id.
    uint32_t GetControllerIndexfromID(uint32_t value);
    uint32_t GetPressureIndexfromID(uint32_t value);
    uint32_t GetSensorIndexfromID(uint32_t value);
    uint32_t GetTTLIndexfromID(uint32_t value);
    uint32_t GetValveIndexfromID(uint32_t value);
    uint8_t Get_PressureChansCount();
    uint8_t Get_SensorChansCount();
    uint8_t Get_TtlChansCount();
    uint8_t Get_ValveChansCount();
    std::vector<kvn_CONTROLLER_INFO> ControllersInfo();
    std::vector<kvn_CHANNEL_INFO> PressureChannelsInfo();
    std::pair<std::vector<kvn_CHANNEL_INFO>, std::vector<int32_t>> SensorChannelsInfo();
    std::vector<kvn_CHANNEL_INFO> TTLChannelsInfo();
    std::pair<std::vector<kvn_CHANNEL_INFO>, std::vector<int32_t>> ValveChannelsInfo();

    // Pressure requests; values in the channel's unit.
    void Set_Pressure(uint32_t index, float value);
    float Get_Pressure(uint32_t index);
    std::pair<float, uint16_t> Get_PressureEx(uint32_t index);
    float Get_InletPressure(uint32_t index);
    std::pair<float, float> Get_PressureRange(uint32_t index);
    void Set_PressureLimit(uint32_t index, float low, float high);
    void Set_PressureUnit(uint32_t index, std::string unit);
    std::string Get_PressureUnit(uint32_t index);
    void Set_SessionPressureUnit(std::string unit);
    void CalibratePressure(uint32_t index);
    void Set_PressureResponse(uint32_t index, uint8_t value);
    void Set_Manual(uint32_t index, uint32_t valve, float value);
    ChannelStatus Get_PressureStatus(uint32_t index);

    // Sensor requests; values in the sensor's unit.
    float Get_SensorValue(uint32_t index);
    std::pair<float, uint16_t> Get_SensorValueEx(uint32_t index);
    std::pair<float, float> Get_SensorRange(uint32_t index);
    void Set_SensorUnit(uint32_t index, std::string unit);
    std::string Get_SensorUnit(uint32_t index);
    void Set_SensorCalibration(uint32_t index, kvn_SENSOR_CALIBRATION calibration);
    kvn_SENSOR_CALIBRATION Get_SensorCalibration(uint32_t index);
    void Set_SensorCustomScale(uint32_t index, float a, float b, float c);
    void Set_SensorCustomScaleEx(uint32_t index, float a, float b, float c, float limit);
    float Get_SensorTemperature(uint32_t index);
    uint8_t Get_SensorAirBubbleFlag(uint32_t index);
    ChannelStatus Get_SensorStatus(uint32_t index);
    std::pair<float, float> Get_DifferentialPressureRange(uint32_t index);
    float Get_DifferentialPressure(uint32_t index);
    std::pair<float, float> Get_AbsolutePressureRange(uint32_t index);
    float Get_AbsolutePressure(uint32_t index);
    bool Get_BypassValve(uint32_t index);
    void Set_BypassValve(uint32_t index, uint8_t state);

    // Valve, TTL and controller requests.
    int32_t Get_ValvePosition(uint32_t index);
    void Set_ValvePosition(uint32_t index, int32_t position, int32_t direction, bool wait);
    std::pair<int32_t, int32_t> Get_ValveRange(uint32_t index);
    void Set_TTLMode(uint32_t index, kvn_TTL_MODE mode);
    bool Read_TTL(uint32_t index);
    void Trigger_TTL(uint32_t index);
    kvn_POWER Get_Power(uint32_t index);
    void Set_Power(uint32_t index, kvn_POWER power);
    void Set_Purge(uint32_t index, uint8_t state);
    void Set_DigitalOutput(uint32_t index, uint8_t port, uint8_t state);
    void Set_AllValves(uint32_t index, uint32_t module, int32_t position);

    // Regulation commands.
    void Set_SensorRegulation(uint32_t sensorIndex, uint32_t pressureIndex, float setpoint);
    void Set_CustomSensorRegulation(float measure, float setpoint, float sensorRange,
                                    uint32_t pressureIndex);
    void Set_SensorRegulationResponse(uint32_t sensorIndex, uint32_t responseTime);
    // pressureIndex is already resolved; call with vectorMutex held.
    void RemoveRegulation(int32_t pressureIndex);
    // A copy of the regulator of the regulation at that pressure position,
    // as the last pass or command left it (for inspection).
    KRC RegulatorSnapshot(uint32_t pressureIndex);

    // The static locks, for the operations' own files.
    static std::recursive_mutex& vectorMutex();
    static std::mutex& instanceMutex();

private:
    // The tests' view of the lists and of one pass.
    friend struct CoreTestAccess;

    // Keeps a count of the cores not yet fully destroyed, so that a new core
    // opens nothing while an old one still holds devices. First member: its
    // destructor runs after every other member's.
    class Generation {
    public:
        Generation();
        ~Generation();
        Generation(const Generation&) = delete;
        Generation& operator=(const Generation&) = delete;
        // Returns once every older core has been destroyed.
        void wait_for_older() const;

    private:
        uint64_t value_;
    };

    static std::shared_ptr<InstrumentsCore>& instance();

    // Stops the regulation thread; after it the core commands nothing more.
    void retire();
    bool retired() const { return !running.load(); }

    void RegulationLoop(StopSignal& stop);
    // One pass of the sensor and custom regulations, under vectorMutex; a
    // failing step is skipped and the others go on.
    void regulation_pass();
    void sensor_step(std::size_t sensor_index);
    void custom_step(std::size_t pressure_index);

    // What clear_lists() takes out, to be dropped once the lock is released.
    struct ReleasedLists {
        std::vector<std::shared_ptr<Master>> controllers;
        std::vector<std::shared_ptr<SensorChannel_Framework>> sensorChannels;
        std::vector<std::shared_ptr<PressureChannel_Framework>> pressureChannels;
        std::vector<std::shared_ptr<TtlChannel_Framework>> ttlChannels;
        std::vector<std::shared_ptr<ValveChannel_Framework>> valveChannels;
        std::vector<std::unique_ptr<Regulation>> regulations;
        std::map<uint32_t, std::shared_ptr<BypassController>> bypassControllers;
        ReleasedLists();
        ReleasedLists(ReleasedLists&&) noexcept;
        ReleasedLists& operator=(ReleasedLists&&) noexcept;
        ~ReleasedLists();
    };

    // The common shape of a request: lock vectorMutex, resolve the index or
    // id, copy the entry, optionally check its controller, then call
    // call(entry, index) with the lock held or released (core_request.h).
    enum class ControllerCheck { No, Yes };
    enum class LockKind { Held, Released };
    template <class Entry, class Call>
    auto request(std::vector<std::shared_ptr<Entry>>& list, uint32_t value, ControllerCheck check,
                 LockKind lock_kind, Call&& call);
    // With vectorMutex held: the first controller with the channel's serial
    // and type (sdk_error 6 when there is none). The reference is good while
    // the caller holds the lock and changes no list.
    Master& find_controller(const Slave& channel) const;
    // With vectorMutex held: type, controller serial and last error of a
    // channel (sdk_error 6 when its controller is gone); infoCode is 0.
    ChannelStatus status_of(const Slave& channel) const;
    // With vectorMutex held, after a request changed what a running sensor
    // regulation depends on: the channel's limits, a sensor's flow range.
    void refresh_regulation_limits(uint32_t pressureIndex, const Slave& channel);
    void update_flow_range(uint32_t sensorIndex, double range);
    // With vectorMutex held: the bypass history of an air-flow sensor that a
    // regulation drives is dropped, so that its controller compares only
    // samples taken after the regulation.
    void forget_bypass_history(const SensorChannel_Framework& sensor);

    // With vectorMutex held.
    void add_instrument(const std::shared_ptr<Handle_Framework>& handle);
    bool has_controller(const Instr& instrument) const;
    // Ranges and sensor types again; vectorMutex held.
    void refresh_ranges_and_sensor_types();
    void grow_regulation_tables();
    ReleasedLists clear_lists();

    Generation generation_;
    std::atomic<uint32_t> passCounter{0};
    std::vector<Instr> detectedInstruments;
    std::vector<std::shared_ptr<Master>> controllers;
    std::vector<std::shared_ptr<SensorChannel_Framework>> sensorChannels;
    std::vector<std::shared_ptr<PressureChannel_Framework>> pressureChannels;
    std::vector<std::shared_ptr<TtlChannel_Framework>> ttlChannels;
    std::vector<std::shared_ptr<ValveChannel_Framework>> valveChannels;
    std::atomic<bool> running{true};
    WorkerThread regulationThread;
    std::vector<std::unique_ptr<Regulation>> regulations;
    std::vector<int32_t> sensorRegulation;
    std::vector<CustomRegulation> customRegulations;
    std::map<uint32_t, std::shared_ptr<BypassController>> bypassControllers;
};

}  // namespace kvn
