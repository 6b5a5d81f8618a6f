// SCSI sub-command transport, firmware device ids, bus and device descriptions.
#include "apps/korapi/fa_scsi.h"

#include <algorithm>
#include <cstring>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_blink.h"
#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_devices.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_phantom.h"
#include "apps/korapi/fa_transport.h"
#include "apps/korapi/fa_utilities.h"

// Packs SCSI sub-commands into container FIBs, sends them to the firmware, and builds the disk
// operations of the API on that transport. The exported calls run in an API frame and first ask
// whether the device belongs to the cluster partner; if so the same routine runs on the partner's
// handle, or a Network call is made when the connection kind is 1. Otherwise the address becomes a
// firmware id, the preconditions are checked, and a request goes out through SCSI_sendfib, whose
// buffer also receives the answer. Errors travel both as returned statuses and as thrown
// KOR_STATUS values, so the throw flag of a send decides which way its failure takes. A
// thread-local flag shared by the forwarding helpers keeps a forwarded call from being forwarded
// back.
int NetworkBlinkDrive(...);

namespace {

constexpr uint32_t kTaskVerify = 4;
constexpr uint32_t kTaskZero = 6;
constexpr int kStartTaskLength = 40;

// The device id goes in the payload at offset 12, so the command header carries device 0. The
// throw flag is 1: a task that cannot be started leaves this function as a thrown status, and a
// normal return means the firmware accepted it.
void startTask(KORAPI_CONTEXT* context, uint32_t task, uint32_t replace, int internalId) {
  uint8_t request[kStartTaskLength] = {};
  korPutU32(request, 0, task);
  korPutU32(request, 8, replace);
  korPutU32(request, 12, static_cast<uint32_t>(internalId));
  SCSI_sendfib(context, 0, KOR_SCSI_START_TASK, request, kStartTaskLength, 1);
}

}  // namespace

// Entry 0 of the adapter table stands for the adapter the context was opened on, so the table must
// be filled before this is called.
uint32_t korOwnAdapterId(const KORAPI_CONTEXT* context) { return context->adapterTable[0].serialNumber; }

KOR_STATUS SCSI_sendfib(KORAPI_CONTEXT* context, int deviceId, unsigned subCommand, void* buffer, int length,
                        int throwFlag) {
  return SCSI_sendfibWithMethod(context, context->scsiMethod, deviceId, subCommand, buffer, length, throwFlag);
}

// The buffer is both request and answer and must hold length bytes in either role; it may be null
// only when length is 0. A transport failure leaves it untouched, while a refusal by the firmware
// still overwrites it. Callers that send twice must therefore rebuild the request.
KOR_STATUS SCSI_sendfibWithMethod(KORAPI_CONTEXT* context, uint32_t scsiMethod, int deviceId,
                                  unsigned subCommand, void* buffer, int length, int throwFlag) {
  KOR_STATUS status;
  // The cast also takes care of a negative length: -1 becomes 4294967295, which exceeds the
  // payload limit and is turned away before anything is copied.
  const uint32_t size = static_cast<uint32_t>(length);
  if (size > kScsiMaxPayload) {
    UtilPrintDebugFormatted("Unable to send scsi command, command is too large\n");
    status = KOR_STS_SCSI_PACKET_TOO_LARGE;
  } else {
    _FIB fib;
    // The size given to the FIB is in bytes, the fixed header plus the payload, and the payload
    // starts right behind that header.
    korInitFib(&fib, KOR_FIB_CONTAINER_COMMAND, static_cast<uint16_t>(kScsiHeaderWords + size));
    fib.Header.SenderData = static_cast<uint32_t>(deviceId);
    korPutU32(fib.data, 0, kScsiClass);
    korPutU32(fib.data, 4, kScsiFunction);
    korPutU32(fib.data, 8, scsiMethod);
    korPutU32(fib.data, 12, static_cast<uint32_t>(deviceId));
    korPutU32(fib.data, 16, subCommand);
    if (size != 0) std::memcpy(fib.data + kScsiHeaderWords, buffer, size);
    status = KorInternalSendReceiveFib(context, &fib, 0);
    if (status == KOR_STATUS_SUCCESS) {
      // The answer comes back also when the firmware refused: callers do not trust it then.
      if (size != 0) std::memcpy(buffer, fib.data + kScsiHeaderWords, size);
      // The first data word held the command class on the way out and holds the firmware's status
      // on the way back. Any nonzero value becomes KOR_STS_SCSI_BAD_STATUS, which callers use to
      // tell a refusal by the firmware from a failed transfer.
      status = korGetU32(fib.data, 0) == 0 ? KOR_STATUS_SUCCESS : KOR_STS_SCSI_BAD_STATUS;
    }
  }
  // Placed after both branches so that an oversized command throws just as a failed or refused one
  // does.
  if (throwFlag != 0 && status != KOR_STATUS_SUCCESS) throw status;
  return status;
}

// Only ids that unpack to the very address given are valid: a target, LUN or bus beyond its
// field would otherwise name another disk.
int SCSI_GetInternalID(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device) {
  // Failure is reported as -1 and never thrown; internalIdOf is the variant that throws. Only
  // device kinds 0 and 2 can have a firmware id.
  if (context == nullptr || device == nullptr) return -1;
  if (device->kind != 0 && device->kind != 2) return -1;
  if (device->target > korGetU32(context->generalInfo.bytes, kGeneralInfoHighestTarget)) return -1;
  // Packing cannot report an address that does not fit its fields, so the id is unpacked again
  // below and compared part by part with the input.
  const int id = KorApiGetDevtFromBLT(device->bus, device->target, device->lun);
  if (id == kKorNoDevice) return -1;  // the "no device" address names no disk
  if (KorApiGetLunFromDeviceHandle(id) != device->lun || KorApiGetBusFromDeviceHandle(id) != device->bus ||
      KorApiGetTargetFromDeviceHandle(id) != device->target)
    return -1;
  return id;
}

