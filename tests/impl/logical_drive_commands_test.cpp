// The commands that change a logical drive's container, over a simulated controller: what the
// controller receives for each (operation, container, morph record, cache words, which handle),
// what the next build shows, the checks before anything is sent, and the controller's refusals.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "impl/KorLogicalDriveCommands.h"
#include "sim/SimCtOps.h"
#include "sim/SimNvram.h"
#include "subtree_fixture.h"

namespace {

constexpr uint32_t U = Addr::NotSet;
// Disks large enough that a chunk's bytes pass 32 bits.
constexpr uint32_t kDiskBlocks = 0x01000000;

std::string badParamElement(const char* description, long value = 0) {
  return std::string("<badParam description=\"") + description + "\" value=\"" + std::to_string(value) + "\"/>";
}

// Container 0 a mirror over disks 0 and 1, container 1 a RAID 5 over disks 2 to 4; disk 5 free.
class LogicalDriveCommandsTest : public SubtreeTest {
 protected:
  void SetUp() override {
    SubtreeTest::SetUp();
    // Stripes of 8 KB to 256 KB in steps of 8 KB (the words are blocks).
    sim::SimOpenAnswers& answers = addController(0, 0xA1, "Kestrel R8");
    korPutU32(answers.params.data(), 44, 16);
    korPutU32(answers.params.data(), 52, 512);
    korPutU32(answers.params.data(), 48, 16);
    simOpen.apply(0);
    adapter().setChannels(2);
    disks = adapter().channels[0].bus->addDisks(6, kDiskBlocks);
    host.addContainer(sim::kSimMirror, {disks[0], disks[1]}, 4096, 0, 0);
    host.addContainer(sim::kSimRaid5, {disks[2], disks[3], disks[4]}, 4096, 0, 1);
  }
  sim::SimAdapter& adapter() { return *host.adapter(0); }
  sim::SimContainers& model() { return adapter().containers; }
  std::vector<sim::SimMorph>& morphs() { return verify.adapter(0).morphs; }

