#pragma once

// The file-system command FIB (command 300) and the NVRAM and battery requests it carries:
// the NVRAM and battery state, the release of orphan cache buffers, a battery recondition and
// the report of a new battery. Then the controller's flash: its PCI ids, saving its images to
// flash image (UFI) part files, and writing them back from such files.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

constexpr uint16_t kKorFibFileSystem = 300;
constexpr uint32_t kFsMaxPayload = 480;

enum KOR_NVRAM_OPERATION : uint32_t {
  KOR_NVO_GET_STATUS = 0,
  KOR_NVO_RELEASE_ORPHAN_BUFFERS = 1,
  KOR_NVO_START_BATT_RECONDITION = 2,
  KOR_NVO_NEW_BATTERY = 3,
};

struct KOR_NVRAM_INFO {
  uint32_t nvramState;    // 0 to 4; 2 also when orphan cache buffers exist
  uint32_t batteryState;  // translated: firmware 0, 1, 2, 3 -> 0, 2, 3, 1
  uint32_t firstValue;    // answer word 432
  uint32_t secondValue;   // answer word 428
  uint16_t newBattery;    // input of KOR_NVO_NEW_BATTERY
  uint16_t unused;
};
static_assert(sizeof(KOR_NVRAM_INFO) == 20, "NVRAM information is 20 bytes");
static_assert(offsetof(KOR_NVRAM_INFO, batteryState) == 4 && offsetof(KOR_NVRAM_INFO, newBattery) == 16,
              "NVRAM information offsets");

// The NVRAM request in the file-system FIB's payload, and its answer.
constexpr uint32_t kNvramRequestSize = 56;
constexpr uint32_t kNvramRequestClass = 30;
constexpr uint32_t kNvramCommandStatus = 1;
constexpr uint32_t kNvramCommandRecondition = 10;
constexpr uint32_t kNvramAnswerSize = 436;
enum : size_t {
  kNvramAnswerResponse = 0,
  kNvramAnswerCommandStatus = 4,
  kNvramAnswerState = 8,
  kNvramAnswerBattery = 12,
  kNvramAnswerSecond = 428,
  kNvramAnswerFirst = 432,
};
// The new-battery SCSI sub-command, to device id 0 with the SCSI method 3.
constexpr uint32_t kScsiSubNewBattery = 0xF0000;
constexpr uint32_t kNewBatteryScsiMethod = 3;
// Adapters that refuse software battery operations.
constexpr uint32_t kNvramNoBatteryOps = 0x200;
constexpr uint32_t kNvramBatteryAdapterType = 18;
constexpr size_t kGeneralInfoAdapterType = kGiAdapterType;  // the enumeration record's adapter type
constexpr size_t kGeneralInfoAdapterOptions = kGiOptions;

// Sends one file-system command FIB with `request` and copies `answerLength` bytes of the answer
// back; each is at most 480 bytes (7 above). A transport failure is thrown.
KOR_STATUS FS_SendReceiveFib(KORAPI_CONTEXT* context, const void* request, uint32_t requestLength, void* answer,
                             uint32_t answerLength);
// Reports a new battery: 1, or 535 when the sub-command fails. The caller holds the API mutex.
KOR_STATUS NVRAM_NewBattery(KORAPI_CONTEXT* context, uint16_t value);

// ---- File-system commands -----------------------------------------------------------------

// The host's file-system parameters of a container: handed to the host's layer unread.
struct KOR_FILE_SYSTEM_PARAMETERS;
struct tag_KOR_CONTAINER;

// The container states a file-system change refuses.
constexpr unsigned long long kFileSystemChangeMask = 0xD00800008ull;
constexpr KOR_STATUS kStsMaintenanceMode = static_cast<KOR_STATUS>(209);
constexpr KOR_STATUS kStsUnknownConnectionKind = static_cast<KOR_STATUS>(59);  // neither local nor remote

extern "C" {
// Has the controller clear the container's file system while the host does not see it.
QUENVEX_EXPORT KOR_STATUS KorRemoveFileSystem(KOR_HANDLE handle, const tag_KOR_CONTAINER* container);
// Hands new file-system parameters to the host's file-system layer (none on this platform).
QUENVEX_EXPORT KOR_STATUS KorUpdateFileSystem(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                              const KOR_FILE_SYSTEM_PARAMETERS* parameters);
}

// ---- Flash access --------------------------------------------------------------------------

// The firmware's flash request, sent as a SCSI sub-command; the answer comes back over it.
struct flash_request_type {
  uint32_t offset;    // of the piece within the flash area
  uint32_t length;    // the piece's length (at most 224); a start's: the whole image's
  uint32_t selector;  // what the controller is asked to do
  uint8_t data[224];  // the piece written, or the piece read
};
static_assert(sizeof(flash_request_type) == 236, "flash request is 236 bytes");
static_assert(offsetof(flash_request_type, selector) == 8 && offsetof(flash_request_type, data) == 12,
              "flash request offsets");

constexpr uint32_t kScsiSubFlash = 82;
constexpr int kFlashDeviceId = 0x10610299;
constexpr uint32_t kFlashPieceSize = sizeof(flash_request_type::data);

enum FLASH_SELECTOR : uint32_t {
  kFlashReadPciIds = 17,       // the answer's first 8 bytes: four u16 ids
  kFlashWritePiece = 0x12033,  // one piece of the image being transferred
  kFlashStartMain = 0x1205A,   // length: the image's
  kFlashComplete = 0x12066,
  kFlashStartBios = 0x1206D,
  kFlashReadMain = 0x12078,
  kFlashReadBios = 0x120C8,
};

// The flash directory the firmware places inside an image (only these fields are used): the
// marker, the firmware's checksum and build words, the entry mask and 32 entries of 64 bytes
// (word 0: type in bits 12 to 15, word 1: an offset into the image data).
constexpr char kFlashDirectoryMarker[] = "*** VELMORA FLASH DIRECTORY *** ";
constexpr size_t kFlashDirectoryMarkerSize = 32;
static_assert(sizeof kFlashDirectoryMarker == kFlashDirectoryMarkerSize + 1, "the marker is 32 characters");
enum : size_t {
  kFlashDirChecksum = 36,
  kFlashDirBuild = 44,
  kFlashDirEntryMask = 116,
  kFlashDirEntries = 144,
  kFlashDirEntrySize = 64,
  kFlashDirEntryCount = 32,
  kFlashDirectorySize = kFlashDirEntries + kFlashDirEntrySize * kFlashDirEntryCount,
};
constexpr uint32_t kFlashDirOemEntryType = 0x5000;
constexpr uint32_t kFlashDirOemByteOffset = 156;  // the OEM id's byte: entry word 1 + 156 of the image data

// One flash request; a failure (transport, or the firmware's refusal 72) is thrown.
void FLASH_SendRequest(KORAPI_CONTEXT* context, flash_request_type* request);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorNvram(KOR_HANDLE handle, uint32_t operation, KOR_NVRAM_INFO* info);
QUENVEX_EXPORT KOR_STATUS KorNvramEx(KOR_HANDLE handle, uint32_t index, uint32_t operation, KOR_NVRAM_INFO* info);

// The controller's PCI ids: vendor, device, subsystem vendor, subsystem.
QUENVEX_EXPORT KOR_STATUS KorGetPCIIds(KOR_HANDLE handle, uint16_t* ids);
}
