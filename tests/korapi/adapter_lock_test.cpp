#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "apps/korapi/fa_enum.h"
#include "apps/korapi/faos_seam.h"
#include "sim_fixture.h"

namespace {

// A second process over the same scenario: forked after the host is built, it reports by
// its exit code and holds what it opened until told to go through a pipe.
class Child {
 public:
  template <typename Body>
  explicit Child(Body&& body) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      const int code = body();
      char ready = 'r';
      if (::write(fromChild[1], &ready, 1) != 1) ::_exit(99);
      char go;
      if (::read(toChild[0], &go, 1) < 0) ::_exit(98);
      ::_exit(code);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    toChild_ = toChild[1];
    fromChild_ = fromChild[0];
    char ready;
    ready_ = ::read(fromChild_, &ready, 1) == 1;
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(toChild_);
    ::close(fromChild_);
  }
  bool ready() const { return ready_; }
  int finish() {
    char go = 'g';
    if (::write(toChild_, &go, 1) != 1) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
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

TEST_F(AdapterLockTest, ClosingAConnectionReleasesTheProcesssLock) {
  const KOR_HANDLE first = openLocal(0, KOR_ACC_READ_WRITE);
  const KOR_HANDLE second = openLocal(0, KOR_ACC_READ_WRITE);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u) << "a second writer of the same process shares the lock";
  const KOR_HANDLE reader = openLocal(0, KOR_ACC_READ_ONLY);
  ASSERT_NE(reader, 0u);
  close(reader);
  EXPECT_FALSE(CAdapterLockHandler::instance().holds("tuv0")) << "any local close releases it";
  Child other([&] { return openLocal(0, KOR_ACC_READ_WRITE) != 0 ? 0 : 1; });
  ASSERT_TRUE(other.ready());
  EXPECT_EQ(other.finish(), 0);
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

// Signals run in a child process: its death is what some of them are for.
int runSignalChild(int sig) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    static int pipeFd = -1;
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(90);
    pipeFd = fds[1];
    KorUxInitSignal([] { (void)!::write(pipeFd, "c", 1); }, [] { (void)!::write(pipeFd, "w", 1); });
    ::raise(sig);
    ::raise(sig);  // a handler that stays installed sees both
    ::close(fds[1]);
    char buffer[8] = {};
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
    ::_exit(n == 2 && buffer[0] == 'w' ? 10 : n == 0 ? 11 : 12);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST(Signals, TableDrivenHandling) {
  EXPECT_EQ(runSignalChild(SIGTERM), -SIGTERM) << "the clean-up ran, then the default action";
  EXPECT_EQ(runSignalChild(SIGWINCH), 10) << "resize callback twice, still installed";
  EXPECT_EQ(runSignalChild(SIGXCPU), 11) << "only noted";
  faux_generalHandler(SIGUSR2);  // not in the table: nothing happens
  EXPECT_STREQ(faux_mbSignalName(SIGPWR), "SIGPWR");
  EXPECT_EQ(faux_mbSignalName(SIGUSR2), nullptr);
}

}  // namespace
