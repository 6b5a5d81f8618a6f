#pragma once

// The simulated controller: it stands where the kernel driver stands, behind the OS layer's
// seam. A test builds a host in code (adapters and what they answer), installs it over a
// scratch root, and then acts through the public entry points; the host counts every driver
// request, keeps the FIBs it received, and fails or garbles requests when told to.
//
//   sim::ScratchRoot root;
//   sim::SimHost host;
//   host.addAdapter(0);
//   host.addAdapter(2).platform(13, 2);
//   host.install(root.path());
//   ... KorEnumAdaptersA(...) ...
//   EXPECT_EQ(host.fibCount(703), 2u);
//
// The host holds one record per device, channel and disk set (sim/SimModel.h); adapters see
// devices through their channels, the two of a cluster pair the same records on the channel
// they share, and every layer answers from those records:
//
//   sim::SimHost host(sim::SimScenario::Standard);      // one adapter, four disks, a RAID 5
//   sim::SimPair pair = host.pair();                     // or: adapters 0 and 1, channel 1 shared
//   std::vector<sim::SimDevice*> d = pair.shared.addDisks(3);
//   host.addContainer(sim::kSimRaid5, {d[0], d[1], d[2]});
//   host.addDiskSet("Set A", {d[0], d[1]});
//   pair.second.pause(30);                               // 704 answers paused, kind 9 raised; 30 s on
//                                                        // the host's clock it resumes (kind 10)
//
// The host's clock (nowMs) is what the OS layer's wall clock reads; with setVirtualSleep(true)
// every wait of the OS layer moves it at once, and jobs run by themselves on it:
//
//   sim::SimTasks tasks(host);
//   tasks.add(0, {7, 101, 3, 102, 1000});                // a job of container 3, 1000 to do
//   tasks.run(0, 7, 100);                                // 100 a second, a progress report a second
//
// Answers are found by key: the FIB command, and where the firmware routes further, the
// command class, the sub-command and the device (SimKey; sim::ctKey(code) is a container
// command, sim::scsiKey(sub, device) a SCSI sub-command, sim::clusterKey, sim::aifKey and
// sim::fsKey the others). A model registers each key it answers, once; a second model on the
// same key throws std::logic_error naming both. The most specific registration answers:
// (command, class, sub-command, device), then without the device, then the class alone, then
// the command alone, so a model may keep a default for a whole command or class.
//
//   host.answer(sim::ctKey(21), [](sim::SimRequestContext& r, _FIB& fib) {
//     const uint32_t from = korGetU32(fib.data, 8);     // decode the request payload
//     ...                                               // answer from r.adapter
//     fib.Header.Size = 464;                            // the answer's size
//     return 0;                                         // or an errno: the ioctl fails
//   }, "SimMove");
//
// A test changes one key for a one-off answer without touching the models: replace() answers
// in their place, wrap() sees the request and calls the model's answer itself, restore()
// undoes either (onFib(command, h) is replace(fibKey(command), h)).
//
//   host.wrap(sim::ctKey(178), [](sim::SimRequestContext&, _FIB& fib, const sim::SimAnswer& model) {
//     const int rc = model();                          // the model answers first
//     korPutU32(fib.data, 8, 0);                       // then the test spoils the reply
//     return rc;
//   });
//
// Faults aim at a key too, with kAnyField where any value matches: the (after+1)th and the
// following `times` matching requests fail with an errno, come back with a status word
// replaced, or with the whole block garbled:
//
//   host.failAt(sim::scsiKey(6), EIO, 2, 1);           // the third capacity request fails
//   host.badStatusAt(sim::ctKey(17), 3, kSimCtStatus); // DESTROY answers the firmware's 3
//   host.garbageAt(sim::aifKey(100), bytes, n);        // task lists come back as `bytes`
//
// observe() sees every matching request before it is answered (a model's request log). A model
// object that may go before the host registers with itself as `instance` and withdraw()s.
//
// The models refuse what the firmware refuses in the model they have, with the firmware's own
// codes (the container operations in sim/SimCtOps.h: a locked container's 3, each command's
// "no such container", a taken number's 61, a busy scrub's 166; a paused controller's
// pass-through refusal), so a test needs a fault only for what no model reaches. Per-adapter
// state of the maintenance commands hangs on SimAdapter::maintenance (sim/SimMaintenance.h).
//
// The driver checks the header first (Size <= 480, block size 512, StructType 1, the driver
// path's transfer state or the enumeration's 1), so a handler sees only well-formed requests.
// Other driver requests (SEND_RAW_SRB, QUERY_DISK, DELETE_DISK ...) are answered by ioctl code:
// answerRequest() for a model, onRequest() for a test's own; without one they fail with
// ENOTTY. Counting, recording and fault injection apply to all.

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "apps/korapi/fa_fib.h"
#include "sim/SimContainers.h"
#include "sim/SimModel.h"
#include "sim/SimOsDisks.h"

