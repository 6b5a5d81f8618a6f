#include <gtest/gtest.h>

#include "core/DebugFlag.h"

namespace {

TEST(DebugFlag, TracesOnlyUnderItsBits) {
  universalDebugFlag = 0;
  testing::internal::CaptureStderr();
  quenvex::traceConstructing("X");
  quenvex::traceDestructing("X");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  universalDebugFlag = 0x30;
  testing::internal::CaptureStderr();
  quenvex::traceConstructing("ChunkSpec");
  quenvex::traceDestructing("ChunkSpec");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Constructing ChunkSpec\nDestructing ChunkSpec\n");
  universalDebugFlag = 0;
}

}  // namespace