// Fills the whole device record from a firmware id. The adapter word names the owner of the disk's
// disk set, or this adapter when there is no owner, and is also the return value. It can thus
// differ from the adapter the id was read on.
int SCSI_GetStandardID(KORAPI_CONTEXT* context, KOR_STORAGE_DEVICE* device, int internalId) {
  device->kind = 0;
  device->bus = static_cast<uint8_t>(KorApiGetBusFromDeviceHandle(internalId));
  device->target = static_cast<uint8_t>(KorApiGetTargetFromDeviceHandle(internalId));
  device->lun = static_cast<uint8_t>(KorApiGetLunFromDeviceHandle(internalId));
  device->zero = 0;
  const int repacked = KorApiGetDevtFromBLT(device->bus, device->target, device->lun);
  // A failed query leaves the record as it was: start from no owner.
  KOR_DISK_SET_INFO info = {};
  uint32_t shared = 0;
  // The status is not looked at: a failed query leaves the zeroed record, DS_InfoOwner is then
  // expected to give 0, and the adapter's own id is used.
  KorGetDriveInfo(context->handle, static_cast<uint32_t>(repacked), &info, &shared);
  const uint64_t owner = DS_InfoOwner(info);
  const uint32_t adapterId =
      owner != 0 ? KorGetSerialFromDSOwner(static_cast<uint32_t>(owner)) : korOwnAdapterId(context);
  device->adapterId = adapterId;
  return static_cast<int>(adapterId);
}

// A negative slice means there is none and answers 0 before the cast to unsigned could turn it
// into a huge slice number. Type 3 is the same value that stops KOR_SDO_ZERO_UNLESS_DOS.
int SCSI_hasDosPartition(KORAPI_CONTEXT* context, int slice) {
  if (slice < 0) return 0;
  unsigned type = 0;
  CT_GetSliceInfo(context, static_cast<unsigned>(slice), nullptr, nullptr, nullptr, nullptr, nullptr, &type);
  return type == 3 ? 1 : 0;
}

// Only a refusal by the firmware is renamed to KOR_STS_VERIFY_NOT_STARTED. Other statuses, such as
// a transport failure, are rethrown unchanged so that the caller sees the real cause.
void SCSI_StartVerify(KORAPI_CONTEXT* context, int internalId, int replace) {
  try {
    startTask(context, kTaskVerify, replace != 0 ? 1 : 0, internalId);
  } catch (KOR_STATUS status) {
    if (status == KOR_STS_SCSI_BAD_STATUS) throw KOR_STS_VERIFY_NOT_STARTED;
    throw;
  }
}

// The returned status can only be success; a failure to start arrives as an exception from
// startTask.
KOR_STATUS SCSI_StartZero(KORAPI_CONTEXT* context, int internalId) {
  startTask(context, kTaskZero, 0, internalId);
  return KOR_STATUS_SUCCESS;
}

// An older firmware refuses the enhanced form; the basic one is read into a fresh record, so
// that nothing of the refused answer survives behind the basic part.
KOR_STATUS SCSI_GetBusInfo(KORAPI_CONTEXT* context, EnhancedGetBusInfo_CSS* record) {
  if (context == nullptr || record == nullptr) return KOR_STS_MISSING_ARGUMENT;
  std::memset(record, 0, sizeof *record);
  const KOR_STATUS status =
      SCSI_sendfib(context, 0, KOR_SCSI_BUS_INFO_ENHANCED, record->bytes, sizeof record->bytes, 0);
  // Only a refusal leads to the basic form. A transport failure is returned at once, since asking
  // again in another form would hide it.
  if (status != KOR_STS_SCSI_BAD_STATUS) return status;
  std::memset(record, 0, sizeof *record);
  const KOR_STATUS basic = SCSI_sendfib(context, 0, KOR_SCSI_BUS_INFO_BASIC, record->bytes, kBusInfoBasicSize, 0);
  // The basic form carries no version, so 0 is written for SCSI_GetBusInfoIsSupported, which then
  // denies the fields from offset 32 on.
  korPutU32(record->bytes, kBusInfoVersion, 0);
  return basic;
}

// Tells whether the firmware filled the field at this offset, going by the record's version. With
// version 2, offset 36 is supported but offset 40 is not, because 37 to 76 need version 3; offsets
// beyond 76 are never supported.
int SCSI_GetBusInfoIsSupported(const EnhancedGetBusInfo_CSS* record, unsigned offset) {
  if (record == nullptr) return 0;
  const uint32_t version = korGetU32(record->bytes, kBusInfoVersion);
  if (offset < 32) return 1;
  if (offset <= 36) return version >= 2 ? 1 : 0;
  if (offset <= 76) return version >= 3 ? 1 : 0;
  return 0;
}

// Works like SCSI_GetBusInfo, enhanced form first and basic form after a refusal, but addresses
// one device. A refusal of both forms is therefore read as the device not being there.
KOR_STATUS SCSI_GetDeviceProbeInfo(KORAPI_CONTEXT* context, int internalId, EnhancedGetDeviceProbeInfo_CSS* record) {
  if (context == nullptr || record == nullptr) return KOR_STS_MISSING_ARGUMENT;
  std::memset(record, 0, sizeof *record);
  const KOR_STATUS status =
      SCSI_sendfib(context, internalId, KOR_SCSI_PROBE_ENHANCED, record->bytes, sizeof record->bytes, 0);
  if (status != KOR_STS_SCSI_BAD_STATUS) return status;
  std::memset(record, 0, sizeof *record);
  const KOR_STATUS basic =
      SCSI_sendfib(context, internalId, KOR_SCSI_PROBE_BASIC, record->bytes, kProbeInfoBasicSize, 0);
  korPutU32(record->bytes, kProbeInfoVersion, 0);
  return basic == KOR_STS_SCSI_BAD_STATUS ? KOR_STS_NO_SUCH_DEVICE : basic;
}