namespace sim {

// Every kind of request the driver (and the device nodes) answer.
enum class SimRequest {
  Open,
  Close,
  SendFib,
  SendRawSrb,
  OpenAdapterFib,
  GetNextAdapterFib,
  CloseAdapterFib,
  RevisionCheck,
  PciLocation,
  QueryDisk,
  DeleteDisk,
  Mknod,
  Other,
  Count
};
const char* requestName(SimRequest kind);
SimRequest requestOf(uint32_t ioctlCode);

constexpr uint32_t kAlways = 0xFFFFFFFFu;
constexpr uint32_t kAnyField = 0xFFFFFFFFu;  // a key field that matches every value

// Where a FIB is answered: its command and, for the commands the firmware routes further, the
// command class (payload word 0), the sub-command and the device.
struct SimKey {
  uint16_t command = 0;
  uint32_t commandClass = kAnyField;
  uint32_t sub = kAnyField;
  uint32_t device = kAnyField;

  bool operator==(const SimKey& o) const {
    return command == o.command && commandClass == o.commandClass && sub == o.sub && device == o.device;
  }
  bool operator!=(const SimKey& o) const { return !(*this == o); }
  // Every field of this key is the other's or any.
  bool matches(const SimKey& request) const;
  std::string text() const;
};
struct SimKeyHash {
  size_t operator()(const SimKey& k) const;
};

// Payload offsets of the reply status words a bad-status fault replaces.
constexpr size_t kSimFibStatus = 0;  // the FIB's own status (every command)
constexpr size_t kSimCtStatus = 8;   // a container command's status (reply parameter 1)

SimKey fibKey(uint16_t command);
SimKey ctKey(uint32_t code);                                  // container command (500, class 2)
SimKey scsiKey(uint32_t subCommand, uint32_t device = kAnyField);  // SCSI sub-command (500, class 3)
SimKey clusterKey(uint32_t subCommand);                       // cluster command (550)
SimKey aifKey(uint32_t subCommand);                           // AifRequest (700)
SimKey fsKey(uint32_t requestClass, uint32_t command);        // file-system FIB (300)
// The key a FIB is routed by (every field filled that its command routes by).
SimKey keyOf(const _FIB& fib);

struct SimFlashAdapter;  // sim/SimFlash.h
struct SimMaintenance;   // sim/SimMaintenance.h

// One controller of the host and what it answers.
struct SimAdapter {
  SimAdapter(int number, SimHost* host);
  SimAdapter(const SimAdapter&) = delete;
  SimAdapter& operator=(const SimAdapter&) = delete;

  int number;
  SimHost* host;
  bool present = true;
  std::array<uint8_t, 88> info{};         // answer to 703 (adapter information)
  std::array<uint8_t, 156> supplement{};  // answer to 706
  bool paused = false;                    // answer to 704 (pause() and resume() change it)
  bool acceptRevision = true;             // 701 answer word 0
  uint32_t firmwareVersion = 0x05020000;
  uint32_t firmwareBuild = 7000;
  bool driverAccepts = true;  // KORCTL_MINIPORT_REV_CHECK word 0
  uint32_t driverVersion = 0x01020003;
  uint32_t driverBuild = 2500;
  uint16_t pciBus = 3;
  uint16_t pciSlot = 7;
  uint32_t serialHigh = 0;   // the serial number's high word (the low word: containers.serial)
  std::vector<SimChannel> channels;  // by the adapter's bus number
  std::vector<SimDevice*> slices;    // the disks it keeps slices of, by slice number (null: none)
  SimScsiAdapter scsi;               // the controller's own SCSI answers
  SimContainers containers;          // containers and partitions (FIB 500)
  SimOsDisks disks;                  // the driver's disks of the containers (QUERY_DISK, DELETE_DISK)
  std::shared_ptr<SimFlashAdapter> flash;  // PCI ids and flash areas (sim/SimFlash.h)
  std::shared_ptr<SimMaintenance> maintenance;  // alarm, battery, pause, parameters, log (made on use)

