// The commands of a hard drive over a simulated controller: spares of every kind made and
// removed (what the disk's record then holds and the requests in their order), a drive failed
// or verified, prepared, given a task, taken down and up; what is checked before anything is
// sent, and the controller's refusals.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_swsector.h"
#include "impl/KorHardDriveCommands.h"
#include "sim/SimCtOps.h"
#include "subtree_fixture.h"

namespace {

constexpr uint32_t U = Addr::NotSet;

std::string badParamElement(const char* description, long value = 0) {
  return std::string("<badParam description=\"") + description + "\" value=\"" + std::to_string(value) + "\"/>";
}

// Failover requests of the controller: ASSIGN_FAILOVER and CLEAR_FAILOVER.
enum : uint32_t { kAssign = 41, kClear = 42, kGlobalList = 99 };

// Container 0 a mirror over disks 0 and 1, container 1 a mirror over disks 0 and 2 (disk 0 in
// both); disks 3 to 5 free.
class HardDriveCommandsTest : public SubtreeTest {
 protected:
  void SetUp() override {
    SubtreeTest::SetUp();
    addController(0, 0xA1, "Kestrel R8");
    adapter().setChannels(2);
    disks = adapter().channels[0].bus->addDisks(6);
    host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 1000, 0, 0);
    host.addContainer(sim::kSimMirror, {disks[0], disks[2]}, 1000, 0, 1);
    // Candidate marks live in the disks' software sectors.
    adapter().supplementWord(28, kFeatureSwSector);
  }
  sim::SimAdapter& adapter() { return *host.adapter(0); }
  sim::SimContainers& model() { return adapter().containers; }
  std::vector<sim::SimSpareAdapter::Request>& spareRequests() { return models.spares.adapter(0).requests; }
  uint32_t sliceOf(size_t disk) { return static_cast<uint32_t>(adapter().sliceOf(*disks[disk])); }
  uint32_t uidOf(uint32_t container) { return models.spares.uidOf(0, container); }

  // A command through the string-command entry on disk `disk` (or the controller when -1).
  struct Answer {
    int code;
    std::string errors;
  };
  Answer run(const char* method, int disk, const std::string& params = "<param/>") {
    std::string command = std::string("<exec method=\"") + method + "\" adapterID=\"0\"";
    if (disk >= 0) command += " channelID=\"0\" deviceID=\"" + std::to_string(disks[disk]->target) + "\"";
    command += "/>";
    std::vector<char> text(command.begin(), command.end());
    std::vector<char> parameters(params.begin(), params.end());
    std::vector<char> out(4096), errors(4096);
    unsigned long outLength = out.size(), errLength = errors.size();
    Answer a;
    a.code = korExecute(text.data(), text.size(), parameters.empty() ? nullptr : parameters.data(), parameters.size(),
                        out.data(), &outLength, errors.data(), &errLength);
    a.errors.assign(errors.data(), errLength);
    return a;
  }

  HardDriveC* drive(size_t disk) {
    return static_cast<HardDriveC*>(device(controllers().at(0), 0, disks[disk]->target));
  }
  template <typename Command>
  Command* command(size_t disk, const char* name) {
    return dynamic_cast<Command*>(drive(disk)->getApiMethod(name));
  }
  // The device jobs the controller runs on a disk.
  size_t jobsOn(size_t disk) {
    uint32_t id = 0;
    EXPECT_TRUE(disks[disk]->addressOn(adapter(), nullptr, &id));
    size_t n = 0;
    for (const sim::SimJob& j : tasks.jobs(0))
      if (j.object == id) ++n;
    return n;
  }

  // Whether the last build saw a disk's candidate mark.
  bool candidate(size_t disk) {
    buildTree();
    return static_cast<KorPhysicalDeviceAttach*>(drive(disk)->getAttachment())->record.isCandidateSpare != 0;
  }
  // The firmware's id of a member partition within its container (every copy).
  void setDeadId(uint32_t container, size_t disk, uint32_t id) {
    auto set = [&](sim::SimPartition& p) {
      if (korGetU32(p.data(), kParOwnerSerial) != 0 && korGetU16(p.data(), kParFirstNumber) == container &&
          korGetU32(p.data(), kParSlice) == sliceOf(disk))
        korPutU32(p.data(), kParDeadId, id);
    };
    for (sim::SimPartition& p : model().memory) set(p);
    for (sim::SimPartition& p : model().disks[sliceOf(disk)].table) set(p);
  }