// Offsets up to 107 belong to both forms and need no version. Offsets 108 to 120 need version 2,
// so after the basic form, which stores version 0, they answer 0.
int SCSI_GetDeviceProbeInfoIsSupported(const EnhancedGetDeviceProbeInfo_CSS* record, unsigned offset) {
  if (record == nullptr) return 0;
  if (offset <= 107) return 1;
  if (offset <= 120) return korGetU32(record->bytes, kProbeInfoVersion) >= 2 ? 1 : 0;
  return 0;
}

// A failure over the network is thrown, while the local blink manager's status is returned, so a
// caller has to be ready for both.
KOR_STATUS SCSI_BlinkDrive(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device, unsigned count) {
  if (context->connectionKind == 1) {
    const KOR_STATUS status = static_cast<KOR_STATUS>(NetworkBlinkDrive(context, device, count));
    if (status != KOR_STATUS_SUCCESS) throw status;
    return status;
  }
  // Every open adapter has its manager; a context without one is not an open adapter.
  if (context->blinkManager == nullptr) throw KOR_STS_INVALID_HANDLE;
  return context->blinkManager->BlinkDrive(context, device, count);
}

// ---- Storage-device operations, disk defects and SMART settings -----------------------------

void SCSI_CheckDeviceUnused(KORAPI_CONTEXT* context, int internalId, bool checkTasks, bool removeContainers) {
  // The round number starts at 0 and is tested after the checks, so at most nine passes run, the
  // first one and eight repeats.
  constexpr uint32_t kDecideRounds = 8;
  for (uint32_t round = 0;; ++round) {
    // The counter is read before and after the checks. If it moved during a pass, the answers may
    // rest on an outdated state and the pass is repeated; a pass that leaves it unchanged settles
    // the matter. Nothing is returned, so a device in use can be reported only by an exception out
    // of the checks.
    const uint64_t decided = CT_RefreshLetGoCount(context);
    if (checkTasks) PCK_ScsiDeviceIs(context, internalId, 1, 0);
    PCK_CheckAndRemoveActiveCtrs(context, internalId, removeContainers ? 1 : 0, 0);
    if (CT_RefreshLetGoCount(context) == decided || round >= kDecideRounds) return;
  }
}

// The bare ellipsis switches off the compiler's checking of argument count and types, so calls to
// these functions must be kept in step by hand.
int NetworkStorageDevice(...);
int NetworkClearSmartDevice(...);
int NetworkSetSmartDeviceInfo(...);