  // Small builders for scenarios.
  SimAdapter& platform(uint32_t code, uint32_t flavour);
  SimAdapter& options(uint32_t bits);  // adapter information word 80
  SimAdapter& infoWord(size_t offset, uint32_t value);
  SimAdapter& supplementWord(size_t offset, uint32_t value);
  SimAdapter& modelName(const char* name);  // start of the supplementary record
  // At least `count` channels (new ones its own); fewer are dropped when they hold no device.
  SimAdapter& setChannels(uint32_t count);
  // Disks at the next free targets of its first channel of its own, each with a slice here.
  std::vector<SimDevice*> addDisks(uint32_t count, uint32_t blocks = 200000);
  // The device at (bus, target, LUN) of this adapter, made when absent (channels added as
  // needed); with `slice`, the adapter keeps a slice of it.
  SimDevice& addDevice(uint32_t bus, uint32_t target, uint32_t lun, bool slice = false);
  SimDevice& addDeviceById(uint32_t id, bool slice = false);
  SimDevice* deviceAt(uint32_t bus, uint32_t target, uint32_t lun) const;
  SimDevice* deviceById(uint32_t id) const;
  // The adapter keeps a slice of the device (once); its slice number.
  uint32_t addSlice(SimDevice& device);
  int32_t sliceOf(const SimDevice& device) const;  // -1: none
  SimDevice* sliceDevice(uint32_t slice) const;
  uint64_t serial() const { return static_cast<uint64_t>(serialHigh) << 32 | containers.serial; }
  // The cluster partner (the adapter it shares a channel with), or null.
  SimAdapter* partner() const;

  // The controller pauses its I/O (704 answers paused) and raises the paused notification (kind
  // 9); a timeout in seconds resumes it by itself on the host's clock. resume() raises kind 10.
  void pause(uint32_t seconds = 0);
  void resume();
  uint64_t resumeAt = 0;  // the host clock's time of the timed resume (0: none)

  // Puts the back-references of its parts in place (after it was made or reset).
  void bind();
};

// What a handler sees of one request.
struct SimRequestContext {
  class SimHost& host;
  SimAdapter& adapter;
  int fd;
  SimKey key;  // the FIB's key (a FIB request)
  void* buffer = nullptr;  // the caller's buffer a FIB names (the disk-set list), else null
};

// A FIB handler answers in place; it returns 0, or the errno the driver call fails with.
using FibHandler = std::function<int(SimRequestContext&, _FIB&)>;
// The models' answer of the request a wrapper holds.
using SimAnswer = std::function<int()>;
using FibWrapper = std::function<int(SimRequestContext&, _FIB&, const SimAnswer& model)>;
using FibObserver = std::function<void(SimRequestContext&, const _FIB&)>;
// Any other driver request: `arg` as the OS layer passed it, `buffer` the named buffer.
using RequestHandler = std::function<int(SimRequestContext&, void* arg, void* buffer)>;

struct SimCall {
  SimRequest kind;
  int adapter;      // -1 when none
  uint32_t detail;  // FIB command, channel id, ...
};

struct SimNode {
  std::string path;
  mode_t mode;
  dev_t device;
};

// Scenarios a host can start from.
enum class SimScenario {
  Empty,
  // Adapter 0 with two channels and four disks on channel 0 (targets 0 to 3, 200000 blocks
  // each, a slice of each), container 0 a RAID 5 of 20000 blocks on each of the first three.
  Standard,
};

class SimHost {
 public:
  explicit SimHost(SimScenario scenario = SimScenario::Empty);
  ~SimHost();
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  // ---- The scenario
  SimAdapter& addAdapter(int number);
  SimAdapter* adapter(int number);
  // The adapter vanishes: its node no longer opens, requests on open descriptors fail ENODEV.
  void removeAdapter(int number);
  void setDriverLoaded(bool loaded);
  void setMajor(int major);
  void setFirstHost(int host);
  int nodeMajor() const;

