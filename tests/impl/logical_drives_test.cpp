// Logical drives over the simulated controller: member chunks and the states bad members give,
// RAID volumes and containers of containers, placeholders for lost disks, what the container
// record gives the drive (name, stripe, caches, use by the host, task state) and its copy.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/TaskDescriptor.h"
#include "subtree_fixture.h"

namespace {

using State = EnumLogicalDeviceState;

class LogicalDriveTest : public SubtreeTest {
 protected:
  void SetUp() override {
    SubtreeTest::SetUp();
    addController(0, 0xA1, "Kestrel R8");
    adapter().setChannels(2);
    disks = adapter().channels[0].bus->addDisks(6);
  }
  sim::SimAdapter& adapter() { return *host.adapter(0); }
  sim::SimContainers& model() { return adapter().containers; }
  uint32_t sliceOf(size_t disk) { return static_cast<uint32_t>(adapter().sliceOf(*disks[disk])); }
  void breakOn(uint32_t container, size_t disk) { model().setPartitionFlags(container, sliceOf(disk), 0, kParFlagBroken); }
  std::vector<HardDriveC*> placeholders(KorAdapterC* node) {
    std::vector<StorObjectC*> all;
    node->getChildren(all, "HardDrive", true, true);
    std::vector<HardDriveC*> out;
    for (StorObjectC* d : all)
      if (d->getAttachment() == nullptr) out.push_back(static_cast<HardDriveC*>(d));
    return out;
  }
  std::vector<sim::SimDevice*> disks;
};

TEST(LogicalDriveStates, MergeStateOverEveryPair) {
  for (int32_t current = 0; current <= 8; ++current) {
    for (int32_t merged = 0; merged <= 8; ++merged) {
      int32_t expected = current;
      if (merged == 1) expected = 1;
      if (merged == 3) {
        if (current == 4) expected = 6;
        else if (current == 5) expected = 7;
        else if (current != 1 && current != 6 && current != 7) expected = 3;
      }
      EXPECT_EQ(KorLogicalDriveC::mergedState(State(current), State(merged)), expected) << current << " " << merged;
    }
  }
}

TEST(LogicalDriveStates, WhatBadMembersDoToEachLevel) {
  const struct {
    int32_t level;
    uint32_t bad;
    int32_t state;
  } cases[] = {{0, 1, 1},  {1, 0, 2},  {1, 1, 3},  {1, 2, 1},  {3, 1, 3},  {5, 1, 3},          {5, 3, 1},
               {7, 1, 3},  {8, 1, 1},  {9, 1, 3},  {11, 1, 3}, {12, 1, 3}, {13, 1, 1},         {14, 1, 1},
               {15, 1, 1}, {-1, 1, 1}, {0x7FFFFFFF, 1, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(KorLogicalDriveC::badMemberState(EnumRaidLevel(c.level), c.bad), c.state) << c.level << " " << c.bad;
}

// Dead partitions of a container's members, through the layers: the state its level gives, and
// a dead partition's disk in state 5.
TEST_F(LogicalDriveTest, DeadPartitionsGiveTheStateOfTheLevel) {
  const struct {
    uint32_t type;  // firmware type
    std::vector<size_t> members;
    std::vector<size_t> dead;
    int32_t level, state;
  } cases[] = {
      {sim::kSimStripe, {0, 1}, {0}, 0, 1},  {sim::kSimMirror, {0, 1}, {1}, 1, 3},
      {sim::kSimMirror, {2, 3}, {2, 3}, 1, 1}, {sim::kSimRaid5, {0, 1, 2}, {2}, 5, 3},
      {sim::kSimRaid5, {3, 4, 5}, {3, 5}, 5, 1}, {sim::kSimMirror, {4, 5}, {}, 1, 2},
  };
  uint32_t number = 0;
  for (const auto& c : cases) {
    std::vector<sim::SimDevice*> members;
    for (size_t m : c.members) members.push_back(disks[m]);
    host.addContainer(c.type, members, 1000, 0, number);
    for (size_t d : c.dead) breakOn(number, d);
    ++number;
  }
  KorAdapterC* node = buildTree();
  for (uint32_t n = 0; n < number; ++n) {
    KorLogicalDriveC* drive = logicalDrive(node, n);
    ASSERT_NE(drive, nullptr) << n;
    EXPECT_EQ(drive->raidLevel, cases[n].level) << n;
    EXPECT_EQ(drive->state, cases[n].state) << n;
  }
  // Disk 4 holds no dead partition: in use (1); every other disk a dead one (5).
  for (size_t d = 0; d < disks.size(); ++d)
    EXPECT_EQ(device(node, 0, static_cast<uint32_t>(d))->deviceState, d == 4 ? 1 : 5) << d;
}

// Both disks of a mirror gone: a placeholder for each on channel 0 (their entries name bus,
// target and LUN 255), state 1. Entries of kind 1 go on placeholders, never on the drives now at
// their addresses.
TEST_F(LogicalDriveTest, LostMembersStandOnPlaceholders) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 1000, 0, 0);
  host.addContainer(sim::kSimMirror, {disks[2], disks[3]}, 1000, 0, 1);
  disks[0]->unreachableFrom.insert(0);
  disks[1]->unreachableFrom.insert(0);
  KorAdapterC* node = buildTree(0, [](KOR_CONTAINER_INFO_EXTND& record) {
    if (korGetU32(record.bytes, 0) != 1) return;
    for (uint32_t k = 0; k < 2; ++k) korPutU32(record.bytes, kCiMembers + kCtrMemberSize * k, 1);
  });
  std::vector<HardDriveC*> lost = placeholders(node);
  ASSERT_EQ(lost.size(), 4u);
  for (HardDriveC* p : lost) {
    EXPECT_EQ(p->channel->channelID, 0u);
    EXPECT_EQ(p->deviceID, 255u | 255u << 16);
    EXPECT_EQ(p->deviceState, 2);
    std::vector<StorObjectC*> chunks;
    p->getChildren(chunks, "HardDriveDataChunk", false, true);
    EXPECT_EQ(chunks.size(), 1u);
  }
  EXPECT_EQ(logicalDrive(node, 0)->state, 1);
  EXPECT_EQ(logicalDrive(node, 1)->state, 1);
  // The drives at the kind-1 entries' old addresses keep no chunk of container 1, and the copy
  // of its record names the missing address.
  for (uint32_t t : {2u, 3u}) {
    std::vector<StorObjectC*> chunks;
    device(node, 0, t)->getChildren(chunks, "HardDriveDataChunk", false, true);
    EXPECT_TRUE(chunks.empty()) << t;
  }
  const uint8_t* entry = logicalDrive(node, 1)->info->memberEntry(0);
  EXPECT_EQ(entry[kCtrMemberBus], 255);
  EXPECT_EQ(entry[kCtrMemberTarget], 255);
  EXPECT_EQ(entry[kCtrMemberLun], 255);
}

// The name, the stripe size (a power of two from 2 to 1024 KB, else 1) and the cache settings
// from the record.
TEST_F(LogicalDriveTest, NameStripeAndCachesFromTheRecord) {
  const struct {
    const char* name;
    uint32_t memberBlocks;
    uint8_t read, write;
    std::string logicalName;
    int32_t stripe, readSetting, writeSetting;
  } cases[] = {
      {"ABCD            ", 128, 0, 0, "ABCD", 64, 1, 1},            // 65536 bytes
      {"SIXTEEN-LETTERS!", 6, 1, 2, "SIXTEEN-LETTERS!", 1, 2, 2},  // 3072 bytes: 3 KB
      {"A B             ", 0, 1, 1, "A B", 1, 2, 3},
      {"                ", 4, 0, 8, "", 2, 1, 3},        // 2 KB
      {"MAX", 2048, 0, 4, "MAX", 1024, 1, 2},            // 1024 KB
      {"TOO BIG", 4096, 0, 6, "TOO BIG", 1, 1, 2},       // 2048 KB
  };
  uint32_t number = 0;
  for (const auto& c : cases) {
    host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 100, 0, number);
    char* field = model().ctrInfo[number].name;
    std::memset(field, 0, 16);
    std::memcpy(field, c.name, std::min<size_t>(std::strlen(c.name), 16));
    model().ctrInfo[number].memberBlocks = c.memberBlocks;
    model().setCacheSettings(number, c.read, c.write);
    ++number;
  }
  KorAdapterC* node = buildTree();
  for (uint32_t n = 0; n < number; ++n) {
    KorLogicalDriveC* drive = logicalDrive(node, n);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->logicalName, cases[n].logicalName) << n;
    EXPECT_EQ(drive->stripeSize, cases[n].stripe) << n;
    EXPECT_EQ(drive->readCacheSetting, cases[n].readSetting) << n;
    EXPECT_EQ(drive->writeCacheSetting, cases[n].writeSetting) << n;
  }
}

