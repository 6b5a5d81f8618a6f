#pragma once

// SCSI commands to the driver: one raw SCSI command to a device behind the controller through
// the driver's raw SCSI request block (KORCTL_SEND_RAW_SRB), and the dump of the controller's
// configuration data (serial number, NVRAM, every slice's first 64 KiB) into a file.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/kor_status.h"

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
