// Controller requests through the core: power, purge, digital outputs and
// all electro-valves of a module, by index or id, and what a controller
// lacks recorded on it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core_request_support.h"
#include "support/sent_frames.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using E = kvn_ERROR_CODE;
using test::message;
using test::ok;
using test::Outcome;
using test::outcome_of;
using test::plain;
using test::wait_for;
using testing::ElementsAre;

// Both outcomes carry a message as well as a code, so a case that expects one of them also fixes
// the text.
const Outcome kUnavailable = message(E::Wrong_command, "Unavailable functionality");
const Outcome kOutOfRange = message(E::Wrong_parameter, "Parameter is out of range");

class CoreControllerRequests : public test::CoreRequestTest {};

TEST_F(CoreControllerRequests, APressureControllerPausesResumesAndPurges) {
    constexpr uint16_t kQpc = 0x1401;
    create_simulated_qpc(kQpc, 0, {4}, false);
    open_all();
    const uint32_t c = controller(kQpc);
    // Off reads back as Sleep, and the new state is polled for because it need not be there yet
    // when the request returns.
    core->Set_Power(c, kvn_POWER::Off);
    EXPECT_TRUE(wait_for([&] { return core->Get_Power(c) == kvn_POWER::Sleep; }));
    EXPECT_EQ(outcome_of([&] { core->Get_Pressure(0); }).code, E::Module_is_sleep)
        << "the controller check refuses a paused controller";
    // The same controller is now addressed by its index, 0, instead of its id. Nothing else is
    // registered here, so both reach it.
    core->Set_Power(0, kvn_POWER::On);
    EXPECT_TRUE(wait_for([&] { return core->Get_Power(0) == kvn_POWER::On; }));
    EXPECT_EQ(outcome_of([&] { core->Get_Pressure(0); }), ok());
    struct Case {
        const char *name;
        std::function<void()> call;
        Outcome outcome;
    };
    // Purge takes 0 or 1, so 2 is the first value refused as out of range. The last two requests
    // are refused for what the controller lacks, whatever their arguments.
    const Case cases[] = {
        {"purge on", [&] { core->Set_Purge(c, 1); }, ok()},
        {"purge off", [&] { core->Set_Purge(c, 0); }, ok()},
        {"purge 2", [&] { core->Set_Purge(c, 2); }, kOutOfRange},
        {"digital output", [&] { core->Set_DigitalOutput(c, 0, 1); }, kUnavailable},
        {"electro-valves", [&] { core->Set_AllValves(c, 0, 1); }, kUnavailable},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(outcome_of(k.call), k.outcome);
    }
}

TEST_F(CoreControllerRequests, ChainsCommandTheirDigitalOutputsAndElectroValves) {
    // Set up before any request is made, because the frames are looked up only after all the cases
    // have run.
    test::SentFrames frames;
    constexpr uint16_t kOem = 0x1402;
    constexpr uint16_t kRegular = 0x1403;
    create_simulated_tessel(kOem, 0, {}, true);
    // The chains complement each other: the first has digital outputs but no modules, this one an
    // electro-valve module in slot 0 but no digital outputs.
    create_simulated_tessel(kRegular, 0, test::rvo_module(), false);
    open_all();
    const uint32_t oem = controller(kOem);
    const uint32_t regular = controller(kRegular);
    struct Case {
        const char *name;
        std::function<void()> call;
        Outcome outcome;
    };
    // Index 256 is the first that does not fit in a byte: cut to eight bits it would become 0, the
    // slot that does hold electro-valves, so it has to be refused rather than shortened.
    const Case cases[] = {
        {"output 1 on", [&] { core->Set_DigitalOutput(oem, 1, 1); }, ok()},
        {"output 2", [&] { core->Set_DigitalOutput(oem, 2, 0); }, plain(E::Wrong_parameter)},
        {"no power command", [&] { core->Set_Power(oem, kvn_POWER::Off); },
         plain(E::Wrong_command)},
        {"valves of slot 0 on", [&] { core->Set_AllValves(regular, 0, 1); }, ok()},
        {"module 256", [&] { core->Set_AllValves(regular, 256, 0); }, plain(E::Wrong_parameter)},
        {"no electro-valves in slot 1", [&] { core->Set_AllValves(regular, 1, 1); },
         plain(E::No_module_at_index)},
        {"no digital outputs", [&] { core->Set_DigitalOutput(regular, 0, 1); },
         plain(E::Wrong_command)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Only the codes are compared here, so the wording of these errors is left open.
        EXPECT_EQ(outcome_of(k.call).code, k.outcome.code);
    }
    // Two chains, two device threads: wait for each one's frame.
    ASSERT_TRUE(frames.wait_for_count(" 81 03", 1));
    ASSERT_TRUE(frames.wait_for_count(" a6", 1));
    // ElementsAre accepts exactly one frame, so a frame sent for the refused output 2 would fail
    // the match too.
    EXPECT_THAT(frames.starting_with(" a6"), ElementsAre(test::frame_text({0xA6, 0x01}, 64)));
    // Slot 0 travels as 1 in the third byte, and the two 0xFF bytes switch all its valves on.
    EXPECT_THAT(frames.starting_with(" 81 03"),
                ElementsAre(test::frame_text({0x81, 0x03, 0x01, 0x00, 0xFF, 0xFF}, 64)));
}

// What a controller lacks is recorded on it, so that the status of its
// channels shows it.
TEST_F(CoreControllerRequests, WhatAControllerLacksIsRecordedOnIt) {
    constexpr uint16_t kZdr = 0x1404;
    create_simulated_zdr(kZdr, 0, {10});
    open_all();
    const uint32_t c = controller(kZdr);
    EXPECT_EQ(core->Get_Power(c), kvn_POWER::On);
    // All four calls record the same text, so each pass has to clear the record at its end;
    // otherwise a record left by the previous call would satisfy the check for the next one.
    for (const auto &call : std::vector<std::function<void()>>{
             [&] { core->Set_Power(c, kvn_POWER::Off); },
             [&] { core->Set_Purge(c, 1); },
             [&] { core->Set_DigitalOutput(c, 0, 1); },
             [&] { core->Set_AllValves(c, 0, 1); },
         }) {
        EXPECT_EQ(outcome_of(call), kUnavailable);
        const ChannelStatus status = core->Get_SensorStatus(0);
        // Stops the test here if nothing was recorded, since the next line dereferences the
        // optional.
        ASSERT_TRUE(status.lastError.has_value());
        EXPECT_EQ(status.lastError->message(), "Unavailable functionality");
        core->Get_Power(c);  // clears the record again
    }
}

}  // namespace
}  // namespace kvn
