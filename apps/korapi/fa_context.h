#pragma once

// One open connection to a controller (KORAPI_CONTEXT), the process-wide handle table that
// maps the callers' handles to it, and the frame every exported routine on a handle runs in.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "apps/korapi/fa_fib.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

typedef uint32_t KOR_HANDLE;

enum KOR_ACCESS : uint32_t {
  KOR_ACC_READ_ONLY = 0,
  KOR_ACC_READ_WRITE = 1,
  KOR_ACC_LL_READ_ONLY = 2,
  KOR_ACC_LL_READ_WRITE = 3,
  KOR_ACC_SNAPSHOT = 4,
  KOR_ACC_LL_SNAPSHOT = 5,
  KOR_ACC_UTILITY = 6,
  KOR_ACC_UNKNOWN = 7,
  KOR_TUV_CLUSTER_MANAGER = 8,
  KOR_TUV_LL_CLUSTER_MANAGER = 9,
};

// The adapter's identity as the open reads it (layout kept by the open).
struct KOR_GENERAL_INFO {
  uint8_t bytes[844];
};
static_assert(sizeof(KOR_GENERAL_INFO) == 844, "general information is 844 bytes");

// Offsets of the words of the general information, as the open fills them (bytes; u32 unless
// stated).
enum KOR_GENERAL_INFO_OFFSET : size_t {
  kGiHostName = 208,     // 52 wide characters
  kGiAdapterName = 416,  // 16 wide characters
  kGiApiVersion = 480,
  kGiApiBuild = 484,
  kGiServiceWord1 = 488,
  kGiServiceWord2 = 492,
  kGiFsDriverVersion = 504,
  kGiFsDriverBuild = 508,
  kGiMiniportVersion = 512,
  kGiMiniportBuild = 516,
  kGiFirmwareVersion = 520,
  kGiFirmwareBuild = 524,
  kGiInfo36 = 528,  // 528..540: adapter information words 36, 40, 44, 48
  kGiAdapterType = 544,
  kGiAdapterKind = 548,
  kGiInfo12 = 552,  // 552..564: adapter information words 12, 24, 16, 20
  kGiChannelCount = 568,
  kGiBusWord2 = 572,
  kGiLargestParam = 576,
  kGiParam4 = 580,
  kGiParam40 = 584,
  kGiParam112 = 588,
  kGiSmallestParamA = 592,
  kGiSmallestParamB = 596,
  kGiMiscStatus0 = 600,
  kGiOne = 604,
  kGiParam44Bytes = 608,  // 608..620: parameter words 44, 52, 48, 20 in bytes
  kGiMemoryWindow = 624,
  kGiContainerCount = 628,
  kGiContainerCount2 = 632,
  kGiWord636 = 636,
  kGiWord640 = 640,
  kGiSerialNumber = 644,
  kGiSerialExtra = 648,
  kGiOsType = 652,
  kGiOsTypeOverride = 656,  // 0 unless set; taken over the OS type when set
  kGiPciBus = 660,   // s16
  kGiPciSlot = 662,  // s16
  kGiOnlineExpansion = 664,
  kGiFlavour = 672,
  kGiModel = 676,  // 17 wide characters
  kGiWord744 = 744,
  kGiInfo52 = 748,  // 748..760: adapter information words 52, 56, 60, 64
  kGiAccess = 764,
  kGiInfo76 = 768,
  kGiOptions = 772,
  kGiAlarm = 776,
  kGiOemId = 780,
  kGiSupplement28 = 784,
  kGiSupplement36 = 788,
  kGiSupplementByte40 = 792,  // u16
};

struct KOR_ADAPTER_ENTRY {
  uint32_t handle;
  uint32_t serialNumber;
  uint32_t serialNumberExtra;
};
static_assert(sizeof(KOR_ADAPTER_ENTRY) == 12, "adapter table entry is 12 bytes");

// One node of the received adapter-event FIFO: a FIB, then the link.
struct KOR_ASYNC_FIB_NODE {
  _FIB fib;
  KOR_ASYNC_FIB_NODE* next;
};
struct KOR_ASYNC_FIB_CACHE {
  KOR_ASYNC_FIB_NODE* head;
  KOR_ASYNC_FIB_NODE* tail;
  KOR_MUTEX mutex;
};

// A caller waiting for a task's end. Each waiter has its own wake-up, so that waiters of one
// connection neither take each other's wake-ups nor forget each other's tasks.
struct KOR_TASK_WAITER {
  uint32_t taskId;
  KOR_SEMAPHORE wake;
  KOR_TASK_WAITER* next;
};

