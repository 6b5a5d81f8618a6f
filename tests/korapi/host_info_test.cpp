#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/korapi/fa_diskset.h"
#include "sim/SimDiskSets.h"
#include "sim_fixture.h"

namespace {

class HostInfoTest : public OpenedAdapterTest {
 protected:
  void SetUp() override {
    OpenedAdapterTest::SetUp();
    host.setVirtualSleep(true);  // the 3 s between the passes take no time
  }

  std::vector<sim::SimClusterRequest> hostInfoRequests() {
    std::vector<sim::SimClusterRequest> out;
    for (const sim::SimClusterRequest& r : sets.requests())
      if (r.subCommand == CL_HOST_INFO) out.push_back(r);
    return out;
  }

  static std::string textAt(const sim::SimClusterRequest& r, size_t offset) {
    return std::string(reinterpret_cast<const char*>(r.data.data() + offset));
  }
  static bool zeroFrom(const sim::SimClusterRequest& r, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (r.data[i] != 0) return false;
    return true;
  }

  sim::SimDiskSets sets{host};
};

TEST_F(HostInfoTest, TwoPassesToEveryLocalAdapter) {
  simOpen.addAdapter(0);
  simOpen.addAdapter(3);
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const std::string expected = std::string(name).substr(0, kHostInfoMaxName);
  const uint64_t sleptBefore = host.sleptMs();
  EXPECT_EQ(KorSendHostInfoToAdapters(), 1u);
  EXPECT_GE(host.sleptMs() - sleptBefore, 3000u);
  const std::vector<sim::SimClusterRequest> requests = hostInfoRequests();
  ASSERT_EQ(requests.size(), 4u);
  const int adapters[] = {0, 3, 0, 3};
  for (size_t k = 0; k < requests.size(); ++k) {
    SCOPED_TRACE(k);
    const sim::SimClusterRequest& r = requests[k];
    EXPECT_EQ(r.adapter, adapters[k]);
    EXPECT_EQ(textAt(r, 0), k < 2 ? std::string() : expected) << "the first pass sends an empty name";
    EXPECT_TRUE(zeroFrom(r, std::strlen(reinterpret_cast<const char*>(r.data.data())), kHostInfoAdapterName));
    EXPECT_EQ(textAt(r, kHostInfoAdapterName), "tuv" + std::to_string(adapters[k]));
    EXPECT_TRUE(zeroFrom(r, kHostInfoAdapterName + 5, r.data.size())) << "nothing beyond the 128-byte request";
  }
  // Each adapter was opened read-only for its request and closed again.
  EXPECT_EQ(UtilHandleCount(), 0u);
  EXPECT_EQ(host.openDescriptors(), 0);
  EXPECT_FALSE(CAdapterLockHandler::instance().holds("tuv0"));
}

TEST_F(HostInfoTest, NamesAndLengths) {
  simOpen.addAdapter(1);
  const std::string longName(200, 'h');
  struct Case {
    const char* name;
    uint32_t length;
    uint32_t result;
    std::string sent;  // in the second pass
  };
  const Case cases[] = {
      {nullptr, 5, 0, ""},
      {"node", 0, 0, ""},
      {"node", 4, 1, "node"},
      {"nodeXYZ", 4, 1, "node"},
      {longName.c_str(), 200, 1, std::string(kHostInfoMaxName, 'h')},  // never more than the request holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    sets.resetLog();
    EXPECT_EQ(DS_SendHostInfoToAdapter(c.name, c.length), c.result);
    const std::vector<sim::SimClusterRequest> requests = hostInfoRequests();
    if (c.result == 0) {
      EXPECT_TRUE(requests.empty()) << "nothing is sent";
      continue;
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(textAt(requests[0], 0), "");
    EXPECT_EQ(textAt(requests[1], 0), c.sent);
    EXPECT_TRUE(zeroFrom(requests[1], c.sent.size(), kHostInfoAdapterName));
  }
}

TEST_F(HostInfoTest, AnAdapterThatDoesNotOpenIsSkipped) {
  simOpen.addAdapter(0);
  simOpen.addAdapter(2);
  host.adapter(0)->paused = true;
  EXPECT_EQ(DS_SendHostInfoToAdapter("node", 4), 1u);
  const std::vector<sim::SimClusterRequest> requests = hostInfoRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].adapter, 2);
  EXPECT_EQ(requests[1].adapter, 2);
  EXPECT_EQ(UtilHandleCount(), 0u);
  EXPECT_EQ(host.openDescriptors(), 0);
}

TEST_F(HostInfoTest, NoAdapters) {
  EXPECT_EQ(DS_SendHostInfoToAdapter("node", 4), 1u);
  EXPECT_TRUE(hostInfoRequests().empty());
}

}  // namespace