// The write cache's setting and state from its flags, and, when written only while protected,
// from the controller's battery.
TEST_F(LogicalDriveTest, WriteCacheFlagsAgainstTheBattery) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 100, 0, 0);
  KorAdapterC* node = buildTree();
  KorLogicalDriveC* drive = logicalDrive(node, 0);
  ASSERT_NE(drive, nullptr);
  const struct {
    uint32_t flags;
    int32_t setting;
    int32_t state[4];  // for battery statuses 1, 3, 5, 6
  } cases[] = {{0, 1, {1, 1, 1, 1}}, {1, 3, {1, 1, 2, 1}}, {2, 2, {2, 2, 2, 2}},
               {4, 2, {1, 1, 1, 1}}, {6, 2, {1, 1, 1, 1}}, {8, 3, {1, 1, 1, 1}}};
  const int32_t batteries[4] = {1, 3, 5, 6};
  for (const auto& c : cases) {
    for (int b = 0; b < 4; ++b) {
      node->battery.status = batteries[b];
      const tag_KOR_CONTAINER_PARAMS params = {0, c.flags};
      drive->info->setKorInfo(nullptr, &params);
      EXPECT_EQ(drive->writeCacheSetting, c.setting) << c.flags << " " << batteries[b];
      EXPECT_EQ(drive->writeCacheState, c.state[b]) << c.flags << " " << batteries[b];
      EXPECT_EQ(drive->info->writeCacheFlags, c.flags);
    }
  }
}

