/*
 * Answers the OS calls of the driver interface from memory, so that its callers run against
 * simulated adapters. install() publishes one SimHost in a process-wide pointer and hands over a
 * table of seam functions, each of which forwards to that host, but for unlink, which goes to the
 * real seam. An ioctl is recorded and counted, then checked against injected faults; a FIB goes on
 * through observers, overrides and registered handlers, the most specific key winning. One
 * recursive mutex guards the host's state, because handlers run under it and may call back into
 * the host. Simulated time moves by real time or by virtual sleeps, and timers act when a request,
 * a sleep or advance() ticks them.
 */
#include "sim/SimHost.h"

#include <errno.h>
#include <ftw.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "apps/korapi/faos_seam.h"
#include "sim/SimTasks.h"

namespace sim {

namespace {

// The seam is a table of plain functions with no context argument, so the host they serve has to
// be found through a global. Null means that no host is installed.
std::atomic<SimHost*> active{nullptr};

// Dereferences without a check, so a seam function may run only between install() and uninstall().
// The acquire load makes the host's earlier writes visible to a thread that first meets it here.
SimHost& host() { return *active.load(std::memory_order_acquire); }

int seamOpen(const char* path, int flags, mode_t) { return host().seamOpen(path, flags); }
int seamClose(int fd) { return host().seamClose(fd); }
int seamIoctl(int fd, uint32_t request, void* arg, void* buffer) {
  return host().seamIoctl(fd, request, arg, buffer);
}
int seamMknod(const char* path, mode_t mode, dev_t device) { return host().seamMknod(path, mode, device); }
int seamUnlink(const char* path) { return faos_RealSeam().unlink(path); }
int seamLstat(const char* path, struct stat* status) { return host().seamStat(path, status, true); }
int seamStat(const char* path, struct stat* status) { return host().seamStat(path, status, false); }
long seamReadText(const char* path, char* text, size_t size) { return host().seamReadText(path, text, size); }
void seamSleep(uint32_t milliseconds) { host().seamSleep(milliseconds); }
void seamTimeOfDay(struct timeval* now) { host().seamTimeOfDay(now); }
long seamWriteText(const char* path, const char* text, size_t size) { return host().seamWriteText(path, text, size); }
void seamSync() { host().seamSync(); }
long seamRead(int fd, void* buffer, size_t size) { return host().seamRead(fd, buffer, size); }
int seamFstat(int fd, struct stat* status) { return host().seamFstat(fd, status); }
int seamUname(struct utsname* name) { return host().seamUname(name); }

// The entries are positional: they have to stand in the order of the fields of KorOsSeam, whatever
// their names say.
const KorOsSeam kSimSeam = {seamOpen,  seamClose,    seamIoctl, seamMknod,     seamUnlink, seamLstat,
                            seamStat,  seamReadText, seamSleep, seamWriteText, seamSync,   seamTimeOfDay,
                            seamRead,  seamFstat,    seamUname};

constexpr const char* kRequestNames[] = {
    "Open",
    "Close",
    "SendFib",
    "SendRawSrb",
    "OpenAdapterFib",
    "GetNextAdapterFib",
    "CloseAdapterFib",
    "RevisionCheck",
    "PciLocation",
    "QueryDisk",
    "DeleteDisk",
    "Mknod",
    "Other",
};
// Checks the number of names alone. The order has to be kept by hand, since requestName() indexes
// the table with the enum's value.
static_assert(sizeof kRequestNames / sizeof kRequestNames[0] == static_cast<size_t>(SimRequest::Count),
              "a name per request kind");

// A text shorter than the prefix compares unequal, so it needs no length check of its own.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

const char* requestName(SimRequest kind) { return kRequestNames[static_cast<size_t>(kind)]; }

// Open, Close and Mknod are not ioctls and do not come from here; their seam methods record them
// directly. A code without a case becomes Other for counts and faults, yet seamIoctl can still
// find a handler for it by the raw code.
SimRequest requestOf(uint32_t ioctlCode) {
  switch (ioctlCode) {
    case KORCTL_SENDFIB:
      return SimRequest::SendFib;
    case KORCTL_SEND_RAW_SRB:
      return SimRequest::SendRawSrb;
    case KORCTL_OPEN_GET_ADAPTER_FIB:
      return SimRequest::OpenAdapterFib;
    case KORCTL_GET_NEXT_ADAPTER_FIB:
      return SimRequest::GetNextAdapterFib;
    case KORCTL_CLOSE_GET_ADAPTER_FIB:
      return SimRequest::CloseAdapterFib;
    case KORCTL_MINIPORT_REV_CHECK:
      return SimRequest::RevisionCheck;
    case KORCTL_GET_PCI_LOCATION:
      return SimRequest::PciLocation;
    case KORCTL_QUERY_DISK:
      return SimRequest::QueryDisk;
    case KORCTL_DELETE_DISK:
      return SimRequest::DeleteDisk;
    default:
      return SimRequest::Other;
  }
}

// ---- Keys ---------------------------------------------------------------------------------

bool SimKey::matches(const SimKey& r) const {
  return command == r.command && (commandClass == kAnyField || commandClass == r.commandClass) &&
         (sub == kAnyField || sub == r.sub) && (device == kAnyField || device == r.device);
}

// Makes the text for error messages, with the device in hex and the rest in decimal: fsKey(2, 9)
// reads "(command 300, class 2, sub-command 9, device any)".
std::string SimKey::text() const {
  auto field = [](uint32_t v) { return v == kAnyField ? std::string("any") : std::to_string(v); };
  char device_[16];
  std::snprintf(device_, sizeof device_, "0x%X", device);
  return "(command " + std::to_string(command) + ", class " + field(commandClass) + ", sub-command " + field(sub) +
         ", device " + (device == kAnyField ? std::string("any") : std::string(device_)) + ")";
}

// Each step multiplies before it mixes in the next field, so equal values in different fields give
// different hashes. The final shift folds high bits into the low ones, which matter most when the
// result is cut to size_t.
size_t SimKeyHash::operator()(const SimKey& k) const {
  uint64_t h = k.command;
  h = h * 0x9E3779B97F4A7C15ull ^ k.commandClass;
  h = h * 0x9E3779B97F4A7C15ull ^ k.sub;
  h = h * 0x9E3779B97F4A7C15ull ^ k.device;
  return static_cast<size_t>(h ^ (h >> 29));
}

SimKey fibKey(uint16_t command) { return SimKey{command, kAnyField, kAnyField, kAnyField}; }
SimKey ctKey(uint32_t code) { return SimKey{KOR_FIB_CONTAINER_COMMAND, 2, code, kAnyField}; }
SimKey scsiKey(uint32_t subCommand, uint32_t device) { return SimKey{KOR_FIB_CONTAINER_COMMAND, 3, subCommand, device}; }
SimKey clusterKey(uint32_t subCommand) { return SimKey{KOR_FIB_CLUSTER_COMMAND, 0, subCommand, kAnyField}; }
SimKey aifKey(uint32_t subCommand) { return SimKey{KOR_FIB_AIF_REQUEST, 0, subCommand, kAnyField}; }
SimKey fsKey(uint32_t requestClass, uint32_t command) { return SimKey{300, requestClass, command, kAnyField}; }

// Derives the key from the payload, where the place of the sub-command depends on the command and
// its class. Registration helpers such as ctKey() and scsiKey() have to build the same shape, or a
// handler is never found.
SimKey keyOf(const _FIB& fib) {
  const uint16_t command = fib.Header.Command;
  switch (command) {
    case KOR_FIB_CONTAINER_COMMAND: {
      const uint32_t commandClass = korGetU32(fib.data, 0);
      // Class 2 carries its sub-command in the word at byte 4, while class 3 has the device at 12
      // and the sub-command at 16.
      if (commandClass == 2) return SimKey{command, 2, korGetU32(fib.data, 4), kAnyField};
      // A SCSI sub-command goes to the device it names.
      if (commandClass == 3) return SimKey{command, 3, korGetU32(fib.data, 16), korGetU32(fib.data, 12)};
      // The layout of other classes is not interpreted, so they can be told apart by class alone.
      return SimKey{command, commandClass, kAnyField, kAnyField};
    }
    case KOR_FIB_CLUSTER_COMMAND:
    case KOR_FIB_AIF_REQUEST:
      return SimKey{command, 0, korGetU32(fib.data, 0), kAnyField};
    case 300:
      return SimKey{command, korGetU32(fib.data, 0), korGetU32(fib.data, 4), kAnyField};
    default:
      return fibKey(command);
  }
}

// ---- Adapter ------------------------------------------------------------------------------

SimAdapter::SimAdapter(int n, SimHost* h) : number(n), host(h), containers(this) { platform(21, 7); }

SimAdapter& SimAdapter::platform(uint32_t code, uint32_t flavour) {
  korPutU32(info.data(), 0, code);
  korPutU32(info.data(), 84, flavour);
  return *this;
}
SimAdapter& SimAdapter::options(uint32_t bits) { return infoWord(80, bits); }
// The whole four-byte word has to fit: with a block of 100 bytes, offset 96 is the last one
// accepted and 97 throws. The setters return the adapter so that calls can be chained.
SimAdapter& SimAdapter::infoWord(size_t offset, uint32_t value) {
  if (offset + 4 > info.size()) throw std::out_of_range("adapter information word");
  korPutU32(info.data(), offset, value);
  return *this;
}
SimAdapter& SimAdapter::supplementWord(size_t offset, uint32_t value) {
  if (offset + 4 > supplement.size()) throw std::out_of_range("supplementary word");
  korPutU32(supplement.data(), offset, value);
  return *this;
}
// Clears 24 bytes and copies at most 23, so the name ends with a zero even when it is cut, and
// nothing of a longer earlier name remains.
SimAdapter& SimAdapter::modelName(const char* name) {
  std::memset(supplement.data(), 0, 24);
  std::strncpy(reinterpret_cast<char*>(supplement.data()), name, 23);
  return *this;
}

// The tag fills the first payload word. raiseEvents() numbers its events with it, so a reader can
// tell their order and notice gaps.
_FIB makeAif(uint32_t tag, uint16_t command) {
  _FIB fib;
  korInitFib(&fib, command, 4);
  korPutU32(fib.data, 0, tag);
  return fib;
}

// ---- Host ---------------------------------------------------------------------------------

namespace {
// Microseconds of a clock that does not jump when the system time is set, so that differences
// between two readings are true durations.
int64_t monotonicUs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}
}  // namespace

// Takes both clock origins first, then registers the handlers. answer() throws on a key already
// taken, so a layer installed below must not claim the three FIB_ADAPTER and revision keys or the
// pause key registered here.
SimHost::SimHost(SimScenario scenario) {
  clockBaseMonoUs_ = monotonicUs();
  struct timeval wall;
  gettimeofday(&wall, nullptr);
  startWallUs_ = static_cast<int64_t>(wall.tv_sec) * 1000000 + wall.tv_usec;
  // The commands of adapter identity; command layers add theirs.
  answer(fibKey(KOR_FIB_IS_ADAPTER_PAUSED), [](SimRequestContext& r, _FIB& fib) {
    // The FIB still holds the request, as the answer is written in place. Clearing the payload
    // keeps request bytes from showing through behind the few that are set.
    std::memset(fib.data, 0, sizeof fib.data);
    fib.data[0] = r.adapter.paused ? 1 : 0;
    fib.Header.Size = 4;
    return 0;
  }, "host");
  answer(fibKey(KOR_FIB_CHECK_REVISION), [](SimRequestContext& r, _FIB& fib) {
    std::memset(fib.data, 0, sizeof fib.data);
    korPutU32(fib.data, 0, r.adapter.acceptRevision ? 1 : 0);
    korPutU32(fib.data, 4, r.adapter.firmwareVersion);
    korPutU32(fib.data, 8, r.adapter.firmwareBuild);
    fib.Header.Size = 12;
    return 0;
  }, "host");
  answer(fibKey(KOR_FIB_REQUEST_ADAPTER_INFO), [](SimRequestContext& r, _FIB& fib) {
    std::memset(fib.data, 0, sizeof fib.data);
    std::memcpy(fib.data, r.adapter.info.data(), r.adapter.info.size());
    fib.Header.Size = static_cast<uint16_t>(r.adapter.info.size());
    return 0;
  }, "host");
  answer(fibKey(KOR_FIB_SUPPLEMENT_ADAPTER_INFO), [](SimRequestContext& r, _FIB& fib) {
    std::memset(fib.data, 0, sizeof fib.data);
    std::memcpy(fib.data, r.adapter.supplement.data(), r.adapter.supplement.size());
    fib.Header.Size = static_cast<uint16_t>(r.adapter.supplement.size());
    return 0;
  }, "host");
  installContainerCommands(*this);
  installOsDiskRequests(*this);
  installTaskCommands(*this);
  // The standard scenario has adapter 0 with four disks and one container over the first three,
  // which leaves the fourth disk outside it.
  if (scenario == SimScenario::Standard) {
    SimAdapter& a = addAdapter(0);
    const std::vector<SimDevice*> disks = a.addDisks(4);
    addContainer(kSimRaid5, {disks[0], disks[1], disks[2]}, 20000);
  }
}

// Uninstalling first keeps the global pointer and the seam from outliving the host. For a host
// that is not the active one it does nothing.
SimHost::~SimHost() { uninstall(); }

SimAdapter& SimHost::addAdapter(int number) {
  if (number < 0 || number > 15) throw std::out_of_range("adapter number 0 to 15");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // An adapter added again starts afresh in place: open descriptors keep pointing at it. It
  // leaves the channels it had (their devices stay with a partner that reaches them).
  auto& slot = adapters_[number];
  if (slot) {
    // Has to come before the destructor call: the bus lists hold raw adapter pointers, and the
    // channels needed to find those lists go with the old adapter.
    for (SimChannel& c : slot->channels) {
      auto& list = c.bus->adapters;
      list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& a) { return a.first == slot.get(); }),
                 list.end());
    }
    slot->~SimAdapter();
    // Placement new reuses the same storage, so the model pointers in open descriptors keep their
    // value and now see the fresh adapter. A new allocation would leave them dangling.
    new (slot.get()) SimAdapter(number, this);
  } else {
    slot.reset(new SimAdapter(number, this));
  }
  slot->setChannels(2);
  return *slot;
}