// Per-task progress callbacks (the task layer fills the entries) and the callers waiting for
// tasks to end; both under the manager mutex.
struct CTaskCallbackManager {
  void* entries;
  uint32_t count;
  uint32_t capacity;
  KOR_TASK_WAITER* waiters;
  KOR_MUTEX mutex;
};

struct KOR_RECONNECTOR;
struct KOR_BLINK_MANAGER;

typedef KOR_STATUS (*KOR_GENERAL_CALLBACK)(KOR_HANDLE handle, uint32_t event, void* details,
                                           void* userContext);

struct KORAPI_CONTEXT {
  KORAPI_CONTEXT();
  virtual ~KORAPI_CONTEXT();
  KORAPI_CONTEXT(const KORAPI_CONTEXT&) = delete;
  KORAPI_CONTEXT& operator=(const KORAPI_CONTEXT&) = delete;

  uint32_t connectionKind = 0;  // 0 local driver, 1 network
  uint32_t handle = 0;
  uint32_t access = 0;
  uint32_t serviceRegistration = 0;
  void* containerCache = nullptr;
  KOR_GENERAL_CALLBACK generalCallback = nullptr;
  uint32_t eventMask = 0;
  void* callbackContext = nullptr;
  uint32_t scsiMethod = 0;
  uint32_t apiRevision = 0;
  uint32_t serviceClient = 0;
  uint32_t serviceClientId = 0;
  int32_t lastPingTime = 0;
  KOR_ADAPTER_ENTRY adapterTable[16] = {};
  uint32_t adapterCount = 0;
  uint32_t isClusterPartner = 0;
  KORAPI_CONTEXT* primaryContext = nullptr;
  uint32_t serviceClientContext = 0;
  // Event-thread state (the event thread's module gives their use).
  std::atomic<uint32_t> aifStarted{0};
  KOR_AIF_SLOT* pollChannel = nullptr;
  KOR_AIF_SLOT* threadChannel = nullptr;
  KOR_THREAD aifThread = nullptr;
  uint32_t aifWord = 0;
  std::atomic<uint32_t> aifStop{0};
  KOR_SEMAPHORE aifWakeSemaphore = nullptr;
  KOR_SEMAPHORE aifExitSemaphore = nullptr;
  KOR_SEMAPHORE aifReadySemaphore = nullptr;
  CTaskCallbackManager taskCallbacks = {};
  std::atomic<uint32_t> paused{0};
  KOR_GENERAL_INFO generalInfo = {};
  uint32_t channelState[10] = {};
  KOR_BLINK_MANAGER* blinkManager = nullptr;
  uint32_t eventsUpdated = 0;
  KOR_MUTEX apiMutex = nullptr;
  std::atomic<uint32_t> inApi{0};
  uint32_t partnerHandle = 0;
  KOR_DEVICE_CHANNEL* osChannel = nullptr;
  KOR_RECONNECTOR* reconnector = nullptr;
  uint32_t hostDrivenAif = 0;
  std::atomic<uint32_t> hbrBusy{0};
  uint32_t uiThreadCallback[3] = {};
  uint32_t partitionIdCount = 0;
  uint32_t* partitionIds = nullptr;
  KOR_MUTEX partitionIdMutex = nullptr;
  KOR_ASYNC_FIB_CACHE asyncFibCache = {};
  void* scratchBuffer = nullptr;
  KOR_MUTEX scratchMutex = nullptr;
  void* ppiTable = nullptr;
  void* missingDisks = nullptr;
  uint32_t swSectorDisabled = 0;
  uint32_t maintenanceMode = 0;  // nonzero while the adapter is in maintenance mode (0 after open)
  uint32_t simulatorKind = 0;  // 0 real adapter, 1 simulator
  // Holds on the connection: entry frames, the calls that run without one, and its event loop.
  // The close waits for the holds of other threads (those parked wait for the event loop to
  // end and are not waited for); its mark ends the waits of the holders; the context is freed
  // by whoever lets go of it last once the close has handed it over (`disposed`).
  std::atomic<uint32_t> callsInFlight{0};
  std::atomic<uint32_t> parkedHolds{0};
  std::atomic<uint32_t> closing{0};
  bool disposed = false;
  // Gets waiting on the thread channel (the event loop's and a service host's), under the
  // event-thread state lock.
  uint32_t aifWaiters = 0;
};

// ---- Handle table -------------------------------------------------------------------------

constexpr KOR_HANDLE kKorFirstHandle = 0x1000;
constexpr uint32_t kKorHandleGrowth = 10;
constexpr int32_t kKorPingTimeoutSeconds = 180;

