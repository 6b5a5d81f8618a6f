#pragma once

// The host's side of containers: how the host uses a container (the driver's disk query), its
// SCSI address and device file, making the host's SCSI layer see or forget it (the midlayer's
// control file /proc/scsi/scsi and the driver's delete-disk request), and the operations the
// container layer calls around creating, deleting and changing containers.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

// Statuses of this layer.
constexpr KOR_STATUS kKorStsUxDiskOpen = static_cast<KOR_STATUS>(480);        // the host has the disk open
constexpr KOR_STATUS kKorStsNoRemovalRecord = static_cast<KOR_STATUS>(399);   // no removal record was made

// Usage codes of the host's view of a container (with KOR_CU_UX_OPEN, 13, of fa_pck.h).
constexpr uint32_t kKorUsageNone = 0;        // KOR_CU_NONE: the host sees no such number
constexpr uint32_t kKorUsageUxValid = 12;    // KOR_CU_UX_VALID
constexpr uint32_t kKorUsageUxDeleted = 14;  // KOR_CU_UX_DELETED
constexpr uint32_t kKorUsageUxUnmapped = 16; // KOR_CU_UX_UNMAPPED
constexpr uint32_t kKorUsageUxUnknown = 17;  // KOR_CU_UX_UNKNOWN

// Container numbers the host's SCSI layer can be told about.
constexpr uint32_t kKorHighestExposedContainer = 23;

// KORCTL_QUERY_DISK: 48 bytes, answered in place.
constexpr size_t kQueryDiskSize = 48;
constexpr size_t kQueryDiskContainer = 0;  // s32
constexpr size_t kQueryDiskBus = 4;        // s32
constexpr size_t kQueryDiskTarget = 8;     // s32
constexpr size_t kQueryDiskLun = 12;       // s32
constexpr size_t kQueryDiskValid = 16;
constexpr size_t kQueryDiskLocked = 20;
constexpr size_t kQueryDiskDeleted = 24;
constexpr size_t kQueryDiskInstance = 28;  // s32, the host adapter instance
constexpr size_t kQueryDiskName = 32;      // 10 characters
constexpr size_t kQueryDiskNameSize = 10;
constexpr size_t kQueryDiskUnmapped = 44;
// KORCTL_DELETE_DISK: two u32 words, 0 and the container number.
constexpr size_t kDeleteDiskSize = 8;

// The host instance a driver that knows none gives.
constexpr int kKorNoHostInstance = 99;

// Made by the removal preparation and handed back to its completion. Allocated with malloc:
// the caller releases it with free().
struct FAOS_CTR_REMOVE_BASE {
  uint32_t container;
  uint32_t deleteRegardless;
};
static_assert(sizeof(FAOS_CTR_REMOVE_BASE) == 8, "removal record is two words");

// The change counterpart: this platform never makes one.
struct FAOS_CTR_CHANGE_BASE;

// The host's handles of a container's physical devices: this platform keeps none.
typedef void* FAOS_PHYSICAL_DEVICE_HANDLES;

// ---- The OS layer -------------------------------------------------------------------------

// The container's usage code (above); throws 479 when the driver refuses the query.
uint32_t faos_CtrGetUsage(KORAPI_CONTEXT* context, uint32_t container);
// The container's host SCSI address and disk device name (at least 11 bytes); 1, or 479 thrown.
int faux_CtrGetInstanceBusTargetLunAndDiskDeviceName(KORAPI_CONTEXT* context, uint32_t container, int* instance,
                                                     int* bus, int* target, int* lun, char* deviceName);
// The driver's instance, kKorNoHostInstance for the driver's -1.
int faux_getAdapterInstance(const char* adapterName, int instance);
// "/dev/<name>", or "" when the name is empty.
char* faux_ContainerSpecialFile(char* buffer, size_t size, int instance, int bus, int target, int lun,
                                const char* deviceName);
// The container's device file into `buffer` ("" for numbers above 23 and unknown handles).
char* faos_ContainerSpecialFile(KOR_HANDLE handle, const char* adapterName, char* buffer, size_t size,
                                uint32_t container);
// The first `size` bytes of a host device file (its name rooted as a caller's name), read only
// when it is a block device, opened so that it neither waits (a FIFO, a terminal) nor passes to
// a child process: the bytes read (all `size` only when they were all there), or -1 when the
// file cannot be opened, is of another kind or fails at once.
long faos_ReadDeviceStart(const char* deviceFile, void* buffer, size_t size);
// Make the host's SCSI layer see or forget the container; nothing for numbers above 23 or a
// container without a host address. Throw 479 when the address query or the control file fails.
void faux_ExposeCtrToOs(KOR_HANDLE handle, uint32_t container, uint32_t data);
void faux_UnExposeCtrToOs(KOR_HANDLE handle, uint32_t container);
void faos_ExposeCtrToOs(KORAPI_CONTEXT* context, uint32_t container, uint32_t data);
void faos_UnExposeCtrToOs(KORAPI_CONTEXT* context, uint32_t container);
// A new removal record (null on a simulator); throws 480 when the host has the disk open.
FAOS_CTR_REMOVE_BASE* faos_PrepareCtrForRemoval(KORAPI_CONTEXT* context, uint32_t container, uint32_t permanent,
                                                uint32_t deleteRegardless);
