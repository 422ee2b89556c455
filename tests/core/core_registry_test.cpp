// The registry: lookups by index or id, the information records byte for
// byte, and the lists' limit of 255 entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/instruments_core.h"
#include "core_test_support.h"
#include "support/instrument_sims.h"

namespace kvn {
namespace {

using test::chain_of;
using test::flowvx_module;

// Packs the type into bits 28-31, the serial into bits 12-27, the kind into bits 8-11 and the
// position into bits 0-7. Nothing is masked, so an argument too wide for its field would spill
// into the next one. For example, id_of(5, 0x0503, 4, 0x80) is 0x50503480. With the defaults, kind
// and position are 0, which is the form of a controller's id.
constexpr uint32_t id_of(uint32_t type, uint32_t serial, uint32_t kind = 0, uint32_t position = 0) {
    return type << 28 | serial << 12 | kind << 8 | position;
}
constexpr uint32_t kPressureKind = 2;
constexpr uint32_t kSensorKind = 4;

class CoreRegistryTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The fixture gives up its own reference first, so that it no longer holds the instance
        // when Close() runs.
        core.reset();
        InstrumentsCore::Close();
    }
    // GoogleTest builds a new fixture for each test, so Get() runs again after the previous test's
    // Close().
    std::shared_ptr<InstrumentsCore> core = InstrumentsCore::Get();
};

// A value below a list's length is an index; any other is the id of the first
// entry that has it; an empty list fails whatever the value.
TEST_F(CoreRegistryTest, ValueIsAnIndexBelowTheListsLengthElseAnId) {
    // This instrument fills pressure indexes 0 to 2 and is controller 0; the next one is
    // controller 1 and brings the sensor.
    create_simulated_qpc(0x0501, 0, {1, 2, 3}, false);
    create_simulated_qoz(0x0502, 0, {0}, false);  // type 8: its ids have bit 31 set
    core->CreateAll();
    using Lookup = uint32_t (InstrumentsCore::*)(uint32_t);
    struct Case {
        const char* what;
        // A pointer to member lets one table drive the lookups of several lists.
        Lookup lookup;
        uint32_t value;
        uint32_t index;  // when it succeeds
        kvn_ERROR_CODE code;
    };
    const auto ok = kvn_ERROR_CODE::OK;
    // The same small value can mean different things: 2 is an index among the three pressure
    // channels, but equals the length of the two-entry controller list, so there it is taken as an
    // id and matches nothing.
    const Case cases[] = {
        {"controller index", &InstrumentsCore::GetControllerIndexfromID, 1, 1, ok},
        {"controller id", &InstrumentsCore::GetControllerIndexfromID, id_of(1, 0x0501), 0, ok},
        {"controller id with bit 31", &InstrumentsCore::GetControllerIndexfromID, id_of(8, 0x0502),
         1, ok},
        {"controller not open", &InstrumentsCore::GetControllerIndexfromID, id_of(1, 0x0999), 0,
         kvn_ERROR_CODE::No_module_at_index},
        {"the list's length", &InstrumentsCore::GetControllerIndexfromID, 2, 0,
         kvn_ERROR_CODE::No_module_at_index},
        {"pressure index", &InstrumentsCore::GetPressureIndexfromID, 2, 2, ok},
        {"pressure id", &InstrumentsCore::GetPressureIndexfromID,
         id_of(1, 0x0501, kPressureKind, 1), 1, ok},
        {"pressure id of a sensor", &InstrumentsCore::GetPressureIndexfromID,
         id_of(8, 0x0502, kSensorKind, 0), 0, kvn_ERROR_CODE::No_module_at_index},
        {"sensor id with bit 31", &InstrumentsCore::GetSensorIndexfromID,
         id_of(8, 0x0502, kSensorKind, 0), 0, ok},
        {"valve index", &InstrumentsCore::GetValveIndexfromID, 0, 0, ok},
        {"no TTL channel, index", &InstrumentsCore::GetTTLIndexfromID, 0, 0,
         kvn_ERROR_CODE::No_modules_found},
        {"no TTL channel, id", &InstrumentsCore::GetTTLIndexfromID, id_of(4, 0x0501, 6, 0), 0,
         kvn_ERROR_CODE::No_modules_found},
    };
    for (const Case& c : cases) {
        uint32_t index = 0;
        // A lookup that throws skips the assignment to index, and failure_of hands back the code
        // to compare.
        EXPECT_EQ(test::failure_of([&] { index = ((*core).*c.lookup)(c.value); }).code, c.code)
            << c.what;
        // After a failure index still holds its initial 0, which would say nothing about the
        // lookup.
        if (c.code == ok) {
            EXPECT_EQ(index, c.index) << c.what;
        }
    }
}

