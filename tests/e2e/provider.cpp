// The test library's provider: from the moment the library is loaded until it is unloaded, a
// simulated host stands behind the driver seam over a scratch root of the library's own. The
// library's code is libquenvex.so's, unchanged: the host is put in place through the seam the
// OS layer has anyway.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/SimEvents.h"
#include "sim/SimFlash.h"
#include "tests/korapi/ufi_files.h"
#include "tests/e2e/quenvex_e2e.h"
#include "tests/e2e/scenarios.h"

// Keeps one simulated host at a time and lets a session steer it through C functions that answer
// integers or text. Calls that touch the host go through a single Provider, often as a lambda
// given to with(), which runs it on the current Simulation under the provider's mutex and turns an
// exception into QUENVEX_E2E_FAILED. Choosing a scenario replaces the whole Simulation, which
// needs the library to have closed its descriptors first; the scratch root stays the same
// throughout. Text answers are built as a string and leave through copyOut.
#define E2E_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Owns the scratch root and the simulation now in place. mutex_ is not recursive, so a body given
// to with() must not call choose, resetRequests, connections or with again: it would block on
// itself.
class Provider {
 public:
  Provider() : root_(std::make_unique<sim::ScratchRoot>()) {
    const e2e::Scenario* empty = e2e::findScenario("empty");
    current_ = std::make_unique<e2e::Simulation>();
    empty->build(*current_);
    name_ = empty->name;
    // Installed last, so the seam does not lead to a host whose scenario is still being built.
    current_->host.install(root_->path());
  }

  // The host goes first, then the root with everything in it.
  ~Provider() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A library still holding connections (no korFinish, no destructDLL) may still call the
    // seam from its threads: the host stays where they find it.
    if (current_->host.openDescriptors() > 0) (void)current_.release();
  }

  int choose(const char* name) {
    const e2e::Scenario* scenario = name != nullptr ? e2e::findScenario(name) : nullptr;
    if (scenario == nullptr) return QUENVEX_E2E_UNKNOWN;
    std::lock_guard<std::mutex> lock(mutex_);
    // Open descriptors belong to the current host; replacing it now would leave the library
    // holding descriptors the next host never gave out.
    if (current_->host.openDescriptors() > 0) return QUENVEX_E2E_BUSY;
    std::unique_ptr<e2e::Simulation> next;
    // The new simulation is complete before the old one is touched. If building throws, `next` is
    // dropped and the current host, its name and its counts stay as they were.
    try {
      next = std::make_unique<e2e::Simulation>();
      scenario->build(*next);
    } catch (...) {
      return QUENVEX_E2E_FAILED;
    }
    // The old host leaves the seam before the assignment below destroys it.
    current_->host.uninstall();
    current_ = std::move(next);
    name_ = scenario->name;
    // These sums belong to the replaced host; if kept, they would be reported as connections of
    // the new one.
    opened_.fill(0);
    closed_.fill(0);
    current_->host.install(root_->path());
    return QUENVEX_E2E_OK;
  }

  // The host forgets what it was asked; the connection counts go on.
  void resetRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int n = 0; n < kAdapters; ++n) {
      // Must come before resetCounts, which starts the host's own counters again. One connection
      // opened reads 0 + 1 before the reset and 1 + 0 after it, so connections() still answers 1.
      opened_[n] += current_->host.connectionsOpened(n);
      closed_[n] += current_->host.connectionsClosed(n);
    }
    current_->host.resetCounts();
  }

  // `adapter` indexes the arrays directly, so the caller checks the range 0 to 15 first.
  void connections(int adapter, uint64_t* opened, uint64_t* closed) {
    std::lock_guard<std::mutex> lock(mutex_);
    *opened = opened_[adapter] + current_->host.connectionsOpened(adapter);
    *closed = closed_[adapter] + current_->host.connectionsClosed(adapter);
  }

  // Runs `body` on the current simulation; a refusal of the host's is FAILED.
  template <typename Body>
  int with(Body body) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      // The body's result passes through unchanged, so descriptor counts and the 1 or 0 of a
      // comparison travel the same way as the negative codes.
      return body(*current_);
    } catch (...) {
      return QUENVEX_E2E_FAILED;
    }
  }

  const char* name() const { return name_; }
  const char* root() const { return root_->path().c_str(); }

 private:
  std::mutex mutex_;
  // Declared before current_ so that it is destroyed after it: members go in reverse order of
  // declaration.
  std::unique_ptr<sim::ScratchRoot> root_;
  std::unique_ptr<e2e::Simulation> current_;
  const char* name_ = "";
  // Adapter numbers run from 0 to 15; validAdapter holds the same limit as a literal, so the two
  // change together.
  static constexpr int kAdapters = 16;
  std::array<uint64_t, kAdapters> opened_{};  // connections of the host before its last reset
  std::array<uint64_t, kAdapters> closed_{};
};

