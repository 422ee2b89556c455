/*
 * Exercises the error bookkeeping shared by controllers and channels, the packed ids, and the
 * factory's refusal of handles it has no row for, all without an instrument. Two minimal
 * subclasses leave the base defaults in place, so what is observed is the behaviour of the bases
 * themselves. Operations go through recorded(), which forgets the previous error, runs the body,
 * stores the code and text of a failure it knows, and lets an exception reach the caller. The
 * tests therefore look at both sides of each failure: what was thrown, and what the object
 * remembers afterwards.
 */
#include "model/instrument.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "model/class_mutex.h"
#include "model/factory.h"
#include "model/master.h"
#include "model/slave.h"

namespace kvn {
namespace {

// The smallest controller: every operation keeps the base's default.
class PlainController final : public Master {
public:
    // The defaults give type 4 and serial 0x1234, which suits tests that care only about errors.
    explicit PlainController(kvn_INSTRUMENT_TYPE t = kvn_INSTRUMENT_TYPE::Tessel,
                             uint16_t serial = 0x1234)
        : Master(t, serial) {}
    // Null is enough here, since these tests drive the base without talking to an instrument.
    std::shared_ptr<Handle_Framework> get_handle() override { return nullptr; }
    std::mutex& object_mutex() const override { return class_mutex<PlainController>(); }