namespace {

// A call forwarded to the cluster partner is never forwarded again: the partner answers for
// its own devices.
thread_local bool onPartnerCall = false;

// The partner's handle when `device` is a device of the cluster partner, with *mapped the
// device in the partner's numbering (a device off the shared channel throws 433); 0 when the
// device is this adapter's.
KOR_HANDLE partnerOf(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE* device, KOR_STORAGE_DEVICE* mapped) {
  // A null device counts as local, which leaves it to the local path to report the missing
  // argument in its own way.
  if (device == nullptr || onPartnerCall) return 0;
  KOR_SCSI_DEVICE part;
  // Copies the short address straight out of the device record, starting at its bus field. This
  // relies on both types laying out bus, target and LUN alike, so changing one means changing the
  // other.
  std::memcpy(&part, reinterpret_cast<const uint8_t*>(device) + offsetof(KOR_STORAGE_DEVICE, bus), sizeof part);
  const KOR_HANDLE partner = GetRelevantAdapterForScsi(ctx, &part);
  if (partner == 0 || partner == ctx->handle) return 0;
  // The caller's mapped record is meaningful only when a nonzero handle is returned; on the local
  // path it stays uninitialised.
  const KOR_STATUS status = KorMapToPartnersPerspective(ctx->handle, device, mapped);
  if (status != KOR_STATUS_SUCCESS) throw status;
  return partner;
}

// Runs `call` (the routine on the partner's handle) with none of this adapter's API mutex held
// by the calling thread, once.
template <typename Call>
KOR_STATUS onThePartner(KORAPI_CONTEXT* ctx, Call&& call) {
  // The order of the two locals matters. They are destroyed in reverse, so the forwarding flag is
  // cleared before the mutex release ends, and this also happens when the call throws. The flag is
  // per thread, so other threads can still forward meanwhile.
  CApiMutexLetGo released(ctx);
  struct Once {
    Once() { onPartnerCall = true; }
    ~Once() { onPartnerCall = false; }
  } once;
  return call();
}

// The device's firmware id; an address without one is no device, and nothing is sent for it.
int internalIdOf(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE* device) {
  if (device == nullptr) throw KOR_STS_MISSING_ARGUMENT;
  const int id = SCSI_GetInternalID(ctx, device);
  if (id == -1) throw KOR_STS_NO_SUCH_DEVICE;
  return id;
}

// Three access modes count as permission to write; any other mode restricts storageDeviceOperation
// to blinking a drive.
bool isReadWrite(uint32_t access) {
  return access == KOR_ACC_READ_WRITE || access == KOR_ACC_LL_READ_WRITE || access == KOR_ACC_UTILITY;
}

// A range test that depends on the order of the operation codes: a new code placed between these
// two would be allowed on a paused adapter without further notice.
bool pauseAllowed(int operation) { return operation >= KOR_SDO_SET_FLAG && operation <= KOR_SDO_DELETE_PPI_BUNDLES; }

bool needsSlice(int operation) {
  return operation != KOR_SDO_UP && operation != KOR_SDO_SET_FLAG && operation != KOR_SDO_CLEAR_FLAG &&
         operation != KOR_SDO_DELETE_PPI_BUNDLES;
}

// Reads without a null check, so callers test the argument block first.
uint32_t argumentWord(const void* argument, size_t offset) { return korGetU32(argument, offset); }

KOR_STATUS upOrDown(KORAPI_CONTEXT* ctx, int id, uint32_t state) {
  uint8_t request[kScsiStateLength] = {};
  korPutU32(request, 0, state);
  return SCSI_sendfib(ctx, id, KOR_SCSI_DEVICE_UP_DOWN, request, kScsiStateLength, 0);
}

// Set, clear and get share one sub-command: the request word is 1, 2 or 0, and the outcome comes
// back at offset 4. For a get, outcome 0 or 1 is the flag's value; for set and clear, 1 means done
// and 0 is an invalid parameter. Outcome 2 means no such device in all three cases.
KOR_STATUS deviceFlag(KORAPI_CONTEXT* ctx, int id, int operation, int* flag) {
  if (operation == KOR_SDO_GET_FLAG && flag == nullptr) return KOR_STS_MISSING_ARGUMENT;
  uint8_t request[kScsiStateLength] = {};
  korPutU32(request, 0, operation == KOR_SDO_SET_FLAG ? 1u : operation == KOR_SDO_CLEAR_FLAG ? 2u : 0u);
  const KOR_STATUS sent = SCSI_sendfib(ctx, id, KOR_SCSI_DEVICE_FLAG, request, kScsiStateLength, 0);
  // A refusal is taken to mean that the firmware does not know this sub-command, not that the
  // device is bad.
  if (sent == KOR_STS_SCSI_BAD_STATUS) return KOR_STS_NOT_SUPPORTED_BY_ADAPTER;
  if (sent != KOR_STATUS_SUCCESS) return sent;
  const uint32_t outcome = korGetU32(request, 4);
  if (outcome == 2) return KOR_STS_NO_SUCH_DEVICE;
  if (outcome > 2) return KOR_STS_INVALID_PARAMETER;
  if (operation == KOR_SDO_GET_FLAG) {
    *flag = static_cast<int>(outcome);
    return KOR_STATUS_SUCCESS;
  }
  return outcome == 1 ? KOR_STATUS_SUCCESS : KOR_STS_INVALID_PARAMETER;
}

KOR_STATUS storageDeviceOperation(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE* device, int operation,
                                  void* argument, int* flag) {
  // Resolving the id comes first, so a null or impossible address throws before the operation
  // code, access mode or argument is looked at.
  const int id = internalIdOf(ctx, device);
  int slice = -1;
  // Only the two conditional zero cases read the slice. The remaining operations that get here
  // make the lookup as well and drop its number.
  if (needsSlice(operation)) slice = CT_GetSliceFromDriveHandle(ctx, static_cast<unsigned>(id), 1, nullptr);
  // Blinking is handled ahead of the access test because it is the one operation open to a handle
  // without write access.
  if (operation == KOR_SDO_BLINK_DRIVE) {
    if (argument == nullptr) return KOR_STS_MISSING_ARGUMENT;
    SCSI_BlinkDrive(ctx, device, argumentWord(argument, kSdoArgBlinkCount));
    return KOR_STATUS_SUCCESS;
  }
  // From here on even reading the device flag needs a handle opened for writing.
  if (!isReadWrite(ctx->access)) return KOR_STS_NOT_OPENED_READ_WRITE;
  if (operation == KOR_SDO_REMOVE_DEAD_PARTITIONS) PCK_ValidateChannelMode(ctx, 1, device, 1);

  switch (operation) {
    case KOR_SDO_VERIFY:
    case KOR_SDO_VERIFY_REPLACE:
      PCK_ScsiDeviceIs(ctx, id, 1, 0);
      SCSI_StartVerify(ctx, id, operation == KOR_SDO_VERIFY_REPLACE ? 1 : 0);
      return KOR_STATUS_SUCCESS;
    // The zero operations form a ladder: this one tests for slice type 3, then for an MBR, then
    // for use of the device, and only then starts the task. Each case further down enters with
    // fewer tests. The braces keep the initialised variable out of the cases that jump past it.
    case KOR_SDO_ZERO_UNLESS_DOS: {
      unsigned type = 0;
      CT_GetSliceInfo(ctx, static_cast<unsigned>(slice), nullptr, nullptr, nullptr, nullptr, nullptr, &type);
      if (type == 3) return KOR_STS_DISK_ALREADY_INITIALIZED;
    }
      [[fallthrough]];
    case KOR_SDO_ZERO_UNLESS_MBR:
      if (CT_MbrExists(ctx, static_cast<unsigned>(slice)) != 0) return KOR_STS_DISK_ALREADY_INITIALIZED;
      [[fallthrough]];
    case KOR_SDO_ZERO:
    case KOR_SDO_ZERO_DELETING_CONTAINERS:
      // The ordinary delete: a container the host holds open stops the zero before it starts.
      SCSI_CheckDeviceUnused(ctx, id, true, operation == KOR_SDO_ZERO_DELETING_CONTAINERS);
      SCSI_StartZero(ctx, id);
      return KOR_STATUS_SUCCESS;
    // With an argument, the partition's start and length in bytes are read as two 64-bit values
    // and narrow the removal. Without one, a null filter is passed, which differs from a filter of
    // zeros.
    case KOR_SDO_REMOVE_DEAD_PARTITIONS: {
      KorDeadPartitionFilter only = {};
      if (argument != nullptr) {
        only.startBytes = korGetU64(argument, kSdoArgPartition);
        only.lengthBytes = korGetU64(argument, kSdoArgPartition + 8);
      }
      CT_RemoveDeadPartitions(ctx, static_cast<unsigned>(id), argument != nullptr ? &only : nullptr);
      return KOR_STATUS_SUCCESS;
    }
    case KOR_SDO_SET_CACHE_POLICY:
      // The feature is tested before the argument, so an adapter lacking it gives that answer even
      // when the argument is null.
      if ((korGetU32(ctx->generalInfo.bytes, kGeneralInfoFeatureBits) & kDevicesFeatureCachePolicy) == 0)
        return KOR_STS_NOT_SUPPORTED_BY_ADAPTER;
      if (argument == nullptr) return KOR_STS_MISSING_ARGUMENT;
      CT_SetDeviceCachePolicy(ctx, static_cast<unsigned>(id),
                              static_cast<int>(argumentWord(argument, kSdoArgCachePolicy)));
      return KOR_STATUS_SUCCESS;
    // Neither running tasks are checked nor containers removed here; only the container check
    // stands between the call and taking the device down. KOR_SDO_DOWN skips that check too.
    case KOR_SDO_DOWN_UNLESS_USED:
      SCSI_CheckDeviceUnused(ctx, id, false, false);
      return upOrDown(ctx, id, kScsiDeviceDown);
    case KOR_SDO_DOWN:
      return upOrDown(ctx, id, kScsiDeviceDown);
    case KOR_SDO_UP:
      return upOrDown(ctx, id, kScsiDeviceUp);
    case KOR_SDO_SET_FLAG:
    case KOR_SDO_CLEAR_FLAG:
    case KOR_SDO_GET_FLAG:
      return deviceFlag(ctx, id, operation, flag);
    case KOR_SDO_DELETE_PPI_BUNDLES:
      CT_Delete_PPI_Bundles(ctx, static_cast<unsigned>(id));
      return KOR_STATUS_SUCCESS;
    default:
      return KOR_STS_TASK_BAD_OPERATION;
  }
}

// ---- Defect lists

KOR_STATUS diskDefects(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE* device, unsigned list, unsigned* count,
                       KOR_DEFECT_ENTRY* entries, unsigned capacity) {
  if (device == nullptr || count == nullptr) return KOR_STS_MISSING_ARGUMENT;
  const int id = internalIdOf(ctx, device);
  uint8_t sizes[kDefectSizesLength] = {};
  // One request returns the sizes of both lists, at offsets 0 and 4, and at offset 8 a parameter
  // that has to be handed back unchanged with each chunk request.
  SCSI_sendfib(ctx, id, KOR_SCSI_DEFECT_SIZES, sizes, kDefectSizesLength, 1);
  if (list > 1) return KOR_STS_TASK_BAD_OPERATION;
  const uint32_t total = korGetU32(sizes, list == 0 ? 0 : 4);
  const uint32_t parameter = korGetU32(sizes, 8);
  *count = total;
  // Null entries make this a count query. A caller can ask once for the count, allocate, and call
  // again with that capacity.
  if (entries == nullptr) return KOR_STATUS_SUCCESS;
  unsigned stored = 0;
  for (uint32_t index = 0; index < total;) {
    // Full chunks are requested until fewer entries remain; the last chunk asks just for the rest.
    // As index is below total here, at least one entry is wanted.
    const uint32_t wanted = std::min(total - index, kDefectChunkEntries);
    // Built anew for each round because the answer overwrites the request in the same buffer.
    uint8_t chunk[kDefectChunkLength] = {};
    chunk[0] = kDefectListCode[list];
    korPutU32(chunk, 4, parameter);
    korPutU32(chunk, 8, total);
    korPutU32(chunk, 12, index);
    korPutU32(chunk, 16, wanted);
    SCSI_sendfib(ctx, id, KOR_SCSI_DEFECT_CHUNK, chunk, kDefectChunkLength, 1);
    for (uint32_t k = 0; k < wanted; ++k) {
      // Tested only when another entry is about to be stored, so a capacity equal to the total
      // succeeds. With a smaller one, the entries stored so far stay valid and the count already
      // holds the full total.
      if (stored == capacity) return KOR_STS_BUFFER_TOO_SMALL;
      const uint8_t* e = chunk + kDefectChunkFirstEntry + k * kDefectEntryBytes;
      KOR_DEFECT_ENTRY& out = entries[stored++];
      // Entries are big-endian: three cylinder bytes, one head byte, four sector bytes. Bytes 00
      // 01 2C 05 00 00 00 3F give cylinder 300, head 5 and sector 63.
      out.cylinder = static_cast<uint32_t>(e[0]) << 16 | static_cast<uint32_t>(e[1]) << 8 | e[2];
      out.head = e[3];
      out.sector = static_cast<uint32_t>(e[4]) << 24 | static_cast<uint32_t>(e[5]) << 16 |
                   static_cast<uint32_t>(e[6]) << 8 | e[7];
    }
    index += wanted;
  }
  return KOR_STATUS_SUCCESS;
}

// ---- SMART

// The SMART configuration-change event for the device, to every client of the adapter.
void smartChanged(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE& device) {
  // The event details start with the device record, followed by the change code at 12 and the
  // adapter id again at 16; the rest stays zero.
  uint8_t details[320] = {};
  std::memcpy(details, &device, sizeof device);
  korPutU32(details, 12, KOR_SMART_CONFIG_CHANGE);
  korPutU32(details, 16, device.adapterId);
  AIF_SendEventToAllClients(ctx, KOR_EVENT_SMART, details);
}

// The device's current SMART record, read as this adapter sees it.
KOR_STATUS currentSmart(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE& device, KOR_SMART_DATA* record) {
  // Works on a copy, since the adapter word may name the disk set's owner. Here it must be this
  // adapter for the read, while the caller's record keeps the owner.
  KOR_STORAGE_DEVICE local = device;
  local.adapterId = korOwnAdapterId(ctx);
  return KorApiInternalGetSmartDeviceInfo(ctx->handle, 0, &local, record);
}

// Reduces a flag to 0 or 1, so that 1 and 128 compare as equal when both merely mean set.
uint32_t flagOf(uint32_t value) { return value != 0 ? 1u : 0u; }

// SCSI mode pages store numbers with the most significant byte first: 600, which is hex 258,
// becomes 00 00 02 58.
void putBigEndian(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

void setBit(uint8_t* byte, uint8_t bit, uint32_t on) {
  if (on != 0)
    *byte = static_cast<uint8_t>(*byte | bit);
  else
    *byte = static_cast<uint8_t>(*byte & ~bit);
}

// The wanted values against the current ones, in the order the firmware's statuses name them.
// A field that cannot change may only be asked for as it is; one that counts as unchanged (the
// interval timer within its tenth) is written as it is.
KOR_STATUS checkWanted(const KOR_SMART_DATA& current, KOR_SMART_DATA* wanted) {
  if (wanted->mrie != current.mrie && current.mrieChangeable == 0) return KOR_STS_SMART_MRIE_FIXED;
  // Runs even when the value is unchanged, so 1 and anything above 6 are refused although the
  // device may report them; 0 and 2 to 6 pass.
  if (wanted->mrie == 1 || wanted->mrie > 6) return KOR_STS_SMART_BAD_MRIE;
  if (flagOf(wanted->dexcpt) != flagOf(current.dexcpt) && current.dexcptChangeable == 0)
    return KOR_STS_SMART_DEXCPT_FIXED;
  if (flagOf(wanted->logErr) != flagOf(current.logErr) && current.logErrChangeable == 0)
    return KOR_STS_SMART_LOGERR_FIXED;
  if (flagOf(wanted->perf) != flagOf(current.perf) && current.perfChangeable == 0) return KOR_STS_SMART_PERF_FIXED;
  if (current.intervalTimerChangeable == 0) {
    // Integer division gives the tolerance: against a current 600, a wanted 605 passes because
    // both give 60, while 599 gives 59 and is refused.
    if (wanted->intervalTimer / 10 != current.intervalTimer / 10) return KOR_STS_SMART_TIMER_FIXED;
  }
  if (flagOf(wanted->test) != flagOf(current.test) && current.testChangeable == 0) return KOR_STS_SMART_TEST_FIXED;
  if (wanted->reportCount != current.reportCount && current.reportCountChangeable == 0)
    return KOR_STS_SMART_REPORT_COUNT_FIXED;
  return KOR_STATUS_SUCCESS;
}

// Reads the page, changes the wanted fields and writes it back with the two selects. 384
// (nothing selected) when the sensed page is not the informational-exceptions page.
KOR_STATUS writeSmartPage(KORAPI_CONTEXT* ctx, int id, const KOR_SMART_DATA& current, const KOR_SMART_DATA& wanted) {
  uint8_t sense[kSmartPageRequestLength] = {};
  sense[0] = kSmartPageCode;
  sense[8] = kSmartPageBytes;
  SCSI_sendfib(ctx, id, KOR_SCSI_MODE_SENSE, sense, kSmartPageRequestLength, 1);
  uint8_t page[kSmartPageBytes];
  std::memcpy(page, sense + kSmartSensedPage, sizeof page);
  // The top two bits of byte 0 are flags in a SCSI mode page and are masked off before the page
  // code is compared. The length is checked as well, because the writes below use fixed offsets.
  if ((page[0] & 0x3F) != kSmartPageCode || page[1] != kSmartPageLength) return KOR_STS_SMART_NOT_SET;
  // Only the low four bits change. With 0x10 sensed and 6 wanted, the byte becomes 0x16;
  // checkWanted has already limited the value to 6, so it fits.
  page[3] = static_cast<uint8_t>((page[3] & 0xF0) | (wanted.mrie & 0xFF));
  // Bits are changed in the sensed byte rather than in a fresh one, so the bits of byte 2 not
  // named here go back as the device had them.
  setBit(&page[2], 0x01, wanted.logErr);
  setBit(&page[2], 0x04, wanted.test);
  setBit(&page[2], 0x08, wanted.dexcpt);
  setBit(&page[2], 0x80, wanted.perf);
  // A timer that cannot change is written at its present value. With 600 current and 605 wanted,
  // which checkWanted lets through, 600 is sent.
  const uint32_t timer = current.intervalTimerChangeable != 0 ? wanted.intervalTimer : current.intervalTimer;
  putBigEndian(page + 4, timer);
  putBigEndian(page + 8, wanted.reportCount);
  // Writing the plain code clears the flag bits the sense may have returned, which do not belong
  // in a page being selected.
  page[0] = kSmartPageCode;
  page[1] = kSmartPageLength;

  uint8_t select[kSmartPageRequestLength] = {};
  // The shift binds tighter than the OR, so the save mode lands in the top two bits above the page
  // code. The second select sends the same page with those bits zero.
  select[0] = static_cast<uint8_t>(kSmartPageCode | kSmartSelectSaveMode << 6);
  select[kSmartSelectLength] = static_cast<uint8_t>(kSmartPageBytes);
  select[kSmartSelectLength + 1] = 0;
  std::memcpy(select + kSmartSelectedPage, page, sizeof page);
  SCSI_sendfib(ctx, id, KOR_SCSI_MODE_SELECT, select, kSmartPageRequestLength, 1);
  // The first answer has overwritten the request, so the second select is rebuilt from nothing.
  // Should it throw, the first may already have taken effect.
  std::memset(select, 0, sizeof select);
  select[0] = kSmartPageCode;
  select[kSmartSelectLength] = static_cast<uint8_t>(kSmartPageBytes);
  std::memcpy(select + kSmartSelectedPage, page, sizeof page);
  SCSI_sendfib(ctx, id, KOR_SCSI_MODE_SELECT, select, kSmartPageRequestLength, 1);
  return KOR_STATUS_SUCCESS;
}

bool readsBackAsWanted(const KOR_SMART_DATA& now, const KOR_SMART_DATA& wanted) {
  // Uses the same tolerance for flags and timer as checkWanted, so a value accepted there as
  // unchanged also counts as matching here. The test flag is not compared.
  return now.mrie == wanted.mrie && flagOf(now.dexcpt) == flagOf(wanted.dexcpt) &&
         flagOf(now.logErr) == flagOf(wanted.logErr) && flagOf(now.perf) == flagOf(wanted.perf) &&
         now.intervalTimer / 10 == wanted.intervalTimer / 10 && now.reportCount == wanted.reportCount;
}

// The firmware id the setter works on: the given device, or the one the controller lists after
// it (or first). A walk ends (10) where the controller names no further device or names the
// same one again.
int smartTarget(KORAPI_CONTEXT* ctx, int next, const KOR_STORAGE_DEVICE* device) {
  if (next == 0) {
    if (device == nullptr) throw KOR_STS_MISSING_ARGUMENT;
    return internalIdOf(ctx, device);
  }
  // The request holds the current id twice and a mode word: 2 goes on after that device, 1 asks
  // for the first one.
  uint8_t request[12] = {};
  int after = -1;
  if (device != nullptr) {
    KOR_STORAGE_DEVICE address = *device;
    address.kind = 0;  // a walk goes on from any device the controller listed
    after = internalIdOf(ctx, &address);
    korPutU32(request, 0, static_cast<uint32_t>(after));
    korPutU32(request, 4, static_cast<uint32_t>(after));
    korPutU32(request, 8, 2);
  } else {
    korPutU32(request, 8, 1);
  }
  // Any failure ends the walk, a refused command as well as a failed transfer.
  if (SCSI_sendfib(ctx, 0, KOR_SCSI_FIND_DEVICE, request, sizeof request, 0) != KOR_STATUS_SUCCESS)
    throw KOR_STS_NO_MORE_DEVICES;
  const uint32_t found = korGetU32(request, 0);
  // Comparing as unsigned covers the no-device id and everything above it. The second test stops a
  // walk that would otherwise stand still on one device.
  if (found >= static_cast<uint32_t>(kKorNoDevice) || static_cast<int>(found) == after) throw KOR_STS_NO_MORE_DEVICES;
  return static_cast<int>(found);
}

KOR_STATUS setSmart(KORAPI_CONTEXT* ctx, int next, const KOR_STORAGE_DEVICE* device, KOR_SMART_DATA* values) {
  if (values == nullptr) return KOR_STS_MISSING_ARGUMENT;
  const int id = smartTarget(ctx, next, device);
  CT_GetSliceFromDriveHandle(ctx, static_cast<unsigned>(id), 1, nullptr);
  // Stored before the checks that can fail, so during a walk the caller learns which device was
  // meant and can go on from it even after an error.
  SCSI_GetStandardID(ctx, &values->device, id);
  // The current record is needed three times: to see whether SMART is supported, to judge which
  // fields may change, and to supply the fixed timer value.
  KOR_SMART_DATA current;
  const KOR_STATUS read = currentSmart(ctx, values->device, &current);
  if (read != KOR_STATUS_SUCCESS) return read;
  values->smartValid = current.smartValid;
  if (current.smartValid == 0) return KOR_STS_SMART_NOT_SUPPORTED;
  const KOR_STATUS checked = checkWanted(current, values);
  if (checked != KOR_STATUS_SUCCESS) return checked;
  const KOR_STATUS written = writeSmartPage(ctx, id, current, *values);
  if (written != KOR_STATUS_SUCCESS) return written;
  // Sent once the page is written and before it is read back, so clients hear of the change even
  // if the device kept other values.
  smartChanged(ctx, values->device);
  KOR_SMART_DATA now;
  const KOR_STATUS again = currentSmart(ctx, values->device, &now);
  if (again != KOR_STATUS_SUCCESS) return again;
  // A device can accept the page and still not take the values; reading them again turns that into
  // KOR_STS_SMART_NOT_SET.
  return readsBackAsWanted(now, *values) ? KOR_STATUS_SUCCESS : KOR_STS_SMART_NOT_SET;
}

}  // namespace

extern "C" {

KOR_STATUS KorStorageDevice(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device, int operation, void* argument) {
  KorApiEntryExit trace("KorStorageDevice");
  // The flag operations are reached through KorStorageDevice2 only.
  if (operation > 99) return KOR_STS_NOT_SUPPORTED_BY_ADAPTER;
  return KorStorageDevice2(handle, device, operation, argument, nullptr);
}

KOR_STATUS KorStorageDevice2(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device, int operation, void* argument,
                             int* flag) {
  // The frame is the permissive one because pause and access rules depend on the operation. Pause
  // is tested here, write access in storageDeviceOperation.
  return korApiFrame(handle, KOR_FRAME_READ_ONLY_PAUSE_OK, "KorStorageDevice2", [&](KORAPI_CONTEXT* ctx) {
    if (ctx->paused.load() != 0 && !pauseAllowed(operation)) return KOR_STS_ADAPTER_PAUSED;
    KOR_STORAGE_DEVICE mapped;
    const KOR_HANDLE partner = partnerOf(ctx, device, &mapped);
    if (partner != 0) {
      if (ctx->connectionKind == 1)
        return static_cast<KOR_STATUS>(NetworkStorageDevice(ctx, &mapped, operation, argument));
      // The call enters again through the exported function, so the partner's handle gets a frame
      // and pause and access tests of its own.
      return onThePartner(ctx, [&] { return KorStorageDevice2(partner, &mapped, operation, argument, flag); });
    }
    return storageDeviceOperation(ctx, device, operation, argument, flag);
  });
}

KOR_STATUS KorGetDiskDefects(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device, unsigned list, unsigned* count,
                             KOR_DEFECT_ENTRY* entries, unsigned capacity) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetDiskDefects", [&](KORAPI_CONTEXT* ctx) {
    KOR_STORAGE_DEVICE mapped;
    const KOR_HANDLE partner = partnerOf(ctx, device, &mapped);
    // Defect entries hold only cylinder, head and sector, so nothing in the partner's answer has
    // to be mapped back.
    if (partner != 0)
      return onThePartner(ctx, [&] { return KorGetDiskDefects(partner, &mapped, list, count, entries, capacity); });
    return diskDefects(ctx, device, list, count, entries, capacity);
  });
}

