#pragma once

// Holders of one resource for the length of one call: each releases it in its destructor, so a
// worker's early returns and exceptions release it too.
//
//   KorWriteHandleGrabber writer(node, &errors);       // the node's controller, read-write
//   if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
//   ... calls with writer.handle ...                     // closed when `writer` goes

#include <cstdint>
#include <vector>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_readonly.h"

class AdapterC;
class ApiParameterWriter;
class ChunkSpec;
class KorAdapterC;
class KorLogicalDriveC;
class StorObjectC;

// A read-write open of the controller a node belongs to.
class KorWriteHandleGrabber {
 public:
  // `errors` may be null: a failed open is then not reported.
  KorWriteHandleGrabber(const StorObjectC* node, ApiParameterWriter* errors);
  ~KorWriteHandleGrabber();
  KorWriteHandleGrabber(const KorWriteHandleGrabber&) = delete;
  KorWriteHandleGrabber& operator=(const KorWriteHandleGrabber&) = delete;

  // The controller node of `node` (the table of node kinds), or null.
  static KorAdapterC* controllerOf(const StorObjectC* node);

  KOR_HANDLE handle = 0;
  KOR_HANDLE partnerHandle = 0;
};

// `count` storage-device-space records for the caller to fill; they start zeroed, so an entry
// left unfilled never carries stale memory to the controller.
class KorStorageDeviceSpaceGrabber {
 public:
  explicit KorStorageDeviceSpaceGrabber(uint32_t count);
  ~KorStorageDeviceSpaceGrabber();
  KorStorageDeviceSpaceGrabber(const KorStorageDeviceSpaceGrabber&) = delete;
  KorStorageDeviceSpaceGrabber& operator=(const KorStorageDeviceSpaceGrabber&) = delete;

  uint32_t count = 0;
  KOR_STORAGE_DEVICE_SPACE* spaces = nullptr;
};

// One zeroed buffer that holds any extended container information record.
class KorContainerInfoGrabber {
 public:
  static constexpr uint32_t kSize = 4108;

  KorContainerInfoGrabber();
  ~KorContainerInfoGrabber();
  KorContainerInfoGrabber(const KorContainerInfoGrabber&) = delete;
  KorContainerInfoGrabber& operator=(const KorContainerInfoGrabber&) = delete;

  KOR_CONTAINER_INFO_EXTND* info() { return reinterpret_cast<KOR_CONTAINER_INFO_EXTND*>(buffer); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(buffer); }

  uint32_t* buffer = nullptr;  // words, so that the record's words are aligned
};
static_assert(KorContainerInfoGrabber::kSize % 4 == 0 &&
                  KorContainerInfoGrabber::kSize >= sizeof(KOR_CONTAINER_INFO_EXTND),
              "the buffer holds an extended container record");

// The container ids of logical drives, in their order: the first 12 bytes of each drive's
// container record (zeros for a drive without one).
class KorContainerArrayGrabber {
 public:
  explicit KorContainerArrayGrabber(const std::vector<KorLogicalDriveC*>& drives);
  ~KorContainerArrayGrabber();
  KorContainerArrayGrabber(const KorContainerArrayGrabber&) = delete;
  KorContainerArrayGrabber& operator=(const KorContainerArrayGrabber&) = delete;

  uint32_t count = 0;
  tag_KOR_CONTAINER* containers = nullptr;  // null when there are none
};

// Storage-device ids: `count` zeroed ones for a query to fill, or one per chunk of a request,
// each the hard drive's address in the controller API.
class KorStorageDeviceArrayGrabber {
 public:
  // The most chunks one request may name.
  static constexpr uint32_t kMaxChunks = 256;

  explicit KorStorageDeviceArrayGrabber(uint32_t count);
  // Throws RC_BAD_PARAMETER (a ReturnCode) for no controller, for no chunks or too many (before
  // any lookup), and after the last chunk when any named no hard drive with a device record;
  // each bad chunk has its badParam element ("member not found", "member not a HardDrive",
  // "bad member attachment", the chunk's index as value).
  KorStorageDeviceArrayGrabber(AdapterC* controller, const std::vector<ChunkSpec>& chunks, ApiParameterWriter& errors);
  ~KorStorageDeviceArrayGrabber();
  KorStorageDeviceArrayGrabber(const KorStorageDeviceArrayGrabber&) = delete;
  KorStorageDeviceArrayGrabber& operator=(const KorStorageDeviceArrayGrabber&) = delete;

  uint32_t count = 0;
  KOR_STORAGE_DEVICE* devices = nullptr;
};
