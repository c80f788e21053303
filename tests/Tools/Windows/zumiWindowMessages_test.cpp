#include <gtest/gtest.h>

#include <string>

#include "Tools/Windows/zumiWindowMessages.h"

TEST(WindowMessageName, SdkNamesAndTheFirstOfSharedNumbers) {
    const struct {
        uint32_t message;
        const char* name;
    } cases[] = {
        {0x0000, "WM_NULL"},        {0x000F, "WM_PAINT"},     {0x0100, "WM_KEYFIRST"},  // also WM_KEYDOWN
        {0x0108, "WM_KEYLAST"},     {0x0111, "WM_COMMAND"},   {0x0200, "WM_MOUSEFIRST"},  // also WM_MOUSEMOVE
        {0x02A3, "WM_MOUSELEAVE"},  {0x038F, "WM_PENWINLAST"}, {0x0400, "WM_USER"},
        {0x8000, "WM_APP"},         {0x0004, "unknown"},      {0x8001, "unknown"},
        {0xFFFFFFFF, "unknown"},
    };
    for (const auto& c : cases) EXPECT_STREQ(WindowMessageName(c.message), c.name) << c.message;
}
