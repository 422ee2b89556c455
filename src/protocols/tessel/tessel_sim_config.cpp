/*
 * Turns a flat list of integers into the slots of a simulated chain, and makes such a list from a
 * serial number. build_sim_slots cuts the list into groups of ten, picks a builder by the type in
 * each group, and the builder checks the entries it uses, partly against the tables here. A bad
 * entry ends the whole build with an exception, so a half-built chain is never returned.
 * default_chain_configuration uses the same ten-integer layout, so its result can be passed
 * straight to build_sim_slots.
 */
#include "protocols/tessel/tessel_sim_config.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "foundation/errors.h"

namespace kvn::tessel {
namespace {

// full_scale times the factor of unit is the range the simulation divides by, so it must not be
// zero. range_word holds one limit in 16-bit two's complement: 0xFFE7 is 65511 - 65536 = -25. The
// two-sided last row instead sets the top bit over 1000 (0x03E8).
struct PressureModel {
    uint8_t unit;
    uint16_t full_scale;
    uint16_t range_word;
};

// Indexed by model - 1.
constexpr std::array<PressureModel, 11> kPressureModels = {{
    {1, 10, 0x0019},   // 0 to 25 mbar
    {2, 1, 0x0045},    // 0 to 69
    {2, 5, 0x0159},    // 0 to 345
    {2, 15, 0x03E8},   // 0 to 1000
    {2, 30, 0x07D0},   // 0 to 2000
    {2, 100, 0x1B58},  // 0 to 7000
    {1, 10, 0xFFE7},   // -25 to 0
    {2, 1, 0xFFBB},    // -69 to 0
    {2, 5, 0xFEA7},    // -345 to 0
    {2, 15, 0xFCE0},   // -800 to 0
    {2, 15, 0x83E8},   // -1000 to 1000
}};

struct FlowModel {
    int model;
    const char* article_code;
    float airflow_range;  // 0: not an air-flow sensor
};

// Searched by the model field, not by position, because models 9 to 11 do not exist; model 0 means
// no flow sensor.
constexpr std::array<FlowModel, 13> kFlowModels = {{
    {0, "", 0.0f},
    {1, "KVN_SNB_XS_01", 0.0f},
    {2, "KVN_SNB_S_01", 0.0f},
    {3, "KVN_SNB_S_IPA_01", 0.0f},
    {4, "KVN_SNB_M _01", 0.0f},
    {5, "KVN_SNB_M_IPA_01", 0.0f},
    {6, "KVN_SNB_L_01", 0.0f},
    {7, "KVN_SNB_L_IPA_01", 0.0f},
    {8, "KVN_SNB_XL_01", 0.0f},
    {12, "KVN_SNB_M+_IPA_1", 0.0f},
    {13, "KVN_SNB_L+_IPA_1", 0.0f},
    {14, "KVN_QLY_L_01", 12000.0f},
    {15, "KVN_OQKT_L_01", 15000.0f},
}};

constexpr float kAtmosphere = 101325.0f;
constexpr uint8_t kStatusRunning = 0x01;
constexpr uint8_t kStatusRunningWithSensor = 0x81;

[[noreturn]] void refuse() { throw_code(kvn_ERROR_CODE::Wrong_parameter); }

// Keeps the low 16 bits; going through uint32_t makes negative input well defined, so -1 becomes
// 65535 and 70000 becomes 4464.
uint16_t low16(int value) { return static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu); }

uint16_t default_module_version(int type, bool oem) {
    switch (type) {
        case 1:
            return oem ? 258 : 1280;
        case 3:
            return 257;
        case 4:
            return 258;
        default:
            return 256;
    }
}

const FlowModel* find_flow_model(int model) {
    for (const FlowModel& m : kFlowModels) {
        if (m.model == model) {
            return &m;
        }
    }
    return nullptr;
}

FlowVxData make_flowvx(const int* c, uint16_t version, bool oem) {
    const int pressure_model = c[3];
    // Must come before the table lookup: model 0 would otherwise turn into a huge index after the
    // subtraction and the cast.
    if (pressure_model < 1 || pressure_model > static_cast<int>(kPressureModels.size())) {
        refuse();
    }
    const FlowModel* flow = find_flow_model(c[4]);
    if (flow == nullptr) {
        refuse();
    }
    const PressureModel& p = kPressureModels[static_cast<std::size_t>(pressure_model - 1)];
    const bool sensor = flow->model != 0;
    FlowVxData d;
    d.status = FlowVxStatus(sensor ? kStatusRunningWithSensor : kStatusRunning, version, oem);
    d.unit = p.unit;
    d.full_scale = p.full_scale;
    d.range_word = p.range_word;
    d.full_scale_raw = kSimFullScaleRaw;
    d.zero_word = kSimZeroValue;
    // Without a flow sensor these fields keep the defaults of FlowVxData. The divisor scales the
    // simulated raw flow: at full pressure ratio it gives 100 * 1 * 100 = 10000.
    if (sensor) {
        d.info_31 = 13;
        d.divisor = 100;
        d.volume_unit = 1;
        d.time_unit = 3;
    }
    d.article_code = flow->article_code;
    // Pads with spaces to the fixed length, so model 0 yields a code made of blanks only.
    d.article_code.resize(kArticleCodeLength, ' ');
    d.airflow_range = flow->airflow_range;
    if (flow->airflow_range != 0.0f) {
        d.absolute_pressure = kAtmosphere;
    }
    return d;
}

// Low byte: which valve; bits above it, when not 0, the valve's kind, which
// must fit the three bits the module reports it in.
std::optional<SwitchVxValve> make_valve(int config) {
    // The kind is checked before the valve number, so 0x800 is refused although its low byte says
    // no valve, while 0x300 passes and gives an empty position.
    const int kind_part = config >> 8;
    if (kind_part < 0 || kind_part > 7) {
        refuse();
    }
    SwitchVxValve valve;
    switch (config & 0xFF) {
        case 0:
            return std::nullopt;
        case 1:
        case 5:
            valve.two_way = 0;
            valve.kind = 1;
            break;
        case 2:
        case 6:
            valve.two_way = 1;
            valve.kind = 3;
            break;
        case 3:
        case 7:
            valve.two_way = 0;
            valve.kind = 3;
            break;
        default:
            refuse();
    }
    // Overrides the kind chosen above but leaves two_way alone: 0x202 selects valve 2 with two_way
    // 1, then replaces kind 3 by 2.
    if (kind_part != 0) {
        valve.kind = static_cast<uint8_t>(kind_part);
    }
    return valve;
}

// Valve entries start at c[3], after type, serial and version. The group has ten entries, so
// kSwitchVxValveCount must not exceed seven.
SwitchVxData make_switchvx(const int* c) {
    SwitchVxData d;
    d.status = kStatusRunning;
    for (std::size_t k = 0; k < kSwitchVxValveCount; ++k) {
        d.valves[k] = make_valve(c[3 + k]);
    }
    return d;
}

}  // namespace

