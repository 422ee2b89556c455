// The valve/switch box's controller: all two-position switches at once, the
// position checked before it becomes a byte, nothing recorded.
#include "model/controllers/gatebox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "model/controllers/controller_factory.h"
#include "support/instrument_sims.h"
#include "support/sent_frames.h"
#include "support/wait_for.h"

namespace kvn {
namespace {

using test::failure_of;
using testing::ElementsAre;

class GateboxTest : public testing::Test {
protected:
    void TearDown() override {
        controller.reset();
        handle.reset();
        test::remove_all_simulators();
    }

    test::SentFrames frames;
    std::shared_ptr<QVS_handle> handle;
    std::shared_ptr<Master> controller;
};

TEST_F(GateboxTest, SetsEveryUsableTwoPositionSwitchAndRefusesWhatIsNoByte) {
    // Two-position switches 0 and 2 usable, 1 present but not usable.
    create_simulated_qvs(0x0640, 0, {0, 0, 0, 0, 2, 1, 2});
    handle = std::make_shared<QVS_handle>(0x0640);
    controller = make_controller(handle, 0x0640);
    Master& c = *controller;
    struct Case {
        unsigned module;
        int position;
        kvn_ERROR_CODE code;
    };
    const Case cases[] = {
        {0, 1, kvn_ERROR_CODE::OK},
        {0, 256, kvn_ERROR_CODE::Wrong_parameter},  // its low byte would switch them off
        {0, -1, kvn_ERROR_CODE::Wrong_parameter},
        {0, INT_MAX, kvn_ERROR_CODE::Wrong_parameter},
        {0, 2, kvn_ERROR_CODE::Wrong_parameter},  // the handle's answer
        {UINT_MAX, 0, kvn_ERROR_CODE::OK},        // the module is ignored
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.module << ", " << k.position);
        EXPECT_EQ(failure_of([&] { c.set_valvePositions(k.module, k.position); }).code, k.code);
        EXPECT_EQ(c.get_errorCode(), kvn_ERROR_CODE::OK) << "never recorded";
    }
    ASSERT_TRUE(frames.wait_for_count(" 18", 2));
    EXPECT_THAT(frames.starting_with(" 18"),
                ElementsAre(test::frame_text({0x18, 0x01, 0x18, 0x21}, 64),
                            test::frame_text({0x18, 0x00, 0x18, 0x20}, 64)));
}

}  // namespace
}  // namespace kvn