// The host's use of a container: none for usages 0, 3, 14 and 16, the host's for the others,
// and for 12 and 17 only when the container's device file is a block device whose boot sector
// holds a partition table (a type byte set, the signature word), read whole.
TEST_F(LogicalDriveTest, UseByTheHostFromTheUsageAndTheBootSector) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 100, 0, 0);
  adapter().disks.disk(0).name = "sdb";
  KorAdapterC* node = buildTree();
  KorLogicalDriveC* drive = logicalDrive(node, 0);
  ASSERT_NE(drive, nullptr);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(drive->info->record()) + kCiSpecialFile), "/dev/sdb");
  const std::vector<uint8_t> valid = sim::bootSector({0, 0, 0x07, 0});
  struct Case {
    const char* what;
    uint32_t usage;
    std::function<void(sim::SimHostFile&)> file;  // null: no file
    bool used;
    bool probed;
  } cases[] = {
      {"no use", 0, nullptr, false, false},
      {"reserved", 3, nullptr, false, false},
      {"deleted", 14, nullptr, false, false},
      {"unmapped", 16, nullptr, false, false},
      {"a file system", 7, nullptr, true, false},
      {"no device file", 12, nullptr, false, true},
      {"valid", 12, [&](sim::SimHostFile& f) { f.content = valid; }, true, true},
      {"valid, usage 17", 17, [&](sim::SimHostFile& f) { f.content = valid; }, true, true},
      {"read in pieces", 12, [&](sim::SimHostFile& f) { f.content = valid; f.readLimit = 100; }, true, true},
      {"a short read", 12, [&](sim::SimHostFile& f) { f.content.assign(valid.begin(), valid.begin() + 300); }, false, true},
      {"no type byte", 12, [&](sim::SimHostFile& f) { f.content = sim::bootSector({0, 0, 0, 0}); }, false, true},
      {"no signature", 12, [&](sim::SimHostFile& f) { f.content = sim::bootSector({0x83, 0, 0, 0}, false); }, false, true},
      {"a FIFO", 12, [&](sim::SimHostFile& f) { f.mode = S_IFIFO | 0600; f.content = valid; }, false, true},
      {"a regular file", 12, [&](sim::SimHostFile& f) { f.mode = S_IFREG | 0600; f.content = valid; }, false, true},
      {"a character device", 12, [&](sim::SimHostFile& f) { f.mode = S_IFCHR | 0600; f.content = valid; }, false, true},
      {"a failing read", 12, [&](sim::SimHostFile& f) { f.content = valid; f.readError = EIO; }, false, true},
      {"a failing open", 12, [&](sim::SimHostFile& f) { f.content = valid; f.openError = EACCES; }, false, true},
  };
  for (const Case& c : cases) {
    host.removeHostFile("/dev/sdb");
    sim::SimHostFile* file = nullptr;
    if (c.file) {
      file = &host.hostFile("/dev/sdb");
      c.file(*file);
    }
    korPutU32(drive->info->record(), kCiUsage, c.usage);
    drive->info->UpdateLogicalDrive();
    EXPECT_EQ(drive->osPartition, c.used) << c.what;
    if (file != nullptr) {
      EXPECT_EQ(file->openFlags.size(), c.probed ? 1u : 0u) << c.what;
      for (int flags : file->openFlags)
        EXPECT_EQ(flags, O_RDONLY | O_NONBLOCK | O_CLOEXEC) << c.what << ": nothing waits, nothing passes on";
      if (!S_ISBLK(file->mode)) {
        EXPECT_EQ(file->reads, 0u) << c.what << ": only a block device is read";
      }
    }
  }

  // Under the system whose device files name the whole disk with "p0".
  host.removeHostFile("/dev/sdb");
  host.hostFile("/dev/sdb").content = valid;
  host.hostFile("/dev/sdbp0").content = sim::bootSector({0, 0, 0, 0});
  host.setSystemName("UnixWare");
  korPutU32(drive->info->record(), kCiUsage, 12);
  drive->info->UpdateLogicalDrive();
  EXPECT_FALSE(drive->osPartition);
  EXPECT_EQ(host.hostFile("/dev/sdbp0").openFlags.size(), 1u);
  EXPECT_EQ(host.hostFile("/dev/sdb").openFlags.size(), 0u);
  host.hostFile("/dev/sdbp0").content = valid;
  drive->info->UpdateLogicalDrive();
  EXPECT_TRUE(drive->osPartition);
}