  std::vector<sim::SimDevice*> disks;
};

// ---- spares ---------------------------------------------------------------------------------

TEST_F(HardDriveCommandsTest, GlobalDedicatedAndCandidateSparesThenDeleteSpareRemovesEveryRole) {
  buildTree();
  host.resetCounts();
  EXPECT_EQ(run("createGlobalSpare", 3).code, 0);
  EXPECT_EQ(disks[3]->spare, sim::SimSpare::Global);
  EXPECT_EQ(connections(1), "1/1") << "one write handle for the call";

  const Answer dedicated = run("createDedicatedSpare", 4,
                               "<param adapterID=\"0\" logicalDriveID=\"0\"/><param adapterID=\"0\" logicalDriveID=\"1\"/>");
  EXPECT_EQ(dedicated.code, 0) << dedicated.errors;
  EXPECT_EQ(disks[4]->spare, sim::SimSpare::Dedicated);
  EXPECT_EQ(disks[4]->dedicatedTo, (std::vector<uint32_t>{uidOf(0), uidOf(1)}));

  EXPECT_EQ(run("createCandidateSpare", 5).code, 0);

  // The next build sees every role.
  EXPECT_TRUE(candidate(5));
  EXPECT_EQ(drive(3)->spareType, 1);
  ASSERT_EQ(drive(4)->assignments.size(), 2u);
  EXPECT_EQ(drive(4)->assignments[0]->logicalDriveID, 0u);
  EXPECT_EQ(drive(4)->assignments[1]->logicalDriveID, 1u);

  // Assignments of a disk the next build shows are removed by deleteSpare, and so is a global
  // spare and a candidate mark.
  for (size_t d : {3u, 4u, 5u}) {
    const Answer removed = run("deleteSpare", static_cast<int>(d));
    EXPECT_EQ(removed.code, 0) << d << removed.errors;
    EXPECT_EQ(disks[d]->spare, sim::SimSpare::None) << d;
    EXPECT_TRUE(disks[d]->dedicatedTo.empty()) << d;
  }
  EXPECT_FALSE(candidate(5));
  // A disk that is no spare: nothing is sent.
  const size_t before = model().countOf(kClear);
  EXPECT_EQ(run("deleteSpare", 3).code, 0);
  EXPECT_EQ(model().countOf(kClear), before);
}

// A disk the last build showed as a candidate, a global spare and the dedicated spare of two
// logical drives (the controller here keeps every role it is given): four requests, candidate
// mark first, then the global list, then each logical drive in the drive's order.
TEST_F(HardDriveCommandsTest, DeleteSpareOfEveryRoleInOrder) {
  models.spares.dedicate(*disks[4], 0, 1);
  models.spares.dedicate(*disks[4], 0, 0);
  buildTree();
  EXPECT_EQ(run("createCandidateSpare", 4).code, 0);
  buildTree();
  HardDriveC* d = drive(4);
  ASSERT_NE(static_cast<KorPhysicalDeviceAttach*>(d->getAttachment())->record.isCandidateSpare, 0u);
  ASSERT_EQ(d->assignments.size(), 2u);
  d->spareType = EnumSpareType(1);  // as a build that also found it on the global list
  // Every removal in one log: the candidate mark's sector write, the failover clears.
  struct Request {
    uint32_t code, list, slice;
  };
  std::vector<Request> seen;
  host.observe(sim::fibKey(KOR_FIB_CONTAINER_COMMAND), [&](sim::SimRequestContext&, const _FIB& fib) {
    const uint32_t code = korGetU32(fib.data, 4);
    if (code == kClear || code == 209) seen.push_back({code, korGetU32(fib.data, 8), korGetU32(fib.data, 12)});
  });
  // A controller that keeps every role it is given takes the global removal too.
  host.wrap(sim::ctKey(kClear), [&](sim::SimRequestContext&, _FIB& fib, const sim::SimAnswer& answer) {
    if (korGetU32(fib.data, 8) != kGlobalList) return answer();
    sim::SimCtAnswer done;
    done.p1 = 82;
    return model().reply(fib, done);
  });
  const Answer a = run("deleteSpare", 4);
  host.restore(sim::ctKey(kClear));
  EXPECT_EQ(a.code, 0) << a.errors;
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].code, 209u) << "the candidate mark first";
  EXPECT_EQ(seen[1].list, kGlobalList);
  EXPECT_EQ(seen[2].list, uidOf(d->assignments[0]->logicalDriveID));
  EXPECT_EQ(seen[3].list, uidOf(d->assignments[1]->logicalDriveID));
  for (size_t k = 1; k < 4; ++k) {
    EXPECT_EQ(seen[k].code, static_cast<uint32_t>(kClear));
    EXPECT_EQ(seen[k].slice, sliceOf(4));
  }
  EXPECT_TRUE(disks[4]->dedicatedTo.empty());
  EXPECT_FALSE(candidate(4));
}

