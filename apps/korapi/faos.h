#pragma once

// The Unix OS layer of the controller API: threads and their primitives, the debug trace, the
// device channel to the driver, the cross-process adapter locks and the adapter-event channel.
// It reaches the platform only through faos_seam.h.

#include <pthread.h>
#include <wchar.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_fib.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

struct KORAPI_CONTEXT;

// ---- Mutexes, semaphores, threads ---------------------------------------------------------

constexpr uint32_t kKorPollStepMs = 50;
constexpr uint32_t kKorMutexTimeoutMs = 120000;
constexpr uint32_t kKorInfinite = 0xFFFFFFFFu;  // a semaphore wait without limit

struct CMutexHandle;
struct CSemaHandle;
struct CThreadHandle;
typedef CMutexHandle* KOR_MUTEX;
typedef CSemaHandle* KOR_SEMAPHORE;
typedef CThreadHandle* KOR_THREAD;

// A mutex recursive for its owner thread; other threads poll for it and give up (486) after
// 120 s of waiting. Failures throw their KOR_STATUS.
KOR_MUTEX faos_CreateMutex(const char* name);
void faos_WaitForAndGetMutex(KOR_MUTEX mutex);
// The same wait, given up (false, nothing taken) as soon as `giveUp` is set.
bool faos_WaitForAndGetMutexUnless(KOR_MUTEX mutex, const std::atomic<uint32_t>& giveUp);
// 1 when a level was released, 0 when the caller does not own it.
int faos_ReleaseMutex(KOR_MUTEX mutex);
void faos_DestroyMutex(KOR_MUTEX mutex);
// Whether the calling thread holds it, and how deep.
bool faos_IsMutexOwner(KOR_MUTEX mutex);
uint32_t faos_MutexDepth(KOR_MUTEX mutex);
const char* faos_MutexName(KOR_MUTEX mutex);

// A counting semaphore, initially empty. A wait polls every 50 ms; a timeout of 0 tries once;
// kKorInfinite waits without limit. 1 when a unit was taken, else 490 is thrown.
KOR_SEMAPHORE faos_CreateSemaphore();
int faos_WaitForSemaphore(KOR_SEMAPHORE semaphore, uint32_t timeoutMs);
void faos_SetSemaphore(KOR_SEMAPHORE semaphore);
int faos_ResetSemaphore(KOR_SEMAPHORE semaphore);  // empties it; 1
void faos_DestroySemaphore(KOR_SEMAPHORE semaphore);
uint32_t faos_SemaphoreCount(KOR_SEMAPHORE semaphore);

// Worker threads are joinable: whoever starts one joins it (faos_JoinThread frees the handle).
KOR_THREAD faos_CreateThread(void* (*start)(void*), void* argument);
void faos_JoinThread(KOR_THREAD thread);
// For a thread that ends on its own with nobody to join it (it frees the handle).
void faos_DetachThread(KOR_THREAD thread);
pthread_t faos_ThreadId(KOR_THREAD thread);
void faos_SwitchThread();
void faos_Sleep(uint32_t milliseconds);
int faos_GetLastError();
// The system's text of `err` ("" for 0), thread-safe.
const char* faux_ErrorText(int err, char* buffer, size_t size);

// ---- Debug trace file ---------------------------------------------------------------------

enum : uint64_t {
  KOR_DBG_DEBUG = 0x100ull,
  KOR_DBG_THROW = 0x200ull,
  KOR_DBG_AIF = 0x100000ull,
  KOR_DBG_DRIVER = 0x200000ull,
  KOR_DBG_FIB = 0x400000ull,
  KOR_DBG_IOCTL = 0x800000ull,
  KOR_DBG_SNMP = 0x1000000ull,
  KOR_DBG_LOCK = 0x100000000ull,
  KOR_DBG_MUTEX = 0x200000000ull,
  KOR_DBG_SEMA = 0x400000000ull,
  KOR_DBG_SIGNAL = 0x800000000ull,
  KOR_DBG_THREAD = 0x1000000000ull,
  KOR_DBG_LATER = 0x100000000000ull,
  KOR_DBG_MISC = 0x200000000000ull,
  KOR_DBG_MISSED = 0x400000000000ull,
  KOR_DBG_TERM = 0x800000000000ull,
  KOR_DBG_TEXT = 0x1000000000000ull,
};

