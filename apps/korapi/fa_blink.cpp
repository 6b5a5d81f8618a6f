// The blink manager: one worker thread per blinking device, its list under the manager's own
// mutex, and a destructor that waits for every worker.
#include "apps/korapi/fa_blink.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_devices.h"

namespace {

std::atomic<bool> failThreadCreation{false};

struct WorkerArgument {
  KOR_BLINK_MANAGER* manager;
  tag_Blinker_Control_Entry* entry;
};

// The manager's mutex for one scope. A wait that times out is tried again: a worker must not
// leave without taking its entry out, nor the destructor without seeing the count.
class BlinkLock {
 public:
  explicit BlinkLock(KOR_MUTEX mutex) : mutex_(mutex) {
    for (;;) {
      try {
        faos_WaitForAndGetMutex(mutex_);
        return;
      } catch (...) {
      }
    }
  }
  ~BlinkLock() { faos_ReleaseMutex(mutex_); }
  BlinkLock(const BlinkLock&) = delete;
  BlinkLock& operator=(const BlinkLock&) = delete;

 private:
  KOR_MUTEX mutex_;
};

bool sameDevice(const KOR_STORAGE_DEVICE& a, const KOR_STORAGE_DEVICE& b) {
  return a.bus == b.bus && a.target == b.target && a.lun == b.lun;
}

// The device must be one the storage-device query can read through this handle: a readable,
// unpaused adapter, a bus of the ordinary channel mode, an address with an id, a device that
// answers its probe. The record itself is not needed.
void checkDevice(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device) {
  KOR_STORAGE_DEVICE_INFO info = {};
  const KOR_STATUS status = KorGetStorageDeviceInfo(context->handle, 0, device, &info);
  if (status != KOR_STATUS_SUCCESS) throw status;
}

}  // namespace

void korBlinkFailThreadCreation(bool fail) { failThreadCreation.store(fail); }

KOR_BLINK_MANAGER::KOR_BLINK_MANAGER() { mutex = faos_CreateMutex(nullptr); }

KOR_BLINK_MANAGER::~KOR_BLINK_MANAGER() {
  {
    BlinkLock lock(mutex);
    for (tag_Blinker_Control_Entry* entry = head; entry != nullptr; entry = entry->next) entry->remaining = 0;
  }
  for (;;) {
    {
      BlinkLock lock(mutex);
      if (workerCount == 0) break;
    }
    faos_Sleep(kBlinkCloseStepMs);
  }
  // The workers have left their lists; joining them makes sure none still runs library code.
  joinRetired();
  faos_DestroyMutex(mutex);
}

KOR_STATUS KOR_BLINK_MANAGER::BlinkDrive(KORAPI_CONTEXT* caller, const KOR_STORAGE_DEVICE* device, unsigned count) {
  if (context == nullptr) context = caller;
  checkDevice(caller, device);
  joinRetired();
  BlinkLock lock(mutex);
  if (tag_Blinker_Control_Entry* entry = LocateDeviceEntry(device)) {
    entry->remaining = count;
    return KOR_STATUS_SUCCESS;
  }
  if (count == 0) return KOR_STATUS_SUCCESS;
  tag_Blinker_Control_Entry* entry = new (std::nothrow) tag_Blinker_Control_Entry();
  if (entry == nullptr) throw KOR_STS_OUT_OF_MEMORY;
  entry->remaining = count;
  entry->device = *device;
  // Taken here, on the caller's thread: the worker never reads the shared context's word.
  entry->scsiMethod = caller->scsiMethod;
  AddDeviceEntry(entry);
  WorkerArgument* argument = new (std::nothrow) WorkerArgument{this, entry};
  if (argument == nullptr) {
    UnlinkAndFreeEntry(entry);
    throw KOR_STS_OUT_OF_MEMORY;
  }
  ++workerCount;
  try {
    if (failThreadCreation.load()) throw KOR_STS_UX_THREAD_CREATE;
    entry->thread = faos_CreateThread(FAB_WorkerRoutine, argument);
  } catch (...) {
    --workerCount;
    delete argument;
    UnlinkAndFreeEntry(entry);
    throw;
  }
  return KOR_STATUS_SUCCESS;
}