// The Nth removal refused: -5 with its element, and what was removed before stays removed.
TEST_F(HardDriveCommandsTest, DeleteSpareStopsAtTheFirstRefusal) {
  models.spares.dedicate(*disks[4], 0, 0);
  models.spares.dedicate(*disks[4], 0, 1);
  buildTree();
  host.failAt(sim::ctKey(kClear), EIO, 1, 1);
  const Answer a = run("deleteSpare", 4);
  host.clearFaults();
  EXPECT_EQ(a.code, -5);
  EXPECT_EQ(a.errors.rfind("<api method=\"KorFailoverSpace(x,x,KOR_FF_REMOVEFAILOVER,x,x)\" returnCode=\"", 0), 0u)
      << a.errors;
  EXPECT_EQ(disks[4]->dedicatedTo.size(), 1u) << "the first removal stays done";
}

// A disk not yet prepared for the controller is prepared before it becomes a spare of any
// kind; a prepared one only gets the spare request.
TEST_F(HardDriveCommandsTest, UnpreparedDisksArePreparedFirst) {
  disks[3]->slice.mbr = sim::SimSliceMbr::Absent;
  disks[4]->slice.mbr = sim::SimSliceMbr::Absent;
  buildTree();
  const auto usageOf = [&](size_t k) {
    return static_cast<KorPhysicalDeviceAttach*>(drive(k)->getAttachment())->record.storageDeviceUsage;
  };
  EXPECT_EQ(usageOf(3), 0u);
  EXPECT_EQ(usageOf(4), 0u);
  EXPECT_EQ(usageOf(5), 1u);
  EXPECT_EQ(run("createGlobalSpare", 3).code, 0);
  EXPECT_EQ(run("createDedicatedSpare", 4, "<param adapterID=\"0\" logicalDriveID=\"0\"/>").code, 0);
  EXPECT_EQ(model().countOf(6), 2u) << "one MBR write each";
  EXPECT_EQ(disks[3]->slice.mbr, sim::SimSliceMbr::Present);
  EXPECT_EQ(disks[4]->slice.mbr, sim::SimSliceMbr::Present);
  EXPECT_EQ(disks[3]->spare, sim::SimSpare::Global);
  EXPECT_EQ(disks[4]->spare, sim::SimSpare::Dedicated);
  // A prepared disk (usage 1) only gets the spare request.
  EXPECT_EQ(run("createCandidateSpare", 5).code, 0);
  EXPECT_EQ(model().countOf(6), 2u);
  EXPECT_TRUE(candidate(5));
}