KOR_STATUS KorUpdateSmartDevice(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorUpdateSmartDevice", [&](KORAPI_CONTEXT* ctx) {
    KOR_STORAGE_DEVICE mapped;
    const KOR_HANDLE partner = partnerOf(ctx, device, &mapped);
    if (partner != 0) return onThePartner(ctx, [&] { return KorUpdateSmartDevice(partner, &mapped); });
    // Local failures, thrown or returned, all become KOR_STS_SMART_UPDATE_FAILED. The partner call
    // stands outside the try block and keeps its own status.
    try {
      if (device == nullptr) return KOR_STS_SMART_UPDATE_FAILED;
      KOR_SMART_DATA current;
      // The update goes only to a device with valid SMART data whose reporting method is the
      // on-request one; for others nothing is sent.
      if (currentSmart(ctx, *device, &current) != KOR_STATUS_SUCCESS || current.smartValid == 0 ||
          current.mrie != kSmartMrieOnRequest)
        return KOR_STS_SMART_UPDATE_FAILED;
      uint8_t request[8] = {};
      korPutU32(request, 0, 7);
      SCSI_sendfib(ctx, internalIdOf(ctx, device), KOR_SCSI_UPDATE_SMART_ERRORS, request, sizeof request, 1);
      smartChanged(ctx, *device);
      return KOR_STATUS_SUCCESS;
    } catch (...) {
      return KOR_STS_SMART_UPDATE_FAILED;
    }
  });
}

