#pragma once

// SCSI commands to the driver: one raw SCSI command to a device behind the controller through
// the driver's raw SCSI request block (KORCTL_SEND_RAW_SRB), and the dump of the controller's
// configuration data (serial number, NVRAM, every slice's first 64 KiB) into a file.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

enum KOR_SCSI_DATA_DIR : uint32_t {
  KOR_SCSI_DATA_NONE = 0,
  KOR_SCSI_DATA_IN = 1,   // device to host
  KOR_SCSI_DATA_OUT = 2,  // host to device
};

// ---- KORCTL_SEND_RAW_SRB ------------------------------------------------------------------

constexpr uint32_t kSrbMaxCdb = 16;
constexpr uint32_t kSrbSenseSize = 32;
constexpr uint32_t kSrbFlagDataIn = 0x40;
constexpr uint32_t kSrbFlagDataOut = 0x80;

// The request block. Without data it ends after `dataBufferCount` (56 bytes) and the reply
// follows there; with data it is 64 bytes. `dataBufferAddress` stays 0 above the OS seam: the
// real driver path fills the 32-bit address from the buffer the seam is handed.
struct KOR_RAW_SRB {
  uint32_t reserved0;
  uint32_t bus;
  uint32_t target;
  uint32_t lun;
  uint32_t reserved16;
  uint32_t flags;
  uint32_t srbLength;
  uint32_t reserved28;
  uint32_t cdbLength;
  uint8_t cdb[kSrbMaxCdb];
  uint32_t dataBufferCount;
  uint32_t dataBufferAddress;
  uint32_t dataLength;
};
static_assert(sizeof(KOR_RAW_SRB) == 64, "SRB with data is 64 bytes");
static_assert(offsetof(KOR_RAW_SRB, bus) == 4 && offsetof(KOR_RAW_SRB, flags) == 20 &&
                  offsetof(KOR_RAW_SRB, srbLength) == 24 && offsetof(KOR_RAW_SRB, cdbLength) == 32 &&
                  offsetof(KOR_RAW_SRB, cdb) == 36 && offsetof(KOR_RAW_SRB, dataBufferCount) == 52 &&
                  offsetof(KOR_RAW_SRB, dataBufferAddress) == 56 && offsetof(KOR_RAW_SRB, dataLength) == 60,
              "SRB offsets");
constexpr uint32_t kSrbLengthNoData = offsetof(KOR_RAW_SRB, dataBufferAddress);
constexpr uint32_t kSrbLengthData = sizeof(KOR_RAW_SRB);
static_assert(kSrbLengthNoData == 56, "SRB without data is 56 bytes");

// The driver's reply, directly after the request block.
struct KOR_RAW_SRB_REPLY {
  uint32_t firmwareStatus;  // 0: the command was sent
  uint32_t srbStatus;
  uint32_t reserved8;
  uint32_t dataTransferLength;
  uint32_t senseDataLength;
  uint8_t senseData[kSrbSenseSize];
};
static_assert(sizeof(KOR_RAW_SRB_REPLY) == 52, "SRB reply is 52 bytes");
static_assert(offsetof(KOR_RAW_SRB_REPLY, dataTransferLength) == 12 &&
                  offsetof(KOR_RAW_SRB_REPLY, senseDataLength) == 16 &&
                  offsetof(KOR_RAW_SRB_REPLY, senseData) == 20,
              "SRB reply offsets");
// The one buffer handed to the driver holds the longer request block and the reply.
constexpr uint32_t kSrbBufferSize = kSrbLengthData + sizeof(KOR_RAW_SRB_REPLY);

// The OS-layer half: 1, 6 (the firmware did not send the command), 7, 91 or 479; never throws.
KOR_STATUS faux_SendScsiCommand(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device, unsigned cdbLength,
                                unsigned char* cdb, unsigned* transferLength, unsigned char* data,
                                unsigned dataLength, KOR_SCSI_DATA_DIR direction, int senseWanted,
                                unsigned* senseLength, unsigned char* sense, unsigned senseSize,
                                unsigned* srbStatus);