// Addresses are all checked before the disk is touched: a second address that names no logical
// drive is -2 with nothing sent and the disk not prepared; a controller refusal after a first
// assignment keeps it.
TEST_F(HardDriveCommandsTest, DedicatedSpareChecksEveryAddressFirst) {
  disks[3]->slice.mbr = sim::SimSliceMbr::Absent;
  buildTree();
  const struct {
    std::string params;
  } wrong[] = {
      {"<param adapterID=\"0\" logicalDriveID=\"0\"/><param adapterID=\"0\" logicalDriveID=\"7\"/>"},
      {"<param adapterID=\"0\" logicalDriveID=\"1\"/><param adapterID=\"3\" logicalDriveID=\"1\"/>"},
  };
  for (const auto& c : wrong) {
    spareRequests().clear();
    const Answer a = run("createDedicatedSpare", 3, c.params);
    EXPECT_EQ(a.code, -2) << c.params;
    EXPECT_EQ(a.errors, "") << c.params;
    EXPECT_TRUE(spareRequests().empty()) << c.params;
    EXPECT_EQ(disks[3]->slice.mbr, sim::SimSliceMbr::Absent) << "not prepared";
    EXPECT_EQ(disks[3]->spare, sim::SimSpare::None);
  }
  // The controller refuses the second: the first stays.
  int n = 0;
  host.wrap(sim::ctKey(kAssign), [&](sim::SimRequestContext&, _FIB& fib, const sim::SimAnswer& answer) {
    if (++n == 2) {
      sim::SimCtAnswer refused;
      refused.p1 = 50;
      return model().reply(fib, refused);
    }
    return answer();
  });
  const Answer a = run("createDedicatedSpare", 4,
                       "<param adapterID=\"0\" logicalDriveID=\"0\"/><param adapterID=\"0\" logicalDriveID=\"1\"/>");
  host.restore(sim::ctKey(kAssign));
  EXPECT_EQ(a.code, -5);
  EXPECT_EQ(a.errors.rfind("<api method=\"KorFailoverSpace(x,x,KOR_FF_ADDFAILOVER,x,x)\" returnCode=\"", 0), 0u) << a.errors;
  EXPECT_EQ(disks[4]->dedicatedTo, (std::vector<uint32_t>{uidOf(0)}));
  // No logical drive at all: nothing to do.
  ApiParameterWriter errors(0u);
  EXPECT_EQ(command<KorCreateDedicatedSpare>(5, "createDedicatedSpare")->createDedicatedSpare(AddrCollection(), errors), 0);
  EXPECT_EQ(errorsText(errors), "");
}

// ---- the drive's state, tasks, preparation, down and up ----------------------------------------

// State 2 fails the disk's partition of the first logical drive that has one (disk 0 lies in
// both); 5 verifies the disk, replacing bad blocks.
TEST_F(HardDriveCommandsTest, FailAndVerifyReplace) {
  setDeadId(0, 1, 1);
  setDeadId(1, 2, 1);
  buildTree();
  const Answer failed = run("setDeviceState", 0, "<param deviceState=\"2\"/>");
  EXPECT_EQ(failed.code, 0) << failed.errors;
  const auto broken = [&](uint32_t container, size_t disk) {
    const sim::SimPartition* p = model().partitionOn(container, sliceOf(disk));
    return p != nullptr && (korGetU32(p->data(), kParFlags) & kParFlagBroken) != 0;
  };
  EXPECT_TRUE(broken(0, 0));
  EXPECT_FALSE(broken(1, 0)) << "only the first logical drive's";
  EXPECT_FALSE(broken(0, 1));
  // A new session's build shows the failed member.
  korFinish();
  buildTree();
  EXPECT_EQ(drive(0)->deviceState, 5);
  EXPECT_EQ(logicalDrive(controllers().at(0), 0)->state, 3);
  EXPECT_EQ(logicalDrive(controllers().at(0), 1)->state, 2);

  EXPECT_EQ(jobsOn(3), 0u);
  EXPECT_EQ(run("setDeviceState", 3, "<param deviceState=\"5\"/>").code, 0);
  EXPECT_EQ(jobsOn(3), 1u);

  // States other than 2 and 5, and a disk in no logical drive, answer -2 with nothing written
  // or sent.
  host.resetCounts();
  for (const auto& c : {std::make_pair(3, 2), std::make_pair(1, 3), std::make_pair(1, 0), std::make_pair(1, 1)}) {
    const Answer a = run("setDeviceState", c.first, "<param deviceState=\"" + std::to_string(c.second) + "\"/>");
    EXPECT_EQ(a.code, -2) << c.first << " " << c.second;
    EXPECT_EQ(a.errors, "") << c.first << " " << c.second;
  }
  EXPECT_EQ(jobsOn(1), 0u);
}