SimSlots build_sim_slots(const std::vector<int>& configuration, bool oem) {
    SimSlots slots{};
    // Integer division drops an incomplete last group: 25 entries give two modules and the last
    // five are ignored.
    const std::size_t n = configuration.size() / kConfigEntriesPerModule;
    if (n > kSlotCount) {
        throw std::out_of_range("a chain holds at most ten modules");
    }
    for (std::size_t i = 0; i < n; ++i) {
        const int* c = configuration.data() + i * kConfigEntriesPerModule;
        const int type = c[0];
        // A version of 0 asks for the default of the type. The value is also worked out for
        // unknown types, but they leave the loop body before it is stored.
        const uint16_t version =
            (type != 0 && c[2] == 0) ? default_module_version(type, oem) : low16(c[2]);
        SimSlot& slot = slots[i];
        switch (type) {
            case 1:
                slot.module = make_flowvx(c, version, oem);
                break;
            case 3: {
                RvoData d;
                d.status = kStatusRunning;
                slot.module = d;
                break;
            }
            case 4:
                slot.module = make_switchvx(c);
                break;
            default:
                continue;  // the slot stays empty
        }
        // Reached only once a module has been built, so a slot has either both module and identity
        // or neither.
        TesselModuleData identity;
        identity.type = static_cast<ModuleType>(type);
        identity.version = version;
        identity.serial = low16(c[1]);
        slot.identity = identity;
    }
    return slots;
}

uint16_t default_chain_version(uint16_t serial) {
    if (serial < 4096) {
        return 260;
    }
    return serial < 8192 ? 261 : 264;
}

std::vector<int> default_chain_configuration(uint16_t serial) {
    // Widened to int so that the additions below do not wrap; build_sim_slots later cuts the sums
    // to 16 bits, so serial 65535 gives its tenth module serial 9.
    const int s = serial;
    // type, serial, version, then pressure and flow models or valve configurations
    const std::array<std::array<int, kConfigEntriesPerModule>, kSlotCount> chain = {{
        {1, s + 1, 516, 1, 0, 0, 0, 0, 0, 0},
        {1, s + 2, 516, 3, 3, 0, 0, 0, 0, 0},
        {3, s + 3, 257, 0, 0, 0, 0, 0, 0, 0},
        {4, s + 4, 258, 0x2, 0x202, 0x201, 0x3, 0, 0, 0},
        {3, s + 5, 257, 0, 0, 0, 0, 0, 0, 0},
        {1, s + 6, 516, 11, 7, 0, 0, 0, 0, 0},
        {1, s + 7, 516, 10, 5, 0, 0, 0, 0, 0},
        {4, s + 8, 258, 0, 0x302, 0x1, 0x1, 0, 0, 0},
        {1, s + 9, 1280, 11, 14, 0, 0, 0, 0, 0},
        {1, s + 10, 1280, 11, 15, 0, 0, 0, 0, 0},
    }};
    // Bits 8 to 11 of the serial select how many modules are taken from the front of the chain:
    // 0x0300 gives three, 0x0F00 is capped at ten, and serials below 256 give an empty chain.
    const std::size_t n = std::min<std::size_t>((serial >> 8) & 0xF, kSlotCount);
    std::vector<int> configuration;
    for (std::size_t i = 0; i < n; ++i) {
        configuration.insert(configuration.end(), chain[i].begin(), chain[i].end());
    }
    return configuration;
}

}  // namespace kvn::tessel