// Ids are compared whole: serials 0x0511 and 0x1511 give ids that differ in
// bits 24-27 only, so the second instrument's ids share their low 16 bits
// with the first's.
TEST_F(CoreRegistryTest, IdsAreComparedInAllTheir32Bits) {
    // The serials differ by 0x1000, which the shift by 12 moves to bit 24. Channel 1 has id
    // 0x10511201 on the first controller and 0x11511201 on the second.
    create_simulated_qpc(0x0511, 0, {1, 2}, false);
    create_simulated_qpc(0x1511, 0, {1, 2}, false);
    create_simulated_zdr(0x0511, 0, {10});
    create_simulated_zdr(0x2511, 0, {10});
    core->CreateAll();
    // Guards the test data: if the low halves differed, a lookup that compared only 16 bits could
    // pass unnoticed.
    static_assert((id_of(1, 0x0511, kPressureKind, 1) & 0xFFFF) ==
                  (id_of(1, 0x1511, kPressureKind, 1) & 0xFFFF));
    using Lookup = uint32_t (InstrumentsCore::*)(uint32_t);
    struct Case {
        const char* what;
        Lookup lookup;
        uint32_t value;
        uint32_t index;  // when it succeeds
    };
    // Marks a case that must fail and is also the starting value of index, so the final comparison
    // shows that a failed lookup assigned nothing.
    constexpr uint32_t kNone = 0xFFFFFFFF;
    const auto controller = &InstrumentsCore::GetControllerIndexfromID;
    const auto pressure = &InstrumentsCore::GetPressureIndexfromID;
    const auto sensor = &InstrumentsCore::GetSensorIndexfromID;
    // Each controller has two pressure channels, so channel 1 of the second is entry 2 + 1 = 3.
    // The last case differs from an existing id only in the type bits.
    const Case cases[] = {
        {"second controller", controller, id_of(1, 0x1511), 1},
        {"first controller", controller, id_of(1, 0x0511), 0},
        {"second controller's channel", pressure, id_of(1, 0x1511, kPressureKind, 1), 3},
        {"first controller's channel", pressure, id_of(1, 0x0511, kPressureKind, 1), 1},
        {"second sensor", sensor, id_of(5, 0x2511, kSensorKind, 0x80), 1},
        {"a controller that is not open", controller, id_of(1, 0x7511), kNone},
        {"a channel of one that is not open", pressure, id_of(1, 0x7511, kPressureKind, 1), kNone},
        {"another type, same serial", pressure, id_of(2, 0x0511, kPressureKind, 1), kNone},
    };
    for (const Case& c : cases) {
        uint32_t index = kNone;
        const auto failure = test::failure_of([&] { index = ((*core).*c.lookup)(c.value); });
        EXPECT_EQ(failure.code, c.index == kNone ? kvn_ERROR_CODE::No_module_at_index
                                                 : kvn_ERROR_CODE::OK)
            << c.what;
        EXPECT_EQ(index, c.index) << c.what;
    }
}

// The bytes a record holds, little-endian.
struct RecordBytes {
    std::vector<uint8_t> bytes;
    // Appends the low byte first, so 0x1234 becomes 34 12, and returns the object so that calls
    // can be chained in field order.
    RecordBytes& u16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    RecordBytes& u32(uint32_t v) {
        return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16));
    }
};