// Also returns an adapter that was removed, since removal only clears its present flag. Null means
// that the number was never added.
SimAdapter* SimHost::adapter(int number) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = adapters_.find(number);
  return it != adapters_.end() ? it->second.get() : nullptr;
}

// The object stays, because open descriptors point at it. Their ioctls now fail with ENODEV, and a
// new open fails with ENOENT.
void SimHost::removeAdapter(int number) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = adapters_.find(number);
  if (it != adapters_.end()) it->second->present = false;
}

// Changes what the /proc paths show: the driver's line in /proc/devices and its directory under
// /proc/scsi. seamOpen does not look at it, so nodes of present adapters still open.
void SimHost::setDriverLoaded(bool loaded) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  driverLoaded_ = loaded;
}
// The one number feeds both the text of /proc/devices and the device that seamFstat reports, so
// the two agree.
void SimHost::setMajor(int major) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  major_ = major;
}
void SimHost::setFirstHost(int first) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  firstHost_ = first;
}
int SimHost::nodeMajor() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return major_;
}

// Installing the active host again is allowed and just changes the root; a second host throws. The
// pointer is claimed before the seam is set, because a seam function uses it at once.
void SimHost::install(const std::string& root) {
  SimHost* expected = nullptr;
  if (!active.compare_exchange_strong(expected, this) && expected != this)
    throw std::logic_error("another simulated host is installed");
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    root_ = root;
    installed_ = true;
  }
  faos_SetRoot(root.c_str());
  faos_SetSeam(&kSimSeam);
}