// A handle made unpublished (by the open) is seen by the thread that made it alone: every other
// caller gets "no such handle" until UtilPublishHandle, once the open has finished.
KOR_HANDLE UtilCreateHandle(KORAPI_CONTEXT* context, bool published = true);
void UtilPublishHandle(KOR_HANDLE handle);
KORAPI_CONTEXT* UtilGetContextFromHandle(KOR_HANDLE handle);
void UtilDeleteHandle(KOR_HANDLE handle);
KORAPI_CONTEXT* UtilGetContextFromHandleForClose(KOR_HANDLE handle);
// A hold on a connection (an entry frame's, or a routine's that runs without one): taken under
// the handle table's lock, so a close that has taken the handle out of the table can wait for
// every holder that found it. Letting go may free the context (see UtilDisposeContext).
KORAPI_CONTEXT* UtilEnterContext(KOR_HANDLE handle);
void UtilLeaveContext(KORAPI_CONTEXT* context);
// A hold by a context already held (the event thread's, for the life of its loop).
void UtilHoldContext(KORAPI_CONTEXT* context);
// While the calling thread waits for the connection's event loop to end, its holds are not ones
// the close waits for (a close from that loop would otherwise wait for them for ever). Returns
// how many were parked, for the unpark.
uint32_t UtilParkHolds(KORAPI_CONTEXT* context);
void UtilUnparkHolds(KORAPI_CONTEXT* context, uint32_t parked);
// Marks the connection closing and waits until only the calling thread's own holds (if any)
// still run on it; a frame waiting for a task is woken and gives up.
void UtilWaitForCallsInFlight(KORAPI_CONTEXT* context);
// The close's last step: the context is freed now, or by its last holder when it lets go.
void UtilDisposeContext(KORAPI_CONTEXT* context);

// A routine's hold on the connection of a handle, for routines that run without the frame.
class KorContextHold {
 public:
  explicit KorContextHold(KOR_HANDLE handle) : context_(UtilEnterContext(handle)) {}
  ~KorContextHold() {
    if (context_ != nullptr) UtilLeaveContext(context_);
  }
  KorContextHold(const KorContextHold&) = delete;
  KorContextHold& operator=(const KorContextHold&) = delete;
  KORAPI_CONTEXT* context() const { return context_; }

 private:
  KORAPI_CONTEXT* context_;
};
void UtilInvalidServerCache(KOR_HANDLE handle);
int UtilFreeHandleResources();
// Tests: entries in use and room.
uint32_t UtilHandleCount();
uint32_t UtilHandleCapacity();

int UtilTimeStampAdapter(KOR_HANDLE handle);
int UtilGetServerRegHandle(KOR_HANDLE handle, uint32_t* registration);
// The handle's general information (and its cluster partner's handle, 0 when none), copied
// under the table's lock so that a concurrent close cannot free it mid-copy: 1, or 9.
KOR_STATUS UtilCopyGeneralInfo(KOR_HANDLE handle, KOR_GENERAL_INFO* out, KOR_HANDLE* partner);
int32_t UtilCheckClientPings();
// The clock of the ping check, seconds (tests move it).
void UtilSetPingClock(int32_t (*now)());

// Closes a connection (the open's module installs its close; until then the context is freed).
void UtilSetCloseAdapter(KOR_STATUS (*close)(KOR_HANDLE));
// The open's module installs its close as the one a reset puts back.
void UtilInstallCloseAdapter(KOR_STATUS (*close)(KOR_HANDLE));

// Revision table check of the open and the driver check.
int check_value(uint32_t componentA, uint32_t componentB, uint32_t revision);
int check_value2(uint32_t componentA, uint32_t componentB, uint32_t revision);

// Process flags (only ever set).
extern std::atomic<uint32_t> runningAsService;
extern std::atomic<uint32_t> clusterForAll;
extern std::atomic<uint32_t> notThreadOwner;

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorGetHandleFromSerial(KOR_HANDLE handle, uint32_t serial, KOR_HANDLE* out);
QUENVEX_EXPORT KOR_STATUS KorGetIndexFromSerial(KOR_HANDLE handle, uint32_t serial, uint32_t* index);
QUENVEX_EXPORT KOR_STATUS KorGetHandleFromIndex(KOR_HANDLE handle, uint32_t index, KOR_HANDLE* out);
QUENVEX_EXPORT KOR_STATUS KorGetSerialNumFromIndex(KOR_HANDLE handle, uint32_t index, uint32_t* serial);
QUENVEX_EXPORT KOR_STATUS KorGetClusteredAdapters(KOR_HANDLE handle, uint32_t* count, uint32_t* serials,
                                                  uint32_t sizeInBytes);