TEST_F(HardDriveCommandsTest, TasksPreparationDownAndUp) {
  buildTree();
  // Every task is the same verify with bad blocks replaced.
  for (int task : {1, 2, 3}) {
    const Answer a = run("startHardDriveTask", 2 + task, "<param hdtask=\"" + std::to_string(task) + "\"/>");
    EXPECT_EQ(a.code, 0) << task << a.errors;
    EXPECT_EQ(jobsOn(static_cast<size_t>(2 + task)), 1u) << task;
  }
  host.resetCounts();
  for (int task : {4, 5, -1}) {
    const Answer a = run("startHardDriveTask", 1, "<param hdtask=\"" + std::to_string(task) + "\"/>");
    EXPECT_EQ(a.code, -2) << task;
    EXPECT_EQ(a.errors, badParamElement("Invalid hard drive task type.", task)) << task;
  }
  EXPECT_EQ(connections(1), "0/0") << "refused before the write handle";

  // Preparing a disk whatever its usage.
  disks[5]->slice.mbr = sim::SimSliceMbr::Absent;
  EXPECT_EQ(run("initializeHardDrive", 5).code, 0);
  EXPECT_EQ(disks[5]->slice.mbr, sim::SimSliceMbr::Present);
  const size_t writes = model().countOf(6);
  EXPECT_EQ(run("initializeHardDrive", 5).code, 0) << "already prepared: written again";
  EXPECT_EQ(model().countOf(6), writes + 1);

  EXPECT_EQ(run("downHardDrive", 4, "<param forceDown=\"1\"/>").code, 0);
  EXPECT_TRUE(disks[4]->scsi.down);
  EXPECT_EQ(run("downHardDrive", 4, "<param forceDown=\"0\"/>").code, 0);
  EXPECT_FALSE(disks[4]->scsi.down);
}

// ---- wrong targets, missing attachments, refused opens, controller failures ---------------------