KOR_STATUS KorClearSmartDevice(KOR_HANDLE handle, const KOR_STORAGE_DEVICE* device) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, "KorClearSmartDevice", [&](KORAPI_CONTEXT* ctx) {
    // Tested before the partner is looked up, so a pause of this adapter also blocks clearing a
    // device that belongs to the partner.
    if (ctx->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
    KOR_STORAGE_DEVICE mapped;
    const KOR_HANDLE partner = partnerOf(ctx, device, &mapped);
    if (partner != 0) {
      if (ctx->connectionKind == 1) return static_cast<KOR_STATUS>(NetworkClearSmartDevice(ctx, &mapped));
      return onThePartner(ctx, [&] { return KorClearSmartDevice(partner, &mapped); });
    }
    if (device == nullptr) return KOR_STS_MISSING_ARGUMENT;
    // Only the status of this read counts: a device whose SMART record cannot be read returns that
    // error, and no clear command is sent.
    KOR_SMART_DATA current;
    const KOR_STATUS read = currentSmart(ctx, *device, &current);
    if (read != KOR_STATUS_SUCCESS) return read;
    const int id = internalIdOf(ctx, device);
    uint8_t request[4] = {};
    korPutU32(request, 0, 1);
    if (SCSI_sendfib(ctx, id, KOR_SCSI_CLEAR_SMART_ERRORS, request, sizeof request, 0) != KOR_STATUS_SUCCESS)
      return KOR_STS_SMART_CLEAR_FAILED;
    smartChanged(ctx, *device);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorSetSmartDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                 KOR_SMART_DATA* values) {
  return KorSetSmartDeviceInfoForMode(handle, next, device, values, 1);
}

KOR_STATUS KorSetScsiSmartDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                     KOR_SMART_DATA* values) {
  return KorSetSmartDeviceInfoForMode(handle, next, device, values, 2);
}

}  // extern "C"