    // A recorded operation whose body is given by the test.
    void run(const std::function<void()>& body) { recorded(body); }
};

class PlainChannel final : public Slave {
public:
    // The identity is set once the base has been built; the packed id, the type and the master's
    // serial read by the tests all follow from it.
    PlainChannel(kvn_INSTRUMENT_TYPE t, uint16_t serial, ChannelKind kind, uint8_t position) {
        set_identity(t, serial, kind, position);
    }
    std::mutex& object_mutex() const override { return class_mutex<PlainChannel>(); }
};

// One failure thrown inside a recorded body, with the two results expected from it: what the
// object stores, and in which form the exception comes out.
struct RecordingCase {
    const char* name;
    std::function<void()> body;
    kvn_ERROR_CODE recorded_code;
    const char* recorded_text;
    // What reaches the caller.
    enum class Thrown { SameMessage, PlainCode, NewMessage, Untouched } thrown;
};

TEST(CallAndUpdateErrorTest, RecordsAndRethrowsByExceptionKind) {
    using T = RecordingCase::Thrown;
    // Three groups. Library errors are stored and keep their form, and a plain code gains a stored
    // text. A lost device and a missing channel are translated into a new message exception. The
    // last three pass through unrecorded, so the object still reads OK although the call failed.
    const RecordingCase cases[] = {
        {"message", [] { throw sdk_error_message(kvn_ERROR_CODE::Overpressure, "too high"); },
         kvn_ERROR_CODE::Overpressure, "too high", T::SameMessage},
        {"plain code", [] { throw sdk_error(kvn_ERROR_CODE::Wrong_parameter); },
         kvn_ERROR_CODE::Wrong_parameter, "Parameter is out of range", T::PlainCode},
        {"lost device", [] { throw connection_lost_error(); }, kvn_ERROR_CODE::USB_error,
         "USB connection not initialized or closed", T::NewMessage},
        {"missing channel", [] { throw missing_channel_error(); },
         kvn_ERROR_CODE::No_module_at_index, "There is no module at this index", T::NewMessage},
        {"timeout", [] { throw initialization_timeout_error(); }, kvn_ERROR_CODE::OK, "OK",
         T::Untouched},
        {"failed open", [] { throw connection_failed_error(); }, kvn_ERROR_CODE::OK, "OK",
         T::Untouched},
        {"system error",
         [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
         kvn_ERROR_CODE::OK, "OK", T::Untouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh controller for each case, so no result depends on the order of the table.
        PlainController controller;
        // A failure recorded before must not survive into the new operation.
        EXPECT_THROW(controller.set_purge(1), sdk_error);
        try {
            controller.run(c.body);
            ADD_FAILURE() << "nothing thrown";
        } catch (const sdk_error_message& e) {
            // The message type derives from sdk_error, so its handler has to come first; in the
            // other order the general one would take these exceptions and the text would go
            // unchecked.
            EXPECT_TRUE(c.thrown == T::SameMessage || c.thrown == T::NewMessage);
            EXPECT_EQ(e.code(), c.recorded_code);
            EXPECT_EQ(e.message(), c.recorded_text);
        } catch (const sdk_error& e) {
            // Reaching this handler shows that no message was attached for the caller, even though
            // the text is stored in the controller.
            EXPECT_EQ(c.thrown, T::PlainCode);
            EXPECT_EQ(e.code(), c.recorded_code);
        } catch (...) {
            // Reached by exceptions outside the sdk_error family, which is how an untranslated one
            // is recognised.
            EXPECT_EQ(c.thrown, T::Untouched);
        }
        EXPECT_EQ(controller.get_errorCode(), c.recorded_code);
        EXPECT_EQ(controller.get_detail(), c.recorded_text);
        // The optional is empty exactly when the code reads OK, which includes the failures that
        // are passed through unrecorded.
        EXPECT_EQ(controller.get_last_error().has_value(), c.recorded_code != kvn_ERROR_CODE::OK);
    }
}

TEST(CallAndUpdateErrorTest, SuccessClearsTheRecordedError) {
    PlainController controller;
    // The default implementation goes through the recording too, so it leaves an error for the
    // next step to clear.
    EXPECT_THROW(controller.get_status(), sdk_error_message);
    EXPECT_EQ(controller.get_errorCode(), kvn_ERROR_CODE::Wrong_command);
    EXPECT_EQ(controller.get_detail(), "Unavailable functionality");
    // An empty body is the shortest successful operation; success alone resets code, text and
    // optional.
    controller.run([] {});
    EXPECT_EQ(controller.get_errorCode(), kvn_ERROR_CODE::OK);
    EXPECT_EQ(controller.get_detail(), "OK");
    EXPECT_FALSE(controller.get_last_error().has_value());
}

TEST(CallAndUpdateErrorTest, ReturnsTheBodysValue) {
    PlainController controller;
    // The result type follows the body, shown with a class type and a plain number.
    EXPECT_EQ(controller.recorded([] { return std::string("value"); }), "value");
    EXPECT_DOUBLE_EQ(controller.recorded([] { return 2.5; }), 2.5);
}

TEST(MasterDefaultsTest, UnavailableOperationsRecordCodeTwoAndListsAreEmpty) {
    PlainController controller;
    const std::function<void()> unavailable[] = {
        [&] { controller.set_power(kvn_POWER::On); },
        [&] { controller.get_power(); },
        [&] { controller.get_status(); },
        [&] { controller.set_digital_output(1, 1); },
        [&] { controller.set_purge(0); },
        [&] { controller.set_valvePositions(0, 1); },
    };
    for (const auto& call : unavailable) {
        // Puts the code back to OK before each call. Without it, the Wrong_command left by the
        // previous entry would satisfy the last check even if this call recorded nothing.
        controller.run([] {});
        try {
            call();
            ADD_FAILURE() << "nothing thrown";
        } catch (const sdk_error_message& e) {
            EXPECT_EQ(e.code(), kvn_ERROR_CODE::Wrong_command);
            EXPECT_EQ(e.message(), "Unavailable functionality");
        }
        EXPECT_EQ(controller.get_errorCode(), kvn_ERROR_CODE::Wrong_command);
    }
    // Unlike the operations above, the list getters do not throw: having no channels is a valid
    // answer.
    EXPECT_TRUE(controller.get_PressuresChanIndex().empty());
    EXPECT_TRUE(controller.get_SensorsChanIndex().empty());
    EXPECT_TRUE(controller.get_ValvesChanIndex().empty());
    EXPECT_EQ(controller.get_version(), 0);
    // Zero, although the controller was built with serial 0x1234: that number goes into the id,
    // while this getter keeps the base's default.
    EXPECT_EQ(controller.get_serial(), 0);
    EXPECT_EQ(controller.get_infoCode(), 0);
}

TEST(PackedIdTest, FieldsSitInTheirBitsForEveryType) {
    for (int t = 1; t <= 9; ++t) {
        const auto type = static_cast<kvn_INSTRUMENT_TYPE>(t);
        // From the top: 4 bits of type, 16 of serial, 4 of kind, 8 of position. Type 4 gives
        // 0x4BEEF8A7, which splits into 4, BEEF, 8 and A7. The distinct digits reveal a field
        // shifted into its neighbour.
        const uint32_t id = make_id(type, 0xBEEF, ChannelKind::Valve, 0xA7);
        EXPECT_EQ(id >> 28, static_cast<uint32_t>(t));
        EXPECT_EQ((id >> 12) & 0xFFFF, 0xBEEFu);
        EXPECT_EQ((id >> 8) & 0xF, 8u);
        EXPECT_EQ(id & 0xFF, 0xA7u);
    }
    // A controller has kind 0 and position 0, so its low twelve bits are zero. Type 9 sets the top
    // bit, so the value needs an unsigned type.
    EXPECT_EQ(PlainController(kvn_INSTRUMENT_TYPE::QOZ_OEM, 0x0042).id, 0x90042000u);
}

TEST(PackedIdTest, ChannelIdOfPositionThreeOnATypeFourController) {
    const PlainChannel channel(kvn_INSTRUMENT_TYPE::Tessel, 0x1234, ChannelKind::Pressure, 3);
    // Reads as type 4, serial 1234, kind 2 for pressure, position 03.
    EXPECT_EQ(channel.id, 0x41234203u);
    EXPECT_EQ(channel.Get_MasterSN(), 0x1234);
    EXPECT_EQ(channel.type, kvn_INSTRUMENT_TYPE::Tessel);
}

TEST(SlaveDefaultsTest, LimitsStoreWithoutCheckAndIndexIsUnavailable) {
    PlainChannel channel(kvn_INSTRUMENT_TYPE::QPC, 1, ChannelKind::Pressure, 0);
    // A minimum of 50 above a maximum of -50 is contradictory, yet the base stores both; checking
    // is left to the channel classes that override the setters.
    channel.set_LimitMin(50.0);
    channel.set_LimitMax(-50.0);
    EXPECT_DOUBLE_EQ(channel.get_limitMin(), 50.0);
    EXPECT_DOUBLE_EQ(channel.get_limitMax(), -50.0);
    EXPECT_THROW(channel.Get_Index(), sdk_error_message);
    EXPECT_EQ(channel.get_errorCode(), kvn_ERROR_CODE::Wrong_command);
}

TEST(FactoryTest, AHandleOfNoListedTypeFailsWithCodeSevenAndBuildsNothing) {
    // Derives straight from the base handle, so it matches none of the known instrument types.
    struct Anything : Handle_Framework {
        Anything() : Handle_Framework(7) {}
    };
    // Static, so that the builder below can count in it without a capture.
    static int built = 0;
    using F = Factory<Master, uint16_t>;
    const F::Row table[] = {{kvn_INSTRUMENT_TYPE::QPC,
                             [](const std::shared_ptr<Handle_Framework>&, uint16_t) {
                                 ++built;
                                 // The result is irrelevant; the counter alone tells whether the
                                 // row was chosen.
                                 return std::shared_ptr<Master>();
                             }}};
    // A null handle and one of an unknown class must end the same way: type None, then the
    // factory's error.
    const std::shared_ptr<Handle_Framework> handles[] = {nullptr, std::make_shared<Anything>()};
    for (const auto& handle : handles) {
        EXPECT_EQ(Tools::GetInstrumentType(handle), kvn_INSTRUMENT_TYPE::None);
        try {
            F::build(table, handle, 1);
            ADD_FAILURE() << "nothing thrown";
        } catch (const sdk_error& e) {
            EXPECT_EQ(e.code(), kvn_ERROR_CODE::Failed_init_all_instr);
        }
    }
    EXPECT_EQ(built, 0);
}

}  // namespace
}  // namespace kvn