// A full 50-character device file leaves room for "p0" and its end.
TEST_F(LogicalDriveTest, AFullDeviceFileTakesItsSuffix) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 100, 0, 0);
  KorAdapterC* node = buildTree();
  KorLogicalDriveC* drive = logicalDrive(node, 0);
  const std::string path = "/dev/" + std::string(45, 'd');
  std::memcpy(drive->info->record() + kCiSpecialFile, path.data(), 50);
  host.hostFile(path + "p0").content = sim::bootSector({0x83, 0, 0, 0});
  host.setSystemName("UnixWare 7.1");
  korPutU32(drive->info->record(), kCiUsage, 17);
  drive->info->UpdateLogicalDrive();
  EXPECT_TRUE(drive->osPartition);
}

// A RAID volume over mirrors: the mirrors as child drives with their own chunks, the volume's
// chunks on them, its parity the children's, its state merged with theirs and a quick-initialised
// member's word copied.
TEST_F(LogicalDriveTest, ARaidVolumeHoldsItsMemberDrives) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 1000, 0, 30);
  host.addContainer(sim::kSimMirror, {disks[2], disks[3]}, 2000, 0, 31);
  host.addContainerOf(15, {30, 31}, 0, 4);
  breakOn(31, 3);
  KorAdapterC* node = buildTree(0, [](KOR_CONTAINER_INFO_EXTND& record) {
    if (korGetU32(record.bytes, 0) == 30) korPutU32(record.bytes, kCiQuickInit, 1);
  });
  KorLogicalDriveC* volume = logicalDrive(node, 4);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->raidLevel, 14);
  EXPECT_EQ(volume->state, 3);
  EXPECT_EQ(volume->subState, 8) << "a member's quick-initialised word";
  EXPECT_EQ(volume->paritySpace, 1000u + 2000u);
  std::vector<StorObjectC*> children;
  volume->getChildren(children, "KorLogicalDrive", false, true);
  ASSERT_EQ(children.size(), 2u);
  for (StorObjectC* c : children) {
    auto* child = static_cast<KorLogicalDriveC*>(c);
    EXPECT_EQ(child->getParent(), volume);
    EXPECT_EQ(child->info->drive, child);
  }
  std::vector<StorObjectC*> consumed;
  volume->getChildren(consumed, "LogicalDriveDataChunk", false, true);
  ASSERT_EQ(consumed.size(), 2u);
  EXPECT_EQ(static_cast<LogicalDriveDataChunk*>(consumed[0])->numBlocks, 2000u) << "the first mirror's size";
  EXPECT_EQ(node->getLogicalInfoByContainerNum(30)->hasComponent(30), false);
  EXPECT_TRUE(volume->info->hasComponent(31));
  EXPECT_FALSE(volume->info->hasComponent(32));
  EXPECT_EQ(logicalDrive(node, 30)->getParent(), volume) << "not shown at the controller";
}

