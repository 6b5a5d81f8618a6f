// What a controller's configuration build costs the controller as its logical drives grow: the
// in-memory partition table, which the controller hands out only whole in a transfer that grows
// with its disks, is read once per build, not once for each member or container that names it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "system_fixture.h"

namespace {

class ConfigBuildReadsTest : public SimulatedHostTest {
 protected:
  // One controller with `drives` logical drives of `members` disks each: 16 targets with LUNs
  // 0 to 3 on each bus (a controller's device ids name 4 buses).
  void shape(uint32_t drives, uint32_t members) {
    addController(0, 0xA1, "Kestrel R8");
    sim::SimAdapter& a = *host.adapter(0);
    std::vector<sim::SimDevice*> all;
    for (uint32_t k = 0; k < drives * members; ++k) {
      sim::SimDevice& d = a.addDevice(k / 64, k % 16, (k % 64) / 16);
      d.scsi.capacity = 200000;
      d.slice.length = d.slice.largest = 200000 - 128;
      a.addSlice(d);
      all.push_back(&d);
    }
    a.containers.memory.resize(1 + 3 * all.size());
    for (uint32_t d = 0; d < drives; ++d) {
      std::vector<sim::SimDevice*> on(all.begin() + d * members, all.begin() + (d + 1) * members);
      host.addContainer(sim::kSimStripe, on, 2000, 0, d);
    }
  }
  uint64_t tableReads() { return host.adapter(0)->containers.countOf(198); }
  static size_t count(const std::string& xml, const std::string& element) {
    size_t n = 0;
    for (size_t at = xml.find("<" + element + " "); at != std::string::npos; at = xml.find("<" + element + " ", at + 1))
      ++n;
    return n;
  }
};

TEST_F(ConfigBuildReadsTest, OneTableReadPerBuildHoweverManyExtents) {
  shape(20, 8);
  const std::string first = systemConfig();
  ASSERT_EQ(count(first, "LogicalDrive"), 20u);
  ASSERT_EQ(count(first, "HardDrive"), 160u);
  ASSERT_EQ(first.find("deviceID=\"16711935\""), std::string::npos) << "no lost-disk placeholder";
  const uint64_t before = tableReads();
  const std::string again = systemConfig();
  EXPECT_EQ(tableReads() - before, 1u);
  EXPECT_EQ(again, first) << "the same document";

  // After a change: the table for the build's readers, and the partition cache's refresh,
  // which reads it for itself; then neither again, however many extents follow.
  KOR_HANDLE handle = controllers()[0]->primaryHandle;
  KORAPI_CONTEXT* context = UtilGetContextFromHandle(handle);
  ASSERT_NE(context, nullptr);
  CT_InvalidateCache(context);
  const uint64_t changed = tableReads();
  EXPECT_EQ(systemConfig(), first);
  EXPECT_EQ(tableReads() - changed, 2u);
}

}  // namespace
