/*
 * Checks that the library reports 7 as its version number.
 */
#include <gtest/gtest.h>
#include "kreader.h"
TEST(Library, Version) { EXPECT_EQ(KR_GetDLLVersion(), 7); }