TEST_F(HardDriveCommandsTest, WrongTargetsMissingAttachmentsAndFailures) {
  KorAdapterC* node = buildTree();
  StorObjectC* system = gpQuenvex->getActiveSystem();
  // A placeholder drive on the controller: a hard drive without attachment.
  Addr lost(0, U, U, 1, 9, U);
  HardDriveC* placeholder = addDeadHardDrive(node, lost);
  ASSERT_EQ(placeholder->getAttachment(), nullptr);
  AddrCollection one;
  one.addAddr(Addr(0, U, 0, U, U, U));
  struct Case {
    const char* name;
    std::function<int32_t(StorObjectC*, ApiParameterWriter&)> run;
    std::string wrongTarget;        // the element on a node that is no hard drive ("": none)
    std::string noAttachment;       // the element on a drive without attachment
    bool opensBeforeAttachment;     // the write handle is taken before the attachment is looked at
    const char* failure;            // the api text of the controller's refusal
  };
  const std::string none = badParamElement("HardDrive had no KOR attachment");
  const Case cases[] = {
      {"createGlobalSpare", [](StorObjectC* n, ApiParameterWriter& e) { return (new KorCreateGlobalSpare(n))->createGlobalSpare(e); },
       "", none, true, "KorFailoverSpace(x,x,KOR_FF_ADD_GLOBAL_SPARE,x,x)"},
      {"createDedicatedSpare",
       [&](StorObjectC* n, ApiParameterWriter& e) { return (new KorCreateDedicatedSpare(n))->createDedicatedSpare(one, e); },
       "", none, false, "KorFailoverSpace(x,x,KOR_FF_ADDFAILOVER,x,x)"},
      {"deleteSpare", [](StorObjectC* n, ApiParameterWriter& e) { return (new KorDeleteSpare(n))->deleteSpare(e); }, "",
       none, false, nullptr},
      {"createCandidateSpare",
       [](StorObjectC* n, ApiParameterWriter& e) { return (new KorCreateCandidateSpare(n))->createCandidateSpare(e); },
       badParamElement("Could not find HardDrive"), none, true, nullptr},
      {"setDeviceState(5)",
       [](StorObjectC* n, ApiParameterWriter& e) {
         return (new KorSetDeviceState(n))->setDeviceState(EnumPhysicalDeviceState(5), e);
       },
       "", none, true, "KorStorageDevice(x,x,KOR_SDO_VERIFY_REPLACE,x)"},
      {"startHardDriveTask",
       [](StorObjectC* n, ApiParameterWriter& e) {
         return (new KorStartHardDriveTask(n))->startHardDriveTask(EnumHardDriveTask(2), e);
       },
       badParamElement("Target object not a HardDrive object"),
       badParamElement("HardDrive object had no KorPhysicalDeviceAttach structure."), false,
       "KorStorageDevice(x,x,KOR_SDO_VERIFY_REPLACE,x)"},
      {"initializeHardDrive",
       [](StorObjectC* n, ApiParameterWriter& e) { return (new KorInitializeHardDrive(n))->initializeHardDrive(e); },
       badParamElement("Object not a hard drive"), badParamElement("Hard drive object had no attachment"), false,
       "KorInitStorageDeviceForKor()"},
      {"downHardDrive(true)",
       [](StorObjectC* n, ApiParameterWriter& e) { return (new KorDownHardDrive(n))->downHardDrive(true, e); },
       badParamElement("Could not find HardDrive"), none, true, "KorStorageDevice(x,x,10,x)"},
      {"downHardDrive(false)",
       [](StorObjectC* n, ApiParameterWriter& e) { return (new KorDownHardDrive(n))->downHardDrive(false, e); },
       badParamElement("Could not find HardDrive"), none, true, "KorStorageDevice(x,x,11,x)"},
  };
  for (const Case& c : cases) {
    host.resetCounts();
    ApiParameterWriter errors(0u);
    EXPECT_EQ(c.run(node, errors), -2) << c.name;
    EXPECT_EQ(errorsText(errors), c.wrongTarget) << c.name;
    EXPECT_EQ(connections(1), "0/0") << c.name << ": no write handle";

    ApiParameterWriter missing(0u);
    EXPECT_EQ(c.run(placeholder, missing), -2) << c.name;
    EXPECT_EQ(errorsText(missing), c.noAttachment) << c.name;
    EXPECT_EQ(connections(1), c.opensBeforeAttachment ? "1/1" : "0/0") << c.name;
  }
  // testAllSpares: on the controller it only opens and closes; elsewhere it names the controller.
  {
    host.resetCounts();
    ApiParameterWriter errors(0u);
    auto* test = dynamic_cast<KorTestAllSpares*>(node->getApiMethod("testAllSpares"));
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->testAllSpares(7, errors), 0);
    EXPECT_EQ(connections(1), "1/1");
    EXPECT_EQ((new KorTestAllSpares(system))->testAllSpares(0, errors), -2);
    EXPECT_EQ(errorsText(errors), badParamElement("Could not find KorController"));
  }
  // The controller refuses: the api element of the call, -5.
  disks[3]->unreachableFrom.insert(0);
  for (const Case& c : cases) {
    if (c.failure == nullptr) continue;
    ApiParameterWriter errors(0u);
    EXPECT_EQ(c.run(drive(3), errors), -5) << c.name;
    EXPECT_EQ(errorsText(errors).rfind(std::string("<api method=\"") + c.failure + "\" returnCode=\"", 0), 0u)
        << c.name << ": " << errorsText(errors);
  }
  disks[3]->unreachableFrom.clear();
  // The write open is refused at the device node: -6 with the open's element.
  host.failRequest(sim::SimRequest::Open, EACCES);
  for (const Case& c : cases) {
    ApiParameterWriter errors(0u);
    EXPECT_EQ(c.run(drive(3), errors), -6) << c.name;
    EXPECT_EQ(errorsText(errors).rfind("<api method=\"KorOpenAdapter2A(KOR_ACC_READ_WRITE)\" returnCode=\"", 0), 0u)
        << c.name << ": " << errorsText(errors);
  }
  {
    ApiParameterWriter errors(0u);
    EXPECT_EQ((new KorTestAllSpares(node))->testAllSpares(0, errors), -6);
  }
  host.clearFaults();
}

}  // namespace
