#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/korapi/fa_enum.h"
#include "apps/korapi/faos_seam.h"
#include "sim_fixture.h"
#include "support/StepwiseChild.h"

namespace {

using quenvex_test::StepwiseChild;

// A second process that runs `body` at once and holds what it opened until finish(), which
// gives body's code.
class Child {
 public:
  template <typename Body>
  explicit Child(Body body)
      : process_({[this, body]() mutable {
                    code_ = body();
                    return 0;
                  },
                  [this] { return code_; }}) {
    ready_ = process_.next() == 0;
  }
  bool ready() const { return ready_; }
  int finish() {
    const int code = process_.next();
    process_.waitForExit();
    return code;
  }
  void kill() { process_.kill(); }

 private:
  int code_ = 0;
  StepwiseChild process_;
  bool ready_ = false;
};

KOR_STATUS rememberLock(KOR_STATUS status, KOR_ADAPTER_ENUM_INFO* record, void* context) {
  if (status == KOR_STATUS_SUCCESS) *static_cast<uint32_t*>(context) = record->lockState;
  return KOR_STATUS_SUCCESS;
}

class AdapterLockTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
  }
  uint32_t enumeratedLockState() {
    uint32_t state = 0;
    EXPECT_EQ(KorEnumAdaptersA(nullptr, nullptr, &state, rememberLock), KOR_STATUS_SUCCESS);
    return state;
  }
  std::string lockPath() { return root.file("/tmp/.tuv0lock"); }
};

TEST_F(AdapterLockTest, ReadWriteIsExclusiveAcrossProcesses) {
  Child holder([&] { return openLocal(0, KOR_ACC_READ_WRITE) != 0 ? 0 : 1; });
  ASSERT_TRUE(holder.ready());
  EXPECT_EQ(openLocal(0, KOR_ACC_READ_WRITE), 0u);
  EXPECT_EQ(lastOpenStatus, KOR_STS_OPENED_READ_WRITE);
  EXPECT_EQ(host.count(sim::SimRequest::Open), 0u) << "refused before the node is opened";
  const KOR_HANDLE reader = openLocal(0, KOR_ACC_READ_ONLY);
  EXPECT_NE(reader, 0u) << "read-only takes no lock";
  EXPECT_EQ(enumeratedLockState(), KOR_AVL_READ_ONLY);
  EXPECT_EQ(holder.finish(), 0);
  EXPECT_EQ(enumeratedLockState(), KOR_AVL_READ_WRITE);
  const KOR_HANDLE writer = openLocal(0, KOR_ACC_READ_WRITE);
  EXPECT_NE(writer, 0u);
  EXPECT_EQ(enumeratedLockState(), KOR_AVL_READ_WRITE) << "our own lock does not count";
}

TEST_F(AdapterLockTest, EverySpellingOfTheNameIsOneLock) {
  Child holder([&] {
    KORAPI_CONTEXT* context = new KORAPI_CONTEXT;
    context->access = KOR_ACC_READ_WRITE;
    return faos_OpenChannelToAdapter(context, L"TUV0") == 1 ? 0 : 1;
  });
  ASSERT_TRUE(holder.ready());
  EXPECT_EQ(openLocal(0, KOR_ACC_READ_WRITE), 0u);
  EXPECT_EQ(lastOpenStatus, KOR_STS_OPENED_READ_WRITE);
  struct stat status;
  EXPECT_NE(::lstat(root.file("/tmp/.TUV0lock").c_str(), &status), 0);
  EXPECT_EQ(holder.finish(), 0);
}

TEST_F(AdapterLockTest, AKilledHolderReleasesTheLock) {
  Child holder([&] { return openLocal(0, KOR_ACC_READ_WRITE) != 0 ? 0 : 1; });
  ASSERT_TRUE(holder.ready());
  EXPECT_EQ(openLocal(0, KOR_ACC_READ_WRITE), 0u);
  holder.kill();
  EXPECT_NE(openLocal(0, KOR_ACC_READ_WRITE), 0u);
}