  // ---- The host's records (sim/SimModel.h)
  SimBus& addBus();
  // Adapters a and b (made when absent) become a cluster pair: each (bus of a, bus of b) of
  // `shared` is one channel both reach (b's devices there join it). The second's serial number
  // is made to differ from the first's.
  SimPair pair(int a = 0, int b = 1, const std::vector<std::pair<uint32_t, uint32_t>>& shared = {{1, 1}});
  // A container of firmware type `type`: `blocks` of each disk at its first free run, in the
  // memory table of adapter `onAdapter` (-1: the first that keeps slices of all the disks) and
  // in each disk's own table; its number (the lowest free one unless given).
  uint32_t addContainer(uint32_t type, const std::vector<SimDevice*>& disks, uint32_t blocks = 10000,
                        int onAdapter = -1, uint32_t number = kAnyField);
  // A container of firmware type `type` over the adapter's containers `members` (a volume, 1, or
  // a stripe, 3, of containers; 15 a volume of mirrors, 13 a RAID 10 ...): its number.
  uint32_t addContainerOf(uint32_t type, const std::vector<uint32_t>& members, int onAdapter = 0,
                          uint32_t number = kAnyField);
  // A disk set of the disks, owned by adapter `owner` (-1: the first adapter that sees them).
  SimDiskSet& addDiskSet(const char* label, const std::vector<SimDevice*>& disks, int owner = -1);
  SimDiskSet& diskSet(const void* id16);  // made when absent
  SimDiskSet* findDiskSet(const void* id16) const;
  void removeDiskSet(const SimDiskSet& set);  // its drives leave it
  void removeDiskSets();
  std::vector<SimDiskSet*> diskSets() const;  // in the order they were made
  std::vector<SimDevice*> members(const SimDiskSet& set) const;  // in the order the devices were made
  std::vector<SimDevice*> devices() const;
  SimTaskState& taskState() { return tasks_; }  // the adapters' task lists (sim/SimTasks.h)
  SimDevice& makeDevice(SimBus& bus, uint8_t target, uint8_t lun);  // SimBus::addDevice
  // The host's clock: milliseconds since it was made (real time passing, or, with the waits
  // virtual, every wait and nothing else). The OS layer's wall clock (faos_GetTime and the
  // like) reads it, and running jobs and timed resumes act on it as it moves.
  uint64_t nowMs() const;
  void advance(uint64_t milliseconds);  // the clock moves on, as a virtual wait moves it
  // The wall clock the OS layer reads shows `seconds` since 1970 now and moves on with the
  // host's clock; `frozen` keeps it there whatever waits run meanwhile (an event thread's
  // polls move a virtual clock on all the time), so times the library writes are fixed.
  void setWallClock(uint64_t seconds, bool frozen = false);
  void armTimers();                     // something now waits for the clock (a model's timer)
  // For a test that changes records while API threads may read them.
  std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock<std::recursive_mutex>(mutex_); }

  // ---- Installing behind the seam (one host at a time); the root takes the fixed paths.
  void install(const std::string& root);
  void uninstall();
  // Waits of the OS layer take no time and are summed up instead; the host clock moves by them.
  void setVirtualSleep(bool on);
  uint64_t sleptMs() const;

  // ---- Answers
  // A model answers `key` (throws std::logic_error when another model answers it already; the
  // same `instance` registering again replaces its own answer).
  void answer(const SimKey& key, FibHandler handler, const std::string& owner, const void* instance = nullptr);
  // Drops what `instance` registered (a model object that goes before the host).
  void withdraw(const void* instance);
  // The model that answers exactly `key` ("" none).
  std::string ownerOf(const SimKey& key) const;
  // A test's own answer of `key`, or a wrapper around the models' answer; restore() drops it.
  void replace(const SimKey& key, FibHandler handler);
  void wrap(const SimKey& key, FibWrapper wrapper);
  void restore(const SimKey& key);
  void onFib(uint16_t command, FibHandler handler) { replace(fibKey(command), std::move(handler)); }
  void observe(const SimKey& key, FibObserver observer);
  // Driver requests other than FIBs, by ioctl code: a model's (once) and a test's own.
  void answerRequest(uint32_t ioctlCode, RequestHandler handler, const std::string& owner,
                     const void* instance = nullptr);
  void onRequest(uint32_t ioctlCode, RequestHandler handler);
  // The models' answer of a FIB (no test replacement, no fault), for wrappers and benchmarks.
  int answerFib(SimRequestContext& request, _FIB& fib);