void SimHost::uninstall() {
  if (active.load() != this) return;
  // The reverse order of install(): the seam is taken away while the pointer is still valid, so
  // that calls arriving afterwards no longer look for the host.
  faos_SetSeam(nullptr);
  faos_SetRoot("");
  active.store(nullptr);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  installed_ = false;
}

void SimHost::setVirtualSleep(bool on) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (on == virtualSleep_) return;
  // The clock goes on from where it is: by real time, or by the virtual waits alone.
  clockBaseMs_ = nowMs();
  clockBaseMonoUs_ = monotonicUs();
  virtualMs_ = 0;
  virtualSleep_ = on;
}

uint64_t SimHost::sleptMs() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return slept_;
}

// In virtual mode real time is left out, so the clock stands still between sleeps. advance() adds
// to virtualMs_, which counts in both modes.
uint64_t SimHost::nowMs() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (virtualSleep_) return clockBaseMs_ + virtualMs_;
  return clockBaseMs_ + virtualMs_ + static_cast<uint64_t>((monotonicUs() - clockBaseMonoUs_) / 1000);
}

void SimHost::advance(uint64_t milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  virtualMs_ += milliseconds;
  tickLocked();
}

// Moves the origin so that origin plus nowMs() gives the wanted time. For 1000 seconds at clock
// 250 ms the origin is 999,750,000 µs, and adding 250,000 gives 1,000,000,000. A frozen clock
// keeps returning the given second; -1 lets it run.
void SimHost::setWallClock(uint64_t seconds, bool frozen) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  startWallUs_ = static_cast<int64_t>(seconds) * 1000000 - static_cast<int64_t>(nowMs()) * 1000;
  frozenWallUs_ = frozen ? static_cast<int64_t>(seconds) * 1000000 : -1;
}

void SimHost::seamTimeOfDay(struct timeval* now) {
  int64_t us;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Milliseconds of the clock; below them the real microseconds while real time runs it.
    us = startWallUs_ + static_cast<int64_t>(nowMs()) * 1000;
    // nowMs() drops the part below a millisecond, which is added back here: 1,234,567 µs since the
    // base give 1234 ms plus 567 µs.
    if (!virtualSleep_) us += (monotonicUs() - clockBaseMonoUs_) % 1000;
    if (frozenWallUs_ >= 0) us = frozenWallUs_;
  }
  now->tv_sec = static_cast<time_t>(us / 1000000);
  now->tv_usec = static_cast<suseconds_t>(us % 1000000);
}

