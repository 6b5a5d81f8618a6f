/*
 * Checks the simulated host on which the other tests stand, through the seam by which library code
 * opens nodes, sends requests, reads kernel files and sleeps. The fixture installs a host on a
 * scratch root, and a test adds the adapters it needs. Requests are then answered by models
 * registered under keys, and a test can observe, wrap, replace or fault one key. Later tests cover
 * the virtual clock, jobs that run on it, and the builders for adapters, containers and disk sets.
 * A call's result and the status word inside the answer are separate throughout: a request can
 * succeed as an ioctl and still carry a refusal.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "apps/korapi/faos.h"
#include "apps/korapi/faos_seam.h"
#include "sim/SimHost.h"
#include "sim/SimScsi.h"
#include "sim/SimTasks.h"

namespace {

class SimHostDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { host.install(root.path()); }
  // Gives the seam's own result, so a missing adapter shows as a negative number with errno set.
  // The caller closes the descriptor.
  int openNode(int n) {
    return faos_Seam().open((root.path() + "/dev/tuv" + std::to_string(n)).c_str(), O_RDWR, 0);
  }
  // Returns the ioctl's result, not the controller's status; the latter is in word 0 of the block,
  // which is overwritten by the answer.
  int send(int fd, _FIB& fib) { return faos_Seam().ioctl(fd, KORCTL_SENDFIB, &fib, nullptr); }
  // A FIB as the driver path hands it on.
  static _FIB driverFib(uint16_t command, uint16_t size = 4) {
    _FIB fib;
    korInitFib(&fib, command, size);
    // The driver checks both fields: MalformedFibsAreRefused spoils one at a time and gets EINVAL.
    fib.Header.XferState = kFibDriverState;
    fib.Header.SenderSize = kFibSize;
    return fib;
  }
  sim::ScratchRoot root;
  sim::SimHost host;
};

TEST_F(SimHostDriverTest, NodesOpenForPresentAdaptersOnly) {
  host.addAdapter(1);
  EXPECT_LT(openNode(0), 0);
  EXPECT_EQ(errno, ENOENT);
  const int fd = openNode(1);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(host.openDescriptors(), 1);
  // The open that failed is counted as well.
  EXPECT_EQ(host.count(sim::SimRequest::Open), 2u);
  EXPECT_EQ(faos_Seam().close(fd), 0);
  EXPECT_EQ(host.openDescriptors(), 0);
  // A descriptor is good for one close; the second must fail.
  EXPECT_NE(faos_Seam().close(fd), 0);
}

TEST_F(SimHostDriverTest, AnswersCountsAndTheNthFailure) {
  host.addAdapter(0).platform(9, 0);
  const int fd = openNode(0);
  // The last two numbers are how many to let pass and how many to fail: after two good answers one
  // request gets EIO, and the fourth is answered again.
  host.failFib(703, EIO, 2, 1);  // the third 703 fails, the others pass
  for (int i = 0; i < 4; ++i) {
    _FIB fib = driverFib(703);
    const int result = send(fd, fib);
    if (i == 2) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(errno, EIO);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(korGetU32(fib.data, 0), 9u);
      EXPECT_EQ(fib.Header.Size, 88);
    }
  }
  // Requests that were made to fail are counted too.
  EXPECT_EQ(host.fibCount(703), 4u);
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 4u);
  _FIB unknown = driverFib(999);
  EXPECT_EQ(send(fd, unknown), -1) << "a command no layer answers";
  // Unlike failFib, this leaves the ioctl successful and spoils the status word, the other way in
  // which a caller can meet an error.
  host.badStatus(704, 0x55);
  _FIB paused = driverFib(704);
  EXPECT_EQ(send(fd, paused), 0);
  EXPECT_EQ(korGetU32(paused.data, 0), 0x55u);
  // A handler's return value becomes the ioctl's result, and its answer is written into the block.
  // Adapter 0 gives 0 + 40 = 40.
  host.onFib(999, [](sim::SimRequestContext& r, _FIB& fib) {
    korPutU32(fib.data, 0, static_cast<uint32_t>(r.adapter.number + 40));
    return 0;
  });
  EXPECT_EQ(send(fd, unknown), 0);
  EXPECT_EQ(korGetU32(unknown.data, 0), 40u);
  host.removeAdapter(0);
  EXPECT_EQ(send(fd, paused), -1);
  EXPECT_EQ(errno, ENODEV) << "the adapter vanished under an open descriptor";
  faos_Seam().close(fd);
}

TEST_F(SimHostDriverTest, MalformedFibsAreRefused) {
  host.addAdapter(0);
  const int fd = openNode(0);
  // Every case spoils one field of an otherwise good block, so the EINVAL can be put down to that
  // field.
  struct Case {
    const char* what;
    void (*spoil)(_FIB&);
  };
  const Case cases[] = {
      {"sender's transfer state", [](_FIB& f) { f.Header.XferState = kFibSenderState; }},
      {"size beyond the payload", [](_FIB& f) { f.Header.Size = 481; }},
      {"block size", [](_FIB& f) { f.Header.SenderSize = 256; }},
      {"structure type", [](_FIB& f) { f.Header.StructType = 2; }},
  };
  for (const Case& c : cases) {
    _FIB fib = driverFib(704);
    c.spoil(fib);
    EXPECT_EQ(send(fd, fib), -1) << c.what;
    EXPECT_EQ(errno, EINVAL) << c.what;
  }
  _FIB enumeration = driverFib(703);
  // The enumeration state is accepted beside the driver's own, so the check must not be narrowed
  // to a single value.
  enumeration.Header.XferState = kFibEnumState;
  EXPECT_EQ(send(fd, enumeration), 0) << "the enumeration's direct request";
  faos_Seam().close(fd);
}

TEST_F(SimHostDriverTest, GarbageReplacesEveryAnswer) {
  host.addAdapter(0);
  const int fd = openNode(0);
  const uint8_t bytes[3] = {0xA1, 0xB2, 0xC3};
  host.setGarbage(bytes, sizeof bytes);
  _FIB fib = driverFib(703);
  EXPECT_EQ(send(fd, fib), 0);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&fib);
  EXPECT_EQ(raw[0], 0xA1);
  // The three bytes repeat over the whole block, header included: 511 % 3 is 1, so the last byte
  // is 0xB2.
  EXPECT_EQ(raw[511], bytes[511 % 3]);
  KOR_REVISION_CHECK revision = {4, 0, 0};
  EXPECT_EQ(faos_Seam().ioctl(fd, KORCTL_MINIPORT_REV_CHECK, &revision, nullptr), 0);
  // Garbage reaches other ioctls too, so the 4 that was sent must not survive.
  EXPECT_NE(revision.component, 4u);
  faos_Seam().close(fd);
}

TEST_F(SimHostDriverTest, EventsGoToEveryOpenChannelOfTheAdapter) {
  host.addAdapter(0);
  host.addAdapter(1);
  const int fd = openNode(0);
  const int other = openNode(1);
  uint32_t first = 0, second = 0, third = 0;
  // Two channels on adapter 0 and one on adapter 1 show both halves of the rule: copies for all
  // channels of one adapter, nothing for the other adapter.
  ASSERT_EQ(faos_Seam().ioctl(fd, KORCTL_OPEN_GET_ADAPTER_FIB, &first, nullptr), 0);
  ASSERT_EQ(faos_Seam().ioctl(fd, KORCTL_OPEN_GET_ADAPTER_FIB, &second, nullptr), 0);
  ASSERT_EQ(faos_Seam().ioctl(other, KORCTL_OPEN_GET_ADAPTER_FIB, &third, nullptr), 0);
  EXPECT_NE(first, second);
  host.raiseEvent(0, sim::makeAif(7));
  EXPECT_EQ(host.queuedEvents(0), 2u);
  EXPECT_EQ(host.queuedEvents(1), 0u);
  _FIB fib;
  // Reads from the first channel only. Its single event is used up by the first call, so the
  // second gives EAGAIN, which means empty; after the close the same handle gives EINVAL.
  KOR_GET_ADAPTER_FIB request = {first, 0, 0};
  EXPECT_EQ(faos_Seam().ioctl(fd, KORCTL_GET_NEXT_ADAPTER_FIB, &request, &fib), 0);
  EXPECT_EQ(korGetU32(fib.data, 0), 7u);
  EXPECT_EQ(faos_Seam().ioctl(fd, KORCTL_GET_NEXT_ADAPTER_FIB, &request, &fib), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(
      faos_Seam().ioctl(fd, KORCTL_CLOSE_GET_ADAPTER_FIB, reinterpret_cast<void*>(uintptr_t{first}), nullptr),
      0);
  EXPECT_EQ(faos_Seam().ioctl(fd, KORCTL_GET_NEXT_ADAPTER_FIB, &request, &fib), -1);
  EXPECT_EQ(errno, EINVAL) << "closed";
  faos_Seam().close(fd);
  faos_Seam().close(other);
}

TEST_F(SimHostDriverTest, TheKernelsTables) {
  // With adapter 2 as the only one, the directory shows hosts 0 and 2 but not 1, so the entries
  // cannot be taken as a plain count of adapters.
  host.addAdapter(2);
  host.setMajor(199);
  char text[512];
  ASSERT_GT(faos_Seam().readText((root.path() + "/proc/devices").c_str(), text, sizeof text), 0);
  EXPECT_NE(std::strstr(text, "199 tuv\n"), nullptr) << text;
  struct stat status;
  EXPECT_EQ(faos_Seam().stat((root.path() + "/proc/scsi/tuvraid").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(faos_Seam().stat((root.path() + "/proc/scsi/tuvraid/0").c_str(), &status), 0) << "the first host";
  EXPECT_EQ(faos_Seam().stat((root.path() + "/proc/scsi/tuvraid/2").c_str(), &status), 0);
  EXPECT_NE(faos_Seam().stat((root.path() + "/proc/scsi/tuvraid/1").c_str(), &status), 0);
  host.setDriverLoaded(false);
  EXPECT_NE(faos_Seam().stat((root.path() + "/proc/scsi/tuvraid").c_str(), &status), 0);
  // Paths outside the kernel's tables are the real files under the root.
  { std::ofstream(root.file("/tmp/plain")) << "plain"; }
  // The result is the number of bytes read, and the text is terminated: the longer device table
  // read before leaves no tail.
  ASSERT_EQ(faos_Seam().readText(root.file("/tmp/plain").c_str(), text, sizeof text), 5);
  EXPECT_STREQ(text, "plain");
}

TEST_F(SimHostDriverTest, ASecondProcessUsesTheSameScenario) {
  host.addAdapter(4).platform(10, 0);
  // The child gets its own copy of the host, installed and with its adapter, so it needs no setup.
  // Its requests are counted in that copy, which is why the parent's count stays 0.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = openNode(4);
    _FIB fib = driverFib(703);
    // A failed expectation in the child would not reach the parent's test result, so the outcome
    // travels in the exit status.
    const bool ok = fd >= 0 && send(fd, fib) == 0 && korGetU32(fib.data, 0) == 10;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u) << "each process counts its own requests";
}

// A container command, or a SCSI sub-command to a device, as the driver path hands it on.
_FIB ctFib(uint32_t code) {
  // Word 0 selects the kind of container command and word 1 its sub-command. An answer's status is
  // looked for at byte 8 in FaultsAimAtAKey.
  _FIB fib;
  korInitFib(&fib, KOR_FIB_CONTAINER_COMMAND, 464);
  fib.Header.XferState = kFibDriverState;
  fib.Header.SenderSize = kFibSize;
  korPutU32(fib.data, 0, 2);
  korPutU32(fib.data, 4, code);
  return fib;
}
_FIB scsiFib(uint32_t sub, uint32_t device) {
  // Reuses the block above and rewrites its words for a SCSI request. The size of 24 is the 20
  // bytes up to the payload plus one word of payload.
  _FIB fib = ctFib(0);
  fib.Header.Size = 24;
  korPutU32(fib.data, 0, 3);
  korPutU32(fib.data, 4, 9);
  korPutU32(fib.data, 12, device);
  korPutU32(fib.data, 16, sub);
  return fib;
}
// A handler that answers `tag` in word 0.
sim::FibHandler tagging(uint32_t tag) {
  // The tag is captured by value because the handler lives on in the host after this call returns.
  return [tag](sim::SimRequestContext&, _FIB& fib) {
    korPutU32(fib.data, 0, tag);
    return 0;
  };
}

TEST_F(SimHostDriverTest, TheMostSpecificKeyAnswers) {
  host.addAdapter(0);
  const int fd = openNode(0);
  // The general key is registered before the one for a device, yet the latter wins for its own
  // device: 0x10610299 gets 11 and 0x10610298 falls back to 10.
  host.answer(sim::scsiKey(82), tagging(10), "any device");
  host.answer(sim::scsiKey(82, 0x10610299), tagging(11), "one device");
  host.answer(sim::scsiKey(83), tagging(12), "another sub-command");
  struct Case {
    _FIB fib;
    uint32_t tag;
  };
  const Case cases[] = {
      {scsiFib(82, 0x10610299), 11},
      {scsiFib(82, 0x10610298), 10},
      {scsiFib(83, 0x10610299), 12},
      {scsiFib(84, 7), 2},  // no model: the SCSI class's refusal
  };
  // Works on a copy, since the table is const and send() writes the answer into the block.
  for (Case c : cases) {
    EXPECT_EQ(send(fd, c.fib), 0);
    EXPECT_EQ(korGetU32(c.fib.data, 0), c.tag) << c.tag;
  }
  _FIB refused = scsiFib(84, 7);
  send(fd, refused);
  EXPECT_EQ(refused.data[20], 0xEE) << "a refused SCSI buffer comes back scribbled over";
  EXPECT_EQ(host.ownerOf(sim::scsiKey(82, 0x10610299)), "one device");
  EXPECT_EQ(host.ownerOf(sim::scsiKey(85)), "");
  faos_Seam().close(fd);
}

TEST_F(SimHostDriverTest, TwoModelsOnOneKeyFailLoudly) {
  host.answer(sim::ctKey(21), tagging(1), "first model");
  // The exception is caught by hand because its text is checked: it must name both models and the
  // key, so that a clash can be traced.
  try {
    host.answer(sim::ctKey(21), tagging(2), "second model");
    ADD_FAILURE() << "the second registration was taken";
  } catch (const std::logic_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("first model"), std::string::npos) << what;
    EXPECT_NE(what.find("second model"), std::string::npos) << what;
    EXPECT_NE(what.find("sub-command 21"), std::string::npos) << what;
  }
  // The same object registering again replaces its own answer; withdrawn, the key is free.
  int instance = 0;
  host.answer(sim::ctKey(22), tagging(1), "model", &instance);
  EXPECT_NO_THROW(host.answer(sim::ctKey(22), tagging(2), "model", &instance));
  EXPECT_THROW(host.answer(sim::ctKey(22), tagging(3), "model", nullptr), std::logic_error);
  host.withdraw(&instance);
  EXPECT_NO_THROW(host.answer(sim::ctKey(22), tagging(3), "another model"));
  // No test code has registered this request, yet it is taken: the host answers it by itself.
  EXPECT_THROW(host.answerRequest(KORCTL_QUERY_DISK, nullptr, "a second disk model"), std::logic_error);
}

TEST_F(SimHostDriverTest, ATestReplacesOrWrapsOneKey) {
  host.addAdapter(0);
  const int fd = openNode(0);
  host.answer(sim::ctKey(21), tagging(7), "mover");
  host.answer(sim::ctKey(22), tagging(8), "other");
  uint32_t seen = 0;
  host.observe(sim::ctKey(21), [&](sim::SimRequestContext&, const _FIB&) { ++seen; });
  // The wrapper decides when the model runs, by calling it, and may change the answer afterwards:
  // 7 becomes 107.
  host.wrap(sim::ctKey(21), [](sim::SimRequestContext&, _FIB& fib, const sim::SimAnswer& model) {
    const int rc = model();
    korPutU32(fib.data, 0, korGetU32(fib.data, 0) + 100);
    return rc;
  });
  _FIB a = ctFib(21), b = ctFib(22);
  send(fd, a);
  send(fd, b);
  EXPECT_EQ(korGetU32(a.data, 0), 107u) << "wrapped";
  EXPECT_EQ(korGetU32(b.data, 0), 8u) << "the other key is untouched";
  // The replacement stands in for model and wrapper together, so the answer is 9 and not 109.
  host.replace(sim::ctKey(21), tagging(9));
  // The block holds the last answer by now, so a fresh request is needed.
  a = ctFib(21);
  send(fd, a);
  EXPECT_EQ(korGetU32(a.data, 0), 9u) << "replaced";
  // Drops the wrapper as well as the replacement: the answer is 7 again, not 107.
  host.restore(sim::ctKey(21));
  a = ctFib(21);
  send(fd, a);
  EXPECT_EQ(korGetU32(a.data, 0), 7u) << "the model's again";
  // Three requests went to sub-command 21, one wrapped, one replaced and one restored; the one to
  // 22 is not counted.
  EXPECT_EQ(seen, 3u) << "observers see every request";
  faos_Seam().close(fd);
}

TEST_F(SimHostDriverTest, FaultsAimAtAKey) {
  host.addAdapter(0);
  const int fd = openNode(0);
  host.answer(sim::ctKey(21), tagging(7), "mover");
  host.answer(sim::ctKey(22), tagging(8), "other");
  host.failAt(sim::ctKey(21), EIO, 1, 1);                  // the second 21 fails
  // Two requests pass and, with no count given, the fault then stays until it is cleared. The
  // ioctl still returns 0 and the 3 appears at byte 8.
  host.badStatusAt(sim::ctKey(22), 3, sim::kSimCtStatus, 2);  // 22 from the third on
  const uint8_t bytes[2] = {0xAB, 0xCD};
  // Limited to one request and one device: device 4 gets the usual refusal, 2, and so does device
  // 5 the second time.
  host.garbageAt(sim::scsiKey(6, 5), bytes, sizeof bytes, 0, 1);
  struct Step {
    _FIB fib;
    int result;
    size_t offset;
    uint32_t word;
  };
  // The order matters, since the faults count requests to their key. The two garbage bytes AB CD
  // repeat and read as the little-endian word 0xCDABCDAB. The word of a step that returns -1 is
  // not compared.
  const Step steps[] = {
      {ctFib(21), 0, 0, 7},  {ctFib(21), -1, 0, 0}, {ctFib(21), 0, 0, 7},
      {ctFib(22), 0, 8, 0},  {ctFib(22), 0, 8, 0},  {ctFib(22), 0, 8, 3}, {ctFib(22), 0, 8, 3},
      {scsiFib(6, 4), 0, 0, 2}, {scsiFib(6, 5), 0, 0, 0xCDABCDAB}, {scsiFib(6, 5), 0, 0, 2},
  };
  int n = 0;
  for (Step s : steps) {
    EXPECT_EQ(send(fd, s.fib), s.result) << "step " << n;
    if (s.result == 0) {
      EXPECT_EQ(korGetU32(s.fib.data, s.offset), s.word) << "step " << n;
    }
    ++n;
  }
  host.clearFaults();
  _FIB c = ctFib(22);
  send(fd, c);
  EXPECT_EQ(korGetU32(c.data, 8), 0u);
  faos_Seam().close(fd);
}

TEST_F(SimHostDriverTest, TwoModelsOfOneKindOnAHostFailLoudly) {
  host.addAdapter(0);
  sim::SimScsi first(host);
  // Making the model is what registers it, so the constructor throws.
  EXPECT_THROW(sim::SimScsi second(host), std::logic_error);
}

TEST_F(SimHostDriverTest, TheVirtualSleepMovesTheOsLayersClock) {
  host.setVirtualSleep(true);
  struct timeval before, after;
  faos_TimeOfDay(&before);
  KOR_TIME t0;
  faos_GetTime(1, &t0);
  // Two hours are 7,200,000 ms, added to the clock without waiting for them.
  faos_Seam().sleepMs(2 * 3600 * 1000);
  faos_TimeOfDay(&after);
  KOR_TIME t1;
  faos_GetTime(1, &t1);
  const long seconds = static_cast<long>(after.tv_sec - before.tv_sec);
  EXPECT_GE(seconds, 7200);
  // Real time also passes between the two readings, so one second more is allowed.
  EXPECT_LE(seconds, 7201);
  // One more hour is added if the real clock crossed an hour meanwhile: from 22:59 to 1:00 is (22
  // + 2 + 1) % 24 = 1.
  EXPECT_EQ(t1.hour, (t0.hour + 2 + (t1.minute < t0.minute ? 1 : 0)) % 24) << "two hours on";
  EXPECT_GE(host.nowMs(), 7200000u);
}

// A job that runs by itself: progress reports at its rate on the adapter's channels until done.
TEST_F(SimHostDriverTest, AJobRunsByItselfOnTheHostsClock) {
  host.addAdapter(0);
  host.setVirtualSleep(true);
  const int fd = openNode(0);
  uint32_t channel = 0;
  // The channel is opened before the job runs, so that its reports have somewhere to queue.
  ASSERT_EQ(faos_Seam().ioctl(fd, KORCTL_OPEN_GET_ADAPTER_FIB, &channel, nullptr), 0);
  sim::SimTasks tasks(host);
  sim::SimJob job;
  job.id = 7;
  job.code = 101;
  job.object = 3;
  job.total = 1000;
  tasks.add(0, job);
  tasks.run(0, 7, 250, 1000);  // four seconds, a report a second
  // The job needs four of these six seconds. The other two show that no report follows the one at
  // 1000.
  for (int second = 0; second < 6; ++second) faos_Seam().sleepMs(1000);
  EXPECT_EQ(tasks.job(0, 7).status, 1u) << "done";
  EXPECT_EQ(tasks.job(0, 7).done, 1000u);
  std::vector<uint32_t> done;
  _FIB aif;
  KOR_GET_ADAPTER_FIB request = {channel, 0, 0};
  while (faos_Seam().ioctl(fd, KORCTL_GET_NEXT_ADAPTER_FIB, &request, &aif) == 0) {
    EXPECT_EQ(korGetU32(aif.data, 0), 2u) << "job progress";
    EXPECT_EQ(aif.Header.Size, 40 + 36);
    // Counted from the start of the block, so the 40 header bytes are added to the payload offset
    // of 24.
    done.push_back(korGetU32(&aif, 40 + 24));
  }
  EXPECT_EQ(done, (std::vector<uint32_t>{250, 500, 750, 1000}));
  faos_Seam().close(fd);
}

TEST_F(SimHostDriverTest, ATaskListOf29JobsFillsTheBlockToSize504) {
  host.addAdapter(0);
  const int fd = openNode(0);
  sim::SimTasks tasks(host);
  // One job more than the answer can list. A thirtieth record would bring the size to 40 + 30 * 16
  // = 520.
  for (uint32_t id = 1; id <= 30; ++id) tasks.add(0, {id, 101, id});
  _FIB fib = driverFib(KOR_FIB_AIF_REQUEST, 68);
  korPutU32(fib.data, 0, 100);
  ASSERT_EQ(send(fd, fib), 0);
  EXPECT_EQ(fib.Header.Size, 504) << "the Size counts the block from its start: 40 + 29 records of 16";
  // Record 29 starts at 40 + 28 * 16 = 488 and ends the block at 504.
  EXPECT_EQ(korGetU32(&fib, 40 + 28 * 16), 29u) << "the 29th job";
  faos_Seam().close(fd);
}

TEST_F(SimHostDriverTest, ScenarioBuilders) {
  sim::SimHost standard(sim::SimScenario::Standard);
  sim::SimAdapter& only = *standard.adapter(0);
  ASSERT_EQ(only.slices.size(), 4u);
  EXPECT_EQ(only.channels.size(), 2u);
  EXPECT_EQ(only.containers.membersOf(0), 3u) << "a RAID 5 on three of the four disks";
  EXPECT_EQ(only.slices[3]->slice.table.size(), 0u);

  sim::SimPair pair = host.pair();
  EXPECT_EQ(&pair.first, host.adapter(0));
  EXPECT_EQ(&pair.second, host.adapter(1));
  EXPECT_NE(pair.first.serial(), pair.second.serial());
  EXPECT_EQ(pair.first.partner(), &pair.second);
  const std::vector<sim::SimDevice*> own = pair.first.addDisks(2);
  const std::vector<sim::SimDevice*> shared = pair.shared.addDisks(3);
  // Two disks of its own and three shared ones make five.
  EXPECT_EQ(pair.first.slices.size(), 5u);
  EXPECT_EQ(pair.second.slices.size(), 3u) << "the partner keeps slices of the shared disks only";
  // The bus starts at 9 so that an address left unwritten would fail the check below.
  uint32_t bus = 9, id = 0;
  ASSERT_TRUE(shared[0]->addressOn(pair.second, &bus, &id));
  EXPECT_EQ(bus, 1u);
  EXPECT_EQ(pair.second.deviceById(id), shared[0]);
  EXPECT_FALSE(own[0]->addressOn(pair.second, nullptr, nullptr));

  // The container belongs to the first adapter's configuration, but its entry is written to the
  // disks. The partner therefore has no members for it while the slice tables of the shared disks
  // show it.
  const uint32_t raid = host.addContainer(sim::kSimRaid5, shared, 5000);
  EXPECT_EQ(raid, 0u);
  EXPECT_EQ(pair.first.containers.membersOf(raid), 3u);
  EXPECT_EQ(pair.second.containers.membersOf(raid), 0u) << "configured by one adapter";
  for (sim::SimDevice* d : shared) EXPECT_EQ(d->slice.table.size(), 1u) << "on the disks both see";
  EXPECT_EQ(host.addContainer(sim::kSimVolume, {own[0]}), 1u) << "the next free number";

  sim::SimDiskSet& set = host.addDiskSet("Set A", {shared[0], shared[1]});
  EXPECT_STREQ(set.label, "Set A");
  EXPECT_EQ(set.owner, pair.first.serial());
  EXPECT_EQ(host.members(set).size(), 2u);
  EXPECT_EQ(shared[1]->drive.set, &set);
  EXPECT_EQ(host.findDiskSet(set.id.data()), &set);

  // The last argument names adapter 1 as the configuring one; a single disk it cannot reach is
  // enough to refuse the container.
  EXPECT_THROW(host.addContainer(sim::kSimVolume, {own[0], shared[0]}, 10, 1), std::invalid_argument)
      << "adapter 1 has no slice of adapter 0's own disk";
}

TEST_F(SimHostDriverTest, VirtualSleepAndInstallRules) {
  host.setVirtualSleep(true);
  faos_Seam().sleepMs(120000);
  EXPECT_EQ(host.sleptMs(), 120000u);
  sim::SimHost second;
  // A second host cannot take the seam while the first is installed, since the seam is shared by
  // the whole process.
  EXPECT_THROW(second.install(root.path()), std::logic_error);
  host.uninstall();
  // Uninstalling puts the real seam back, so code that runs afterwards no longer reaches the
  // simulation.
  EXPECT_EQ(&faos_Seam(), &faos_RealSeam());
  EXPECT_EQ(faos_Root(), "");
}

}  // namespace
