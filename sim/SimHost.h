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
// Adding a FIB command (a later command layer): keep its part of the model in SimAdapter (or
// in a struct the layer hangs on it), and register the command's answer once, in SimHost's
// constructor, or from a test for a one-off answer:
//
//   host.onFib(KOR_FIB_CONTAINER_COMMAND, [](sim::SimRequestContext& r, _FIB& fib) {
//     const uint32_t code = korGetU32(fib.data, 4);   // decode the request payload
//     ...                                               // answer from r.adapter
//     fib.Header.Size = 464;                            // the answer's size
//     return 0;                                         // or an errno: the ioctl fails
//   });
//
// The driver checks the header first (Size <= 480, block size 512, StructType 1, the driver
// path's transfer state or the enumeration's 1), so a handler sees only well-formed requests.
// Other driver requests (SEND_RAW_SRB, QUERY_DISK, DELETE_DISK ...) get theirs with onRequest();
// without one they fail with ENOTTY. Counting, recording and fault injection apply to all.

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/korapi/fa_fib.h"
#include "sim/SimContainers.h"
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

struct SimFlashAdapter;  // sim/SimFlash.h

// One controller of the host and what it answers.
struct SimAdapter {
  explicit SimAdapter(int number);

  int number;
  bool present = true;
  std::array<uint8_t, 88> info{};         // answer to 703 (adapter information)
  std::array<uint8_t, 156> supplement{};  // answer to 706
  bool paused = false;                    // answer to 704
  bool acceptRevision = true;             // 701 answer word 0
  uint32_t firmwareVersion = 0x05020000;
  uint32_t firmwareBuild = 7000;
  bool driverAccepts = true;  // KORCTL_MINIPORT_REV_CHECK word 0
  uint32_t driverVersion = 0x01020003;
  uint32_t driverBuild = 2500;
  uint16_t pciBus = 3;
  uint16_t pciSlot = 7;
  SimContainers containers;  // containers and partitions (FIB 500)
  SimOsDisks disks;          // the driver's disks of the containers (QUERY_DISK, DELETE_DISK)
  std::shared_ptr<SimFlashAdapter> flash;  // PCI ids and flash areas (sim/SimFlash.h)

  // Small builders for scenarios.
  SimAdapter& platform(uint32_t code, uint32_t flavour);
  SimAdapter& options(uint32_t bits);  // adapter information word 80
  SimAdapter& infoWord(size_t offset, uint32_t value);
  SimAdapter& supplementWord(size_t offset, uint32_t value);
  SimAdapter& modelName(const char* name);  // start of the supplementary record
};

// What a handler sees of one request.
struct SimRequestContext {
  class SimHost& host;
  SimAdapter& adapter;
  int fd;
};

// A FIB handler answers in place; it returns 0, or the errno the driver call fails with.
using FibHandler = std::function<int(SimRequestContext&, _FIB&)>;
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

class SimHost {
 public:
  SimHost();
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

  // ---- Installing behind the seam (one host at a time); the root takes the fixed paths.
  void install(const std::string& root);
  void uninstall();
  // Waits of the OS layer take no time and are summed up instead.
  void setVirtualSleep(bool on);
  uint64_t sleptMs() const;

  // ---- Answers
  void onFib(uint16_t command, FibHandler handler);
  void onRequest(uint32_t ioctlCode, RequestHandler handler);
  // Container-command FIBs (500) of one command class (payload word 0) go to `handler` first.
  void onContainerClass(uint32_t commandClass, FibHandler handler);
  // The built-in answer of a command, for handlers that wrap it (and the benchmark).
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

  // ---- Faults
  // The (after+1)th and the following `times` requests of the kind fail with `err`.
  void failRequest(SimRequest kind, int err, uint32_t after = 0, uint32_t times = kAlways);
  void failFib(uint16_t command, int err, uint32_t after = 0, uint32_t times = kAlways);
  void clearFaults();
  // Answers of `command` come back with payload word 0 set to `status`.
  void badStatus(uint16_t command, uint32_t status);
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

  // The seam's view (called by the installed table).
  int seamOpen(const char* path, int flags);
  int seamClose(int fd);
  int seamIoctl(int fd, uint32_t request, void* arg, void* buffer);
  int seamMknod(const char* path, mode_t mode, dev_t device);
  int seamStat(const char* path, struct stat* status, bool link);
  long seamReadText(const char* path, char* text, size_t size);
  void seamSleep(uint32_t milliseconds);
  long seamWriteText(const char* path, const char* text, size_t size);
  void seamSync();

 private:
  struct Fault {
    SimRequest kind;
    int command;  // -1: any
    int err;
    uint32_t after;
    uint32_t times;
    uint32_t seen;
  };
  struct Descriptor {
    int adapter;
    SimAdapter* model;
    std::map<uint32_t, std::deque<_FIB>> channels;
  };

  bool injected(SimRequest kind, int command, int* err);
  int answerFibLocked(SimRequestContext& request, _FIB& fib);
  void record(SimRequest kind, int adapter, uint32_t detail);
  void fillGarbage(void* out, size_t size);
  int procHost(const char* path) const;  // -2 not a /proc path, -1 the driver dir, else host

  mutable std::recursive_mutex mutex_;
  std::map<int, std::unique_ptr<SimAdapter>> adapters_;
  std::map<int, Descriptor> descriptors_;
  std::map<uint16_t, FibHandler> fibHandlers_;
  std::map<uint32_t, RequestHandler> requestHandlers_;
  std::map<uint32_t, FibHandler> containerClassHandlers_;
  std::array<uint64_t, static_cast<size_t>(SimRequest::Count)> counts_{};
  std::array<uint64_t, 1024> fibCounts_{};  // by command; higher codes in fibCountsHigh_
  std::map<uint16_t, uint64_t> fibCountsHigh_;
  std::vector<_FIB> fibs_;
  std::vector<SimCall> calls_;
  std::vector<SimNode> nodes_;
  std::vector<Fault> faults_;
  std::map<uint16_t, uint32_t> badStatus_;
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
  std::string root_;
  bool installed_ = false;
  SimScsiControl scsiControl_;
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
