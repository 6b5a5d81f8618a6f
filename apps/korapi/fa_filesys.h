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

// ---- Flash image (UFI) files ---------------------------------------------------------------
//
// A UFI image: the 76-byte file header, one 20-byte image header per image, then each image's
// bytes padded to a multiple of 4. Part files each repeat the headers (with their own part
// number) and carry the next slice of the data. All little-endian.

struct controller_id_t {
  uint32_t vendorId;
  uint32_t deviceId;
  uint32_t subsystemVendorId;
  uint32_t subsystemId;
};
static_assert(sizeof(controller_id_t) == 16, "controller ids are 16 bytes");

struct ufi_header_type {
  char title[32];       // "Velmora User Flash Image B%04d" + 0x1A, cut to 31 characters
  uint32_t checksum;    // 16-bit sum of the UFI image as part 1 holds it
  uint32_t complement;  // ~checksum
  controller_id_t controllerId;
  uint32_t totalSize;  // headers + padded data
  uint32_t partNumber;
  uint32_t partCount;
  uint32_t numImages;
  uint32_t buildNumber;
};
static_assert(sizeof(ufi_header_type) == 76, "UFI file header is 76 bytes");
static_assert(offsetof(ufi_header_type, checksum) == 32 && offsetof(ufi_header_type, controllerId) == 40 &&
                  offsetof(ufi_header_type, totalSize) == 56 && offsetof(ufi_header_type, partNumber) == 60 &&
                  offsetof(ufi_header_type, partCount) == 64 && offsetof(ufi_header_type, numImages) == 68 &&
                  offsetof(ufi_header_type, buildNumber) == 72,
              "UFI file header offsets");

struct image_header_type {
  uint32_t imageId;
  uint32_t offset;    // of the image's first byte from the start of the UFI image
  uint32_t length;    // without padding
  uint32_t checksum;  // 16-bit sum of the image's bytes
  uint32_t dirBuild;  // the build word of the image's flash directory, 0 without one
};
static_assert(sizeof(image_header_type) == 20, "UFI image header is 20 bytes");

// An image being saved (in memory only).
struct data_image_type {
  char name[256];  // names the image in traces; empty unless a caller sets it
  uint32_t imageId;
  int32_t length;
  unsigned char* data;  // owned by the routine that read it
};

constexpr char kUfiTitle[] = "Velmora User Flash Image";
constexpr size_t kUfiTitleLength = sizeof kUfiTitle - 1;
constexpr int kUfiMaxImages = 32;
constexpr int kUfiMaxParts = 99;
constexpr size_t kUfiNameSize = 256;  // a part file's name, with its terminator
constexpr int kUfiSaveChunkSize = 1454080;
constexpr size_t kUfiLargestSave = 4456544;  // the total of a one-image save: 96 + 4456448
constexpr size_t kUfiImageIdCount = 45;      // ids ImageIDDescription names

// Builds part `part`'s name from `base` into `buffer` (kUfiNameSize characters): a ".ufi"
// suffix in any case (and a "0n" part number before it) is taken off, then "%02d" and ".ufi"
// (caseFlag 1) or ".UFI". 1, or 0 when the name does not fit (the buffer then holds "").
int createFilename(char* buffer, const char* base, signed char part, int caseFlag);
// Fills fileHeader and imageHeader from dataImage, num_images and build_number.
void createHeader(controller_id_t ids, int chunkSize);
// Writes fileHeader and the image headers; 1 on a write error, else 0.
int writeUFIHeader(int fd);
// The 16-bit sum of the bytes.
unsigned calcChecksum(const unsigned char* bytes, int length);
// Writes the image the state describes as part files: 1, 7 (a name, chunk size, image count or
// part count it cannot write), 91, 586 or 596.
KOR_STATUS writeUFIToFile(const char* baseName, int chunkSize, int overwrite);
// The first flash directory marker wholly inside the bytes, or null.
const unsigned char* locateFlashDirectory(const unsigned char* bytes, int length);
// The OEM id of the directory's OEM entry (the byte at entry word 1 + 156 of `data`), or 255;
// fields beyond `directoryBytes` and OEM bytes beyond `dataBytes` count as absent.
unsigned char GetOemId(const unsigned char* directory, size_t directoryBytes, const unsigned char* data,
                       size_t dataBytes);
// The text of ImageIDDescription for an id (index 0 for ids it does not cover).
const char* UFI_ImageDescription(uint32_t imageId);

// Reads a flash area from offset 0 into `destination`; the bytes read.
int readBIOS(KORAPI_CONTEXT* context, unsigned char* destination, int bytes);
int readFLASH(KORAPI_CONTEXT* context, unsigned char* destination, int bytes);
// Sends an image in 224-byte pieces, then the completion; 0.
int flash_chunks(const unsigned char* image, int length, KORAPI_CONTEXT* context);
// Reads the area back with `selector`: 0 when it holds the image's bytes, -1 at the first
// difference.
int compare_chunks(const unsigned char* image, int length, int selector, KORAPI_CONTEXT* context);

// The two flash-update calls with the caller's buffer size: a file whose total does not fit is
// refused (595) before a byte is stored past `capacity`. kUfiUnsized: the declared total.
constexpr size_t kUfiUnsized = static_cast<size_t>(-1);
KOR_STATUS UFI_CreateFromFile(KOR_HANDLE handle, const char* fileName, unsigned char* buffer, size_t capacity);
KOR_STATUS UFI_UpdateImages(const unsigned char* buffer, size_t capacity, uint32_t flags, KOR_HANDLE handle);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorNvram(KOR_HANDLE handle, uint32_t operation, KOR_NVRAM_INFO* info);
QUENVEX_EXPORT KOR_STATUS KorNvramEx(KOR_HANDLE handle, uint32_t index, uint32_t operation, KOR_NVRAM_INFO* info);

// The controller's PCI ids: vendor, device, subsystem vendor, subsystem.
QUENVEX_EXPORT KOR_STATUS KorGetPCIIds(KOR_HANDLE handle, uint16_t* ids);
// Saves the controller's flash images as part files base01.ufi, base02.ufi ...; overwrite 0
// refuses to replace an existing part file (596).
QUENVEX_EXPORT KOR_STATUS KorReadFlashToFile(KOR_HANDLE handle, const char* baseName, int overwrite);
// Reads the part files of a UFI image into `buffer`, which must hold the image's total size,
// and checks them.
QUENVEX_EXPORT KOR_STATUS KorCreateUFIfromFile(KOR_HANDLE handle, const char* fileName, unsigned char* buffer);
// Flags bit 0: writes the buffer's images into the controller's flash, then reads them back and
// compares; without it, only compares.
QUENVEX_EXPORT KOR_STATUS KorUpdateFlashImages(unsigned char* buffer, unsigned int flags, KOR_HANDLE handle);
}