// A container of containers of another kind: its members' extents as its own chunks, one group
// per member, the members named in korSecContainers; the members' RAID 5 redundancy words carried
// to it; members the controller does not list give nothing.
TEST_F(LogicalDriveTest, AContainerOfContainersGroupsItsMembersExtents) {
  for (uint32_t n : {30u, 31u, 32u}) host.addContainer(sim::kSimStripe, {disks[n - 30], disks[n - 27]}, 500, 0, n);
  host.addContainerOf(1, {30, 31, 32}, 0, 5);
  host.addContainerOf(1, {30, 31}, 0, 6);
  KorAdapterC* node = buildTree(0, [](KOR_CONTAINER_INFO_EXTND& record) {
    const uint32_t number = korGetU32(record.bytes, 0);
    if (number == 5) korPutU32(record.bytes, 252, 1);
    if (number == 31) korPutU32(record.bytes, 236, 1);
    if (number == 32) korPutU32(record.bytes, 252, 1);
    if (number == 6)
      for (uint32_t k = 0; k < 2; ++k) korPutU32(record.bytes, kCiMembers + kCtrMemberSize * k, 50 + k);
  });
  KorLogicalDriveC* drive = logicalDrive(node, 5);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->raidLevel, 13);
  ASSERT_EQ(drive->members.size(), 3u);
  std::vector<StorObjectC*> chunks;
  drive->getChildren(chunks, "HardDriveDataChunk", false, true);
  ASSERT_EQ(chunks.size(), 6u);
  for (size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(static_cast<ChunkC*>(chunks[i])->groupNum, i / 2) << i;
  const std::string xml = subtreeXml(drive);
  EXPECT_NE(xml.find(" korSecContainers=\"30,31,32\""), std::string::npos);
  EXPECT_EQ(korGetU32(drive->info->record(), 252), 0u) << "a member that was not redundant at first";
  EXPECT_EQ(korGetU32(drive->info->record(), 236), 1u) << "a member that is not redundant";
  EXPECT_EQ(drive->subState, 7);

  KorLogicalDriveC* unlisted = logicalDrive(node, 6);
  ASSERT_NE(unlisted, nullptr);
  EXPECT_TRUE(unlisted->getChildrenList().empty());
  EXPECT_TRUE(unlisted->members.empty());
  EXPECT_EQ(unlisted->state, 2);
  EXPECT_EQ(subtreeXml(unlisted).find("korSecContainers"), std::string::npos);
}

// A container that names itself, or a cycle of RAID volumes, makes no drive without end.
TEST_F(LogicalDriveTest, AVolumeThatNamesItselfStops) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 500, 0, 30);
  host.addContainerOf(15, {30}, 0, 7);
  host.addContainerOf(15, {30}, 0, 31);
  KorAdapterC* node = buildTree(0, [](KOR_CONTAINER_INFO_EXTND& record) {
    const uint32_t number = korGetU32(record.bytes, 0);
    if (number == 7) korPutU32(record.bytes, kCiMembers, 7);    // itself
    if (number == 31) korPutU32(record.bytes, kCiMembers, 31);  // a hidden volume of itself
  });
  KorLogicalDriveC* drive = logicalDrive(node, 7);
  ASSERT_NE(drive, nullptr);
  EXPECT_TRUE(drive->getChildrenList().empty());
}