QUENVEX_EXPORT uint32_t KorGetSerialFromDSOwner(uint32_t owner);
QUENVEX_EXPORT uint32_t KorGetScsiMethod(KOR_HANDLE handle);
QUENVEX_EXPORT void KorGetNodeInfo(KOR_HANDLE handle, void* record);
QUENVEX_EXPORT KOR_STATUS KorSetServiceContext(KOR_HANDLE handle, uint32_t clientId, uint32_t value1,
                                               uint32_t value2, uint32_t registration,
                                               uint32_t clientContext);
QUENVEX_EXPORT void KorSetServiceApi(void);
QUENVEX_EXPORT uint32_t KorIsRunningAsServer(void);
QUENVEX_EXPORT void KorSetClusterForAll(void);
QUENVEX_EXPORT void KorInitCreateThread(int x);
}

// ---- Entry frame --------------------------------------------------------------------------

// Trace of one exported routine's entry and exit into "/tmp/korapi.txt" when that file exists.
class KorApiEntryExit {
 public:
  KorApiEntryExit() = default;
  explicit KorApiEntryExit(const char* name);
  ~KorApiEntryExit();
  KorApiEntryExit(const KorApiEntryExit&) = delete;
  KorApiEntryExit& operator=(const KorApiEntryExit&) = delete;
  void entry(const char* name);
  void logToFile(const char* text);

 private:
  char name_[256] = {};
  bool active_ = false;
};

enum KorFrameKind {
  KOR_FRAME_READ_ONLY,
  KOR_FRAME_READ_ONLY_PAUSE_OK,
  KOR_FRAME_READ_WRITE,
  KOR_FRAME_READ_WRITE_PAUSE_OK,
  KOR_FRAME_CLUSTER_ACCESS,
  KOR_FRAME_RAW_COMMAND,
};

// The API guard: the connection's recursive mutex, taken by the outermost exported routine of
// the calling thread only (nesting is told by the mutex's owner, not by a flag).
class CMutexObject {
 public:
  CMutexObject(KORAPI_CONTEXT* context, bool take);
  ~CMutexObject();
  CMutexObject(const CMutexObject&) = delete;
  CMutexObject& operator=(const CMutexObject&) = delete;
  bool outermost() const { return outermost_; }

 private:
  KORAPI_CONTEXT* context_;
  bool take_;
  bool outermost_ = false;
};

// Gives up every level of the connection's API mutex that the calling thread holds, and takes
// them again when it goes: a call on the cluster partner is made so, for a partner calling us at
// the same moment cannot then hold its own mutex and wait for ours while we hold ours and wait
// for its.
class CApiMutexLetGo {
 public:
  explicit CApiMutexLetGo(KORAPI_CONTEXT* context)
      : mutex_(context->apiMutex), depth_(mutex_ != nullptr ? faos_MutexDepth(mutex_) : 0) {
    for (uint32_t k = 0; k < depth_; ++k) faos_ReleaseMutex(mutex_);
  }
  ~CApiMutexLetGo() {
    for (uint32_t k = 0; k < depth_; ++k) faos_WaitForAndGetMutex(mutex_);
  }
  CApiMutexLetGo(const CApiMutexLetGo&) = delete;
  CApiMutexLetGo& operator=(const CApiMutexLetGo&) = delete;

 private:
  KOR_MUTEX mutex_;
  uint32_t depth_;
};

// Steps 2 to 5 of the frame: 1 to go on, else the status to return.
KOR_STATUS korFrameChecks(KORAPI_CONTEXT* context, KorFrameKind kind, bool* pausedAfterGuard);
bool korFrameTakesMutex(const KORAPI_CONTEXT* context);
KOR_STATUS korStatusOfCurrentException();

// Runs `body(context)` (returning KOR_STATUS, or throwing one) inside the frame of `kind`.
// No exception leaves it.
template <typename Body>
KOR_STATUS korApiFrame(KOR_HANDLE handle, KorFrameKind kind, const char* traceName, Body&& body) {
  try {
    KorApiEntryExit trace;
    if (traceName != nullptr) trace.entry(traceName);
    KorContextHold hold(handle);
    KORAPI_CONTEXT* context = hold.context();
    if (context == nullptr) return KOR_STS_INVALID_HANDLE;
    bool pausedAfterGuard = false;
    const KOR_STATUS checked = korFrameChecks(context, kind, &pausedAfterGuard);
    if (checked != KOR_STATUS_SUCCESS) return checked;
    try {
      CMutexObject guard(context, korFrameTakesMutex(context));
      if (pausedAfterGuard && context->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
      return body(context);
    } catch (...) {
      return korStatusOfCurrentException();
    }
  } catch (...) {
    return korStatusOfCurrentException();
  }
}
