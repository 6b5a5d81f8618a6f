/*
 * Sends cluster commands to a simulated pair of adapters and checks how disk sets answer and what
 * they refuse. The fixture builds a set of two shared disks, owned by adapter 0, and opens a node
 * for each adapter. A request record is filled in, sent, and overwritten in place by the answer,
 * while the status comes back separately. One test walks through refusals and compares the set
 * before and after; the other reads sets, members and id lists from both sides.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "apps/korapi/faos.h"
#include "apps/korapi/faos_seam.h"
#include "sim/SimDiskSets.h"
#include "sim/SimHost.h"

namespace {

// The disk-set model as the driver sees it: cluster commands sent straight through the seam to
// a pair whose adapters 0 (serial A) and 1 (serial B) share channel 1.
class SimDiskSetsTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kA = 0xA0;
  static constexpr uint64_t kB = 0xB0;
  void SetUp() override {
    // The pair must come first, since it makes the adapters whose channel the next line uses.
    // Disks added to the bus of channel 1 are seen by both adapters; the set takes two of them and
    // leaves the third free.
    sets.pair(0, kA, 1, kB, 2, 2, {{1, 1}});
    disks = host.adapter(0)->channels[1].bus->addDisks(3);
    host.install(root.path());
    for (int n : {0, 1}) fd[n] = faos_Seam().open((root.path() + "/dev/tuv" + std::to_string(n)).c_str(), O_RDWR, 0);
    sim::SimDiskSet& set = host.addDiskSet("Shelf", {disks[0], disks[1]}, 0);
    // With the set at sequence 5, an update carrying 5 is stale and one carrying 7 is ahead. Cases
    // that test something else therefore send 6.
    set.sequence = 5;
    std::memcpy(id, set.id.data(), 16);
  }
  void TearDown() override {
    for (int n : {0, 1}) faos_Seam().close(fd[n]);
  }
  // A drive's id is looked up for a given adapter, so tests must ask for the adapter that sends or
  // receives it.
  uint32_t idOf(int adapter, const sim::SimDevice& d) {
    uint32_t out = 0;
    EXPECT_TRUE(d.addressOn(*host.adapter(adapter), nullptr, &out));
    return out;
  }
  // One cluster command from adapter `n`: the controller's status, `data` its answer.
  uint32_t send(int n, uint32_t sub, std::vector<uint8_t>& data, void* buffer = nullptr) {
    _FIB fib;
    korInitFib(&fib, KOR_FIB_CLUSTER_COMMAND, 480);
    fib.Header.XferState = kFibDriverState;
    fib.Header.SenderSize = kFibSize;
    korPutU32(fib.data, 0, sub);
    // The first 8 of the 480 payload bytes are kept for the command and status, which leaves 472
    // for data. The copy is cut to that in both directions.
    std::memcpy(fib.data + 8, data.data(), std::min<size_t>(data.size(), 472));
    // Expects the ioctl itself to succeed, so a request that should fail in the driver cannot go
    // through this helper.
    EXPECT_EQ(faos_Seam().ioctl(fd[n], KORCTL_SENDFIB, &fib, buffer), 0);
    std::memcpy(data.data(), fib.data + 8, std::min<size_t>(data.size(), 472));
    return korGetU32(fib.data, 0);
  }
  // An update record of the set: the id, a sequence and an owner.
  std::vector<uint8_t> update(uint32_t sequence, uint64_t owner) {
    std::vector<uint8_t> r(128, 0);
    std::memcpy(r.data(), id, 16);
    korPutU32(r.data(), 48, sequence);
    korPutU64(r.data(), 56, owner);
    return r;
  }
  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimDiskSets sets{host};
  std::vector<sim::SimDevice*> disks;
  int fd[2] = {-1, -1};
  uint8_t id[16] = {};
};

// The cases share one set and run in order, and what one arranges stays for the next. The lock bit
// 0x10 set for the update, for example, is cleared by the take case, which writes the flags afresh
// as 0x04. Moving a case can change the reason for its refusal.
TEST_F(SimDiskSetsTest, ChangesTheFirmwareRefuses) {
  sim::SimDiskSet& set = *host.findDiskSet(id);
  struct Case {
    const char* what;
    int adapter;
    uint32_t sub;
    std::function<std::vector<uint8_t>()> request;
    std::function<void()> arrange;
    uint32_t status;
  };
  const Case cases[] = {
      {"a stale sequence", 0, 16, [&] { return update(5, kA); }, [] {}, 9},
      {"a sequence ahead", 0, 16, [&] { return update(7, kA); }, [] {}, 9},
      {"an update from the partner", 1, 16, [&] { return update(6, kB); }, [] {}, 9},
      {"an update naming another owner", 0, 16, [&] { return update(6, kB); }, [] {}, 9},
      {"spare pool and host-managed at once", 0, 16,
       [&] {
         // Starts from a record with the right sequence and owner and changes one word, so nothing
         // else can explain the refusal.
         std::vector<uint8_t> r = update(6, kA);
         korPutU32(r.data(), 72, 3);
         return r;
       },
       [] {}, 9},
      {"a locked set's update", 0, 16, [&] { return update(6, kA); }, [&] { set.flags |= 0x10; }, 9},
      {"a take of an owned set", 1, 8, [&] { return update(6, kB); }, [&] { set.flags = 0x04; }, 9},
      {"a release by another than the owner", 1, 9, [&] { return update(6, kB); }, [] {}, 9},
      {"a release of an attached set", 0, 9, [&] { return update(6, kA); }, [&] { set.flags |= 0x20; }, 9},
      {"a detach of a set not attached", 0, 18, [&] { return update(0, kA); }, [&] { set.flags = 0x04; }, 17},
      {"an attach by the partner", 1, 17, [&] { return update(0, kB); }, [] {}, 9},
      {"a set it does not hold", 0, 17,
       [&] {
         std::vector<uint8_t> r = update(0, kA);
         // Flipping the bits of one id byte gives an id that belongs to no set here.
         r[0] ^= 0xFF;
         return r;
       },
       [] {}, 12},
      {"a drive already in a set", 0, 5,
       [&] {
         std::vector<uint8_t> r = update(0, kA);
         // Disk 1 has been a member since SetUp.
         korPutU32(r.data(), 120, idOf(0, *disks[1]));
         korPutU32(r.data(), 124, 1);
         return r;
       },
       [] {}, 12},
      {"a drive it does not see", 0, 5,
       [&] {
         std::vector<uint8_t> r = update(0, kA);
         korPutU32(r.data(), 120, 0x0F);
         korPutU32(r.data(), 124, 1);
         return r;
       },
       [] {}, 7},
      {"the removal of the last drive", 0, 6,
       [&] {
         std::vector<uint8_t> r = update(0, kA);
         // The arrange step has taken disk 1 out, so disk 0 is the one member left.
         korPutU32(r.data(), 120, idOf(0, *disks[0]));
         korPutU32(r.data(), 124, 1);
         return r;
       },
       [&] { disks[1]->drive.set = nullptr; }, 9},
      {"the delete of a set with a container loaded", 0, 4, [&] { return update(0, kA); },
       [&] {
         // Puts back the member that the case before took out, then loads a container on the other
         // one.
         disks[1]->drive.set = &set;
         host.addContainer(sim::kSimVolume, {disks[0]}, 1000, 0);
       },
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    // The copy is taken after arrange, so the test's own changes are not mistaken for the
    // request's. `set` itself stays a reference to the live set.
    const sim::SimDiskSet before = set;
    const std::vector<sim::SimDevice*> members = host.members(set);
    std::vector<uint8_t> request = c.request();
    EXPECT_EQ(send(c.adapter, c.sub, request), c.status);
    // Stops the test if the set is gone, before the lines below read through a reference to it.
    ASSERT_NE(host.findDiskSet(id), nullptr);
    EXPECT_EQ(set.sequence, before.sequence);
    EXPECT_EQ(set.flags, before.flags);
    EXPECT_EQ(set.owner, before.owner);
    EXPECT_EQ(set.attributes, before.attributes);
    EXPECT_STREQ(set.label, before.label);
    EXPECT_EQ(host.members(set), members);
  }
}

TEST_F(SimDiskSetsTest, SetsAndTheirAnswers) {
  // The attachment is shown to the owner only; both see the set and its members.
  host.findDiskSet(id)->flags |= 0x20;
  std::vector<uint8_t> record(384, 0);
  std::memcpy(record.data(), id, 16);
  ASSERT_EQ(send(0, 11, record), 1u);
  // The owner sees 0x04 plus the attachment bit 0x20; the partner's answer below lacks that bit.
  EXPECT_EQ(korGetU32(record.data(), 52), 0x24u);
  EXPECT_EQ(korGetU32(record.data(), 116), 2u);
  // The answer has overwritten the record, so the id is put in again before the next request.
  std::memcpy(record.data(), id, 16);
  ASSERT_EQ(send(1, 11, record), 1u);
  EXPECT_EQ(korGetU32(record.data(), 52), 0x04u);
  std::vector<uint8_t> members(292, 0);
  std::memcpy(members.data() + 8, id, 16);
  ASSERT_EQ(send(1, 15, members), 1u);
  ASSERT_EQ(korGetU32(members.data(), 24), 2u);
  // Member ids come in the asking adapter's numbering, hence the lookup on adapter 1.
  EXPECT_EQ(korGetU32(members.data(), 28), idOf(1, *disks[0]));

  // More than 16 ids come in the request's buffer, no further than its length; none: EFAULT.
  for (int k = 0; k < 19; ++k) host.addDiskSet(("S" + std::to_string(k)).c_str(), {}, 0);
  // The set from SetUp and the 19 new ones make 20, too many for the record itself. The 16 bytes
  // beyond the stated 4096 are there to show an overrun.
  std::vector<uint8_t> list(284, 0);
  korPutU32(list.data(), 280, 4096);
  std::vector<uint8_t> buffer(4096 + 16, 0xEE);
  ASSERT_EQ(send(0, 14, list, buffer.data()), 1u);
  EXPECT_EQ(korGetU32(list.data(), 264), 20u);
  // Ids come split: the first 8 bytes of all 20, then the second 8 bytes of all 20. The second
  // half of id 0 is thus at 8 * 20 = 160.
  EXPECT_EQ(std::memcmp(buffer.data(), id, 8), 0);
  EXPECT_EQ(std::memcmp(buffer.data() + 8 * 20, id + 8, 8), 0);
  EXPECT_EQ(buffer[4096], 0xEE);
  korPutU32(list.data(), 280, 64);  // room for four halves
  // The longer answer wrote past byte 64, so the fill has to be renewed for the check to mean
  // anything.
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  ASSERT_EQ(send(0, 14, list, buffer.data()), 1u);
  EXPECT_EQ(buffer[64], 0xEE) << "nothing past the length";
  // Built by hand because send() expects the ioctl to return 0.
  _FIB fib;
  korInitFib(&fib, KOR_FIB_CLUSTER_COMMAND, 480);
  fib.Header.XferState = kFibDriverState;
  fib.Header.SenderSize = kFibSize;
  korPutU32(fib.data, 0, 14);
  EXPECT_EQ(faos_Seam().ioctl(fd[0], KORCTL_SENDFIB, &fib, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);

  // Rescans are counted by mode; the containers-online answer is the test's.
  std::vector<uint8_t> mode(4, 0);
  korPutU32(mode.data(), 0, 1);
  send(1, 2, mode);
  EXPECT_EQ(sets.rescans(1, 1), 1u);
  sets.adapter(0).containersOnline = 24;
  std::vector<uint8_t> online(260, 0);
  korPutU32(online.data(), 256, 1);
  EXPECT_EQ(send(0, 19, online), 24u);
  // A count of 1 got the test's answer, but 17 is refused with 9.
  korPutU32(online.data(), 256, 17);
  EXPECT_EQ(send(0, 19, online), 9u);
}

}  // namespace