  // A command through the string-command entry on logical drive `number`.
  struct Answer {
    int code;
    std::string errors;
  };
  Answer run(const char* method, uint32_t number, const std::string& params = "<param/>") {
    std::string command = std::string("<exec method=\"") + method + "\" adapterID=\"0\" logicalDriveID=\"" +
                          std::to_string(number) + "\"/>";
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

  // A chunk on disk `disk` of `blocks` blocks.
  static std::string chunk(uint32_t target, uint32_t blocks) {
    return "<ChunkSpec channelID=\"0\" deviceID=\"" + std::to_string(target) + "\" startBlock=\"0\" numBlocks=\"" +
           std::to_string(blocks) + "\" chunkType=\"0\"/>";
  }

  KorLogicalDriveC* drive(uint32_t number) { return logicalDrive(controllers().at(0), number); }

  std::vector<sim::SimDevice*> disks;
  sim::SimNvram nvram{host};
};

// ---- what each command sends, and what the next build shows ---------------------------------

TEST_F(LogicalDriveCommandsTest, RenameVerifyClearRestoreAndDeleteReachTheContainer) {
  // A repair and a restore need a member the firmware has flagged.
  for (const auto& member : {std::make_pair(0u, 1u), std::make_pair(1u, 3u)}) {
    sim::SimPartition* flagged =
        model().partitionOn(member.first, static_cast<uint32_t>(adapter().sliceOf(*disks[member.second])));
    ASSERT_NE(flagged, nullptr);
    korPutU32(flagged->data(), 64, 1);
  }
  buildTree();
  sim::SimCtOps ops(model());
  host.resetCounts();

  EXPECT_EQ(run("setLogicalDriveName", 0, "<param name=\"SIXTEEN-LETTERS!\"/>").code, 0);
  EXPECT_EQ(ops.name(0), "SIXTEEN-LETTERS!");
  EXPECT_EQ(connections(1), "1/1") << "one read-write open for the call, closed again";

  // A check only verifies; a fix also repairs: two different requests.
  EXPECT_EQ(run("synchronizeLogicalDrive", 1, "<param fix=\"false\"/>").code, 0);
  const std::vector<sim::SimCtOps::Request> checked = ops.requests();
  const Answer fix = run("synchronizeLogicalDrive", 0, "<param fix=\"true\"/>");
  EXPECT_EQ(fix.code, 0) << fix.errors;
  const std::vector<sim::SimCtOps::Request> fixed = ops.requests();
  ASSERT_GT(checked.size(), 0u);
  ASSERT_GT(fixed.size(), checked.size());
  EXPECT_NE(checked.back().code, fixed.back().code);
  EXPECT_EQ(ops.scrubbed(1), 1u);
  EXPECT_EQ(ops.scrubbed(0), 1u);

  EXPECT_EQ(run("initializeLogicalDrive", 0,
                "<param highBlocks=\"0\" lowBlocks=\"1\" highOffset=\"0\" lowOffset=\"5\" blockMultiplier=\"1\"/>")
                .code,
            0);
  EXPECT_EQ(ops.zeroed(0), 1u) << "the whole container, whatever range was asked";

  EXPECT_EQ(run("restartLogicalDriveMigration", 1).code, 0);
  EXPECT_EQ(ops.restarted(1), 1u);

  EXPECT_EQ(run("setLogicalDriveState", 1, "<param state=\"2\"/>").code, 0);

  EXPECT_EQ(run("deleteLogicalDrive", 1).code, 0);
  EXPECT_FALSE(ops.exists(1));

  // A new session's build shows the name and no drive 1.
  korFinish();
  buildTree();
  ASSERT_NE(drive(0), nullptr);
  EXPECT_EQ(drive(0)->logicalName, "SIXTEEN-LETTERS!");
  EXPECT_EQ(drive(1), nullptr);
}

// A migration in the state that names it by the drive's number restarts under that number with
// the container's own unique id and adapter.
TEST_F(LogicalDriveCommandsTest, RestartOfAMigrationNamedByTheDrive) {
  buildTree();
  KorLogicalDriveC* d = drive(1);
  ASSERT_NE(d, nullptr);
  sim::SimCtOps ops(model());
  auto* restart = dynamic_cast<KorRestartLogicalDriveMigration*>(d->getApiMethod("restartLogicalDriveMigration"));
  ASSERT_NE(restart, nullptr);
  ApiParameterWriter errors(0u);

  korPutU32(d->info->record(), kCiMorphStatus, 2);
  EXPECT_EQ(restart->restartLogicalDriveMigration(errors), 0);
  EXPECT_EQ(ops.restarted(1), 1u);

  // Drive 0's number on container 1's record: the restart goes to container 0.
  korPutU32(d->info->record(), kCiMorphStatus, 3);
  d->logicalDriveID = 0;
  EXPECT_EQ(restart->restartLogicalDriveMigration(errors), 0);
  EXPECT_EQ(ops.restarted(0), 1u);
  EXPECT_EQ(errorsText(errors), "");
}

TEST_F(LogicalDriveCommandsTest, NamesUpToSixteenCharacters) {
  buildTree();
  sim::SimCtOps ops(model());
  const struct {
    const char* params;
    int code;
  } cases[] = {
      {"<param name=\"A\"/>", 0},
      {"<param name=\"0123456789ABCDEF\"/>", 0},
      {"<param name=\"0123456789ABCDEFG\"/>", -8},
      {"<param other=\"1\"/>", -8},  // no name at all
  };
  for (const auto& c : cases) {
    host.resetCounts();
    const Answer a = run("setLogicalDriveName", 0, c.params);
    EXPECT_EQ(a.code, c.code) << c.params;
    EXPECT_EQ(a.errors, "") << c.params;
    EXPECT_EQ(connections(1), c.code == 0 ? "1/1" : "0/0") << c.params;
  }
  EXPECT_EQ(ops.name(0), "0123456789ABCDEF");
}

// ---- morphs ---------------------------------------------------------------------------------

TEST_F(LogicalDriveCommandsTest, RestripeKeepsTheTypeAndSendsNoDevices) {
  buildTree();
  const uint32_t type = korGetU32(drive(1)->info->record(), kCiExtendedType);
  ASSERT_NE(type, 0u);
  EXPECT_EQ(run("setStripeSize", 1, "<param stripeSize=\"64\"/>").code, 0);
  ASSERT_EQ(morphs().size(), 1u);
  const uint8_t* r = morphs()[0].record.data();
  EXPECT_EQ(korGetU32(r, 0), 1u);
  EXPECT_EQ(korGetU32(r, 4), type);
  EXPECT_EQ(korGetU32(r, 8), 0u) << "no devices";
  EXPECT_EQ(korGetU32(r, 12), 128u) << "64 KB as blocks";
}

// A record whose extended type is 0 keeps its level by its type: never a morph to type 0.
TEST_F(LogicalDriveCommandsTest, RestripeAndGrowthFallBackToTheTypeOfTheRecord) {
  KorAdapterC* node = buildTree(0, [](KOR_CONTAINER_INFO_EXTND& record) { korPutU32(record.bytes, kCiExtendedType, 0); });
  const uint32_t type = korGetU32(logicalDrive(node, 1)->info->record(), kCiType);
  ASSERT_NE(type, 0u);
  ApiParameterWriter errors(0u);
  auto* restripe = dynamic_cast<KorSetStripeSize*>(logicalDrive(node, 1)->getApiMethod("setStripeSize"));
  ASSERT_NE(restripe, nullptr);
  EXPECT_EQ(restripe->setStripeSize(EnumStripeSize(32), errors), 0) << errorsText(errors);
  auto* grow = dynamic_cast<KorIncreaseLogicalDriveSize*>(logicalDrive(node, 1)->getApiMethod("increaseLogicalDriveSize"));
  ASSERT_NE(grow, nullptr);
  std::vector<ChunkSpec> chunks;
  for (uint32_t t = 2; t <= 5; ++t) chunks.emplace_back(0, t, 0, 4000, 0, EnumChunkType(0));
  EXPECT_EQ(grow->increaseLogicalDriveSize(chunks, EnumPriorityLevel(1), errors), 0) << errorsText(errors);
  ASSERT_EQ(morphs().size(), 2u);
  EXPECT_EQ(korGetU32(morphs()[0].record.data(), 4), type);
  EXPECT_EQ(korGetU32(morphs()[1].record.data(), 4), type);
}

// Growth names every member; the size is the first chunk's blocks in bytes, past 32 bits; then
// the task's delay from the priority.
TEST_F(LogicalDriveCommandsTest, GrowthOverTheChunksThenTheDelay) {
  buildTree();
  sim::SimCtOps ops(model());
  const uint32_t blocks = 0x00900000;  // 4.5 GiB: its bytes do not fit 32 bits
  const Answer a = run("increaseLogicalDriveSize", 1,
                       "<param taskPriority=\"0\"/>" + chunk(2, blocks) + chunk(3, blocks) + chunk(4, blocks) +
                           chunk(5, blocks));
  EXPECT_EQ(a.code, 0) << a.errors;
  EXPECT_EQ(a.errors, "");
  ASSERT_EQ(morphs().size(), 1u);
  const uint8_t* r = morphs()[0].record.data();
  EXPECT_EQ(korGetU32(r, 0), 1u);
  EXPECT_EQ(korGetU32(r, 8), 4u) << "four devices";
  EXPECT_EQ(korGetU32(r, 12), 0u) << "stripe kept";
  EXPECT_EQ(korGetU32(r, 16), blocks) << "the size in blocks, not cut to 32 bits of bytes";
  EXPECT_EQ(ops.delay(1), 100u) << "priority 0";
}

TEST_F(LogicalDriveCommandsTest, MigrationToAMirrorPassesNoStripe) {
  buildTree();
  sim::SimCtOps ops(model());
  const Answer a = run("modifyLogicalDrive", 1,
                       "<param raidLevel=\"1\" stripeSize=\"64\" taskPriority=\"1\"/>" + chunk(2, 4000) + chunk(5, 4000));
  EXPECT_EQ(a.code, 0) << a.errors;
  ASSERT_EQ(morphs().size(), 1u);
  const uint8_t* r = morphs()[0].record.data();
  EXPECT_EQ(korGetU32(r, 4), sim::kSimMirror) << "a mirror, as the firmware numbers it";
  EXPECT_EQ(korGetU32(r, 8), 2u);
  EXPECT_EQ(korGetU32(r, 12), 0u) << "whatever the spec says";
  EXPECT_EQ(korGetU32(r, 16), 4000u);
  EXPECT_EQ(ops.delay(1), 50u);

  // To RAID 5 the stripe goes with it.
  morphs().clear();
  const Answer toRaid5 =
      run("modifyLogicalDrive", 0, "<param raidLevel=\"5\" stripeSize=\"64\"/>" + chunk(0, 4096) + chunk(1, 4096) + chunk(5, 4096));
  EXPECT_EQ(toRaid5.code, 0) << toRaid5.errors;
  ASSERT_EQ(morphs().size(), 1u);
  EXPECT_EQ(korGetU32(morphs()[0].record.data(), 4), 4u);
  EXPECT_EQ(korGetU32(morphs()[0].record.data(), 12), 128u);
}

// Requests refused before any morph, with their elements; the controller's own refusals.
TEST_F(LogicalDriveCommandsTest, MorphRefusals) {
  buildTree();
  sim::SimCtOps ops(model());
  const struct {
    const char* method;
    uint32_t drive;
    std::string params;
    int code;
    std::string errors;
  } cases[] = {
      {"increaseLogicalDriveSize", 1, "<param taskPriority=\"1\"/>", -2, badParamElement("no chunks specified")},
      {"increaseLogicalDriveSize", 1, "<param taskPriority=\"1\"/>" + chunk(2, 10) + chunk(9, 10), -2,
       badParamElement("member not found", 1)},
      {"modifyLogicalDrive", 1, "<param raidLevel=\"10\"/>" + chunk(2, 10), -2, badParamElement("invalid RAID level", 10)},
      {"modifyLogicalDrive", 1, "<param raidLevel=\"5\"/>", -2, badParamElement("no members specified")},
  };
  for (const auto& c : cases) {
    host.resetCounts();
    const Answer a = run(c.method, c.drive, c.params);
    EXPECT_EQ(a.code, c.code) << c.method << c.params;
    EXPECT_EQ(a.errors, c.errors) << c.method << c.params;
  }
  EXPECT_TRUE(morphs().empty());
  EXPECT_EQ(ops.delay(1), 0u);

  // The controller refuses the morph: its status, and no delay is set.
  verify.adapter(0).morphReply = 5;
  const Answer refused = run("setStripeSize", 1, "<param stripeSize=\"64\"/>");
  EXPECT_EQ(refused.code, -5);
  EXPECT_EQ(refused.errors.rfind("<api method=\"KorMorphContainer()\" returnCode=\"", 0), 0u) << refused.errors;
  const size_t before = ops.requests().size();
  const Answer grow = run("increaseLogicalDriveSize", 1, "<param/>" + chunk(2, 10) + chunk(3, 10) + chunk(4, 10));
  EXPECT_EQ(grow.code, -5);
  EXPECT_EQ(ops.requests().size(), before) << "no delay after a refused morph";
}

// The morph runs when its delay is refused: success, with the delay's element.
TEST_F(LogicalDriveCommandsTest, ARefusedDelayAfterAMorphStillSucceeds) {
  buildTree();
  sim::SimCtOps ops(model());
  ops.failWith(25, 7);
  const Answer a = run("increaseLogicalDriveSize", 1, "<param/>" + chunk(2, 10) + chunk(3, 10) + chunk(4, 10));
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(morphs().size(), 1u);
  EXPECT_EQ(a.errors.rfind("<api method=\"KorContainer(x, x, KOR_CO_SET_DELAY, x)\" returnCode=\"", 0), 0u) << a.errors;
}

// ---- caches ---------------------------------------------------------------------------------

// Every pair of modes 0 to 4 and the unknown ones, with the drive's current settings read 2
// (on) and write 3 (when protected): the words sent or the element of the first refusal, the
// read mode looked at before the write mode.
TEST_F(LogicalDriveCommandsTest, CacheModes) {
  buildTree();
  KorLogicalDriveC* d = drive(0);
  ASSERT_NE(d, nullptr);
  d->readCacheSetting = 2;
  d->writeCacheSetting = 3;
  auto* cache = dynamic_cast<KorSetLogicalDriveCache*>(d->getApiMethod("setLogicalDriveCache"));
  ASSERT_NE(cache, nullptr);
  const std::string notSupported = badParamElement("LD_CACHE_NOT_SUPPORTED invalid");
  const std::string readProtected = badParamElement("LD_CACHE_WHEN_PROTECTED is not supported for read");
  const std::string unknownRead = badParamElement("Unknown value passed for readCacheSettingIN");
  const std::string unknownWrite = badParamElement("Unknown value passed for writeCacheSettingIN");
  // The read word of modes 0 to 4 (-1: refused), the write word likewise.
  const int32_t readWord[5] = {-1, 0, 1, -1, 1};
  const int32_t writeWord[5] = {-1, 0, 2, 1, 1};
  for (int32_t r = -1; r <= 5; ++r) {
    for (int32_t w = -1; w <= 5; ++w) {
      std::string expected;
      if (r == 4 && w == 4) {
        expected = badParamElement("Both read/write cache settings set to LD_CACHE_NO_CHANGE");
      } else if (r < 0 || r > 4) {
        expected = unknownRead;
      } else if (r == 0) {
        expected = notSupported;
      } else if (r == 3) {
        expected = readProtected;
      } else if (w < 0 || w > 4) {
        expected = unknownWrite;
      } else if (w == 0) {
        expected = notSupported;
      }
      nvram.adapter(0).cacheSets.clear();
      ApiParameterWriter errors(0u);
      const int32_t code =
          cache->setLogicalDriveCache(EnumLogicalDriveCacheMode(r), EnumLogicalDriveCacheMode(w), errors);
      EXPECT_EQ(errorsText(errors), expected) << r << " " << w;
      if (!expected.empty()) {
        EXPECT_EQ(code, -2) << r << " " << w;
        EXPECT_TRUE(nvram.adapter(0).cacheSets.empty()) << r << " " << w;
        continue;
      }
      EXPECT_EQ(code, 0) << r << " " << w;
      ASSERT_EQ(nvram.adapter(0).cacheSets.size(), 1u) << r << " " << w;
      const auto& sent = nvram.adapter(0).cacheSets[0];
      EXPECT_EQ(sent[0], 0u);
      EXPECT_EQ(sent[1], static_cast<uint32_t>(readWord[r])) << r << " " << w;
      EXPECT_EQ(sent[2], static_cast<uint32_t>(writeWord[w])) << r << " " << w;
    }
  }
  // Mode 4 follows the current settings: read off and write on give 0 and bit 1.
  d->readCacheSetting = 1;
  d->writeCacheSetting = 2;
  nvram.adapter(0).cacheSets.clear();
  ApiParameterWriter errors(0u);
  EXPECT_EQ(cache->setLogicalDriveCache(EnumLogicalDriveCacheMode(4), EnumLogicalDriveCacheMode(4 - 1), errors), 0);
  EXPECT_EQ(cache->setLogicalDriveCache(EnumLogicalDriveCacheMode(2), EnumLogicalDriveCacheMode(4), errors), 0);
  ASSERT_EQ(nvram.adapter(0).cacheSets.size(), 2u);
  EXPECT_EQ(nvram.adapter(0).cacheSets[0][1], 0u);
  EXPECT_EQ(nvram.adapter(0).cacheSets[1][2], 2u);
}

// Read on, write on through the entry: the next build shows both.
TEST_F(LogicalDriveCommandsTest, CachesSetAreSeenByTheNextBuild) {
  buildTree();
  EXPECT_EQ(run("setLogicalDriveCache", 0, "<param readCacheSetting=\"2\" writeCacheSetting=\"2\"/>").code, 0);
  buildTree();
  EXPECT_EQ(drive(0)->readCacheSetting, 2);
  EXPECT_EQ(drive(0)->writeCacheSetting, 2);
  EXPECT_EQ(run("setLogicalDriveCache", 0, "<param readCacheSetting=\"1\" writeCacheSetting=\"1\"/>").code, 0);
  buildTree();
  EXPECT_EQ(drive(0)->readCacheSetting, 1);
  EXPECT_EQ(drive(0)->writeCacheSetting, 1);
}

// ---- wrong targets, refused opens, controller failures ----------------------------------------

TEST_F(LogicalDriveCommandsTest, WrongTargetsRefusedOpensAndFailures) {
  KorAdapterC* node = buildTree();
  StorObjectC* hardDrive = device(node, 0, 5);
  ASSERT_NE(hardDrive, nullptr);
  const std::string notFound = badParamElement("Could not find KorLogicalDrive");
  struct Case {
    const char* name;
    std::function<int32_t(StorObjectC*, ApiParameterWriter&)> run;
    int wrongCode;
    std::string wrongElement;
    bool opensFirst;          // the write handle is taken before the target is looked at
    const char* failureText;  // the api element of a failed call, null when the model is not made to fail
    uint32_t failCode;        // the container command made to fail
  };
  std::vector<ChunkSpec> chunks = {ChunkSpec(0, 2, 0, 10, 0, EnumChunkType(0)), ChunkSpec(0, 3, 0, 10, 0, EnumChunkType(0)),
                                   ChunkSpec(0, 4, 0, 10, 0, EnumChunkType(0))};
  LogicalDriveSpec spec(EnumRaidLevel(5), EnumStripeSize(64), "");
  spec.chunks = chunks;
  const Case cases[] = {
      {"deleteLogicalDrive", [](StorObjectC* n, ApiParameterWriter& e) { return (new KorDeleteLogicalDrive(n))->deleteLogicalDrive(e); },
       -9, "", true, "KorContainer(x, x, KOR_CO_DELETE_UNCONDITIONAL, NULL)", 17},
      {"setLogicalDriveState",
       [](StorObjectC* n, ApiParameterWriter& e) {
         return (new KorSetLogicalDriveState(n))->setLogicalDriveState(EnumLogicalDeviceState(2), e);
       },
       -9, "", true, nullptr, 0},
      {"setLogicalDriveName",
       [](StorObjectC* n, ApiParameterWriter& e) { return (new KorSetLogicalDriveName(n))->setLogicalDriveName("X", e); },
       -2, "", false, "KorContainer(x,x,KOR_CO_SET_LABEL,x)", 131},
      {"setStripeSize",
       [](StorObjectC* n, ApiParameterWriter& e) { return (new KorSetStripeSize(n))->setStripeSize(EnumStripeSize(64), e); },
       -2, "", false, nullptr, 0},
      {"increaseLogicalDriveSize",
       [&](StorObjectC* n, ApiParameterWriter& e) {
         return (new KorIncreaseLogicalDriveSize(n))->increaseLogicalDriveSize(chunks, EnumPriorityLevel(1), e);
       },
       -2, "", false, nullptr, 0},
      {"modifyLogicalDrive",
       [&](StorObjectC* n, ApiParameterWriter& e) { return (new KorModifyLogicalDrive(n))->modifyLogicalDrive(spec, e); },
       -2, "", false, nullptr, 0},
      {"synchronizeLogicalDrive",
       [](StorObjectC* n, ApiParameterWriter& e) {
         return (new KorSynchronizeLogicalDrive(n))->synchronizeLogicalDrive(false, e);
       },
       -2, notFound, false, nullptr, 0},
      {"setLogicalDriveCache",
       [](StorObjectC* n, ApiParameterWriter& e) {
         return (new KorSetLogicalDriveCache(n))
             ->setLogicalDriveCache(EnumLogicalDriveCacheMode(2), EnumLogicalDriveCacheMode(2), e);
       },
       -2, notFound, false, nullptr, 0},
      {"initializeLogicalDrive",
       [](StorObjectC* n, ApiParameterWriter& e) {
         return (new KorInitializeLogicalDrive(n))->initializeLogicalDrive(0, 0, 0, 0, 0, e);
       },
       -2, notFound, false, "KorContainer(x,x,KOR_CO_ZERO_ALWAYS,x)", 59},
      {"restartLogicalDriveMigration",
       [](StorObjectC* n, ApiParameterWriter& e) {
         return (new KorRestartLogicalDriveMigration(n))->restartLogicalDriveMigration(e);
       },
       -2, notFound, false, "KorContainer(x,x,KOR_CO_RESTART_MORPH,x)", 149},
  };
  for (const Case& c : cases) {
    host.resetCounts();
    ApiParameterWriter errors(0u);
    EXPECT_EQ(c.run(hardDrive, errors), c.wrongCode) << c.name;
    EXPECT_EQ(errorsText(errors), c.wrongElement) << c.name;
    EXPECT_EQ(connections(1), c.opensFirst ? "1/1" : "0/0") << c.name;
  }
  // On a node of no controller, the commands that open first find no handle.
  for (const Case& c : cases) {
    if (!c.opensFirst) continue;
    ApiParameterWriter errors(0u);
    EXPECT_EQ(c.run(gpQuenvex->getActiveSystem(), errors), -6) << c.name;
    EXPECT_EQ(errorsText(errors), "") << c.name;
  }
  // The controller fails a container command: its api element, -5.
  sim::SimCtOps ops(model());
  for (const Case& c : cases) {
    if (c.failureText == nullptr) continue;
    ops.clearFailures();
    ops.failWith(c.failCode, 199);
    ApiParameterWriter errors(0u);
    EXPECT_EQ(c.run(logicalDrive(node, 0), errors), -5) << c.name;
    EXPECT_EQ(errorsText(errors).rfind(std::string("<api method=\"") + c.failureText + "\" returnCode=\"", 0), 0u)
        << c.name << ": " << errorsText(errors);
  }
  ops.clearFailures();
  // The controller's device node cannot be opened for writing: -6 with the open's element.
  host.failRequest(sim::SimRequest::Open, EACCES);
  for (const Case& c : cases) {
    ApiParameterWriter errors(0u);
    EXPECT_EQ(c.run(logicalDrive(node, 0), errors), -6) << c.name;
    EXPECT_EQ(errorsText(errors).rfind("<api method=\"KorOpenAdapter2A(KOR_ACC_READ_WRITE)\" returnCode=\"", 0), 0u)
        << c.name << ": " << errorsText(errors);
  }
  host.clearFaults();
}

// A state other than OKAY is refused before the controller is opened.
TEST_F(LogicalDriveCommandsTest, OnlyTheOkayStateIsForced) {
  buildTree();
  host.resetCounts();
  for (int32_t state : {0, 1, 3, 7}) {
    const Answer a = run("setLogicalDriveState", 1, "<param state=\"" + std::to_string(state) + "\"/>");
    EXPECT_EQ(a.code, -2) << state;
    EXPECT_EQ(a.errors, badParamElement("Logical drives can only be forced into the OKAY state", state)) << state;
  }
  EXPECT_EQ(connections(1), "0/0");
}

}  // namespace