// Each device is set in a frame of its own, outside the walk's, so that a device of the
// cluster partner is set with none of this adapter's API mutex held. Devices passed over on
// channels of another mode have been set too.
KOR_STATUS KorSetSmartDeviceInfoForMode(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                        KOR_SMART_DATA* values, uint32_t channelMode) {
  // The setter is passed as a function and opens its own frame when called, which is why no frame
  // is opened here.
  return WalkSmartDevicesWith(handle, next, device, values, channelMode, KorApiInternalSetSmartDeviceInfo);
}

KOR_STATUS KorApiInternalSetSmartDeviceInfo(KOR_HANDLE handle, int next, const KOR_STORAGE_DEVICE* device,
                                            KOR_SMART_DATA* values) {
  return korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, nullptr, [&](KORAPI_CONTEXT* ctx) {
    if (ctx->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
    // Only a single device goes to the partner: a walk stays on this adapter's list.
    KOR_STORAGE_DEVICE mapped;
    const KOR_HANDLE partner = next == 0 ? partnerOf(ctx, device, &mapped) : 0;
    if (partner != 0) {
      if (ctx->connectionKind == 1) return static_cast<KOR_STATUS>(NetworkSetSmartDeviceInfo(ctx, next, &mapped, values));
      const KOR_STATUS theirs =
          onThePartner(ctx, [&] { return KorApiInternalSetSmartDeviceInfo(partner, 0, &mapped, values); });
      // The partner filled in the device in its own numbering, so the bus is translated back
      // before the caller sees it.
      if (values != nullptr)
        values->device.bus = static_cast<uint8_t>(KorMapPartnerToLocalBus(handle, values->device.bus));
      return theirs;
    }
    return setSmart(ctx, next, device, values);
  });
}