int KOR_BLINK_MANAGER::IsDriveBlinking(const KOR_STORAGE_DEVICE* device) {
  return device != nullptr && LocateDeviceEntry(device) != nullptr ? 1 : 0;
}

tag_Blinker_Control_Entry* KOR_BLINK_MANAGER::LocateDeviceEntry(const KOR_STORAGE_DEVICE* device) {
  BlinkLock lock(mutex);
  for (tag_Blinker_Control_Entry* entry = head; entry != nullptr; entry = entry->next)
    if (sameDevice(entry->device, *device)) return entry;
  return nullptr;
}

void KOR_BLINK_MANAGER::AddDeviceEntry(tag_Blinker_Control_Entry* entry) {
  BlinkLock lock(mutex);
  entry->previous = nullptr;
  entry->next = head;
  if (head != nullptr) head->previous = entry;
  head = entry;
}

void KOR_BLINK_MANAGER::UnlinkAndFreeEntry(tag_Blinker_Control_Entry* entry) {
  BlinkLock lock(mutex);
  unlink(entry);
  delete entry;
}

uint32_t KOR_BLINK_MANAGER::workers() {
  BlinkLock lock(mutex);
  return workerCount;
}

void KOR_BLINK_MANAGER::unlink(tag_Blinker_Control_Entry* entry) {
  if (entry->previous != nullptr)
    entry->previous->next = entry->next;
  else if (head == entry)
    head = entry->next;
  if (entry->next != nullptr) entry->next->previous = entry->previous;
  entry->next = entry->previous = nullptr;
}

void KOR_BLINK_MANAGER::retire(tag_Blinker_Control_Entry* entry) {
  unlink(entry);
  entry->next = retired_;
  retired_ = entry;
  --workerCount;
}

void KOR_BLINK_MANAGER::joinRetired() {
  tag_Blinker_Control_Entry* list;
  {
    BlinkLock lock(mutex);
    list = retired_;
    retired_ = nullptr;
  }
  while (list != nullptr) {
    tag_Blinker_Control_Entry* next = list->next;
    faos_JoinThread(list->thread);
    delete list;
    list = next;
  }
}

void* KOR_BLINK_MANAGER::FAB_WorkerRoutine(void* argument) {
  WorkerArgument* start = static_cast<WorkerArgument*>(argument);
  KOR_BLINK_MANAGER* manager = start->manager;
  tag_Blinker_Control_Entry* entry = start->entry;
  delete start;
  KORAPI_CONTEXT* context = manager->context;
  const uint32_t method = entry->scsiMethod;

  int slice = -1;
  uint32_t capacity = 0;
  try {
    const int id = SCSI_GetInternalID(context, &entry->device);
    if (id != -1) slice = CT_GetSliceFromDriveHandle(context, static_cast<unsigned>(id), 0, nullptr);
    if (slice >= 0) {
      uint8_t size[12] = {};
      if (SCSI_sendfibWithMethod(context, method, id, KOR_SCSI_CAPACITY, size, sizeof size, 0) ==
          KOR_STATUS_SUCCESS)
        capacity = korGetU32(size, 0);
    }
  } catch (...) {
    capacity = 0;
  }

  if (slice >= 0 && capacity != 0) {
    char block[512];
    for (;;) {
      for (int read = 0; read < 3; ++read) {
        faos_Sleep(kBlinkReadStepMs);
        try {
          CT_ReadData(context, block, sizeof block, static_cast<unsigned>(slice),
                      static_cast<uint32_t>(std::rand()) % capacity);
        } catch (...) {
        }
      }
      // The count is checked and the entry taken out in one step: a new count given between
      // the two would otherwise be accepted for a blink that is about to end.
      BlinkLock lock(manager->mutex);
      if (entry->remaining == 0) {
        manager->retire(entry);
        return nullptr;
      }
      if (entry->remaining != kBlinkForever) --entry->remaining;
    }
  }
  BlinkLock lock(manager->mutex);
  manager->retire(entry);
  return nullptr;
}