// Timed resumes and running jobs act on the time the clock reached.
void SimHost::tickLocked() {
  // Without a pending resume or job the tick costs one test. armTimers() has to be called when new
  // timed work is set up, or it is not looked at.
  if (!timersArmed_) return;
  const uint64_t now = nowMs();
  // Several requests within one millisecond do the work once.
  if (now == lastTickMs_) return;
  lastTickMs_ = now;
  bool more = false;
  for (auto& entry : adapters_) {
    SimAdapter& a = *entry.second;
    // Resumes before the next line asks whether a timed resume is still pending, so one that has
    // just been carried out does not keep the timers armed by itself. A resumeAt of 0 means no
    // timed resume.
    if (a.paused && a.resumeAt != 0 && a.resumeAt <= now) a.resume();
    more = more || (a.paused && a.resumeAt != 0);
  }
  // runJobs() stands on the left of the || because it has to run even when a pending resume has
  // already made the result true.
  more = runJobs(*this, now) || more;
  timersArmed_ = more;
}

void SimHost::armTimers() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  timersArmed_ = true;
}

// Each key has one owner. Only the instance that registered a key may register it again, and then
// the new handler takes the old one's place; a null instance can never do so. Overriding another
// layer's answer is the task of replace() and wrap().
void SimHost::answer(const SimKey& key, FibHandler handler, const std::string& owner, const void* instance) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = fibHandlers_.find(key);
  if (it != fibHandlers_.end() && (instance == nullptr || it->second.instance != instance))
    throw std::logic_error("FIB key " + key.text() + " is answered by " + it->second.owner + "; " + owner +
                           " registers it again");
  fibHandlers_[key] = Registration{std::move(handler), owner, instance};
}

// Lets an object take back all it registered, before the handlers that refer to it outlive it.
// Registrations without an instance cannot be withdrawn, so null returns at once.
void SimHost::withdraw(const void* instance) {
  if (instance == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto it = fibHandlers_.begin(); it != fibHandlers_.end();)
    it = it->second.instance == instance ? fibHandlers_.erase(it) : std::next(it);
  for (auto it = requestOwners_.begin(); it != requestOwners_.end();) {
    if (it->second.second != instance) {
      ++it;
      continue;
    }
    // Handlers and owners are two maps under the same code and are erased together. The handler
    // goes first, since its key is read through the iterator that the next line erases.
    requestHandlers_.erase(it->first);
    it = requestOwners_.erase(it);
  }
}

std::string SimHost::ownerOf(const SimKey& key) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = fibHandlers_.find(key);
  return it != fibHandlers_.end() ? it->second.owner : std::string();
}

// replace() and wrap() share one slot per key, so the later call displaces the earlier. The
// registered handler stays untouched underneath and answers again after restore().
void SimHost::replace(const SimKey& key, FibHandler handler) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  overrides_[key] = Override{std::move(handler), nullptr};
}

void SimHost::wrap(const SimKey& key, FibWrapper wrapper) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  overrides_[key] = Override{nullptr, std::move(wrapper)};
}

void SimHost::restore(const SimKey& key) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  overrides_.erase(key);
}

void SimHost::observe(const SimKey& key, FibObserver observer) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  observers_.emplace_back(key, std::move(observer));
}

// Keeps the same rule of one owner as answer(), for driver requests that seamIoctl does not handle
// itself.
void SimHost::answerRequest(uint32_t ioctlCode, RequestHandler handler, const std::string& owner,
                            const void* instance) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = requestOwners_.find(ioctlCode);
  if (it != requestOwners_.end() && (instance == nullptr || it->second.second != instance))
    throw std::logic_error("driver request " + std::to_string(ioctlCode) + " is answered by " + it->second.first +
                           "; " + owner + " registers it again");
  requestOwners_[ioctlCode] = {owner, instance};
  requestHandlers_[ioctlCode] = std::move(handler);
}

// An override is looked up before the handler from answerRequest(), and setting one needs no
// ownership.
void SimHost::onRequest(uint32_t ioctlCode, RequestHandler handler) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  requestOverrides_[ioctlCode] = std::move(handler);
}

// Lets a handler pass a FIB on to the registered models. It takes the key from this FIB and skips
// counts, faults, observers and overrides.
int SimHost::answerFib(SimRequestContext& request, _FIB& fib) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  request.key = keyOf(fib);
  return answerFibLocked(request, fib);
}

namespace {
// The keys a request is looked up under, most specific first.
template <typename Map>
auto findMostSpecific(Map& map, const SimKey& key) -> decltype(map.begin()) {
  if (map.empty()) return map.end();
  SimKey probe = key;
  auto it = map.find(probe);
  if (it != map.end()) return it;
  if (probe.device != kAnyField) {
    probe.device = kAnyField;
    if ((it = map.find(probe)) != map.end()) return it;
  }
  if (probe.sub != kAnyField) {
    probe.sub = kAnyField;
    if ((it = map.find(probe)) != map.end()) return it;
  }
  if (probe.commandClass != kAnyField) {
    probe.commandClass = kAnyField;
    if ((it = map.find(probe)) != map.end()) return it;
  }
  return map.end();
}
}  // namespace

int SimHost::answerFibLocked(SimRequestContext& request, _FIB& fib) {
  auto it = findMostSpecific(fibHandlers_, request.key);
  if (it == fibHandlers_.end()) return EINVAL;  // a command no layer answers yet
  return it->second.handler(request, fib);
}

// All matching observers see the FIB before anything answers it. Then one override is chosen, or
// else the registered handler. A non-zero result is an errno value for the caller.
int SimHost::dispatchLocked(SimRequestContext& request, _FIB& fib) {
  for (auto& observer : observers_)
    if (observer.first.matches(request.key)) observer.second(request, fib);
  auto over = findMostSpecific(overrides_, request.key);
  if (over == overrides_.end()) return answerFibLocked(request, fib);
  if (over->second.handler) return over->second.handler(request, fib);
  const FibWrapper wrapper = over->second.wrapper;  // the wrapper may restore() itself
  // Hands the wrapper the normal answer as a call, so it can run the model before its own changes,
  // after them, or not at all. The references are valid only during this dispatch.
  const SimAnswer model = [this, &request, &fib] { return answerFibLocked(request, fib); };
  return wrapper(request, fib, model);
}