// A member count the controller cannot mean is taken as the most a record holds, and no entry
// beyond the record is read (clean under ASan).
TEST_F(LogicalDriveTest, AMemberCountBeyondTheRecordIsCapped) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 100, 0, 0);
  KorAdapterC* node = buildTree(0, [](KOR_CONTAINER_INFO_EXTND& record) {
    korPutU32(record.bytes, kCiMemberCount, 0xFFFFFFFFu);
  });
  KorLogicalDriveC* drive = logicalDrive(node, 0);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->info->memberCount(), 128u);
  EXPECT_EQ(drive->info->recordBytes(), 524u + 28u * 128u);
  EXPECT_EQ(korGetU32(drive->info->record(), kCiMemberCount), 128u);
  std::vector<StorObjectC*> chunks;
  drive->getChildren(chunks, "HardDriveDataChunk", false, true);
  EXPECT_EQ(chunks.size(), 128u);
  EXPECT_EQ(drive->state, 1);
  EXPECT_TRUE(quenvex_test::ParsesAsXml(subtreeXml(node)));
}

// The record copy: a grown member count gets a new buffer, a shrunk one keeps it; the copy
// follows the record; no record, no attributes but the cache flags.
TEST(LogicalDriveInfoCopy, GrowingReplacesTheBufferShrinkingKeepsIt) {
  auto record = [](uint32_t members, uint8_t fill) {
    std::unique_ptr<KOR_CONTAINER_INFO_EXTND> r(new KOR_CONTAINER_INFO_EXTND());
    korPutU32(r->bytes, kCiMemberCount, members);
    for (uint32_t k = 0; k < members; ++k) r->bytes[kCiMembers + kCtrMemberSize * k + 4] = fill;
    return r;
  };
  KorLogicalDriveInfo info(record(3, 1).get(), nullptr);
  const uint8_t* three = info.record();
  EXPECT_EQ(info.recordBytes(), 524u + 3 * 28u);
  info.setKorInfo(record(5, 2).get(), nullptr);
  const uint8_t* five = info.record();
  EXPECT_NE(five, three) << "a new buffer for more members";
  EXPECT_EQ(info.memberCount(), 5u);
  EXPECT_EQ(info.memberEntry(4)[4], 2);
  info.setKorInfo(record(2, 3).get(), nullptr);
  EXPECT_EQ(info.record(), five) << "fewer members fit the buffer there is";
  EXPECT_EQ(info.memberCount(), 2u);
  EXPECT_EQ(info.memberEntry(1)[4], 3);
  EXPECT_EQ(info.recordBytes(), 524u + 2 * 28u);
  info.setKorInfo(nullptr, nullptr);
  EXPECT_EQ(info.record(), five);

  const tag_KOR_CONTAINER_PARAMS params = {1, 2};
  KorLogicalDriveInfo bare(nullptr, &params);
  EXPECT_FALSE(bare.hasComponent(0));
  XmlWriterC writer(256);
  bare.writeTo(&writer);
  EXPECT_EQ(std::string(writer.stream().Data(), writer.stream().Position()),
            " korReadCacheFlags=\"1\" korWriteCacheFlags=\"2\"");
}