  // ---- What was asked
  uint64_t count(SimRequest kind) const;
  uint64_t fibCount(uint16_t command) const;
  std::vector<_FIB> receivedFibs() const;  // as the driver got them, oldest first
  std::vector<SimCall> calls() const;
  std::vector<SimNode> madeNodes() const;
  void setRecording(bool on);  // FIB copies, the call log and the nodes made (on by default)
  void resetCounts();
  int openDescriptors() const;
  // Connections to an adapter: descriptors on which an adapter open asked its first question
  // (704), as opposed to the enumeration's short looks; opened and closed since the last reset.
  uint64_t connectionsOpened(int adapter) const;
  uint64_t connectionsClosed(int adapter) const;

  // ---- Faults
  // The (after+1)th and the following `times` requests of the kind fail with `err`.
  void failRequest(SimRequest kind, int err, uint32_t after = 0, uint32_t times = kAlways);
  void failFib(uint16_t command, int err, uint32_t after = 0, uint32_t times = kAlways);
  // The same for the FIBs that `key` matches.
  void failAt(const SimKey& key, int err, uint32_t after = 0, uint32_t times = kAlways);
  // Their answers come back with the payload word at `offset` set to `status`.
  void badStatusAt(const SimKey& key, uint32_t status, size_t offset = kSimFibStatus, uint32_t after = 0,
                   uint32_t times = kAlways);
  // Their answers (the whole block) are `bytes`, cycled.
  void garbageAt(const SimKey& key, const uint8_t* bytes, size_t size, uint32_t after = 0, uint32_t times = kAlways);
  void clearFaults();
  // Answers of `command` come back with payload word 0 set to `status`.
  void badStatus(uint16_t command, uint32_t status) { badStatusAt(fibKey(command), status); }
  // Every answer (FIB, adapter event, revision, PCI location, channel id) is filled with the
  // next bytes of `bytes` (cycled; none: zeroes) in place of its own.
  void setGarbage(const uint8_t* bytes, size_t size);
  void clearGarbage();

  // ---- Adapter events: queued on every receive channel open on the adapter now.
  void raiseEvent(int adapter, const _FIB& aif);
  void raiseEvents(int adapter, uint32_t count, uint16_t command = KOR_FIB_AIF_REQUEST);
  size_t queuedEvents(int adapter) const;
  uint64_t droppedEvents() const;
  void setEventQueueLimit(size_t limit);

  // ---- The SCSI midlayer's control file (/proc/scsi/scsi) and file-system flushes.
  SimScsiControl& scsiControl() { return scsiControl_; }

  // ---- The host's own files (sim/SimOsDisks.h) by absolute path, made when absent, and the
  // system's name that uname(2) gives ("Linux" unless set).
  SimHostFile& hostFile(const std::string& absolute);
  void removeHostFile(const std::string& absolute);
  void setSystemName(const std::string& name);

  // The seam's view (called by the installed table).
  int seamOpen(const char* path, int flags);
  int seamClose(int fd);
  int seamIoctl(int fd, uint32_t request, void* arg, void* buffer);
  int seamMknod(const char* path, mode_t mode, dev_t device);
  int seamStat(const char* path, struct stat* status, bool link);
  long seamReadText(const char* path, char* text, size_t size);
  void seamSleep(uint32_t milliseconds);
  void seamTimeOfDay(struct timeval* now);
  long seamWriteText(const char* path, const char* text, size_t size);
  void seamSync();
  long seamRead(int fd, void* buffer, size_t size);
  int seamFstat(int fd, struct stat* status);
  int seamUname(struct utsname* name);

 private:
  enum class FaultKind { Fail, Status, Garbage };
  struct Fault {
    SimRequest kind;
    bool byKey;  // a FIB fault: `key` selects the requests
    SimKey key;
    FaultKind what;
    int err;
    uint32_t status;
    size_t offset;
    std::vector<uint8_t> bytes;
    uint32_t after;
    uint32_t times;
    uint32_t seen;
  };
  struct Registration {
    FibHandler handler;
    std::string owner;
    const void* instance;
  };
  struct Override {
    FibHandler handler;  // a replacement, or
    FibWrapper wrapper;  // a wrapper around the models' answer
  };
  struct Descriptor {
    int adapter;
    SimAdapter* model;
    std::map<uint32_t, std::deque<_FIB>> channels;
    bool connection = false;
    SimHostFile* file = nullptr;  // a host file's descriptor (no adapter)
    size_t offset = 0;
  };
  struct Connections {
    uint64_t opened = 0;
    uint64_t closed = 0;
  };