extern "C" {
QUENVEX_EXPORT void KorUxDbgFileSetLevel(int level);
QUENVEX_EXPORT int KorUxDbgFileGetLevel(void);
QUENVEX_EXPORT void KorUxDbgFileSetModule(uint32_t low, uint32_t high);
QUENVEX_EXPORT void KorUxDbgFileClrModule(uint32_t low, uint32_t high);
QUENVEX_EXPORT int KorUxDbgFileTstModule(uint32_t low, uint32_t high);
QUENVEX_EXPORT void KorUxDbgFileSetAdapter(void);
QUENVEX_EXPORT void KorUxDbgFileSetInfra(void);
QUENVEX_EXPORT void KorUxDbgFileSetOther(void);
QUENVEX_EXPORT void KorUxDbgFileSetAll(void);
QUENVEX_EXPORT void KorUxDbgFileSetName(const char* name);
QUENVEX_EXPORT const char* KorUxDbgFileGetName(void);
QUENVEX_EXPORT int KorUxParseCmdLineArg(const char* argument);
QUENVEX_EXPORT int KorUxDbgFileInUse(void);
QUENVEX_EXPORT int KorUxDbgFileOpenEmptyClose(void);
QUENVEX_EXPORT void KorUxDbgFilePrintf(uint32_t moduleLow, uint32_t moduleHigh, int level, const char* format,
                                       ...) __attribute__((format(printf, 4, 5)));
}