uint64_t SimHost::count(SimRequest kind) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return counts_[static_cast<size_t>(kind)];
}

// Low command numbers are counted in a fixed array and the rest in a map; seamIoctl splits them by
// the same test. A command never sent gives 0.
uint64_t SimHost::fibCount(uint16_t command) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (command < fibCounts_.size()) return fibCounts_[command];
  auto it = fibCountsHigh_.find(command);
  return it != fibCountsHigh_.end() ? it->second : 0;
}

std::vector<_FIB> SimHost::receivedFibs() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return fibs_;
}

std::vector<SimCall> SimHost::calls() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return calls_;
}

std::vector<SimNode> SimHost::madeNodes() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return nodes_;
}

void SimHost::setRecording(bool on) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  recording_ = on;
}

// Clears the records but leaves descriptors, faults and dropped events alone. A connection opened
// before the reset and closed after it counts as one closed and none opened.
void SimHost::resetCounts() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  counts_.fill(0);
  fibCounts_.fill(0);
  fibCountsHigh_.clear();
  fibs_.clear();
  calls_.clear();
  nodes_.clear();
  connections_.clear();
}

int SimHost::openDescriptors() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return static_cast<int>(descriptors_.size());
}

uint64_t SimHost::connectionsOpened(int adapter) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = connections_.find(adapter);
  return it != connections_.end() ? it->second.opened : 0;
}

uint64_t SimHost::connectionsClosed(int adapter) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = connections_.find(adapter);
  return it != connections_.end() ? it->second.closed : 0;
}

// The first after matching requests pass and the next times of them fail. This form goes by the
// kind of request alone, so for SendFib it matches whatever the command.
void SimHost::failRequest(SimRequest kind, int err, uint32_t after, uint32_t times) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  faults_.push_back({kind, false, SimKey{}, FaultKind::Fail, err, 0, 0, {}, after, times, 0});
}

void SimHost::failFib(uint16_t command, int err, uint32_t after, uint32_t times) { failAt(fibKey(command), err, after, times); }

void SimHost::failAt(const SimKey& key, int err, uint32_t after, uint32_t times) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  faults_.push_back({SimRequest::SendFib, true, key, FaultKind::Fail, err, 0, 0, {}, after, times, 0});
}

// The offset is in bytes from the start of the payload and is checked here, so that afterAnswer()
// can write the word without a test.
void SimHost::badStatusAt(const SimKey& key, uint32_t status, size_t offset, uint32_t after, uint32_t times) {
  if (offset + 4 > kFibPayloadSize) throw std::out_of_range("status word beyond the payload");
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  faults_.push_back({SimRequest::SendFib, true, key, FaultKind::Status, 0, status, offset, {}, after, times, 0});
}

// Copies the bytes, so the caller's buffer may go away. An empty pattern overwrites the answer
// with zeros.
void SimHost::garbageAt(const SimKey& key, const uint8_t* bytes, size_t size, uint32_t after, uint32_t times) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  faults_.push_back({SimRequest::SendFib, true, key, FaultKind::Garbage, 0, 0, 0,
                     std::vector<uint8_t>(bytes, bytes + size), after, times, 0});
}

void SimHost::clearFaults() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  faults_.clear();
  // The pending list holds indexes into faults_. A handler may clear the faults in the middle of a
  // request, and afterAnswer() would then index an empty list if this one stayed.
  pendingFaults_.clear();
}

// Unlike garbageAt() this affects every FIB and the other built-in ioctls until it is cleared.
// seamIoctl then fills the answer without asking a handler.
void SimHost::setGarbage(const uint8_t* bytes, size_t size) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  garbage_.assign(bytes, bytes + size);
  garbageOn_ = true;
  garbagePos_ = 0;
}

void SimHost::clearGarbage() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  garbageOn_ = false;
  garbage_.clear();
}

// The position carries over between calls: with a pattern of three bytes, a fill of four ends so
// that the next fill starts at the second byte. An empty pattern gives zeros.
void SimHost::fillGarbage(void* out, size_t size) {
  unsigned char* bytes = static_cast<unsigned char*>(out);
  for (size_t i = 0; i < size; ++i) {
    if (garbage_.empty()) {
      bytes[i] = 0;
      continue;
    }
    bytes[i] = garbage_[garbagePos_];
    garbagePos_ = (garbagePos_ + 1) % garbage_.size();
  }
}

// Each open channel of the adapter gets its own copy. A full queue drops the new event and keeps
// the old ones, and the drop is counted per channel. With no channel open the event is lost and
// not counted.
void SimHost::raiseEvent(int number, const _FIB& aif) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& entry : descriptors_) {
    if (entry.second.adapter != number) continue;
    for (auto& channel : entry.second.channels) {
      if (channel.second.size() >= eventLimit_) {
        ++dropped_;
        continue;
      }
      channel.second.push_back(aif);
    }
  }
}

// Takes the lock anew for each event, so another thread may read between two of them.
void SimHost::raiseEvents(int number, uint32_t n, uint16_t command) {
  for (uint32_t i = 0; i < n; ++i) raiseEvent(number, makeAif(i, command));
}

size_t SimHost::queuedEvents(int number) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  size_t total = 0;
  for (const auto& entry : descriptors_)
    if (entry.second.adapter == number)
      for (const auto& channel : entry.second.channels) total += channel.second.size();
  return total;
}

uint64_t SimHost::droppedEvents() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return dropped_;
}

void SimHost::setEventQueueLimit(size_t limit) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  eventLimit_ = limit;
}