TEST_F(AdapterLockTest, TheLockFile) {
  ASSERT_NE(openLocal(0, KOR_ACC_READ_WRITE), 0u);
  struct stat status;
  ASSERT_EQ(::lstat(lockPath().c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  std::ifstream in(lockPath());
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), lockPath()) << "its own path, without a terminator";
  for (KOR_HANDLE handle : opened) close(handle);
  opened.clear();
  // An existing file is opened, not made again, and keeps its content.
  { std::ofstream(lockPath()) << "left by someone"; }
  ASSERT_NE(openLocal(0, KOR_ACC_READ_WRITE), 0u);
  std::ifstream again(lockPath());
  std::stringstream kept;
  kept << again.rdbuf();
  EXPECT_EQ(kept.str(), "left by someone");
}

TEST_F(AdapterLockTest, ALinkAtTheLockPathIsNotFollowed) {
  host.setVirtualSleep(true);
  const std::string target = root.file("/var/log/target");
  ASSERT_EQ(::symlink(target.c_str(), lockPath().c_str()), 0);
  EXPECT_EQ(openLocal(0, KOR_ACC_READ_WRITE), 0u);
  EXPECT_EQ(lastOpenStatus, KOR_STS_UX_LOCK_OPEN_FAILED);
  EXPECT_GE(host.sleptMs(), 120000u) << "retried for 120 s";
  struct stat status;
  EXPECT_NE(::lstat(target.c_str(), &status), 0) << "nothing was made through the link";
  char text[320];
  unsigned size = sizeof text;
  ASSERT_EQ(KorGetStringA(text, &size, 1185), 0);
  EXPECT_NE(std::string(text).find("lock"), std::string::npos) << text;
}

// One lock per adapter lock file in the process, whatever its connections do: while one
// read-write connection of process A holds it, A opening and closing another connection to the
// adapter (writer or reader) leaves process B refused; the last writer's close frees it.
class AdapterLockHoldersTest : public OpenedAdapterTest {
 protected:
  void SetUp() override {
    OpenedAdapterTest::SetUp();
    simOpen.addAdapter(0);
  }
  // This process's read-write open: the status, the connection closed again at once.
  KOR_STATUS tryWriter() {
    KOR_HANDLE handle = 0;
    const KOR_STATUS status = openAdapter(0, KOR_ACC_READ_WRITE, &handle);
    if (handle != 0) closeAdapter(handle);
    return status;
  }
};

TEST_F(AdapterLockHoldersTest, AnotherConnectionOfTheHolderKeepsOthersOut) {
  const uint32_t accesses[] = {KOR_ACC_READ_WRITE, KOR_ACC_READ_ONLY, KOR_ACC_LL_READ_ONLY};
  for (uint32_t access : accesses) {
    SCOPED_TRACE(testing::Message() << "second connection with access " << access);
    KOR_HANDLE first = 0, second = 0;
    auto held = [] { return CAdapterLockHandler::instance().holds("tuv0") ? 0 : 1; };
    StepwiseChild holder({
        [&] { return openAdapter(0, KOR_ACC_READ_WRITE, &first) == KOR_STATUS_SUCCESS ? held() : 2; },
        [&] { return openAdapter(0, access, &second) == KOR_STATUS_SUCCESS ? held() : 2; },
        [&] { return closeAdapter(second) == KOR_STATUS_SUCCESS ? held() : 2; },
        [&] { return closeAdapter(first) == KOR_STATUS_SUCCESS && held() == 1 ? 0 : 3; },
    });
    ASSERT_EQ(holder.next(), 0) << "A holds the adapter read-write";
    EXPECT_EQ(tryWriter(), KOR_STS_OPENED_READ_WRITE);
    ASSERT_EQ(holder.next(), 0) << "A opens a second connection";
    EXPECT_EQ(tryWriter(), KOR_STS_OPENED_READ_WRITE);
    ASSERT_EQ(holder.next(), 0) << "A closes the second connection and still holds the lock";
    EXPECT_EQ(tryWriter(), KOR_STS_OPENED_READ_WRITE) << "closing the second connection kept the lock";
    ASSERT_EQ(holder.next(), 0) << "A's last writer closes";
    EXPECT_EQ(tryWriter(), KOR_STATUS_SUCCESS) << "the last holder's close frees the adapter";
  }
}

