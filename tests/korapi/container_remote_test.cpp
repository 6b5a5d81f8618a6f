#include <gtest/gtest.h>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"

namespace {

// A network connection has no partition list of its own here: the network form answers
// "not supported on this platform".
TEST(ContainerRemote, NetworkConnectionsAnswerNotSupported) {
  KORAPI_CONTEXT* context = new KORAPI_CONTEXT;
  context->access = KOR_ACC_READ_ONLY;
  context->connectionKind = 1;
  const KOR_HANDLE handle = UtilCreateHandle(context);
  context->handle = handle;
  unsigned count = 7;
  KOR_PARTITION_CACHE_ELEMENT* list = nullptr;
  EXPECT_EQ(KorGetSortedPartitionList(handle, &count, &list), KOR_STS_NOT_SUPPORTED);
  EXPECT_EQ(list, nullptr);
  UtilDeleteHandle(handle);
  delete context;
}

}  // namespace