// The state words of the record and a task in progress (through the drive's "getTasks").
TEST_F(LogicalDriveTest, StateWordsAndTheTaskInProgress) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 100, 0, 0);
  KorAdapterC* node = buildTree();
  KorLogicalDriveC* drive = logicalDrive(node, 0);
  ASSERT_NE(drive, nullptr);

  struct Tasks : ApiGetTasks {
    explicit Tasks(StorObjectC* owner) : ApiGetTasks(owner) {}
    int32_t getTasks(ApiParameterWriter&, ApiParameterWriter&) override { return 0; }
    int32_t getTasks(TaskCollection& tasks, ApiParameterWriter&) override {
      ++asked;
      if (answer == 0)
        for (int32_t type : types) {
          TaskDescriptor t;
          t.taskType = type;
          tasks.tasks.push_back(t);
        }
      return answer;
    }
    std::vector<int32_t> types;
    int32_t answer = 0;
    int asked = 0;
  };
  struct Case {
    const char* what;
    int32_t state;  // before
    std::vector<std::pair<size_t, uint32_t>> words;
    std::vector<int32_t> tasks;
    int32_t answer;
    int32_t expectedState, expectedSubState;
  } cases[] = {
      {"nothing", 2, {}, {}, 0, 2, 0x7FFFFFFF},
      {"not redundant, never was", 2, {{236, 1}}, {}, 0, 2, 7},
      {"not redundant, was", 2, {{236, 1}, {252, 1}}, {}, 0, 3, 0x7FFFFFFF},
      {"not redundant, a morph's end", 4, {{236, 1}, {252, 1}}, {}, 0, 6, 0x7FFFFFFF},
      {"unconfigured", 5, {{kCiUnconfigured, 1}}, {}, 0, 1, 0x7FFFFFFF},
      {"quick-initialised", 2, {{kCiQuickInit, 1}}, {}, 0, 2, 8},
      {"clearing", 2, {{kCiTaskInProgress, 1}}, {1}, 0, 1, 6},
      {"rebuilding", 2, {{kCiTaskInProgress, 1}}, {6, 1}, 0, 3, 7},
      {"another task", 2, {{kCiTaskInProgress, 1}}, {4}, 0, 2, 0x7FFFFFFF},
      {"no task listed", 2, {{kCiTaskInProgress, 1}}, {}, 0, 2, 0x7FFFFFFF},
      {"the list fails", 2, {{kCiTaskInProgress, 1}}, {1}, -5, 2, 0x7FFFFFFF},
  };
  // With no task the controller lists, a task in progress changes nothing.
  korPutU32(drive->info->record(), kCiTaskInProgress, 1);
  drive->info->UpdateLogicalDrive();
  EXPECT_EQ(drive->state, 2);
  auto* tasks = new Tasks(drive);  // the drive owns it
  for (const Case& c : cases) {
    for (size_t offset : {size_t(236), size_t(252), size_t(kCiUnconfigured), size_t(kCiQuickInit), size_t(kCiTaskInProgress)})
      korPutU32(drive->info->record(), offset, 0);
    for (const auto& w : c.words) korPutU32(drive->info->record(), w.first, w.second);
    drive->state = State(c.state);
    drive->subState = 0x7FFFFFFF;
    tasks->types = c.tasks;
    tasks->answer = c.answer;
    const int asked = tasks->asked;
    drive->info->UpdateLogicalDrive();
    EXPECT_EQ(drive->state, c.expectedState) << c.what;
    EXPECT_EQ(drive->subState, c.expectedSubState) << c.what;
    const bool taskWord = std::any_of(c.words.begin(), c.words.end(), [](const std::pair<size_t, uint32_t>& w) {
      return w.first == kCiTaskInProgress;
    });
    EXPECT_EQ(tasks->asked - asked, taskWord ? 1 : 0) << c.what;
  }
}

// Attributes written from the record: the drive letter escaped as a text, the task priority from
// the delay; the morph partner's id, and a partner that goes is forgotten.
TEST_F(LogicalDriveTest, DriveLetterPriorityAndMorphPartner) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 100, 0, 0);
  host.addContainer(sim::kSimMirror, {disks[2], disks[3]}, 100, 0, 1);
  KorAdapterC* node = buildTree();
  KorLogicalDriveC* drive = logicalDrive(node, 0);
  const struct {
    uint8_t letter;
    const char* written;
  } letters[] = {{0, "none"}, {'E', "E"}, {'<', "&lt;"}, {'&', "&amp;"}, {'"', "&quot;"}, {0x07, " "}, {0xC9, " "}};
  for (const auto& l : letters) {
    drive->info->record()[kCiDriveLetter] = l.letter;
    EXPECT_NE(subtreeXml(drive).find(std::string(" korDriveLetter=\"") + l.written + "\""), std::string::npos)
        << int(l.letter);
  }
  const struct {
    uint32_t delay;
    int32_t priority;
  } delays[] = {{0, 2}, {29, 2}, {30, 1}, {79, 1}, {80, 0}, {100, 0}};
  for (const auto& d : delays) {
    korPutU32(drive->info->record(), kCiDelay, d.delay);
    EXPECT_NE(subtreeXml(drive).find(" taskPriority=\"" + std::to_string(d.priority) + "\""), std::string::npos)
        << d.delay;
  }
  EXPECT_TRUE(quenvex_test::ParsesAsXml(subtreeXml(node)));

  KorLogicalDriveC* partner = logicalDrive(node, 1);
  drive->morphPartner = partner;
  partner->morphPartner = drive;
  EXPECT_NE(subtreeXml(drive).find(" morphPartnerID=\"1\""), std::string::npos);
  node->deleteChild(partner);
  EXPECT_EQ(drive->morphPartner, nullptr);
  EXPECT_EQ(subtreeXml(drive).find("morphPartnerID"), std::string::npos);
}