// Counts the request against every fault that matches it; a failure that fires ends the count
// (the request goes no further), statuses and garbage that fire wait in pendingFaults_ for the
// answer.
bool SimHost::injected(SimRequest kind, const SimKey* key, int* err) {
  pendingFaults_.clear();
  for (size_t i = 0; i < faults_.size(); ++i) {
    Fault& fault = faults_[i];
    if (fault.kind != kind) continue;
    if (fault.byKey && (key == nullptr || !fault.key.matches(*key))) continue;
    // Counts each match, fired or not. With after 2 and times 1 the requests numbered 0 and 1
    // pass, 2 fires and 3 passes again.
    const uint32_t index = fault.seen++;
    if (index < fault.after) continue;
    if (fault.times != kAlways && index - fault.after >= fault.times) continue;
    if (fault.what != FaultKind::Fail) {
      // Stored as an index and not a pointer, because faults_ may grow and move its elements
      // before the answer is ready.
      pendingFaults_.push_back(i);
      continue;
    }
    *err = fault.err;
    return true;
  }
  return false;
}

// Runs only after a handler succeeded, so a fault spoils a real answer. Faults apply in the order
// they were added and a later one overwrites an earlier. Garbage covers the header too and starts
// its pattern afresh each time.
void SimHost::afterAnswer(const SimKey&, _FIB& fib) {
  for (size_t i : pendingFaults_) {
    const Fault& fault = faults_[i];
    if (fault.what == FaultKind::Status) {
      korPutU32(fib.data, fault.offset, fault.status);
    } else {
      unsigned char* bytes = reinterpret_cast<unsigned char*>(&fib);
      for (size_t k = 0; k < sizeof fib; ++k) bytes[k] = fault.bytes.empty() ? 0 : fault.bytes[k % fault.bytes.size()];
    }
  }
  pendingFaults_.clear();
}

// The counters run on regardless of recording; the list of calls stops at 100000 entries, so a
// long run does not fill memory.
void SimHost::record(SimRequest kind, int number, uint32_t detail) {
  ++counts_[static_cast<size_t>(kind)];
  if (recording_ && calls_.size() < 100000) calls_.push_back({kind, number, detail});
}

namespace {
int fail(int err) {
  errno = err;
  return -1;
}
}  // namespace

// The node's adapter is the number its name ends with.
int SimHost::seamOpen(const char* path, int flags) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string text = path;
  // A file of the host's own: no driver request.
  if (startsWith(text, root_ + "/")) {
    auto file = hostFiles_.find(text.substr(root_.size()));
    if (file != hostFiles_.end()) {
      SimHostFile& f = *file->second;
      f.openFlags.push_back(flags);
      if (f.openError != 0) return fail(f.openError);
      const int fd = nextFd_++;
      // Adapter -1 and a null model mark a descriptor that belongs to a file; its reads go by the
      // file pointer and an offset that begins at 0.
      Descriptor d{-1, nullptr, {}};
      d.file = &f;
      descriptors_[fd] = std::move(d);
      return fd;
    }
  }
  const std::string dev = root_ + "/dev/";
  int number = -1;
  if (startsWith(text, dev)) {
    size_t end = text.size();
    size_t begin = end;
    while (begin > dev.size() && text[begin - 1] >= '0' && text[begin - 1] <= '9') --begin;
    // Takes one or two digits: a name ending in 12 gives adapter 12, while one ending in 123 or
    // without digits keeps -1 and is refused below. The call is recorded in either case.
    if (begin < end && end - begin <= 2) number = std::atoi(text.c_str() + begin);
  }
  record(SimRequest::Open, number, 0);
  // Faults come before the lookup, so an injected error can also hit a name that has no adapter.
  if (int err = 0; injected(SimRequest::Open, nullptr, &err)) return fail(err);
  auto it = adapters_.find(number);
  if (number < 0 || it == adapters_.end() || !it->second->present) return fail(ENOENT);
  const int fd = nextFd_++;
  descriptors_[fd] = Descriptor{number, it->second.get(), {}};
  return fd;
}

int SimHost::seamClose(int fd) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = descriptors_.find(fd);
  // Closing a host file is no driver request, so it is neither recorded nor open to injected
  // faults.
  if (it != descriptors_.end() && it->second.file != nullptr) {
    descriptors_.erase(it);
    return 0;
  }
  record(SimRequest::Close, it != descriptors_.end() ? it->second.adapter : -1, 0);
  if (it == descriptors_.end()) return fail(EBADF);
  if (it->second.connection) ++connections_[it->second.adapter].closed;
  descriptors_.erase(it);
  // The descriptor is already gone here, so an injected failure reports an error but leaves
  // nothing open, and a second close gives EBADF.
  if (int err = 0; injected(SimRequest::Close, nullptr, &err)) return fail(err);
  return 0;
}