// The driver forgets the disk and the host's SCSI layer the device; throws 479. The record
// stays the caller's.
void faos_CtrRemovalComplete(KORAPI_CONTEXT* context, uint32_t container, uint32_t failed,
                             FAOS_CTR_REMOVE_BASE* record);
FAOS_CTR_CHANGE_BASE* faos_PrepareCtrForChange(KORAPI_CONTEXT* context, uint32_t container);
void faos_CtrChangeComplete(KORAPI_CONTEXT* context, uint32_t container, uint32_t failed,
                            FAOS_CTR_CHANGE_BASE* record);
int faos_RestoreDriveLetters(KORAPI_CONTEXT* context, const tag_KOR_CONTAINER* container);
// Kind 2 splits a mirror (primary), 3 its second half, after flushing the host's file
// systems; other kinds throw 31.
void faos_TakeContainerSnapshot(KORAPI_CONTEXT* context, uint32_t kind, const void* copyOnWrite,
                                uint32_t container, uint32_t secondContainer);

// Fixed answers of this platform.
int faos_DoesFileSystemNotTakeUpFullContainer(KORAPI_CONTEXT* context, uint32_t container, uint32_t usage);
int64_t faos_GetMaxExtensionForFileSys(KORAPI_CONTEXT* context, uint32_t container, int* out);
void faos_ExposeExtendedContainer(KORAPI_CONTEXT* context, uint32_t container);
int faos_CtrValid(KORAPI_CONTEXT* context, uint32_t container);
int faos_CtrIsSystemBootDevice(KORAPI_CONTEXT* context, uint32_t container);
int faos_CtrIsSystemBootDevice(KORAPI_CONTEXT* context, uint32_t container, int value);
int faos_CtrIsSystemBootDevice(KORAPI_CONTEXT* context, wchar_t driveLetter);
int faos_CtrIsSystemDevice(KORAPI_CONTEXT* context, uint32_t container);
int faos_DrvLtrIsSystemDevice(KORAPI_CONTEXT* context, wchar_t driveLetter);
int faos_DriveIsSystemBootDevice(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* drive);
int faos_DriveIsSystemDevice(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* drive);
void faos_updateDriveLetter(KORAPI_CONTEXT* context, wchar_t driveLetter);
void faos_PauseContainerIO(FAOS_PHYSICAL_DEVICE_HANDLES handles);
void faos_ResumeContainerIO(FAOS_PHYSICAL_DEVICE_HANDLES handles);
void faos_FlushDataOnContainer(FAOS_PHYSICAL_DEVICE_HANDLES handles);
void faos_FreeHandleArray(KORAPI_CONTEXT* context, FAOS_PHYSICAL_DEVICE_HANDLES handles, uint32_t count);
void faos_FillHandleArray(KORAPI_CONTEXT* context, uint32_t container, FAOS_PHYSICAL_DEVICE_HANDLES* handles);

// ---- Exposure operations --------------------------------------------------------------------
// Context forms, for the container layer: they return the status (1 or the failure), never
// throw. A network connection to a host of another kind answers 66; a local simulator 1.

KOR_STATUS KorPrepareCtrForRemoval(KORAPI_CONTEXT* context, uint32_t container, uint32_t permanent,
                                   uint32_t deleteRegardless, FAOS_CTR_REMOVE_BASE** record);
KOR_STATUS KorCtrRemovalComplete(KORAPI_CONTEXT* context, uint32_t container, uint32_t failed,
                                 FAOS_CTR_REMOVE_BASE* record);
KOR_STATUS KorExposeCtrToOs(KORAPI_CONTEXT* context, uint32_t container, uint32_t data);
KOR_STATUS KorUnExposeCtrToOs(KORAPI_CONTEXT* context, uint32_t container);
KOR_STATUS KorPrepareCtrForChange(KORAPI_CONTEXT* context, uint32_t container, FAOS_CTR_CHANGE_BASE** record);
KOR_STATUS KorCtrChangeComplete(KORAPI_CONTEXT* context, uint32_t container, uint32_t failed,
                                FAOS_CTR_CHANGE_BASE* record);
KOR_STATUS KorCtrIsSystemBootDevice(KORAPI_CONTEXT* context, uint32_t container, uint32_t* isBootDevice);

// Exported forms on an adapter handle (9 for an unknown one).
extern "C" {
QUENVEX_EXPORT KOR_STATUS KorPrepareCtrForRemoval(KOR_HANDLE handle, uint32_t container, uint32_t permanent,
                                                  uint32_t deleteRegardless, FAOS_CTR_REMOVE_BASE** record);
QUENVEX_EXPORT KOR_STATUS KorCtrRemovalComplete(KOR_HANDLE handle, uint32_t container, uint32_t failed,
                                                FAOS_CTR_REMOVE_BASE* record);
QUENVEX_EXPORT KOR_STATUS KorExposeCtrToOs(KOR_HANDLE handle, uint32_t container, uint32_t data);
QUENVEX_EXPORT KOR_STATUS KorPrepareCtrForChange(KOR_HANDLE handle, uint32_t container,
                                                 FAOS_CTR_CHANGE_BASE** record);
QUENVEX_EXPORT KOR_STATUS KorCtrChangeComplete(KOR_HANDLE handle, uint32_t container, uint32_t failed,
                                               FAOS_CTR_CHANGE_BASE* record);
QUENVEX_EXPORT KOR_STATUS KorCtrIsSystemBootDevice(KOR_HANDLE handle, uint32_t container,
                                                   uint32_t* isBootDevice);
}