// Deleting a logical drive deletes the data chunks it consumes through their owners: nothing is
// left that names it, the disks keep everything else (clean under ASan).
TEST_F(LogicalDriveTest, ALogicalDrivesChunksGoThroughTheirOwners) {
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 1000, 0, 30);
  host.addContainer(sim::kSimMirror, {disks[2], disks[3]}, 1000, 0, 31);
  host.addContainerOf(15, {30, 31}, 0, 2);
  host.addContainer(sim::kSimRaid5, {disks[0], disks[2], disks[4]}, 1000, 0, 3);
  disks[4]->unreachableFrom.insert(0);
  KorAdapterC* node = buildTree();
  KorLogicalDriveC* volume = logicalDrive(node, 2);
  KorLogicalDriveC* raid5 = logicalDrive(node, 3);
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(raid5, nullptr);
  KorLogicalDriveInfo* inner = node->getLogicalInfoByContainerNum(30);
  node->deleteChild(volume);
  EXPECT_EQ(inner->drive, nullptr) << "the information no longer names a deleted drive";
  EXPECT_EQ(node->getLogicalInfoByContainerNum(2)->drive, nullptr);
  std::vector<StorObjectC*> chunks;
  node->getChildren(chunks, "Chunk", true, true);
  for (StorObjectC* c : chunks) {
    if (c->isInstanceOf("HardDriveDataChunk")) {
      EXPECT_EQ(static_cast<HardDriveDataChunk*>(c)->consumer, raid5);
    }
    EXPECT_FALSE(c->isInstanceOf("LogicalDriveDataChunk"));
  }
  for (uint32_t t = 0; t < 4; ++t) {
    std::vector<StorObjectC*> own;
    device(node, 0, t)->getChildren(own, "HardDriveChunk", false, true);
    EXPECT_EQ(own.size(), (t == 0 || t == 2) ? 2u : 1u) << t << ": the reserved chunk, and the RAID 5's";
  }
  node->deleteChild(raid5);
  EXPECT_EQ(placeholders(node).size(), 1u) << "the placeholder of the lost disk stays on its channel";
  EXPECT_TRUE(quenvex_test::ParsesAsXml(subtreeXml(node)));
}

// The disk-set id of a logical drive: its first member's, read from that drive's device record.
TEST_F(LogicalDriveTest, TheDiskSetOfTheFirstMember) {
  const sim::SimDiskSet& set = host.addDiskSet("Set A", {disks[0], disks[1]});
  host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 100, 0, 0);
  host.addContainer(sim::kSimMirror, {disks[4], disks[2]}, 100, 0, 1);
  disks[4]->unreachableFrom.insert(0);
  KorAdapterC* node = buildTree();
  uint64_t id = 0;
  std::memcpy(&id, set.id.data(), sizeof id);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(logicalDrive(node, 0)->diskSetId, id);
  EXPECT_EQ(logicalDrive(node, 1)->diskSetId, 0u) << "its first member is a placeholder";
}

// The boot-sector probe on the host's own files, without the simulator: a FIFO nobody writes to
// is not waited on, other kinds of file are not read.
TEST(BootSectorProbe, FilesThatAreNoBlockDeviceAreNeverRead) {
  char directory[] = "/tmp/quenvex-probe-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string fifo = std::string(directory) + "/fifo";
  const std::string regular = std::string(directory) + "/sector";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FILE* f = std::fopen(regular.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::vector<uint8_t> valid = sim::bootSector({0x83, 0, 0, 0});
  std::fwrite(valid.data(), 1, valid.size(), f);
  std::fclose(f);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(KorLogicalDriveInfo::bootSectorInUse(fifo.c_str()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(KorLogicalDriveInfo::bootSectorInUse(regular.c_str()));
  EXPECT_FALSE(KorLogicalDriveInfo::bootSectorInUse("/dev/null"));
  EXPECT_FALSE(KorLogicalDriveInfo::bootSectorInUse((std::string(directory) + "/missing").c_str()));
  EXPECT_FALSE(KorLogicalDriveInfo::bootSectorInUse(""));
  ::unlink(fifo.c_str());
  ::unlink(regular.c_str());
  ::rmdir(directory);
}

}  // namespace