int SimHost::seamIoctl(int fd, uint32_t request, void* arg, void* buffer) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Timers act before the request is looked at, so a resume that is due already shows in its
  // answer.
  tickLocked();
  const SimRequest kind = requestOf(request);
  auto d = descriptors_.find(fd);
  const int number = d != descriptors_.end() ? d->second.adapter : -1;
  _FIB* fib = request == KORCTL_SENDFIB ? static_cast<_FIB*>(arg) : nullptr;
  const uint16_t command = fib != nullptr ? fib->Header.Command : 0;
  uint32_t detail = command;
  if (request == KORCTL_CLOSE_GET_ADAPTER_FIB)
    detail = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  if (request == KORCTL_GET_NEXT_ADAPTER_FIB && arg != nullptr)
    detail = static_cast<KOR_GET_ADAPTER_FIB*>(arg)->channel;
  // Recorded and counted before any check, so requests on a bad descriptor or a removed adapter
  // count as well.
  record(kind, number, detail);
  if (fib != nullptr) {
    if (command < fibCounts_.size())
      ++fibCounts_[command];
    else
      ++fibCountsHigh_[command];
    if (recording_ && fibs_.size() < 100000) fibs_.push_back(*fib);
  }
  if (d == descriptors_.end()) return fail(EBADF);
  // The first pause query on a descriptor marks it as a connection, and later ones do not count
  // again. seamClose uses the flag to count the matching close.
  if (command == KOR_FIB_IS_ADAPTER_PAUSED && !d->second.connection) {
    d->second.connection = true;
    ++connections_[number].opened;
  }
  SimAdapter& adapter = *d->second.model;
  if (!adapter.present) return fail(ENODEV);
  // The key is taken before a handler runs, since the answer overwrites the payload it is read
  // from.
  const SimKey key = fib != nullptr ? keyOf(*fib) : SimKey{};
  if (int err = 0; injected(kind, fib != nullptr ? &key : nullptr, &err)) return fail(err);
  if (arg == nullptr && request != KORCTL_CLOSE_GET_ADAPTER_FIB) return fail(EFAULT);
  SimRequestContext context{*this, adapter, fd, key, fib != nullptr ? buffer : nullptr};

  switch (request) {
    case KORCTL_SENDFIB: {
      // The driver takes only well-formed FIBs: the driver path's header or the enumeration's.
      const uint32_t state = fib->Header.XferState;
      if (fib->Header.Size > kFibPayloadSize || fib->Header.SenderSize != kFibSize ||
          fib->Header.StructType != 1 || (state != kFibDriverState && state != kFibEnumState))
        return fail(EINVAL);
      // Comes after the check of the header, so a malformed FIB is still refused, but before
      // dispatch, so observers and handlers do not see the request.
      if (garbageOn_) {
        fillGarbage(fib, sizeof *fib);
        return 0;
      }
      if (const int err = dispatchLocked(context, *fib)) return fail(err);
      afterAnswer(key, *fib);
      return 0;
    }
    case KORCTL_OPEN_GET_ADAPTER_FIB: {
      const uint32_t id = nextChannel_++;
      // The subscript creates the empty queue; raiseEvent() delivers to the channel from now on.
      // Ids come from one counter for the whole host, so two descriptors never share one.
      d->second.channels[id];
      if (garbageOn_) {
        fillGarbage(arg, sizeof(uint32_t));
        // The driver keeps the channel under the id it made; a garbled answer names another.
        return 0;
      }
      korPutU32(arg, 0, id);
      return 0;
    }
    case KORCTL_GET_NEXT_ADAPTER_FIB: {
      if (buffer == nullptr) return fail(EFAULT);
      auto channel = d->second.channels.find(static_cast<KOR_GET_ADAPTER_FIB*>(arg)->channel);
      if (channel == d->second.channels.end()) return fail(EINVAL);
      // Garbage leaves the queue as it is, so the waiting event can still be read once garbage is
      // cleared.
      if (garbageOn_) {
        fillGarbage(buffer, sizeof(_FIB));
        return 0;
      }
      // An empty queue is EAGAIN and an unknown channel EINVAL, so a polling caller can tell
      // "nothing yet" from "no such channel". Events leave oldest first.
      if (channel->second.empty()) return fail(EAGAIN);
      std::memcpy(buffer, &channel->second.front(), sizeof(_FIB));
      channel->second.pop_front();
      return 0;
    }
    case KORCTL_CLOSE_GET_ADAPTER_FIB: {
      auto channel = d->second.channels.find(detail);
      if (channel == d->second.channels.end()) return fail(EINVAL);
      d->second.channels.erase(channel);
      return 0;
    }
    case KORCTL_MINIPORT_REV_CHECK: {
      KOR_REVISION_CHECK* revision = static_cast<KOR_REVISION_CHECK*>(arg);
      if (garbageOn_) {
        fillGarbage(revision, sizeof *revision);
        return 0;
      }
      revision->component = adapter.driverAccepts ? 1 : 0;
      revision->version = adapter.driverVersion;
      revision->build = adapter.driverBuild;
      return 0;
    }
    case KORCTL_GET_PCI_LOCATION: {
      KOR_PCI_LOCATION* location = static_cast<KOR_PCI_LOCATION*>(arg);
      if (garbageOn_) {
        fillGarbage(location, sizeof *location);
        return 0;
      }
      location->bus = adapter.pciBus;
      location->slot = adapter.pciSlot;
      return 0;
    }
    default: {
      auto handler = requestOverrides_.find(request);
      if (handler == requestOverrides_.end()) handler = requestHandlers_.find(request);
      if (handler == requestHandlers_.end()) return fail(ENOTTY);
      if (const int err = handler->second(context, arg, buffer)) return fail(err);
      return 0;
    }
  }
}

int SimHost::seamMknod(const char* path, mode_t mode, dev_t device) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  record(SimRequest::Mknod, static_cast<int>(minor(device)), static_cast<uint32_t>(major(device)));
  if (recording_) nodes_.push_back({path, mode, device});
  if (int err = 0; injected(SimRequest::Mknod, nullptr, &err)) return fail(err);
  // The node is made for real where the process may; open() does not need it.
  if (faos_RealSeam().mknod(path, mode, device) != 0 && errno != EPERM) return -1;
  return 0;
}

// Sorts a path: -1 is the driver's own directory, -2 a path elsewhere, -3 a name in the directory
// that is no host number, and 0 or more the host. The entry 12 gives 12, while 1a and 1234 give
// -3.
int SimHost::procHost(const char* path) const {
  const std::string text = path;
  const std::string driver = root_ + "/proc/scsi/tuvraid";
  if (text == driver) return -1;
  if (!startsWith(text, driver + "/")) return -2;
  const std::string rest = text.substr(driver.size() + 1);
  if (rest.empty() || rest.size() > 3 || rest.find_first_not_of("0123456789") != std::string::npos) return -3;
  return std::atoi(rest.c_str());
}

int SimHost::seamStat(const char* path, struct stat* status, bool link) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int host = procHost(path);
    // Paths under the driver's directory are answered here and never reach the real file system,
    // even when they do not exist.
    if (host != -2) {
      if (!driverLoaded_ || host == -3) return fail(ENOENT);
      std::memset(status, 0, sizeof *status);
      if (host == -1) {
        status->st_mode = S_IFDIR | 0555;
        return 0;
      }
      // The driver's first host is always listed; each adapter n is host first + n.
      auto it = adapters_.find(host - firstHost_);
      if (host != firstHost_ && (it == adapters_.end() || !it->second->present)) return fail(ENOENT);
      status->st_mode = S_IFREG | 0444;
      return 0;
    }
  }
  return link ? faos_RealSeam().lstat(path, status) : faos_RealSeam().stat(path, status);
}