  bool injected(SimRequest kind, const SimKey* key, int* err);
  int answerFibLocked(SimRequestContext& request, _FIB& fib);  // the models' answer
  int dispatchLocked(SimRequestContext& request, _FIB& fib);   // a test's, else the models'
  void afterAnswer(const SimKey& key, _FIB& fib);               // bad statuses and garbage
  void record(SimRequest kind, int adapter, uint32_t detail);
  void fillGarbage(void* out, size_t size);
  int procHost(const char* path) const;  // -2 not a /proc path, -1 the driver dir, else host

  mutable std::recursive_mutex mutex_;
  std::map<int, std::unique_ptr<SimAdapter>> adapters_;
  std::vector<std::unique_ptr<SimBus>> buses_;
  std::vector<std::unique_ptr<SimDevice>> devices_;
  std::vector<std::unique_ptr<SimDiskSet>> sets_;
  std::vector<std::unique_ptr<SimDiskSet>> retiredSets_;  // deleted sets (references stay valid)
  SimTaskState tasks_;
  std::map<int, Descriptor> descriptors_;
  std::map<int, Connections> connections_;
  std::unordered_map<SimKey, Registration, SimKeyHash> fibHandlers_;
  std::unordered_map<SimKey, Override, SimKeyHash> overrides_;
  std::vector<std::pair<SimKey, FibObserver>> observers_;
  std::map<uint32_t, RequestHandler> requestHandlers_;
  std::map<uint32_t, std::pair<std::string, const void*>> requestOwners_;
  std::map<uint32_t, RequestHandler> requestOverrides_;
  std::array<uint64_t, static_cast<size_t>(SimRequest::Count)> counts_{};
  std::array<uint64_t, 1024> fibCounts_{};  // by command; higher codes in fibCountsHigh_
  std::map<uint16_t, uint64_t> fibCountsHigh_;
  std::vector<_FIB> fibs_;
  std::vector<SimCall> calls_;
  std::vector<SimNode> nodes_;
  std::vector<Fault> faults_;
  std::vector<size_t> pendingFaults_;  // of the request being answered
  std::vector<uint8_t> garbage_;
  bool garbageOn_ = false;
  size_t garbagePos_ = 0;
  bool recording_ = true;
  bool driverLoaded_ = true;
  int major_ = 254;
  int firstHost_ = 0;
  int nextFd_ = 1 << 20;
  uint32_t nextChannel_ = 0x100;
  size_t eventLimit_ = 256;
  uint64_t dropped_ = 0;
  bool virtualSleep_ = false;
  uint64_t slept_ = 0;
  // The clock: from clockBaseMs_ at clockBaseMonoUs_ on, real time passing (unless the waits are
  // virtual) and the virtual waits since.
  uint64_t clockBaseMs_ = 0;
  int64_t clockBaseMonoUs_ = 0;
  uint64_t virtualMs_ = 0;
  int64_t startWallUs_ = 0;  // the wall clock when the host was made
  int64_t frozenWallUs_ = -1;  // a wall clock a test holds still (-1: none)
  uint64_t lastTickMs_ = 0;
  bool timersArmed_ = false;     // a timed resume or a running job waits for the clock
  void tickLocked();             // acts on what the clock reached
  std::string root_;
  bool installed_ = false;
  SimScsiControl scsiControl_;
  std::map<std::string, std::unique_ptr<SimHostFile>> hostFiles_;  // by absolute path
  std::string systemName_ = "Linux";
};

// A scratch directory standing for "/" (with dev/, tmp/, var/log/), removed with its content.
class ScratchRoot {
 public:
  ScratchRoot();
  ~ScratchRoot();
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const char* absolute) const { return path_ + absolute; }

 private:
  std::string path_;
};

// An adapter-initiated FIB with `command` and a payload word 0 of `tag`.
_FIB makeAif(uint32_t tag, uint16_t command = KOR_FIB_AIF_REQUEST);

}  // namespace sim