// The same line with a 64-bit module.
void faux_Trace(uint64_t module, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Whether a line of `module` at `level` would be written (to skip building its arguments).
bool faux_TraceEnabled(uint64_t module, int level);
const char* fauxDbgFileModuleName(uint64_t module);
// Restores the trace state of a fresh process (tests).
void fauxDbgFileReset();
// The API routines' own debug texts: accepted and dropped.
void UtilPrintDebugFormatted(const char* format, ...);

// ---- Driver access ------------------------------------------------------------------------

constexpr int kKorMaxAdapters = 16;
constexpr uint32_t kKorOsTypeUnix = 5;
constexpr uint32_t kKorApiComponent = 4;
constexpr uint32_t kKorApiVersion = 0x04010400;
constexpr uint32_t kKorApiBuild = 6849;
constexpr int kKorAifSlots = 3;

// One adapter-event receive channel of a connection (a caller keeps a pointer to it).
struct KOR_AIF_SLOT {
  int32_t aifNumber;
  pthread_t owner;  // last opener or waiter (valid when ownerSet)
  bool ownerSet;
  uint32_t open;
  uint32_t channel;
  uint32_t inUse;  // gets running on the slot (the event loop's and service waits share one)
  uint32_t wait;
  uint32_t closing;
  KOR_SEMAPHORE go;
  KOR_SEMAPHORE acknowledge;
};

// The device channel of a local connection (the context's osChannel).
struct KOR_DEVICE_CHANNEL {
  int32_t fd;
  char name[20];  // the canonical device name, "tuv3"
  uint32_t lockAccess;  // the access the adapter's lock was taken for, given back at the close
  KOR_MUTEX aif;  // guards the slot flags
  KOR_AIF_SLOT slots[kKorAifSlots];
};

int faos_GetOEMWithNoContext();
void faos_SetOEMType(int oem);  // tests and hosts of other OEMs
extern "C" QUENVEX_EXPORT void KorUxGetDeviceNamePrefix(char* prefix);

// The adapter number of a canonical device name (OEM prefix in any case, then 0 to 15 without
// leading zeros), or -1 for any other text.
int faux_AdapterNumberFromName(const char* name);
int faux_IsAdapterNameValid(const char* name);
// "<prefix><n>" and its rooted "/dev" path.
void faux_DeviceName(int adapter, char* name, size_t size);
int faux_mbFullAdapterName(const char* name, char* path, size_t size);
int faux_mbAdapterNameFromWide(const wchar_t* wide, char* name, size_t size);
// Makes or repairs the node of a canonical device name from the kernel's tables (mknod(2)).
void faux_MakeDeviceNode(const char* name);

int faos_OpenChannelToAdapter(KORAPI_CONTEXT* context, const wchar_t* adapterName);
void faos_CloseChannelToAdapter(KORAPI_CONTEXT* context);
int faos_CheckAdapterAccess(KORAPI_CONTEXT* context, uint32_t access);
KOR_STATUS faos_CheckDriverCompatibility(KORAPI_CONTEXT* context);
void faos_GetPCIBusAndSlotInfo(KORAPI_CONTEXT* context, int16_t* bus, int16_t* slot);
int faos_IsThereOCE(KORAPI_CONTEXT* context);
int faos_GetHostName(wchar_t* buffer, uint32_t* length);
uint32_t faos_GetOSType();
// The system's name as uname(2) gives it, cut to the buffer (NUL-terminated); false when it
// cannot be had (the buffer then holds an empty text).
bool faos_GetSystemName(char* buffer, size_t size);
struct KOR_TIME {
  uint16_t year, month, dayOfWeek, day, hour, minute, second, millisecond;
};
static_assert(sizeof(KOR_TIME) == 16, "time record is eight u16");
void faos_GetTime(int utc, KOR_TIME* time);
int faos_GrantThreadOwnership(int owner);
int faos_OpenClusterPartnerAdapter(KORAPI_CONTEXT* context, ...);
int faos_GetPartnerAdapterInfo(KORAPI_CONTEXT* context, ...);
void faos_OutputDebugString(const char* text);
void faos_BreakInDebugger();

// The driver path of the transport: one FIB through KORCTL_SENDFIB (1 or 479). `buffer` (may
// be null) is a buffer of the caller's that the FIB names (see kFibBufferAddressOffset).
KOR_STATUS faos_SendReceiveFIB(KORAPI_CONTEXT* context, _FIB* fib, void* buffer = nullptr);
// A reply's Size counts from the start of the block (a full list of job records claims 504),
// so it may be as large as the block but never larger.
bool faux_FibReplyFits(const _FIB* fib);

// ---- Cross-process adapter locks and signals ---------------------------------------------

enum KOR_ADAPTER_AVAIL_TYPE : uint32_t {
  KOR_AVL_UNKNOWN = 1,
  KOR_AVL_READ_ONLY = 2,
  KOR_AVL_READ_WRITE = 3,
};

class CLock {
 public:
  explicit CLock(const char* name);
  ~CLock();
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

  int OpenLock(const char* name);
  void CreateLock();
  void CloseLock();
  // `heldElsewhere` (when given) tells a request refused because another process holds the
  // lock from one that went through: both answer 2 to a set.
  KOR_ADAPTER_AVAIL_TYPE fcntlLock(int cmd, int type, bool* heldElsewhere = nullptr);
  KOR_ADAPTER_AVAIL_TYPE QuerryLock(const char* name);
  bool TakeLock(const char* name);
  bool ReleaseLock();

  int32_t id;
  char path[4096];  // the rooted "/tmp/.<name>lock"
  int32_t fd;
  CLock* next;
  uint32_t holders = 0;  // connections of the process that hold the lock through this entry

 private:
  void buildPath(const char* name);
};

// The process's adapter locks. A record lock belongs to the process, and closing any
// descriptor of its file drops it, so the process keeps one descriptor and one lock per lock
// file, shared by all its connections that need it and released with the last of them.
class CAdapterLockHandler {
 public:
  static CAdapterLockHandler& instance();
  KOR_ADAPTER_AVAIL_TYPE QuerryAdapter(const char* name);
  // A connection with `access` joins the adapter's lock (1), or another process holds it (0).
  int TakeAdapter(const char* name, uint32_t access);
  // The connection that took the lock with `access` leaves it.
  void ReleaseAdapter(const char* name, uint32_t access);
  bool holds(const char* name);

 private:
  CLock* findAdapterInList(const CLock& lock, CLock** previous);
  CLock* delAdapter(const CLock& lock);
  CLock* head = nullptr;
};

extern "C" {
QUENVEX_EXPORT void KorUxInitSignal(void (*cleanUp)(void), void (*resizeWindow)(void));
QUENVEX_EXPORT void KorUxInitWindowResizeSignal(void);
}
void faux_InitSignal();
void faux_generalHandler(int sig);
const char* faux_mbSignalName(int sig);
// Traces a signal the table leaves alone, then runs the host's clean-up callback.
void faux_catchLeftOverSignal(int sig);
int faux_killAifThread(pthread_t thread);

// ---- Adapter-event channel ----------------------------------------------------------------

// Tests: the AIF number the next slot gets.
void faos_ResetAifNumbers(int32_t next);
KOR_AIF_SLOT* faos_OpenAIFReceiveChannel(KORAPI_CONTEXT* context);
// 0 an AIF was copied into fib; 1 none (not waiting); 2 the slot is being closed; 3 not open;
// 4 the driver failed the request (not waiting; EAGAIN and EINTR mean none is queued). A
// waiting get takes every failure for none queued and asks again until the slot closes.
// Several gets may run on one slot: the close ends each of them.
int faos_GetAIF(KORAPI_CONTEXT* context, KOR_AIF_SLOT* slot, int wait, _FIB* fib);
void faos_CloseAIFReceiveChannel(KORAPI_CONTEXT* context, KOR_AIF_SLOT* slot);