// Threads of the holder open and close connections to the adapter side by side while process
// B keeps asking for it: B is refused all along, and the holder keeps one lock.
TEST_F(AdapterLockHoldersTest, ConnectionsOpenedAndClosedByThreads) {
  KOR_HANDLE first = 0;
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  StepwiseChild holder({
      [&] { return openAdapter(0, KOR_ACC_READ_WRITE, &first) == KOR_STATUS_SUCCESS ? 0 : 2; },
      [&] {
        for (int t = 0; t < 4; ++t) {
          workers.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k) {
              KOR_HANDLE handle = 0;
              const uint32_t access = (t + k) % 2 == 0 ? KOR_ACC_READ_WRITE : KOR_ACC_LL_READ_ONLY;
              if (KorOpenAdapter2A("tuv0", nullptr, kKorApiBuild, access, 1, nullptr, nullptr, &handle,
                                   nullptr) != KOR_STATUS_SUCCESS ||
                  KorCloseAdapter(handle) != KOR_STATUS_SUCCESS)
                failures.fetch_add(1);
            }
          });
        }
        return 0;
      },
      [&] {
        for (std::thread& worker : workers) worker.join();
        return failures.load() == 0 && CAdapterLockHandler::instance().holds("tuv0") ? 0 : 3;
      },
      [&] { return closeAdapter(first) == KOR_STATUS_SUCCESS ? 0 : 4; },
  });
  ASSERT_EQ(holder.next(), 0);
  ASSERT_EQ(holder.next(), 0) << "the threads are at work";
  int admitted = 0;
  for (int k = 0; k < 20; ++k)
    if (tryWriter() != KOR_STS_OPENED_READ_WRITE) ++admitted;
  EXPECT_EQ(admitted, 0) << "B got the adapter while A held it";
  EXPECT_EQ(holder.next(), 0) << "every connection of the threads opened and closed; A still holds the lock";
  EXPECT_EQ(tryWriter(), KOR_STS_OPENED_READ_WRITE);
  EXPECT_EQ(holder.next(), 0);
  EXPECT_EQ(tryWriter(), KOR_STATUS_SUCCESS);
}

TEST(LockFcntl, AnswersOfTheRecordLock) {
  sim::ScratchRoot root;
  faos_SetRoot(root.path().c_str());
  CLock lock("tuv9");
  EXPECT_EQ(lock.fcntlLock(F_GETLK, F_WRLCK), KOR_AVL_UNKNOWN) << "not open";
  EXPECT_EQ(lock.QuerryLock("tuv9"), KOR_AVL_READ_WRITE);
  EXPECT_TRUE(lock.TakeLock("tuv9"));
  EXPECT_TRUE(lock.ReleaseLock());
  EXPECT_EQ(lock.fd, -1);
  faos_SetRoot("");
}