Provider& provider() {
  // Built on the first call, whichever function makes it, so no other initializer in the library
  // can meet a Provider not yet constructed.
  static Provider instance;
  return instance;
}

// The host stands behind the seam before anything of the library runs.
__attribute__((constructor)) void installAtLoad() { provider(); }

// Copies `text` into the caller's block as the header says.
int copyOut(const std::string& text, char* out, unsigned long* length) {
  if (length == nullptr) return QUENVEX_E2E_FAILED;
  // A null block counts as too small, which lets a caller ask for the size alone. For a text of 6
  // characters, a *length of 6 is refused and becomes 7; a *length of 7 succeeds and becomes 6.
  if (out == nullptr || *length < text.size() + 1) {
    *length = text.size() + 1;
    return QUENVEX_E2E_TOO_SMALL;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  *length = text.size();
  return QUENVEX_E2E_OK;
}

bool validAdapter(int adapter) { return adapter >= 0 && adapter <= 15; }

std::string requestLine(const sim::SimCall& call, const _FIB* fib) {
  std::string line = std::to_string(call.adapter) + " " + sim::requestName(call.kind);
  if (fib != nullptr) {
    const sim::SimKey key = sim::keyOf(*fib);
    line += " " + std::to_string(key.command);
    // A field equal to kAnyField is left out, so a line shows just what the FIB's key sets, as in
    // "0 SendFib 500 class=2 sub=73" or plain "0 SendFib 704".
    if (key.commandClass != sim::kAnyField) line += " class=" + std::to_string(key.commandClass);
    if (key.sub != sim::kAnyField) line += " sub=" + std::to_string(key.sub);
    if (key.device != sim::kAnyField) {
      char device[16];
      std::snprintf(device, sizeof device, "0x%X", key.device);
      line += std::string(" device=") + device;
    }
  } else if (call.kind == sim::SimRequest::GetNextAdapterFib || call.kind == sim::SimRequest::CloseAdapterFib) {
    line += " channel=" + std::to_string(call.detail);
  }
  return line;
}

}  // namespace

E2E_EXPORT int quenvexE2eScenarios(char* out, unsigned long* length) {
  std::string text;
  for (const e2e::Scenario& s : e2e::scenarios()) text += std::string(s.name) + "\n";
  return copyOut(text, out, length);
}

E2E_EXPORT int quenvexE2eScenario(const char* name) { return provider().choose(name); }

E2E_EXPORT const char* quenvexE2eScenarioName(void) { return provider().name(); }

E2E_EXPORT const char* quenvexE2eRoot(void) { return provider().root(); }

E2E_EXPORT int quenvexE2eRaiseNotify(int adapter, unsigned kind, const unsigned* words, unsigned count) {
  constexpr unsigned kFirstWord = 44;  // FIB offset: after the AIF's header and its kind
  // The words must end within the FIB: with 117 of them the last starts at 44 + 4 * 116 = 508 and
  // ends at 512. A null `words` is accepted when count is 0.
  if (count > (kFibSize - kFirstWord) / 4 || (count > 0 && words == nullptr)) return QUENVEX_E2E_FAILED;
  return provider().with([&](e2e::Simulation& s) {
    if (!validAdapter(adapter) || s.host.adapter(adapter) == nullptr) return QUENVEX_E2E_UNKNOWN;
    _FIB aif = sim::eventNotify(kind);
    for (unsigned i = 0; i < count; ++i) sim::setAifU32(aif, kFirstWord + 4 * i, words[i]);
    s.host.raiseEvent(adapter, aif);
    return QUENVEX_E2E_OK;
  });
}

E2E_EXPORT int quenvexE2eRemoveController(int adapter) {
  return provider().with([&](e2e::Simulation& s) {
    if (!validAdapter(adapter) || s.host.adapter(adapter) == nullptr) return QUENVEX_E2E_UNKNOWN;
    s.host.removeAdapter(adapter);
    return QUENVEX_E2E_OK;
  });
}