template <class Record>
std::vector<uint8_t> bytes_of(const Record& record) {
    // Copies the whole object representation, padding included, so bytes that no field covers are
    // compared too. Record must be trivially copyable for memcpy.
    std::vector<uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// Leaves stale bytes on the stack, where the next call builds its records.
[[gnu::noinline]] void dirty_the_stack() {
    // volatile keeps the compiler from dropping writes that nothing reads. The fill value is not
    // zero, so a byte left unset cannot pass as 0 by luck.
    volatile unsigned char junk[8192];
    for (auto& b : junk) {
        b = 0xA5;
    }
}

TEST_F(CoreRegistryTest, RecordsHoldTheirFieldsByteForByte) {
    create_simulated_tessel(0x1234, 0x0109, flowvx_module(4, 4, 0x0205), false);
    create_simulated_zdr(0x0503, 0x0207, {10});
    core->CreateAll();

    // Repeated before each kind of record is fetched, since the calls and checks in between reuse
    // the same stack.
    dirty_the_stack();
    const std::vector<kvn_CONTROLLER_INFO> controllers = core->ControllersInfo();
    ASSERT_EQ(controllers.size(), 2u);
    EXPECT_EQ(bytes_of(controllers[0]),
              RecordBytes().u16(0x1234).u16(0x0109).u32(id_of(4, 0x1234)).u32(4).bytes);

    dirty_the_stack();
    const std::vector<kvn_CHANNEL_INFO> pressures = core->PressureChannelsInfo();
    ASSERT_EQ(pressures.size(), 1u);
    // The three 16-bit fields end at byte 6 and the next 32-bit field starts at byte 8, hence two
    // padding bytes, which must be 0. Comparing vectors also fixes the record's size, here 24
    // bytes.
    EXPECT_EQ(bytes_of(pressures[0]), RecordBytes()
                                          .u16(0x1234)  // controller serial
                                          .u16(0x0205)  // module version
                                          .u16(0x0010)  // module serial
                                          .u16(0)       // padding
                                          .u32(0)       // position
                                          .u32(0)       // index
                                          .u32(id_of(4, 0x1234, kPressureKind, 0))
                                          .u32(4)
                                          .bytes);

    // The inline sensor's position differs from its id's low byte.
    dirty_the_stack();
    const auto [sensors, types] = core->SensorChannelsInfo();
    ASSERT_EQ(sensors.size(), 2u);
    // Sensor 0 belongs to the chain's module, so this record has index 1. Its position is 0
    // although its id ends in 0x80.
    EXPECT_EQ(bytes_of(sensors[1]), RecordBytes()
                                        .u16(0x0503)
                                        .u16(0x0207)
                                        .u16(0x0503)
                                        .u16(0)
                                        .u32(0)
                                        .u32(1)
                                        .u32(id_of(5, 0x0503, kSensorKind, 0x80))
                                        .u32(5)
                                        .bytes);
    // The types run parallel to the sensor records, one entry for each.
    EXPECT_EQ(types, (std::vector<int32_t>{4, 10}));

    const auto [valves, valve_types] = core->ValveChannelsInfo();
    EXPECT_TRUE(valves.empty());
    EXPECT_TRUE(valve_types.empty());
}

// 32 controllers of eight pressure channels: the 256th channel is left out
// with a warning, and the loops over the full lists end.
TEST_F(CoreRegistryTest, ListsStopAt255Entries) {
    // 0x0601 to 0x0620 are 32 serials, which makes 32 x 8 = 256 channels, one more than the list
    // takes.
    for (uint16_t serial = 0x0601; serial <= 0x0620; ++serial) {
        create_simulated_qpc(serial, 0, {1, 1, 1, 1, 1, 1, 1, 1}, false);
    }
    // Capture has to start before CreateAll(), whose warning is counted below.
    test::capture_log_in_queue(3);
    core->CreateAll();
    int warnings = 0;
    for (const std::string& line : test::drain_log()) {
        warnings += test::level_of(line) == "WARN" ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1);
    // Only the channel list is cut; the controller that loses a channel stays listed.
    EXPECT_EQ(core->ControllersInfo().size(), 32u);
    EXPECT_EQ(core->Get_PressureChansCount(), 255);
    const std::vector<kvn_CHANNEL_INFO> infos = core->PressureChannelsInfo();
    ASSERT_EQ(infos.size(), 255u);
    // The first 31 controllers fill entries 0 to 247, so the last one holds 248 to 254 with
    // positions 0 to 6. Its position 7 is the channel left out.
    EXPECT_EQ(infos.back().controllerSerial, 0x0620);
    EXPECT_EQ(infos.back().position, 6u);

    // The tables grew to the last channel, and the passes go on.
    EXPECT_NO_THROW(core->Set_CustomSensorRegulation(1, 5, 100, 254));
    EXPECT_TRUE(test::wait_for_passes(*core, 3));
    // Running it again on full lists must neither add the missing channel nor enter the others
    // twice.
    core->CreateAll();
    EXPECT_EQ(core->Get_PressureChansCount(), 255);
}

}  // namespace
}  // namespace kvn
