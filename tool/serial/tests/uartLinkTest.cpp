#include <gtest/gtest.h>

#include "uartLink.h"

TEST(SerialLink, PortZeroHasNoDevice)
{
    EXPECT_EQ(quillon::portDevicePath(0), "");
}