E2E_EXPORT int quenvexE2eAddJob(int adapter, unsigned id, unsigned code, unsigned object, unsigned total) {
  return provider().with([&](e2e::Simulation& s) {
    if (!validAdapter(adapter) || s.host.adapter(adapter) == nullptr) return QUENVEX_E2E_UNKNOWN;
    sim::SimJob job;
    job.id = id;
    job.code = code;
    job.object = object;
    job.total = total;
    s.controllers.tasks.add(adapter, job);
    return QUENVEX_E2E_OK;
  });
}

namespace {
// Looks the id up first, so that a job not in the list is answered with UNKNOWN instead of being
// passed on to the task model. Callers hold the provider's mutex through with().
bool hasJob(e2e::Simulation& s, int adapter, unsigned id) {
  if (!validAdapter(adapter)) return false;
  for (const sim::SimJob& j : s.controllers.tasks.jobs(adapter))
    if (j.id == id) return true;
  return false;
}
}  // namespace

E2E_EXPORT int quenvexE2eRunJob(int adapter, unsigned id, unsigned perSecond, unsigned reportEveryMs) {
  // Checked before the job is looked up, so a zero rate is FAILED even for an unknown id. At 100 a
  // second, a job of 1000 needs ten seconds of the host's clock, moved on by quenvexE2eAdvance.
  if (perSecond == 0 || reportEveryMs == 0) return QUENVEX_E2E_FAILED;
  return provider().with([&](e2e::Simulation& s) {
    if (!hasJob(s, adapter, id)) return QUENVEX_E2E_UNKNOWN;
    s.controllers.tasks.run(adapter, id, perSecond, reportEveryMs);
    return QUENVEX_E2E_OK;
  });
}

E2E_EXPORT int quenvexE2eJob(int adapter, unsigned id, unsigned* done, unsigned* status) {
  return provider().with([&](e2e::Simulation& s) {
    if (!hasJob(s, adapter, id)) return QUENVEX_E2E_UNKNOWN;
    const sim::SimJob job = s.controllers.tasks.job(adapter, id);
    if (done != nullptr) *done = job.done;
    if (status != nullptr) *status = job.status;
    return QUENVEX_E2E_OK;
  });
}

E2E_EXPORT int quenvexE2eAdvance(unsigned long milliseconds) {
  return provider().with([&](e2e::Simulation& s) {
    s.host.advance(milliseconds);
    return QUENVEX_E2E_OK;
  });
}

E2E_EXPORT int quenvexE2eHoldWallClock(unsigned long seconds) {
  return provider().with([&](e2e::Simulation& s) {
    s.host.setWallClock(seconds, true);
    return QUENVEX_E2E_OK;
  });
}

namespace {
// The same build goes into the files of every seed, so for one controller and size two seeds
// differ in their images alone.
constexpr int32_t kFirmwareBuild = 5000;
constexpr unsigned long kFlashMainMax = sim::kSimFlashMainMax;

// The images of a seed, as the flash model fills its areas.
sim::SimFlashAdapter imagesOf(unsigned seed, unsigned long mainSize) {
  // Uses the same pattern() as quenvexE2eFillFlash. Files written, flash filled and flash compared
  // agree for equal seed and size because of this; a change to one path has to reach the others.
  sim::SimFlashAdapter images;
  images.pattern(seed, mainSize);
  return images;
}
}  // namespace

E2E_EXPORT int quenvexE2eWriteFirmwareFiles(int adapter, const char* base, unsigned seed, unsigned long mainSize) {
  // A slash is refused because `base` is a file name directly under the root: "../fw" would lead
  // out of it.
  if (base == nullptr || base[0] == 0 || std::strchr(base, '/') != nullptr || mainSize == 0 || mainSize > kFlashMainMax)
    return QUENVEX_E2E_FAILED;
  const std::string root = provider().root();
  return provider().with([&](e2e::Simulation& s) {
    if (!validAdapter(adapter) || s.host.adapter(adapter) == nullptr) return QUENVEX_E2E_UNKNOWN;
    const std::array<uint16_t, 4> ids = s.controllers.flash.adapter(adapter).pciIds;
    const sim::SimFlashAdapter images = imagesOf(seed, mainSize);
    const ufi_test::Ufi ufi = ufi_test::make({ids[0], ids[1], ids[2], ids[3]}, kFirmwareBuild,
                                             {{2, images.bios, 0}, {1, images.main, 0}});
    // The file is cut into parts of kSaveChunk; with a main image of 4096 bytes everything fits in
    // fw01.ufi and no fw02.ufi appears.
    ufi_test::writeParts(root, base, ufi.parts(ufi_test::kSaveChunk));
    return QUENVEX_E2E_OK;
  });
}