// The same, a thrown status returned.
KOR_STATUS faos_SendScsiCommand(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device, unsigned cdbLength,
                                unsigned char* cdb, unsigned* transferLength, unsigned char* data,
                                unsigned dataLength, KOR_SCSI_DATA_DIR direction, int senseWanted,
                                unsigned* senseLength, unsigned char* sense, unsigned senseSize,
                                unsigned* srbStatus);

// ---- Pass-through and disk self-tests -------------------------------------------------------

// Completion statuses of a raw request.
constexpr uint32_t kSrbCompletionSuccess = 0x01;
constexpr uint32_t kSrbCompletionOverUnderrun = 0x12;  // the data phase was shorter or longer
constexpr uint32_t kSrbCompletionSenseValid = 0x80;

// What a disk's self-test request found (132 bytes, zeroed first).
struct KOR_DISK_DIAGNOSTIC_RESULT {
  uint32_t state;     // KOR_DISK_DIAGNOSTIC_STATE
  uint32_t progress;  // tenths of a percent, 0 to 999
  uint8_t senseKey;
  uint8_t additionalSenseCode;
  uint8_t additionalSenseQualifier;
  uint8_t zero[121];
};
static_assert(sizeof(KOR_DISK_DIAGNOSTIC_RESULT) == 132, "diagnostic result is 132 bytes");
static_assert(offsetof(KOR_DISK_DIAGNOSTIC_RESULT, senseKey) == 8 &&
                  offsetof(KOR_DISK_DIAGNOSTIC_RESULT, additionalSenseQualifier) == 10,
              "diagnostic result offsets");

enum KOR_DISK_DIAGNOSTIC_STATE : uint32_t {
  KOR_DST_STARTED = 1,
  KOR_DST_COMPLETED = 2,  // the command completed, nothing more is known
  KOR_DST_IN_PROGRESS = 3,
  KOR_DST_NOT_IN_PROGRESS = 4,
  KOR_DST_PASSED = 5,
  KOR_DST_FAILED = 6,
  KOR_DST_ABORTED = 7,
  KOR_DST_UNKNOWN_ERROR = 8,
};
enum KOR_DISK_DIAGNOSTIC_TEST : int32_t {
  KOR_DST_ABORT = 1,
  KOR_DST_SHORT = 2,
  KOR_DST_LONG = 3,
  KOR_DST_PROGRESS = 4,
  KOR_DST_RESULTS = 5,
  KOR_DST_DEFAULT = 6,
};
constexpr uint32_t kDiagnosticSenseSize = 32;
constexpr uint32_t kDiagnosticProgressSize = 32;  // REQUEST SENSE data
constexpr uint32_t kDiagnosticResultsSize = 256;  // LOG SENSE, self-test results page

extern "C" {
// One raw SCSI command to a device behind the controller: the device's completion status, the
// length transferred and, when wanted, its sense data.
QUENVEX_EXPORT KOR_STATUS KorSendScsiCommand(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device, unsigned cdbLength,
                                             unsigned char* cdb, unsigned* transferLength, unsigned char* data,
                                             unsigned dataLength, KOR_SCSI_DATA_DIR direction, int senseWanted,
                                             unsigned* senseLength, unsigned char* sense, unsigned senseSize,
                                             unsigned* completion);
// Starts, aborts or follows a disk's self-test; its findings go into *result.
QUENVEX_EXPORT KOR_STATUS KorOnlineDiskDiagnostic(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device, int32_t test,
                                                  KOR_DISK_DIAGNOSTIC_RESULT* result);
}

// ---- Configuration data dump --------------------------------------------------------------

constexpr uint32_t kDumpSerialOffset = 4;
constexpr uint32_t kDumpNvramOffset = 512;
constexpr uint32_t kDumpNvramSize = 8192;
constexpr uint32_t kDumpSliceOffset = kDumpNvramOffset + kDumpNvramSize;  // 8704
constexpr uint32_t kDumpSliceSize = 65536;
// More slices than any controller has: the count comes from the controller, and the dump is
// one buffer in memory.
constexpr uint32_t kDumpMaxSlices = 1024;

// Writes the dump to `path` (under the OS layer's root). Throws 91, 162, 164, 165 or the
// status of a container command; the file left by a failed dump may be partly written.
void faos_MiscDumpConfigData(KORAPI_CONTEXT* context, const char* path);
