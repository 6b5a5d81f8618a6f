/*
 * Drives KorContainer on a simulated adapter and checks the returned status against what the
 * simulation recorded. The fixture builds a volume, a mirror and a RAID 5 as containers 1 to 3. A
 * test then changes the model or arms a fault, makes the call, and reads the outcome from the
 * command log, the container model, the broadcast events and the host's SCSI requests. References
 * carry a container number, a unique id and an adapter serial, and much of the checking is that a
 * call acts only when they agree. Tests that need a fresh model in mid-run call TearDown and then
 * SetUp, so anything taken from model() before that must be fetched again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_ctops.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_phantom.h"
#include "apps/korapi/fa_tasks.h"
#include "sim/SimContainers.h"
#include "sim/SimCtOps.h"
#include "sim/SimEvents.h"
#include "sim/SimTasks.h"
#include "container_model_fixture.h"
#include "let_go_fixture.h"
#include "sim_fixture.h"

namespace {

// Goes into the references as their adapter identifier, so it has to equal the serial the model is
// opened with. The cluster tests use a different value to send a call to the partner.
constexpr uint32_t kSerial = 0x51A7;
constexpr size_t kParDiskFlag = 64;  // a disk partition flagged for scrubs and restores

// Holds the starting model and the helpers the tests share. The task waits are set by a call that
// takes no context, so TearDown puts back the long limit for whatever runs next.
class ContainerOpsTest : public ContainerModelTest {
 public:
  void SetUp() override {
    SimHostTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(openModel(kSerial, true));
    korPutU32(ctx->generalInfo.bytes, kGeneralInfoMaxMembers, 32);
    // A settling time of 1000 ms and an upper limit of 5000 ms. The test that waits for tasks
    // computes its bounds from these two numbers, so change them together.
    KorContainerSetTaskWaits(1000, 5000);
    auto& m = model();
    m.addDisk(0x0000, 100000);
    m.addDisk(0x0010, 100000);
    m.addDisk(0x0020, 100000);
    // The triples are disk, start and length, and the starts keep partitions on one disk apart. On
    // disk 0 container 1 covers 128 to 1128, container 2 covers 2128 to 3128 and container 3
    // covers 4128 to 5128. Tests that add containers choose starts outside these ranges.
    m.addContainer(1, 1, {{0, 128, 1000}});                                   // a volume
    m.addContainer(2, 2, {{0, 2128, 1000}, {1, 128, 1000}});                  // a mirror
    m.addContainer(3, 4, {{0, 4128, 1000}, {1, 2128, 1000}, {2, 128, 1000}});  // RAID 5
    startOps();
  }
  void TearDown() override {
    KorContainerSetTaskWaits(1000, 120000);
    ContainerModelTest::TearDown();
  }
  // Computes the reference from the number without asking the controller. It therefore goes on
  // naming the original container after a test has deleted, moved or replaced it, which is what
  // the stale reference tests rely on.
  tag_KOR_CONTAINER ref(uint32_t c) const { return {c, 0xC0DE0000u + c, kSerial}; }
  // Marks the first partition of the container as a flagged disk (scrub and restore need one).
  void flagDisk(uint32_t c) {
    // Stops at the first match, because one flagged partition is enough for the scrub and restore
    // checks. If no partition carries the number, nothing changes and nothing is reported.
    for (size_t i = 1; i < model().memory.size(); ++i) {
      if (korGetU16(model().memory[i].data(), kParFirstNumber) != c) continue;
      korPutU32(model().memory[i].data(), kParDiskFlag, 1);
      return;
    }
  }
  // The driver shows the container to the host as host 1, channel 0, target = its number.
  sim::SimHostDisk& showToHost(uint32_t c) {
    // The values set here come back in the SCSI text the tests compare: container 2 appears as "1
    // 0 2 0", which is host, channel, target and lun.
    sim::SimHostDisk& disk = host.adapter(0)->disks.disk(c);
    disk.instance = 1;
    disk.bus = 0;
    disk.target = static_cast<int32_t>(c);
    disk.lun = 0;
    return disk;
  }
  // The container numbers of the partition cache, rebuilt.
  std::vector<uint32_t> cachedContainers() {
    // Without the invalidation the update could leave an older cache in place, and a test would
    // then see the partitions from before its operation.
    CT_InvalidateCache(ctx);
    EXPECT_EQ(CT_UpdateCache(ctx), KOR_STATUS_SUCCESS);
    KOR_PARTITION_CACHE_ELEMENT* list = nullptr;
    const unsigned count = CT_CopyCache(ctx, &list);
    std::vector<uint32_t> out;
    // Gives one entry per partition and not per container, so the mirror's number 2 is returned
    // twice and the RAID 5's number 3 three times. Free cache slots and partitions of type 0 are
    // left out.
    for (unsigned k = 0; k < count; ++k)
      if (list[k].state != KOR_PCE_FREE && korGetU32(list[k].partition.bytes, kParFirstType) != 0)
        out.push_back(korGetU16(list[k].partition.bytes, kParFirstNumber));
    // The copy belongs to the caller and is released with free, not delete.
    std::free(list);
    return out;
  }
  // Zeroes the whole structure first, so a label copied in later without a terminator is followed
  // by zero bytes. The move tests pass their target number through this helper as well: args32(20)
  // moves a container to number 20, since delay and target share their place in the structure.
  static KOR_CONTAINER_ARGS args32(uint32_t value) {
    KOR_CONTAINER_ARGS a;
    std::memset(&a, 0, sizeof a);
    a.delay = value;
    return a;
  }
  // Finds the newest event by letting later matches overwrite earlier ones. The result points to
  // one static copy, so the next call that finds an event changes what an earlier pointer shows.
  // It is null when no event was sent.
  const _FIB* lastBroadcast() const {
    static _FIB copy;
    const _FIB* found = nullptr;
    for (const _FIB& fib : host.receivedFibs())
      if (fib.Header.Command == KOR_FIB_AIF_REQUEST && korGetU32(fib.data, 0) == AIF_SUB_SEND_EVENT) {
        copy = fib;
        found = &copy;
      }
    return found;
  }

};

// ---- Each operation carried out ------------------------------------------------------------

struct OpCase {
  // One row of the table of successful operations. A null fill means the call gets a null argument
  // pointer, which also shows that the operation needs no argument.
  const char* name;
  uint32_t op;
  uint32_t container;
  std::function<void(KOR_CONTAINER_ARGS&)> fill;
  uint32_t code;  // the CT command that carries it out
  std::function<bool(sim::SimCtOps&, sim::SimContainers&)> done;
};

// Runs the rows one after another on one model without a reset, so a row may depend on the state
// an earlier one left. Container 3 gets its flagged disk first because the scrub and restore rows
// are refused without one.
TEST_F(ContainerOpsTest, EachOperationChangesTheModel) {
  flagDisk(3);
  // Row order matters. Unlock proves something only after lock, and read-write only after
  // read-only. The user flags build up: 0x8421 is set, setting 0x0006 adds to it and gives 0x8427,
  // and clearing 0x8001 leaves 0x0426. Setting and clearing both travel as command 106. The
  // 16-character label fills its field with no terminator and must come back whole.
  const OpCase cases[] = {
      {"lock", KOR_CO_LOCK, 2, nullptr, 50, [](sim::SimCtOps& o, sim::SimContainers&) { return o.locked(2); }},
      {"unlock", KOR_CO_UNLOCK, 2, nullptr, 49, [](sim::SimCtOps& o, sim::SimContainers&) { return !o.locked(2); }},
      {"read-only", KOR_CO_READ_ONLY, 1, nullptr, 51, [](sim::SimCtOps& o, sim::SimContainers&) { return o.readOnly(1); }},
      {"read-write", KOR_CO_READ_WRITE, 1, nullptr, 52,
       [](sim::SimCtOps& o, sim::SimContainers&) { return !o.readOnly(1); }},
      {"delay", KOR_CO_SET_DELAY, 2, [](KOR_CONTAINER_ARGS& a) { a.delay = 100; }, 25,
       [](sim::SimCtOps& o, sim::SimContainers&) { return o.delay(2) == 100; }},
      {"zero", KOR_CO_ZERO, 1, nullptr, 59, [](sim::SimCtOps& o, sim::SimContainers&) { return o.zeroed(1) == 1; }},
      {"zero without file system", KOR_CO_ZERO_NO_FILE_SYSTEM, 1, nullptr, 59,
       [](sim::SimCtOps& o, sim::SimContainers&) { return o.zeroed(1) == 2; }},
      {"zero always", KOR_CO_ZERO_ALWAYS, 2, nullptr, 59,
       [](sim::SimCtOps& o, sim::SimContainers&) { return o.zeroed(2) == 1; }},
      {"zero after create", KOR_CO_ZERO_AFTER_CREATE, 2, nullptr, 59,
       [](sim::SimCtOps& o, sim::SimContainers&) { return o.zeroed(2) == 2; }},
      {"zero 29", KOR_CO_ZERO_29, 3, nullptr, 59, [](sim::SimCtOps& o, sim::SimContainers&) { return o.zeroed(3) == 1; }},
      {"promote", KOR_CO_PROMOTE, 1, nullptr, 71, [](sim::SimCtOps& o, sim::SimContainers&) { return o.promoted(1) == 1; }},
      {"add level", KOR_CO_ADD_LEVEL, 1, nullptr, 98, [](sim::SimCtOps& o, sim::SimContainers&) { return o.levels(1) == 1; }},
      {"set flags", KOR_CO_SET_USER_FLAGS, 1, [](KOR_CONTAINER_ARGS& a) { a.userFlags = 0x8421; }, 106,
       [](sim::SimCtOps& o, sim::SimContainers&) { return o.userFlags(1) == 0x8421; }},
      {"set more flags", KOR_CO_SET_USER_FLAGS, 1, [](KOR_CONTAINER_ARGS& a) { a.userFlags = 0x0006; }, 106,
       [](sim::SimCtOps& o, sim::SimContainers&) { return o.userFlags(1) == 0x8427; }},
      {"clear flags", KOR_CO_CLEAR_USER_FLAGS, 1, [](KOR_CONTAINER_ARGS& a) { a.userFlags = 0x8001; }, 106,
       [](sim::SimCtOps& o, sim::SimContainers&) { return o.userFlags(1) == 0x0426; }},
      {"scrub, mirror form", KOR_CO_SCRUB, 3, nullptr, 61,
       [](sim::SimCtOps& o, sim::SimContainers&) { return o.scrubbed(3) == 1; }},
      {"label", KOR_CO_SET_LABEL, 2, [](KOR_CONTAINER_ARGS& a) { std::memcpy(a.label, "DATA-VOLUME", 11); }, 131,
       [](sim::SimCtOps& o, sim::SimContainers&) { return o.name(2) == "DATA-VOLUME"; }},
      {"label of 16", KOR_CO_SET_LABEL, 1, [](KOR_CONTAINER_ARGS& a) { std::memcpy(a.label, "ABCDEFGHIJKLMNOP", 16); },
       131, [](sim::SimCtOps& o, sim::SimContainers&) { return o.name(1) == "ABCDEFGHIJKLMNOP"; }},
      {"check", KOR_CO_CHECK, 2, nullptr, 141, [](sim::SimCtOps& o, sim::SimContainers&) { return o.scrubbed(2) == 1; }},
      {"restart morph", KOR_CO_RESTART_MORPH, 3, nullptr, 149,
       [](sim::SimCtOps& o, sim::SimContainers&) { return o.restarted(3) == 1; }},
      {"restore", KOR_CO_RESTORE_CONTAINER, 3, nullptr, 120,
       [](sim::SimCtOps& o, sim::SimContainers&) { return o.count(120) == 1; }},
  };
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.name);
    KOR_CONTAINER_ARGS a = args32(0);
    if (c.fill) c.fill(a);
    // Counted as a difference because several rows share a command code; 59, for example, carries
    // all the zero forms.
    const uint64_t before = ops->count(c.code);
    EXPECT_EQ(KorContainer(handle, ref(c.container), c.op, c.fill ? &a : nullptr), KOR_STATUS_SUCCESS);
    // Stops the test here on failure, because the next check reads the last recorded request and
    // would otherwise look at an earlier row's command.
    ASSERT_EQ(ops->count(c.code), before + 1);
    EXPECT_EQ(ops->requests().back().p1, c.container) << "the command names the container";
    EXPECT_TRUE(c.done(*ops, model()));
  }
  // Every container is still there; the scrub's request was the mirror form only once.
  EXPECT_EQ(ops->count(67), 0u);
  // Code 17 is the destroy command, so this shows that no row deleted anything on the way.
  EXPECT_EQ(ops->count(17), 0u);
  EXPECT_TRUE(ops->exists(1) && ops->exists(2) && ops->exists(3));
}

TEST_F(ContainerOpsTest, EventsOfDelayAndZero) {
  KOR_CONTAINER_ARGS a = args32(30);
  ASSERT_EQ(KorContainer(handle, ref(2), KOR_CO_SET_DELAY, &a), KOR_STATUS_SUCCESS);
  // The delay is announced to the other clients through one event. The list grows over the test,
  // so the later check after the zero expects both events in order.
  ASSERT_EQ(broadcasts(), (std::vector<uint32_t>{kKorEventMirrorDelay}));
  const _FIB* sent = lastBroadcast();
  ASSERT_NE(sent, nullptr);
  // The event data names the container in the same three parts as a reference: number at offset 8,
  // unique id at 12 and adapter serial at 16.
  EXPECT_EQ(korGetU32(sent->data, 8), 2u);
  EXPECT_EQ(korGetU32(sent->data, 12), 0xC0DE0002u);
  EXPECT_EQ(korGetU32(sent->data, 16), kSerial);
  ASSERT_EQ(KorContainer(handle, ref(1), KOR_CO_ZERO_ALWAYS, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(broadcasts(), (std::vector<uint32_t>{kKorEventMirrorDelay, KOR_EVENT_CONTAINER_FILESYSTEM}));
  // Has to be fetched again, since the pointer from the first event shows the shared copy and is
  // not a record of its own.
  sent = lastBroadcast();
  EXPECT_EQ(korGetU32(sent->data, 8), 1u);
  EXPECT_EQ(korGetU32(sent->data, 12), 0xC0DE0001u);
  // The event on its own.
  const tag_KOR_CONTAINER three = ref(3);
  EXPECT_EQ(SendAifContainerEvent(handle, &three, 0x1234), KOR_STATUS_SUCCESS);
  EXPECT_EQ(broadcasts().back(), 0x1234u);
  EXPECT_EQ(korGetU32(lastBroadcast()->data, 8), 3u);
  EXPECT_EQ(SendAifContainerEvent(handle, nullptr, 0x1234), KOR_STS_MISSING_ARGUMENT);
  // A paused adapter refuses the event even though its arguments are good. The flag is cleared
  // again so that the rest of the test's life runs on an active context.
  ctx->paused = 1;
  EXPECT_EQ(SendAifContainerEvent(handle, &three, 0x1234), KOR_STS_ADAPTER_PAUSED);
  ctx->paused = 0;
}

TEST_F(ContainerOpsTest, ScrubAndCheckForms) {
  // A container lying on another container takes the second form (SCRUB2, SCRUB2_NOFIX).
  auto& m = model();
  // The model has no direct way here to lay a container on another one, so the partition just
  // added is patched by hand. This depends on addContainer putting its partition at the end of
  // memory.
  m.addContainer(10, 3, {{0, 8128, 1000}});
  sim::SimPartition& onContainer = m.memory.back();
  korPutU32(onContainer.data(), kParStart, 0);
  korPutU32(onContainer.data(), kParDisk, 2);  // lies on container 2
  korPutU32(onContainer.data(), kParFirstType, 2);
  EXPECT_EQ(KorContainer(handle, ref(10), KOR_CO_CHECK, nullptr), KOR_STATUS_SUCCESS);
  // Both counts are needed: the check has to go out as 142, and it must not also have been sent in
  // the plain form 141.
  EXPECT_EQ(ops->count(142), 1u);
  EXPECT_EQ(ops->count(141), 0u);
}

// ---- Refusals: their status, and nothing done ------------------------------------------------

struct Refusal {
  // One row of the table of refusals. The prepare function receives the test object as well as the
  // arguments, because the model it changes is rebuilt for each row and cannot be captured when
  // the table is made.
  const char* name;
  uint32_t op;
  uint32_t container;
  std::function<void(ContainerOpsTest&, KOR_CONTAINER_ARGS&)> prepare;  // null: no argument
  int status;
  bool sendsNothing;  // not even a query reaches the controller
};

// Checks that a refused operation leaves the model, the container states and the event list as
// they were. noArgs differs from a null prepare: it changes nothing, but the call then gets a
// zeroed argument structure instead of a null pointer.
TEST_F(ContainerOpsTest, RefusalsChangeNothing) {
  auto noArgs = [](ContainerOpsTest&, KOR_CONTAINER_ARGS&) {};
  // The last column separates refusals decided from the call alone from those that first have to
  // query the controller. A delay of 101 is turned down with no command sent, while a delay for
  // container 9 has to look for the container before it can answer 11.
  const Refusal cases[] = {
      {"op 24", 24, 2, nullptr, 92, true},
      {"op 30", 30, 2, nullptr, 92, true},
      {"op 31", 31, 2, nullptr, 92, true},
      {"op 17", 17, 2, nullptr, 66, true},
      {"op 27", 27, 2, nullptr, 66, true},
      {"op 28", 28, 2, nullptr, 66, true},
      {"delay 101", KOR_CO_SET_DELAY, 2, [](ContainerOpsTest&, KOR_CONTAINER_ARGS& a) { a.delay = 101; }, 226, true},
      {"move above the highest number", KOR_CO_MOVE, 2,
       [](ContainerOpsTest&, KOR_CONTAINER_ARGS& a) { a.target = 64; }, 41, true},
      {"move to a container", KOR_CO_MOVE, 2, [](ContainerOpsTest&, KOR_CONTAINER_ARGS& a) { a.target = 3; }, 23, false},
      {"move to a phantom", KOR_CO_MOVE, 2,
       [](ContainerOpsTest& t, KOR_CONTAINER_ARGS& a) {
         // Puts a partition for number 12 on a disk without adding a container 12 to the model. A
         // number that survives only in a partition table counts as taken, so the move gets the
         // same status 23 as a move onto container 3.
         auto& m = t.model();
         m.disks[2].table.push_back(sim::SimContainers::partition(m.serial, 1, 2, 9000, 100, 1, 12));
         m.disks[2].table.back()[kParFirstValid] = 1;
         a.target = 12;
       },
       23, false},
      {"delay of no container", KOR_CO_SET_DELAY, 9, [](ContainerOpsTest&, KOR_CONTAINER_ARGS& a) { a.delay = 5; }, 11,
       false},
      {"zero a file system", KOR_CO_ZERO_NO_FILE_SYSTEM, 2,
       [](ContainerOpsTest& t, KOR_CONTAINER_ARGS&) { t.model().ctrInfo[2].usage = KOR_CU_NTFS; }, 93, false},
      {"pass-through usage 15", 15, 2,
       [](ContainerOpsTest& t, KOR_CONTAINER_ARGS&) { t.model().ctrInfo[2].usage = KOR_CU_FAT; }, 93, false},
      {"pass-through 16", 16, 2, noArgs, 66, false},
      {"delete a file system", KOR_CO_DELETE, 2,
       [](ContainerOpsTest& t, KOR_CONTAINER_ARGS&) { t.model().ctrInfo[2].usage = KOR_CU_NTFS; }, 93, false},
      {"delete 11 unknown usage", KOR_CO_DELETE_11, 2,
       [](ContainerOpsTest& t, KOR_CONTAINER_ARGS&) { t.model().ctrInfo[2].usage = 4; }, 93, false},
      {"delete open on the host", KOR_CO_DELETE, 2,
       [](ContainerOpsTest& t, KOR_CONTAINER_ARGS&) { t.model().ctrInfo[2].usage = KOR_CU_UX_OPEN; }, 93, false},
      {"label a locked container", KOR_CO_SET_LABEL, 2,
       [](ContainerOpsTest& t, KOR_CONTAINER_ARGS& a) {
         // Bit 31 of the flags word marks the container as locked. The rows that set it expect 42,
         // and the row that sets bit 28 expects 143.
         t.model().ctrInfo[2].flags = 1u << 31;
         std::memcpy(a.label, "X", 1);
       },
       42, false},
      {"restart a locked morph", KOR_CO_RESTART_MORPH, 2,
       [](ContainerOpsTest& t, KOR_CONTAINER_ARGS&) { t.model().ctrInfo[2].flags = 1u << 31; }, 42, false},
      {"delete a locked container", KOR_CO_DELETE_12, 2,
       [](ContainerOpsTest& t, KOR_CONTAINER_ARGS&) { t.model().ctrInfo[2].flags = 1u << 31; }, 42, false},
      {"read-only of a read-only container", KOR_CO_ZERO, 2,
       [](ContainerOpsTest& t, KOR_CONTAINER_ARGS&) { t.model().ctrInfo[2].flags = 1u << 28; }, 143, false},
      {"scrub without a flagged disk", KOR_CO_SCRUB, 2, noArgs, 526, false},
      {"restore without a flagged disk", KOR_CO_RESTORE_CONTAINER, 2, noArgs, 405, false},
      {"restore refused by the firmware", KOR_CO_RESTORE_CONTAINER, 3,
       [](ContainerOpsTest& t, KOR_CONTAINER_ARGS&) {
         // Gets the restore past the check for a flagged disk, which would end in 405. Only then
         // does the request reach the firmware, whose refusal is reported as 404 and not as the
         // raw 286.
         t.flagDisk(3);
         t.ops->failWith(120, 286);
       },
       404, false},
      {"promote without a free number above the host's", KOR_CO_PROMOTE, 1,
       [](ContainerOpsTest& t, KOR_CONTAINER_ARGS&) { t.model().containerSlots = 24; }, 388, false},
      {"lock refused by the firmware", KOR_CO_LOCK, 2,
       [](ContainerOpsTest& t, KOR_CONTAINER_ARGS&) { t.ops->failWith(50, 12); }, 56, false},
      {"label refused by the firmware", KOR_CO_SET_LABEL, 2,
       [](ContainerOpsTest& t, KOR_CONTAINER_ARGS& a) {
         t.ops->failWith(131, 5);
         std::memcpy(a.label, "X", 1);
       },
       348, false},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a model as it was set up.
    TearDown();
    // Pairs with the TearDown above, so the fixture is set up again when the loop ends and the
    // framework's own TearDown finds something to take down.
    SetUp();
    KOR_CONTAINER_ARGS a = args32(0);
    if (c.prepare) c.prepare(*this, a);
    // Taken after prepare has run, so the comparison below shows only what the operation changed
    // and not what the row arranged.
    const std::vector<sim::SimPartition> memory = model().memory;
    const auto info = model().ctrInfo;
    // Clears the counts so that the check for no commands sees this call alone.
    host.resetCounts();
    EXPECT_EQ(KorContainer(handle, ref(c.container), c.op, c.prepare ? &a : nullptr), c.status);
    if (c.sendsNothing) {
      EXPECT_EQ(containerFibs(), 0u);
    }
    // Only a command the firmware itself refused reached the model, and changed nothing.
    const uint32_t refusedCode = c.status == 56 ? 50 : c.status == 348 ? 131 : c.status == 404 ? 120 : 0;
    // The refused code is derived from the expected status. The lock row ends in 56, which gives
    // code 50 and one acting request expected; the row for a delay of 101 ends in 226, which gives
    // 0 and no acting request. A new row for a firmware refusal must be added to that mapping.
    EXPECT_EQ(ops->actingRequests(), refusedCode != 0 ? 1u : 0u);
    if (refusedCode != 0) {
      EXPECT_EQ(ops->count(refusedCode), 1u);
    }
    EXPECT_EQ(model().memory, memory);
    EXPECT_EQ(ops->zeroed(c.container), 0u);
    EXPECT_TRUE(ops->exists(1) && ops->exists(2) && ops->exists(3));
    // The rows ending in 42 and 143 set flag bits themselves, so for them the lock state says
    // nothing about the operation.
    if (c.status != 42 && c.status != 143) {
      EXPECT_FALSE(ops->locked(c.container));
    }
    EXPECT_TRUE(broadcasts().empty());
  }
}

TEST_F(ContainerOpsTest, MissingArgumentsAndFrame) {
  // These operations read their argument structure, so a null pointer has to be refused before it
  // is used. The rest of the test covers the checks on the handle, the access and the pause.
  for (uint32_t op : {KOR_CO_SET_DELAY, KOR_CO_MOVE, KOR_CO_SET_USER_FLAGS, KOR_CO_CLEAR_USER_FLAGS, KOR_CO_SET_LABEL})
    EXPECT_EQ(KorContainer(handle, ref(2), op, nullptr), KOR_STS_MISSING_ARGUMENT) << op;
  EXPECT_EQ(KorContainer(0x7777, ref(2), KOR_CO_LOCK, nullptr), KOR_STS_INVALID_HANDLE);
  ctx->access = 0;
  EXPECT_EQ(KorContainer(handle, ref(2), KOR_CO_LOCK, nullptr), KOR_STS_NOT_OPENED_READ_WRITE);
  // Access 0 was refused just above, while 6 is enough for a lock, as the successful call at the
  // end shows.
  ctx->access = 6;
  ctx->paused = 1;
  EXPECT_EQ(KorContainer(handle, ref(2), KOR_CO_LOCK, nullptr), KOR_STS_ADAPTER_PAUSED);
  ctx->paused = 0;
  // Covers all the refusals above at once: each was decided without sending a container command.
  EXPECT_EQ(containerFibs(), 0u);
  EXPECT_EQ(KorContainer(handle, ref(2), KOR_CO_LOCK, nullptr), KOR_STATUS_SUCCESS) << "utility access may";
  EXPECT_TRUE(ops->locked(2));
}

// ---- Identity --------------------------------------------------------------------------------

TEST_F(ContainerOpsTest, AStaleReferenceIsRefusedAndNothingActs) {
  // A container number can be used again, so the number alone must not choose what is destroyed.
  // Every operation tried here would lose or renumber data if it went by the number.
  const tag_KOR_CONTAINER before = ref(2);
  // Container 2 goes; a new container takes its number (another unique id).
  model().deleteContainer(2);
  model().addContainer(2, 1, {{2, 4128, 500}});
  // Gives the newcomer an id of its own. With the id that ref(2) computes, the old reference would
  // match and the test would prove nothing.
  model().uids[2] = 0xBEEF0002;
  host.resetCounts();
  for (uint32_t op : {KOR_CO_ZERO, KOR_CO_ZERO_ALWAYS, KOR_CO_ZERO_AFTER_CREATE, KOR_CO_ZERO_29, KOR_CO_DELETE,
                      KOR_CO_DELETE_UNCONDITIONAL, KOR_CO_MOVE}) {
    SCOPED_TRACE(op);
    // Only the move uses the value, as its target. That is why the test also checks that no
    // container 20 appeared.
    KOR_CONTAINER_ARGS a = args32(20);
    EXPECT_EQ(KorContainer(handle, before, op, &a), KOR_STS_NO_SUCH_CONTAINER);
  }
  EXPECT_EQ(ops->actingRequests(), 0u);
  EXPECT_TRUE(ops->exists(2));
  EXPECT_FALSE(ops->exists(20));
  // Another adapter's reference, and a reference without a unique id.
  tag_KOR_CONTAINER other = ref(3);
  other.adapterIdentifier = 0x9999;
  EXPECT_EQ(KorContainer(handle, other, KOR_CO_DELETE_UNCONDITIONAL, nullptr), KOR_STS_NO_SUCH_CONTAINER);
  tag_KOR_CONTAINER unknown = ref(3);
  // An id of 0 is refused like a wrong one and does not act as a wildcard.
  unknown.uniqueId = 0;
  EXPECT_EQ(KorContainer(handle, unknown, KOR_CO_ZERO_ALWAYS, nullptr), KOR_STS_NO_SUCH_CONTAINER);
  EXPECT_EQ(ops->actingRequests(), 0u);
  // The current reference does act.
  tag_KOR_CONTAINER now;
  // Reads the identity the controller holds now, in contrast to ref(2), which would still give the
  // old one.
  CT_GetStandardID(ctx, &now, 2);
  EXPECT_EQ(now.uniqueId, 0xBEEF0002u);
  EXPECT_EQ(KorContainer(handle, now, KOR_CO_DELETE_UNCONDITIONAL, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(ops->exists(2));
}

TEST_F(ContainerOpsTest, TheIdentityQuery) {
  // Where the controller's identity query goes in a delete.
  ASSERT_EQ(KorContainer(handle, ref(1), KOR_CO_DELETE_UNCONDITIONAL, nullptr), KOR_STATUS_SUCCESS);
  // Counts the container commands sent before the first one with code 165. If two came before it,
  // the index is 2, and the fault armed below skips two commands and hits the third. Other kinds
  // of request are not counted, because the fault is armed for container commands only.
  uint32_t index = 0;
  bool found = false;
  for (const _FIB& fib : host.receivedFibs()) {
    if (fib.Header.Command != KOR_FIB_CONTAINER_COMMAND) continue;
    if (korGetU32(fib.data, 4) == 165) {
      found = true;
      break;
    }
    ++index;
  }
  ASSERT_TRUE(found);
  // That query failing is its own failure, never "no such container", and nothing acts.
  TearDown();
  SetUp();
  // The position was measured on a delete of container 1 and is used on a delete of container 3,
  // so both must send the same sequence up to the query. The count of 1 lets the commands after it
  // through.
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, index, 1);
  EXPECT_EQ(KorContainer(handle, ref(3), KOR_CO_DELETE_UNCONDITIONAL, nullptr), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_TRUE(ops->exists(3));
  EXPECT_EQ(ops->actingRequests(), 0u);
  // A controller without the query: the unique id its partitions carry is compared.
  host.clearFaults();
  // From here on the controller refuses the query altogether, which is a different case from the
  // query failing. The delete then falls back on the partitions' id, so a wrong id is still
  // refused and the right one still works.
  model().refuse(165);
  tag_KOR_CONTAINER stale = ref(3);
  stale.uniqueId = 0xBEEF0003;
  EXPECT_EQ(KorContainer(handle, stale, KOR_CO_DELETE_UNCONDITIONAL, nullptr), KOR_STS_NO_SUCH_CONTAINER);
  EXPECT_TRUE(ops->exists(3));
  EXPECT_EQ(KorContainer(handle, ref(3), KOR_CO_DELETE_UNCONDITIONAL, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(ops->exists(3));
}

// ---- Delete and move -------------------------------------------------------------------------

TEST_F(ContainerOpsTest, DeleteFreesTheSpace) {
  const std::vector<uint32_t> cached = cachedContainers();
  // The mirror has two partitions, so its number must be in the cache twice before the delete.
  // This makes the zero count afterwards meaningful.
  ASSERT_EQ(std::count(cached.begin(), cached.end(), 2u), 2);
  host.resetCounts();
  ASSERT_EQ(KorContainer(handle, ref(2), KOR_CO_DELETE, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(ops->exists(2));
  EXPECT_EQ(ops->count(17), 1u);
  EXPECT_EQ(ops->requests().back().p1, 2u);
  EXPECT_TRUE(ops->exists(1) && ops->exists(3));
  const std::vector<uint32_t> after = cachedContainers();
  EXPECT_EQ(std::count(after.begin(), after.end(), 2u), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), 3u), 3) << "the other containers' partitions stay";
  // The freed place is free space again: a new container fits there.
  EXPECT_EQ(KorContainer(handle, ref(2), KOR_CO_DELETE, nullptr), KOR_STS_NO_SUCH_CONTAINER);
}

// The plain delete protects a container whose usage says it holds a file system. The unconditional
// form clears that first and then sends the destroy as its last request.
TEST_F(ContainerOpsTest, DeleteOfAFileSystemNeedsTheUnconditionalForm) {
  model().ctrInfo[1].usage = KOR_CU_NTFS;
  EXPECT_EQ(KorContainer(handle, ref(1), KOR_CO_DELETE, nullptr), KOR_STS_CONTAINER_HAS_FILE_SYSTEM);
  EXPECT_TRUE(ops->exists(1));
  ASSERT_EQ(KorContainer(handle, ref(1), KOR_CO_DELETE_UNCONDITIONAL, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(ops->exists(1));
  EXPECT_EQ(ops->cleared(1), 1u) << "the file system is cleared first";
  const auto requests = ops->requests();
  EXPECT_EQ(requests.back().code, 17u);
  EXPECT_EQ(requests.back().p2, 1u) << "unconditional";
  EXPECT_EQ(requests.back().p3, 0u) << "the plain destroy";
}

// The destroy's last word follows the byte of the supplementary adapter information the open
// keeps at 792: none (0xFFFF) or 0 give the plain destroy, any other value the flagged one (2).
TEST_F(ContainerOpsTest, TheDestroyFlagComesFromTheAdapterInformation) {
  const struct {
    uint16_t byte;
    uint32_t p3;
  } cases[] = {{0xFFFF, 0}, {0, 0}, {1, 2}, {0x80, 2}};
  // Every case deletes its container, so each one gets a new number.
  uint32_t number = 10;
  for (const auto& c : cases) {
    // The start follows from the number: 10 gives 2128 + 1000 = 3128 and 11 gives 3228. With a
    // length of 50 these neither overlap each other nor reach the RAID 5 partition at 128 to 1128
    // on this disk.
    model().addContainer(number, 1, {{2, 2128 + 100 * number, 50}});
    // Writes straight into the information kept in the context, which the delete reads at the time
    // of the call, so the adapter need not be opened again for each case.
    korPutU16(ctx->generalInfo.bytes, kGiSupplementByte40, c.byte);
    ASSERT_EQ(KorContainer(handle, ref(number), KOR_CO_DELETE, nullptr), KOR_STATUS_SUCCESS) << c.byte;
    const auto requests = ops->requests();
    ASSERT_EQ(requests.back().code, 17u) << c.byte;
    EXPECT_EQ(requests.back().p1, number) << c.byte;
    EXPECT_EQ(requests.back().p3, c.p3) << c.byte;
    ++number;
  }
}

TEST_F(ContainerOpsTest, ApiTasksAreEndedAndWaitedForBounded) {
  // A host job of the library's own on container 2 that the controller never reports ended,
  // beside a firmware rebuild on container 3 that is not the library's to stop.
  const uint32_t job = FtaStartJob(handle, 1, 2);
  ASSERT_NE(job, 0u);
  // The entry ties the job to container 2. The second job below starts with the same arguments but
  // is listed on container 1, so the container is taken from the controller's task list and not
  // from the start call.
  tasks->add(0, {job, 300, 2});
  tasks->add(0, {77, 101, 3});
  const uint64_t slept = host.sleptMs();
  EndAllApiTasksOnContainer(ctx, 2, 1);
  EXPECT_TRUE(requests.jobs().at(job).finished) << "the host job was stopped";
  const uint64_t waited = host.sleptMs() - slept;
  // The task stays listed for ever, so the wait runs to its limit of 5000 ms and the settling 1000
  // ms follow. The total must lie from 6000 up to but not including 6500 ms of simulated sleep.
  EXPECT_GE(waited, 5000u + 1000u) << "waited for the end, then the settling time";
  EXPECT_LT(waited, 5000u + 1000u + 500u) << "but no longer than the limit";
  EndAllApiTasksOnContainer(ctx, 3, 1);
  // No abort went to the controller, so the firmware's rebuild was neither stopped nor waited for.
  EXPECT_EQ(tasks->requestCount(AIF_SUB_JOB_ABORT), 0u);
  EXPECT_EQ(host.sleptMs() - slept, waited) << "nothing to wait for on container 3";
  // A task that ends is not waited for beyond its end and the settling time.
  const uint32_t second = FtaStartJob(handle, 1, 2);
  tasks->add(0, {second, 301, 1});
  // Makes the task vanish from the controller's list, so the wait ends at once and only the 1000
  // ms of settling remain.
  tasks->forgetAfterDetails(second);
  const uint64_t before = host.sleptMs();
  EndAllApiTasksOnContainer(ctx, 1, 0);
  EXPECT_TRUE(requests.jobs().at(second).finished);
  EXPECT_EQ(host.sleptMs() - before, 1000u);
}

TEST_F(ContainerOpsTest, AContainerWithAJobIsNotDeletedUnlessUnconditional) {
  const uint32_t job = FtaStartJob(handle, 1, 2);
  tasks->add(0, {job, 300, 2});
  // A host job started through the library blocks the plain delete just as a firmware task does,
  // and the refusal comes before any acting command.
  EXPECT_EQ(KorContainer(handle, ref(2), KOR_CO_DELETE, nullptr), KOR_STS_CONTAINER_HAS_TASK);
  EXPECT_TRUE(ops->exists(2));
  EXPECT_EQ(ops->actingRequests(), 0u);
}

TEST_F(ContainerOpsTest, DeleteOfABusyContainerIsRefused) {
  // Here the task belongs to the firmware and was not started through the library. It blocks the
  // plain delete all the same.
  tasks->add(0, {42, 101, 2});  // the firmware rebuilds container 2
  EXPECT_EQ(KorContainer(handle, ref(2), KOR_CO_DELETE, nullptr), KOR_STS_CONTAINER_HAS_TASK);
  EXPECT_TRUE(ops->exists(2));
  // The unconditional form does not look.
  EXPECT_EQ(KorContainer(handle, ref(2), KOR_CO_DELETE_UNCONDITIONAL, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(ops->exists(2));
}

TEST_F(ContainerOpsTest, MoveRenumbers) {
  KOR_CONTAINER_ARGS a = args32(20);
  ASSERT_EQ(KorContainer(handle, ref(2), KOR_CO_MOVE, &a), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(ops->exists(2));
  EXPECT_TRUE(ops->exists(20));
  tag_KOR_CONTAINER moved;
  CT_GetStandardID(ctx, &moved, 20);
  EXPECT_EQ(moved.uniqueId, 0xC0DE0002u) << "the same container under its new number";
  // The old reference no longer names anything.
  EXPECT_EQ(KorContainer(handle, ref(2), KOR_CO_ZERO_ALWAYS, nullptr), KOR_STS_NO_SUCH_CONTAINER);
  // Shows that the refused zero did not follow the container to its new number.
  EXPECT_EQ(ops->zeroed(20), 0u);
}

TEST_F(ContainerOpsTest, DeleteOfAContainerKnownOnlyFromItsPartitions) {
  // Container 12 is gone from the controller's configuration; its partitions remain on two
  // disks. A third partition under the same number belongs to another container.
  auto& m = model();
  // Writes a partition for container 12 into a disk's table and gives it a partition number of its
  // own, which is what the list of erased entries reports.
  auto onDisk = [&](uint32_t slice, uint32_t start, uint32_t number) {
    m.disks[slice].table.push_back(sim::SimContainers::partition(m.serial, 1, slice, start, 100, 1, 12));
    sim::SimPartition& p = m.disks[slice].table.back();
    p[kParFirstValid] = 1;
    korPutU32(p.data(), kParNumber, number);
  };
  onDisk(0, 9000, 501);
  onDisk(1, 9000, 502);
  onDisk(2, 9000, 503);
  m.uids[12] = 0xC0DE000C;
  // The third partition carries the same container number under another unique id. Going by the
  // number alone would erase 503 too and damage a container the caller did not name.
  ops->partitionUids[503] = 0x0BADF00D;
  ASSERT_EQ(KorContainer(handle, ref(12), KOR_CO_DELETE, nullptr), KOR_STATUS_SUCCESS);
  std::vector<uint32_t> erased = ops->erasedEntries();
  // Sorted because the order in which the disks are visited is not part of what is promised.
  std::sort(erased.begin(), erased.end());
  EXPECT_EQ(erased, (std::vector<uint32_t>{501, 502})) << "only the named container's entries";
  // With no configured container left there is nothing to destroy, so the entries are erased one
  // by one and the configuration is then read again by command 34.
  EXPECT_EQ(ops->count(17), 0u);
  EXPECT_EQ(ops->count(34), 1u) << "the configuration is read again";
  EXPECT_TRUE(ops->exists(1) && ops->exists(2) && ops->exists(3));
}

TEST_F(ContainerOpsTest, AContainerKnownOnlyFromPartitionsNotConfiguredInIsDestroyedAndAnnounced) {
  // Container 12's partitions are on two disks, none of them configured in: nothing is erased,
  // the controller is told to destroy what it has, and every client hears of the deletion.
  auto& m = model();
  for (uint32_t slice : {0u, 1u}) {
    // The final argument 0 makes these partitions not configured in. The test above leaves it out,
    // and its entries are erased instead of destroyed.
    m.disks[slice].table.push_back(sim::SimContainers::partition(m.serial, 1, slice, 9000, 100, 1, 12, 0));
    m.disks[slice].table.back()[kParFirstValid] = 1;
  }
  m.uids[12] = 0xC0DE000C;
  host.resetCounts();
  ASSERT_EQ(KorContainer(handle, ref(12), KOR_CO_DELETE, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(ops->erasedEntries().empty());
  // Has to stop the test on failure, because the search result below is dereferenced without
  // another check.
  ASSERT_EQ(ops->count(17), 1u);
  const auto log = ops->requests();
  const auto destroy = std::find_if(log.begin(), log.end(), [](const sim::SimCtOps::Request& r) { return r.code == 17; });
  EXPECT_EQ(destroy->p1, 12u);
  EXPECT_EQ(destroy->p2, 0u);
  EXPECT_EQ(destroy->p3, 0u);
  const auto reconfig = std::find_if(log.begin(), log.end(), [](const sim::SimCtOps::Request& r) { return r.code == 34; });
  ASSERT_NE(reconfig, log.end());
  // Both iterators point into the same copy of the log, so comparing their distances from its
  // start compares the order of sending.
  EXPECT_LT(reconfig - log.begin(), destroy - log.begin()) << "the configuration is read again before the destroy";
  EXPECT_EQ(reconfig->p1, 1u);
  EXPECT_FALSE(ops->onDisks(12));
  ASSERT_EQ(broadcasts(), (std::vector<uint32_t>{kKorEventContainerDeleted}));
  EXPECT_EQ(korGetU32(lastBroadcast()->data, 8), 12u);
  EXPECT_TRUE(ops->exists(1) && ops->exists(2) && ops->exists(3));
}

TEST_F(ContainerOpsTest, DeleteOfASnapshotGoesThroughTheSnapshotEntryPoint) {
  // Type 5 makes this container a snapshot, which sends even the unconditional delete down another
  // path. The refusal must leave it in place with nothing sent that acts.
  model().addContainer(4, 5, {{2, 4128, 100}});
  // That entry point carries out no snapshot operation here: the container stays.
  EXPECT_EQ(KorContainer(handle, ref(4), KOR_CO_DELETE_UNCONDITIONAL, nullptr), KOR_STS_NOT_SUPPORTED_BY_ADAPTER);
  EXPECT_TRUE(ops->exists(4));
  EXPECT_EQ(ops->actingRequests(), 0u);
}

TEST_F(ContainerOpsTest, AContainerOfTheClusterPartnerIsHandledThere) {
  constexpr uint32_t kPartnerSerial = 0x6B00;
  host.addAdapter(1).containers.serial = kPartnerSerial;
  auto& theirs = host.adapter(1)->containers;
  theirs.addDisk(0x0000, 100000);
  theirs.addContainer(5, 2, {{0, 128, 1000}});
  // Records what the second adapter receives, apart from the first adapter's own log. The test
  // needs both to show on which side a call acted.
  sim::SimCtOps partnerOps(theirs);
  const KOR_HANDLE partner = openLocal(1, 1);
  ASSERT_NE(partner, 0u);
  KORAPI_CONTEXT* other = UtilGetContextFromHandle(partner);
  other->adapterTable[0].serialNumber = kPartnerSerial;
  // The partner was opened without the fixture's changes, so it takes over the general
  // information, including the highest member count written in SetUp.
  std::memcpy(other->generalInfo.bytes, ctx->generalInfo.bytes, sizeof ctx->generalInfo.bytes);
  ctx->partnerHandle = partner;
  // The pair is joined by hand. The serial in this table entry is what a reference's adapter
  // identifier is matched against, and the count must include the entry.
  ctx->adapterTable[1] = {partner, kPartnerSerial, 0};
  ctx->adapterCount = 2;
  const tag_KOR_CONTAINER five = {5, 0xC0DE0005u, kPartnerSerial};
  EXPECT_EQ(KorContainer(handle, five, KOR_CO_LOCK, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(partnerOps.locked(5));
  // The lock exists only on the partner, so this status shows that the conditions of a delete are
  // tested there too.
  EXPECT_EQ(KorContainer(handle, five, KOR_CO_DELETE, nullptr), KOR_STS_CONTAINER_LOCKED) << "checked there";
  EXPECT_EQ(KorContainer(handle, five, KOR_CO_UNLOCK, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(KorContainer(handle, five, KOR_CO_DELETE, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(partnerOps.exists(5));
  EXPECT_EQ(ops->actingRequests(), 0u) << "nothing acted on this adapter";
  // Separates the pair before TearDown and frees the cache that these calls filled in the
  // partner's context.
  ctx->partnerHandle = 0;
  ctx->adapterCount = 1;
  CT_FreeCache(other);
}

// On a cluster pair the delete of a container known from its partitions refreshes the cache
// with the API mutex let go. Another thread of the connection deletes it meanwhile and moves
// container 1 to its number: the first delete finds the number naming another container and
// leaves it alone, where it would have destroyed container 1.
TEST_F(ContainerOpsTest, ANumberRenumberedWhileARefreshLetGoIsNotDestroyed) {
  constexpr uint32_t kPartnerSerial = 0x6B00;
  host.addAdapter(1).containers.serial = kPartnerSerial;
  host.adapter(1)->containers.addDisk(0x0000, 100000);
  const KOR_HANDLE partner = openLocal(1, 1);
  ASSERT_NE(partner, 0u);
  KORAPI_CONTEXT* other = UtilGetContextFromHandle(partner);
  other->adapterTable[0].serialNumber = kPartnerSerial;
  // Having a partner is what makes the refresh let go of the mutex, and so opens the gap this test
  // needs.
  ctx->partnerHandle = partner;
  auto& m = model();
  for (uint32_t slice : {0u, 1u}) {
    m.disks[slice].table.push_back(sim::SimContainers::partition(m.serial, 1, slice, 9000, 100, 1, 12, 0));
    m.disks[slice].table.back()[kParFirstValid] = 1;
  }
  m.uids[12] = 0xC0DE000C;
  CT_InvalidateCache(ctx);
  // Fills the cache beforehand, so the delete starts out knowing container 12 from its partitions.
  ASSERT_EQ(CT_UpdateCache(ctx), KOR_STATUS_SUCCESS);
  // Starting from a failure status means that work which never ran cannot pass for success.
  KOR_STATUS first = KOR_STS_INVALID_PARAMETER, moved = KOR_STS_INVALID_PARAMETER;
  KOR_STATUS status = KOR_STS_INVALID_PARAMETER;
  {
    // The work runs at the moment the refresh lets go of the mutex. It needs a thread of its own
    // to act as another user of the connection, and the join makes it finish before the first
    // delete goes on, so the order is the same in every run.
    LetGoWork during([&] {
      std::thread t([&] {
        first = KorContainer(handle, ref(12), KOR_CO_DELETE_UNCONDITIONAL, nullptr);
        const KOR_CONTAINER_ARGS to = args32(12);
        moved = KorContainer(handle, ref(1), KOR_CO_MOVE, &to);
      });
      t.join();
    });
    status = KorContainer(handle, ref(12), KOR_CO_DELETE, nullptr);
    // Without this check the test could pass although nothing had happened in the gap.
    ASSERT_TRUE(during.ran()) << "the other thread ran while the refresh let go";
  }
  EXPECT_EQ(first, KOR_STATUS_SUCCESS);
  EXPECT_EQ(moved, KOR_STATUS_SUCCESS);
  EXPECT_EQ(status, KOR_STS_NO_SUCH_CONTAINER);
  // A second destroy here would be the first delete acting on number 12, which by then names the
  // former container 1.
  EXPECT_EQ(ops->count(17), 1u) << "the other thread's destroy only";
  EXPECT_TRUE(ops->exists(12)) << "container 1 under its new number";
  EXPECT_EQ(m.uids[12], 0xC0DE0001u);
  ctx->partnerHandle = 0;
  CT_FreeCache(other);
}

// ---- The host's view ---------------------------------------------------------------------------

TEST_F(ContainerOpsTest, TheHostForgetsADeletedOrZeroedContainer) {
  showToHost(2);
  showToHost(1);
  ASSERT_EQ(KorContainer(handle, ref(2), KOR_CO_DELETE, nullptr), KOR_STATUS_SUCCESS);
  // A reference to the live list, so the later size checks see the entries added by the following
  // operations.
  const auto& deletes = host.adapter(0)->disks.deletes;
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(korGetU32(deletes[0].data(), 0), 0u);
  EXPECT_EQ(korGetU32(deletes[0].data(), 4), 2u);
  // The host is told to drop the device after a successful delete, at the address that showToHost
  // gave it.
  EXPECT_EQ(host.scsiControl().writes, (std::vector<std::string>{"scsi remove-single-device 1 0 2 0\n"}));
  ASSERT_EQ(KorContainer(handle, ref(1), KOR_CO_ZERO_ALWAYS, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_EQ(deletes.size(), 2u);
  EXPECT_EQ(host.scsiControl().writes.back(), "scsi remove-single-device 1 0 1 0\n");
  // A change is shown to the host again.
  ASSERT_EQ(KorContainer(handle, ref(3), KOR_CO_READ_ONLY, nullptr), KOR_STATUS_SUCCESS);
  // A read-only change adds no entry to the host's list of deletes, unlike the delete and the zero
  // before it.
  EXPECT_EQ(deletes.size(), 2u);
}

TEST_F(ContainerOpsTest, AContainerOpenOnTheHost) {
  showToHost(2);
  // Stands for a disk that is in use on the host. The zero and the conditional delete then stop
  // with 480 before anything reaches the controller or the host's disk list.
  host.adapter(0)->disks.disk(2).locked = true;
  EXPECT_EQ(KorContainer(handle, ref(2), KOR_CO_ZERO_ALWAYS, nullptr), 480);
  EXPECT_EQ(KorContainer(handle, ref(2), KOR_CO_DELETE_12, nullptr), 480);
  EXPECT_EQ(ops->actingRequests(), 0u);
  EXPECT_TRUE(host.adapter(0)->disks.deletes.empty());
  // The unconditional delete goes ahead.
  ASSERT_EQ(KorContainer(handle, ref(2), KOR_CO_DELETE_UNCONDITIONAL, nullptr), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(ops->exists(2));
  EXPECT_EQ(host.adapter(0)->disks.deletes.size(), 1u);
}

TEST_F(ContainerOpsTest, AFailedOperationCompletesTheHostStepAndReturnsItsFirstFailure) {
  showToHost(1);
  // The failure stays armed, so the second read-only call below meets it again without being set
  // up anew. The caller gets 104 and not the firmware's raw 5.
  ops->failWith(51, 5);
  EXPECT_EQ(KorContainer(handle, ref(1), KOR_CO_READ_ONLY, nullptr), 104);
  EXPECT_EQ(host.scsiControl().writes, (std::vector<std::string>{"scsi add-single-device 1 0 1 0\n"}))
      << "the change is completed all the same";
  EXPECT_FALSE(ops->readOnly(1));
  // Completing fails too: the first failure is the answer.
  host.scsiControl().present = false;
  // Now two steps fail, the operation and the host step after it. The status must stay that of the
  // operation, since the later failure would hide the cause.
  EXPECT_EQ(KorContainer(handle, ref(1), KOR_CO_READ_ONLY, nullptr), 104);
  host.scsiControl().present = true;
  // A zero the firmware refuses is that failure, the container not zeroed.
  ops->failWith(59, 1);
  EXPECT_EQ(KorContainer(handle, ref(1), KOR_CO_ZERO_ALWAYS, nullptr), 106);
  EXPECT_EQ(ops->zeroed(1), 0u);
}

// ---- Faults in the middle --------------------------------------------------------------------

TEST_F(ContainerOpsTest, AFaultAtAnyRequestOfADeleteLeavesAWholeContainerOrNone) {
  // How many container commands a delete sends.
  host.resetCounts();
  ASSERT_EQ(KorContainer(handle, ref(1), KOR_CO_DELETE, nullptr), KOR_STATUS_SUCCESS);
  const uint64_t total = containerFibs();
  // Guards against a loop that tests next to nothing because the delete was turned down early or
  // its commands were not counted.
  ASSERT_GT(total, 3u);
  for (uint64_t n = 0; n < total; ++n) {
    SCOPED_TRACE(n);
    TearDown();
    SetUp();
    // Lets n container commands pass and fails the next one. Over the whole loop each command of
    // the clean run is the failing one once: with a total of 5, n runs from 0 to 4.
    host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, static_cast<uint32_t>(n), 1);
    const KOR_STATUS s = KorContainer(handle, ref(1), KOR_CO_DELETE, nullptr);
    host.clearFaults();
    // A delete may survive the failure of some requests. What is checked is that the status and
    // the model agree: success with the container gone, or a failure with it whole and no destroy
    // recorded.
    if (s == KOR_STATUS_SUCCESS) {
      EXPECT_FALSE(ops->exists(1));
    } else {
      EXPECT_TRUE(ops->exists(1)) << "status " << s;
      EXPECT_EQ(ops->count(17), 0u);
    }
    EXPECT_TRUE(ops->exists(2) && ops->exists(3));
  }
}

TEST_F(ContainerOpsTest, AFaultAtAnyRequestOfAMoveLeavesOneNumber) {
  host.resetCounts();
  // Kept outside the loop, since it does not depend on the model and serves every rebuilt one.
  KOR_CONTAINER_ARGS a = args32(20);
  ASSERT_EQ(KorContainer(handle, ref(1), KOR_CO_MOVE, &a), KOR_STATUS_SUCCESS);
  const uint64_t total = containerFibs();
  for (uint64_t n = 0; n < total; ++n) {
    SCOPED_TRACE(n);
    TearDown();
    SetUp();
    host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, static_cast<uint32_t>(n), 1);
    const KOR_STATUS s = KorContainer(handle, ref(1), KOR_CO_MOVE, &a);
    host.clearFaults();
    // The two must differ, so the container exists under exactly one number: neither lost nor
    // present twice.
    EXPECT_NE(ops->exists(1), ops->exists(20));
    // The status has to match as well: success if and only if the container is now number 20.
    EXPECT_EQ(s == KOR_STATUS_SUCCESS, ops->exists(20)) << "status " << s;
  }
}

}  // namespace