E2E_EXPORT int quenvexE2eFillFlash(int adapter, unsigned seed, unsigned long mainSize) {
  if (mainSize == 0 || mainSize > kFlashMainMax) return QUENVEX_E2E_FAILED;
  return provider().with([&](e2e::Simulation& s) {
    if (!validAdapter(adapter) || s.host.adapter(adapter) == nullptr) return QUENVEX_E2E_UNKNOWN;
    // The provider's mutex orders only calls made through the provider. The library's threads
    // enter the host through the seam, so the host's own lock is needed while the flash changes.
    std::unique_lock<std::recursive_mutex> held = s.host.lock();
    s.controllers.flash.adapter(adapter).pattern(seed, mainSize);
    return QUENVEX_E2E_OK;
  });
}

E2E_EXPORT int quenvexE2eFlashHolds(int adapter, unsigned seed, unsigned long mainSize, unsigned long* committed) {
  if (mainSize == 0 || mainSize > kFlashMainMax) return QUENVEX_E2E_FAILED;
  return provider().with([&](e2e::Simulation& s) {
    if (!validAdapter(adapter) || s.host.adapter(adapter) == nullptr) return QUENVEX_E2E_UNKNOWN;
    std::unique_lock<std::recursive_mutex> held = s.host.lock();
    const sim::SimFlashAdapter& flash = s.controllers.flash.adapter(adapter);
    const sim::SimFlashAdapter images = imagesOf(seed, mainSize);
    // Written before the comparison, so the count is given for a mismatch too. Filling the flash
    // directly does not raise it.
    if (committed != nullptr) *committed = flash.committed;
    return flash.bios == images.bios && flash.main == images.main ? 1 : 0;
  });
}

E2E_EXPORT int quenvexE2eRequests(char* out, unsigned long* length) {
  std::string text;
  const int rc = provider().with([&](e2e::Simulation& s) {
    // FIB copies are kept in the order of the calls that sent them.
    const std::vector<sim::SimCall> calls = s.host.calls();
    // Taken after the calls: a FIB sent in between is one too many at the end and leaves the
    // pairing of the earlier ones as it was.
    const std::vector<_FIB> fibs = s.host.receivedFibs();
    size_t next = 0;
    for (const sim::SimCall& call : calls) {
      const _FIB* fib = nullptr;
      // Only a SendFib uses up a copy: for Open, SendFib, SendFib the two sends get fibs[0] and
      // fibs[1]. A send without a copy is listed by its name alone.
      if (call.kind == sim::SimRequest::SendFib && next < fibs.size()) fib = &fibs[next++];
      text += requestLine(call, fib) + "\n";
    }
    return QUENVEX_E2E_OK;
  });
  // On failure the text may be partial, so it is dropped and the caller's block and length stay
  // untouched.
  return rc != QUENVEX_E2E_OK ? rc : copyOut(text, out, length);
}

E2E_EXPORT void quenvexE2eResetRequests(void) { provider().resetRequests(); }

E2E_EXPORT int quenvexE2eConnections(int adapter, unsigned long* opened, unsigned long* closed) {
  // Only the range is checked, not whether the controller is there, so the counts of one that was
  // removed can still be read.
  if (!validAdapter(adapter)) return QUENVEX_E2E_UNKNOWN;
  uint64_t o = 0;
  uint64_t c = 0;
  provider().connections(adapter, &o, &c);
  if (opened != nullptr) *opened = static_cast<unsigned long>(o);
  if (closed != nullptr) *closed = static_cast<unsigned long>(c);
  return QUENVEX_E2E_OK;
}

// Answers a count, not a code: 0 means none open, and a negative value means the host threw.
E2E_EXPORT int quenvexE2eOpenDescriptors(void) {
  return provider().with([](e2e::Simulation& s) { return s.host.openDescriptors(); });
}
