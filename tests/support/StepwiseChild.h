#pragma once

// A second process of a test, forked while this one has no threads yet (after the simulated
// host is built, before anything opens a controller): it runs its steps one at a time, each
// when asked, and answers with the step's code, so the test can look at shared state (locks,
// files) from both sides between the steps.
//
//   quenvex_test::StepwiseChild other({[] { return lookAtTheLock(); }, [] { return lookAtTheLock(); }});
//   ... this process acts ...
//   EXPECT_EQ(other.next(), 0);

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace quenvex_test {

// What a step opened stays open for the next.
class StepwiseChild {
 public:
  explicit StepwiseChild(std::vector<std::function<int()>> steps) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      for (std::function<int()>& step : steps) {
        char go;
        if (::read(toChild[0], &go, 1) != 1) ::_exit(98);
        const char code = static_cast<char>(step());
        if (::write(fromChild[1], &code, 1) != 1) ::_exit(99);
      }
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    toChild_ = toChild[1];
    fromChild_ = fromChild[0];
  }
  ~StepwiseChild() {
    kill();
    ::close(toChild_);
    ::close(fromChild_);
  }
  // Runs the next step; its code, or -1 when the process is gone.
  int next() {
    char go = 'g', code = 0;
    if (::write(toChild_, &go, 1) != 1 || ::read(fromChild_, &code, 1) != 1) return -1;
    return code;
  }
  // Once its last step has answered, the process ends, and with it what it held.
  void waitForExit() {
    if (pid_ <= 0) return;
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitForExit();
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

}  // namespace quenvex_test