long SimHost::seamReadText(const char* path, char* text, size_t size) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (root_ + "/proc/devices" != path) return faos_RealSeam().readText(path, text, size);
  // Below, the text is cut to size - 1 characters and its length measured. With no room even for
  // the ending zero, there would be nothing valid to measure.
  if (size == 0) return fail(EINVAL);
  // Both halves, with a block device of the same name to be ignored.
  char devices[512];
  if (driverLoaded_) {
    std::snprintf(devices, sizeof devices,
                  "Character devices:\n  1 mem\n  4 tty\n%3d tuv\n\nBlock devices:\n  8 sd\n 65 tuvblk\n",
                  major_);
  } else {
    std::snprintf(devices, sizeof devices,
                  "Character devices:\n  1 mem\n  4 tty\n\nBlock devices:\n  8 sd\n");
  }
  std::snprintf(text, size, "%s", devices);
  return static_cast<long>(std::strlen(text));
}

long SimHost::seamWriteText(const char* path, const char* text, size_t size) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Writes to this one path go to the simulated SCSI control, which reports its error through
    // err. The lock is released before a write to another path reaches the real seam.
    if (root_ + "/proc/scsi/scsi" == path) {
      int err = 0;
      const long taken = scsiControl_.write(text, size, &err);
      if (taken < 0) return fail(err);
      return taken;
    }
  }
  return faos_RealSeam().writeText(path, text, size);
}

void SimHost::seamSync() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++scsiControl_.syncs;
}

long SimHost::seamRead(int fd, void* buffer, size_t size) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end()) return fail(EBADF);
  SimHostFile* f = it->second.file;
  // The driver's node is no file to read.
  if (f == nullptr) return fail(EINVAL);
  ++f->reads;
  if (f->readError != 0) return fail(f->readError);
  const size_t at = it->second.offset;
  // Clips the read to what is left: with 10 bytes of content, offset 8 and size 4 give 2 bytes,
  // and the next read gives 0, the end of the file.
  size_t n = at < f->content.size() ? std::min(size, f->content.size() - at) : 0;
  // A limit forces short reads, so a caller has to loop until 0; a limit of 0 means none.
  if (f->readLimit != 0) n = std::min(n, f->readLimit);
  if (n != 0) std::memcpy(buffer, f->content.data() + at, n);
  it->second.offset += n;
  return static_cast<long>(n);
}

int SimHost::seamFstat(int fd, struct stat* status) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end()) return fail(EBADF);
  std::memset(status, 0, sizeof *status);
  if (it->second.file != nullptr) {
    status->st_mode = it->second.file->mode;
    status->st_size = S_ISREG(it->second.file->mode) ? static_cast<off_t>(it->second.file->content.size()) : 0;
  } else {
    status->st_mode = S_IFCHR | 0600;
    // A descriptor whose host file was removed has adapter -1 and lands here too; it is reported
    // with minor 0.
    status->st_rdev = makedev(static_cast<unsigned>(major_), static_cast<unsigned>(std::max(it->second.adapter, 0)));
  }
  return 0;
}

int SimHost::seamUname(struct utsname* name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::memset(name, 0, sizeof *name);
  std::snprintf(name->sysname, sizeof name->sysname, "%s", systemName_.c_str());
  std::snprintf(name->nodename, sizeof name->nodename, "%s", "simhost");
  std::snprintf(name->release, sizeof name->release, "%s", "6.1.0");
  std::snprintf(name->machine, sizeof name->machine, "%s", "armv7l");
  return 0;
}

// Creates the file at the first call and returns the same object afterwards. The object is held by
// pointer, so the reference stays valid while other files are added, until removeHostFile().
SimHostFile& SimHost::hostFile(const std::string& absolute) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::unique_ptr<SimHostFile>& slot = hostFiles_[absolute];
  if (!slot) slot.reset(new SimHostFile);
  return *slot;
}

void SimHost::removeHostFile(const std::string& absolute) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = hostFiles_.find(absolute);
  if (it == hostFiles_.end()) return;
  // Descriptors still open on it read nothing more.
  for (auto& d : descriptors_)
    if (d.second.file == it->second.get()) d.second.file = nullptr;
  hostFiles_.erase(it);
}

void SimHost::setSystemName(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  systemName_ = name;
}

void SimHost::seamSleep(uint32_t milliseconds) {
  bool virtualSleep;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    slept_ += milliseconds;
    virtualSleep = virtualSleep_;
    if (virtualSleep) {
      // The clock moves first, so the tick sees the time after the sleep and carries out what fell
      // due during it.
      virtualMs_ += milliseconds;
      tickLocked();
    }
  }
  if (virtualSleep) {
    // A virtual sleep returns at once, so a polling loop would spin; yielding gives other threads
    // a turn. It is done without the lock, or they could not enter the host.
    sched_yield();
    return;
  }
  // The mutex is not held during the real sleep, so other threads can use the host meanwhile. It
  // is taken again just for the tick.
  faos_RealSeam().sleepMs(milliseconds);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  tickLocked();
}

// ---- Scratch root -------------------------------------------------------------------------

namespace {
// A non-zero result from remove() stops the walk, and what is left of the tree stays behind.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
}  // namespace

ScratchRoot::ScratchRoot() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != 0 ? base : "/tmp") + "/quenvex-sim-XXXXXX";
  // mkdtemp() writes the final name into its argument, so it needs a writable copy with an ending
  // zero.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
  // The order counts, since /var has to exist before /var/log. The results of mkdir are not
  // checked.
  for (const char* dir : {"/dev", "/tmp", "/var", "/var/log", "/proc"}) ::mkdir((path_ + dir).c_str(), 0755);
}

// FTW_DEPTH visits the contents before their directory, which remove() needs, as it deletes only
// empty directories. FTW_PHYS does not follow symbolic links, so their targets outside the root
// are left alone.
ScratchRoot::~ScratchRoot() { ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

}  // namespace sim
