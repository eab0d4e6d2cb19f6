#include <gtest/gtest.h>

#include "simProcess.h"

using namespace orvan;
using namespace orvan::simtest;

TEST(SimSmoke, Starts)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    SlaveLink link;
    ASSERT_TRUE(link.open(sim.devicePath()));
    ASSERT_TRUE(link.command(0x01, 1));
    COMMFORAT rec{};
    ASSERT_TRUE(link.receive(rec, 5000));
    EXPECT_EQ(rec.ucCmdInf.ucPdatLen, 5);
    ASSERT_TRUE(sim.stop()) << sim.errorText();
}