// Another process takes and drops the lock without pause, so it often takes it between this
// process's query and its set. A take that answers true holds the lock: a query of its own
// (an open-file-description query, which sees this process's lock as another owner's) finds
// this process's lock. A take that lost the race answers false and keeps nothing open.
TEST(LockFcntl, ALockTakenBetweenTheQueryAndTheSetIsRefused) {
  sim::ScratchRoot root;
  faos_SetRoot(root.path().c_str());
  std::string path;
  {
    CLock made("tuv9");
    ASSERT_EQ(made.OpenLock("tuv9"), 1);  // makes the file
    path = made.path;
  }
  const pid_t toggler = ::fork();
  if (toggler == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) ::_exit(1);
    struct flock record = {};
    record.l_whence = SEEK_SET;
    record.l_len = 1;
    for (;;) {
      record.l_type = F_WRLCK;
      ::fcntl(fd, F_SETLK, &record);
      record.l_type = F_UNLCK;
      ::fcntl(fd, F_SETLK, &record);
    }
  }
  ASSERT_GT(toggler, 0);
  int taken = 0, refused = 0, takenWithoutTheLock = 0;
  for (int attempt = 0; attempt < 8000; ++attempt) {
    CLock lock("tuv9");
    if (!lock.TakeLock("tuv9")) {
      ++refused;
      EXPECT_EQ(lock.fd, -1) << "a refused take keeps nothing open";
      continue;
    }
    ++taken;
    const int probe = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(probe, 0);
    struct flock record = {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    record.l_len = 1;
    ASSERT_EQ(::fcntl(probe, F_OFD_GETLK, &record), 0);
    if (record.l_type == F_UNLCK || record.l_pid != ::getpid()) ++takenWithoutTheLock;
    ::close(probe);  // drops this process's lock too; the next attempt starts afresh
  }
  ::kill(toggler, SIGKILL);
  ::waitpid(toggler, nullptr, 0);
  EXPECT_EQ(takenWithoutTheLock, 0) << "of " << taken << " takes that answered true";
  EXPECT_GT(taken, 0);
  EXPECT_GT(refused, 0);
  faos_SetRoot("");
}

// Signals run in a child process: its death is what some of them are for. The child's clean-up
// and resize callbacks write 'c' and 'w' to a pipe; after `act` it exits with what `outcome`
// makes of the bytes written (their number and the bytes), unless it died first (-signal).
template <typename Act, typename Outcome>
int runSignalChild(Act&& act, Outcome&& outcome) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    static int pipeFd = -1;
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(90);
    pipeFd = fds[1];
    KorUxInitSignal([] { (void)!::write(pipeFd, "c", 1); }, [] { (void)!::write(pipeFd, "w", 1); });
    act();
    ::close(fds[1]);
    char buffer[8] = {};
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
    ::_exit(outcome(n, buffer));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

int runSignalChild(int sig) {
  return runSignalChild(
      [sig] {
        ::raise(sig);
        ::raise(sig);  // a handler that stays installed sees both
      },
      [](ssize_t n, const char* bytes) { return n == 2 && bytes[0] == 'w' ? 10 : n == 0 ? 11 : 12; });
}

TEST(Signals, TableDrivenHandling) {
  EXPECT_EQ(runSignalChild(SIGTERM), -SIGTERM) << "the clean-up ran, then the default action";
  EXPECT_EQ(runSignalChild(SIGWINCH), 10) << "resize callback twice, still installed";
  EXPECT_EQ(runSignalChild(SIGXCPU), 11) << "only noted";
  faux_generalHandler(SIGUSR2);  // not in the table: nothing happens
  EXPECT_STREQ(faux_mbSignalName(SIGPWR), "SIGPWR");
  EXPECT_EQ(faux_mbSignalName(SIGUSR2), nullptr);
}

// A signal left over by the table is traced by name (or "unknown") and runs the host's clean-up.
class LeftOverSignalTest : public SimHostTest {};

TEST_F(LeftOverSignalTest, TracedThenCleanedUp) {
  const std::string trace = root.file("/tmp/dbg.api");
  std::ofstream(trace).flush();
  KorUxDbgFileSetLevel(5);
  KorUxDbgFileSetAll();
  const int outcome = runSignalChild(
      [] {
        faux_catchLeftOverSignal(SIGUSR2);
        faux_catchLeftOverSignal(SIGTERM);
      },
      [](ssize_t n, const char* bytes) { return n == 2 && bytes[0] == 'c' && bytes[1] == 'c' ? 10 : 12; });
  EXPECT_EQ(outcome, 10) << "the clean-up callback ran for each, and nothing else";
  std::ifstream in(trace);
  std::stringstream text;
  text << in.rdbuf();
  for (const char* line : {"<> faux_catchLeftOverSignal: received signal[12:unknown]\n",
                           "<> faux_catchLeftOverSignal: received signal[15:SIGTERM]\n"})
    EXPECT_NE(text.str().find(line), std::string::npos) << line << text.str();
}

}  // namespace
