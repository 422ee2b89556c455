/*
 * Simulates one instrument of each family, has the core open them all, checks the controller and
 * channel counts, then closes the core.
 */
#include <gtest/gtest.h>

#include "core/instruments_core.h"
#include "support/instrument_sims.h"

namespace kvn {
namespace {

TEST(CoreSmokeTest, OpensSimulatorsOfEveryFamily) {
    create_simulated_qpc(0x0101, false);
    create_simulated_snb(0x0102);
    create_simulated_tessel(0x0103, false);
    create_simulated_zdr(0x0104);
    create_simulated_qvs(0x0105);
    create_simulated_qoz(0x0106, 256, {0}, false);
    auto core = InstrumentsCore::Get();
    core->CreateAll();
    EXPECT_TRUE(InstrumentsCore::isInit());
    // One controller per simulator created above, so a family that was not opened shows here.
    EXPECT_EQ(core->ControllersInfo().size(), 6u);
    EXPECT_GT(core->Get_PressureChansCount(), 0);
    EXPECT_GT(core->Get_SensorChansCount(), 0);
    EXPECT_EQ(core->Get_TtlChansCount(), 2);
    EXPECT_GT(core->Get_ValveChansCount(), 0);
    // The test's own reference goes first, so that it does not outlive Close.
    core.reset();
    InstrumentsCore::Close();
    EXPECT_FALSE(InstrumentsCore::isInit());
}

}  // namespace
}  // namespace kvn
