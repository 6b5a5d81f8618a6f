// Container-content entry points of another operating system: the full frame and the routing to
// the cluster partner, with the local and network work answered by the not-supported forms.
#include "apps/korapi/fa_ctrcontent_nt.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// The fixed answers of this platform (defined with the other not-supported routines).
int NTC_lcl_AssignDriveLetter(KORAPI_CONTEXT*, ...);
int NTC_lcl_RemoveDriveLetter(KORAPI_CONTEXT*, ...);
int NTC_lcl_RemoveDriveLetters(KORAPI_CONTEXT*, ...);
int NTC_lcl_CreatePartition(KORAPI_CONTEXT*, ...);
int NTC_lcl_CreateFileSystem(KORAPI_CONTEXT*, ...);
int NTC_lcl_RemovePartition(KORAPI_CONTEXT*, ...);
int NTC_lcl_GetByContainer(KORAPI_CONTEXT*, ...);
int NTC_lcl_GetByDriveLetter(KORAPI_CONTEXT*, ...);
int NTC_lcl_CheckFTDiskOnContainer(KORAPI_CONTEXT*, ...);
int NTC_lcl_FormatW(KORAPI_CONTEXT*, ...);
int NTC_lcl_UpdateSnapshotW(KORAPI_CONTEXT*, ...);
int NTC_lcl_ExtendNativeFileSystem(KORAPI_CONTEXT*, ...);
int NTV_IsDynamicDiskContainer(...);
int NTV_GetDynamicDiskPartitionCountCtr(...);
int NTV_DoesCtrDynamicDiskSpanCtrs(...);
int NTV_DoesCtrDynamicDiskHaveFs(...);
int NTV_lcl_GetBenchmarkState(KORAPI_CONTEXT*, uint32_t* state, ...);
int NTV_lcl_SetBenchmarkState(KORAPI_CONTEXT*, ...);
int NetworkNTCreatePartition(...);
int NetworkNTCreateFileSystem(...);
int NetworkNTRemovePartition(...);
int NetworkNTAssignDriveLetter(...);
int NetworkNTRemoveDriveLetter(...);
int NetworkNTRemoveDriveLetters(...);
int NetworkNTGetByContainer(...);
int NetworkNTGetByDriveLetter(...);
int NetworkNTCheckFTDiskOnContainer(...);
int NetworkNTCheckDynamicDiskOnContainer(...);
int NetworkNTFormatW(...);
int NetworkNTUpdateSnapshotW(...);
int NetworkNTExtendNativeFileSystem(...);

namespace {

enum class Routing { kLocalOnly, kMayForward };

// The frame of one member. When the container belongs to the cluster partner, `*partner`
// receives the partner's handle and nothing else is done: the caller calls the member again
// on that handle after this frame has released our API mutex, so a call never waits for the
// partner's mutex while holding its own (two partners calling each other cannot deadlock).
template <typename Network, typename Local>
KOR_STATUS runMember(KOR_HANDLE handle, KorFrameKind kind, const tag_KOR_CONTAINER* container, Routing routing,
                     KOR_HANDLE* partner, Network&& network, Local&& local) {
  *partner = 0;
  return korApiFrame(handle, kind, nullptr, [&](KORAPI_CONTEXT* ctx) -> KOR_STATUS {
    if (ctx->connectionKind == 1) return static_cast<KOR_STATUS>(network());
    if (routing == Routing::kMayForward && container != nullptr) {
      const KOR_HANDLE owner = CTR_GET_RELEVANT_HANDLE(ctx, container);
      if (owner != 0 && owner != handle) {
        *partner = owner;
        return KOR_STATUS_SUCCESS;
      }
    }
    return static_cast<KOR_STATUS>(local(ctx));
  });
}

// Each member once more, with the routing it was called with; the exported forms may forward,
// the forwarded call runs on the partner only (forwarded once, never back).

KOR_STATUS createPartition(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t type,
                           unsigned long long offset, unsigned long long size, uint32_t* number, Routing routing) {
  KOR_HANDLE partner;
  const KOR_STATUS status = runMember(
      handle, KOR_FRAME_READ_WRITE, container, routing, &partner,
      [&] { return NetworkNTCreatePartition(container, type, offset, size, number); },
      [&](KORAPI_CONTEXT* ctx) { return NTC_lcl_CreatePartition(ctx, container, type, offset, size, number); });
  if (partner != 0) return createPartition(partner, container, type, offset, size, number, Routing::kLocalOnly);
  return status;
}

KOR_STATUS createFileSystem(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t number,
                            uint32_t fileSystem, Routing routing) {
  KOR_HANDLE partner;
  const KOR_STATUS status = runMember(
      handle, KOR_FRAME_READ_WRITE, container, routing, &partner,
      [&] { return NetworkNTCreateFileSystem(container, number, fileSystem); },
      [&](KORAPI_CONTEXT* ctx) { return NTC_lcl_CreateFileSystem(ctx, container, number, fileSystem); });
  if (partner != 0) return createFileSystem(partner, container, number, fileSystem, Routing::kLocalOnly);
  return status;
}

KOR_STATUS removePartition(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t number,
                           Routing routing) {
  KOR_HANDLE partner;
  const KOR_STATUS status = runMember(
      handle, KOR_FRAME_READ_WRITE, container, routing, &partner,
      [&] { return NetworkNTRemovePartition(container, number); },
      [&](KORAPI_CONTEXT* ctx) { return NTC_lcl_RemovePartition(ctx, container, number); });
  if (partner != 0) return removePartition(partner, container, number, Routing::kLocalOnly);
  return status;
}

KOR_STATUS assignDriveLetter(KOR_HANDLE handle, char letter, const tag_KOR_CONTAINER* container, uint32_t number,
                             Routing routing) {
  KOR_HANDLE partner;
  const KOR_STATUS status = runMember(
      handle, KOR_FRAME_CLUSTER_ACCESS, container, routing, &partner,
      [&] { return NetworkNTAssignDriveLetter(letter, container, number); },
      [&](KORAPI_CONTEXT* ctx) { return NTC_lcl_AssignDriveLetter(ctx, letter, container, number); });
  if (partner != 0) return assignDriveLetter(partner, letter, container, number, Routing::kLocalOnly);
  return status;
}

KOR_STATUS removeDriveLetters(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t number,
                              Routing routing) {
  KOR_HANDLE partner;
  const KOR_STATUS status = runMember(
      handle, KOR_FRAME_READ_WRITE, container, routing, &partner,
      [&] { return NetworkNTRemoveDriveLetters(container, number); },
      [&](KORAPI_CONTEXT* ctx) { return NTC_lcl_RemoveDriveLetters(ctx, container, number); });
  if (partner != 0) return removeDriveLetters(partner, container, number, Routing::kLocalOnly);
  return status;
}

KOR_STATUS getByContainer(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t number, void* info,
                          Routing routing) {
  KOR_HANDLE partner;
  const KOR_STATUS status = runMember(
      handle, KOR_FRAME_READ_ONLY, container, routing, &partner,
      [&] { return NetworkNTGetByContainer(container, number, info); },
      [&](KORAPI_CONTEXT* ctx) { return NTC_lcl_GetByContainer(ctx, container, number, info); });
  if (partner != 0) return getByContainer(partner, container, number, info, Routing::kLocalOnly);
  return status;
}

KOR_STATUS checkFTDisk(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t* flag, Routing routing) {
  KOR_HANDLE partner;
  const KOR_STATUS status = runMember(
      handle, KOR_FRAME_READ_ONLY, container, routing, &partner,
      [&] { return NetworkNTCheckFTDiskOnContainer(container, flag); },
      [&](KORAPI_CONTEXT* ctx) {
        const int faultTolerant = NTC_lcl_CheckFTDiskOnContainer(ctx, container);
        if (flag != nullptr) *flag = static_cast<uint32_t>(faultTolerant);
        return static_cast<int>(KOR_STATUS_SUCCESS);
      });
  if (partner != 0) return checkFTDisk(partner, container, flag, Routing::kLocalOnly);
  return status;
}

KOR_STATUS checkDynamicDisk(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t* count,
                            uint32_t* isDynamic, uint32_t* spans, uint32_t* hasFileSystem, Routing routing) {
  KOR_HANDLE partner;
  const KOR_STATUS status = runMember(
      handle, KOR_FRAME_READ_ONLY, container, routing, &partner,
      [&] { return NetworkNTCheckDynamicDiskOnContainer(container, count, isDynamic, spans, hasFileSystem); },
      [&](KORAPI_CONTEXT* ctx) {
        // The container checks read all four answers: a disk that is not dynamic answers 0 to each.
        uint32_t* const outputs[] = {count, isDynamic, spans, hasFileSystem};
        for (uint32_t* out : outputs)
          if (out != nullptr) *out = 0;
        const int dynamic = NTV_IsDynamicDiskContainer(ctx, container);
        if (dynamic != 0) {
          if (isDynamic != nullptr) *isDynamic = static_cast<uint32_t>(dynamic);
          if (count != nullptr) *count = static_cast<uint32_t>(NTV_GetDynamicDiskPartitionCountCtr(ctx, container));
          if (spans != nullptr) *spans = static_cast<uint32_t>(NTV_DoesCtrDynamicDiskSpanCtrs(ctx, container));
          if (hasFileSystem != nullptr)
            *hasFileSystem = static_cast<uint32_t>(NTV_DoesCtrDynamicDiskHaveFs(ctx, container));
        }
        return static_cast<int>(KOR_STATUS_SUCCESS);
      });
  if (partner != 0)
    return checkDynamicDisk(partner, container, count, isDynamic, spans, hasFileSystem, Routing::kLocalOnly);
  return status;
}

KOR_STATUS updateSnapshot(KOR_HANDLE handle, const tag_KOR_CONTAINER* snapshot, const tag_KOR_CONTAINER* source,
                          uint32_t value, Routing routing) {
  KOR_HANDLE partner;
  const KOR_STATUS status = runMember(
      handle, KOR_FRAME_READ_WRITE, snapshot, routing, &partner,
      [&] { return NetworkNTUpdateSnapshotW(snapshot, source, value); },
      [&](KORAPI_CONTEXT* ctx) { return NTC_lcl_UpdateSnapshotW(ctx, snapshot, source, value); });
  if (partner != 0) return updateSnapshot(partner, snapshot, source, value, Routing::kLocalOnly);
  return status;
}

KOR_STATUS extendFileSystem(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, Routing routing) {
  KOR_HANDLE partner;
  const KOR_STATUS status = runMember(
      handle, KOR_FRAME_READ_WRITE, container, routing, &partner,
      [&] { return NetworkNTExtendNativeFileSystem(container); },
      [&](KORAPI_CONTEXT* ctx) { return NTC_lcl_ExtendNativeFileSystem(ctx, container); });
  if (partner != 0) return extendFileSystem(partner, container, Routing::kLocalOnly);
  return status;
}

// Members without a container argument are never routed.
template <typename Network, typename Local>
KOR_STATUS runUnrouted(KOR_HANDLE handle, KorFrameKind kind, Network&& network, Local&& local) {
  KOR_HANDLE unused;
  return runMember(handle, kind, nullptr, Routing::kLocalOnly, &unused, network, local);
}

}  // namespace

extern "C" {

KOR_STATUS KorNTCreatePartition(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t partitionType,
                                unsigned long long offset, unsigned long long size, uint32_t* partitionNumber) {
  return createPartition(handle, container, partitionType, offset, size, partitionNumber, Routing::kMayForward);
}

KOR_STATUS KorNTCreateFileSystem(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t partitionNumber,
                                 uint32_t fileSystemType) {
  return createFileSystem(handle, container, partitionNumber, fileSystemType, Routing::kMayForward);
}

KOR_STATUS KorNTRemovePartition(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t partitionNumber) {
  return removePartition(handle, container, partitionNumber, Routing::kMayForward);
}

KOR_STATUS KorNTAssignDriveLetter(KOR_HANDLE handle, char driveLetter, const tag_KOR_CONTAINER* container,
                                  uint32_t partitionNumber) {
  return assignDriveLetter(handle, driveLetter, container, partitionNumber, Routing::kMayForward);
}

KOR_STATUS KorNTRemoveDriveLetter(KOR_HANDLE handle, char driveLetter) {
  return runUnrouted(
      handle, KOR_FRAME_READ_WRITE, [&] { return NetworkNTRemoveDriveLetter(driveLetter); },
      [&](KORAPI_CONTEXT* ctx) { return NTC_lcl_RemoveDriveLetter(ctx, driveLetter); });
}

KOR_STATUS KorNTRemoveDriveLetters(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t partitionNumber) {
  return removeDriveLetters(handle, container, partitionNumber, Routing::kMayForward);
}

KOR_STATUS KorNTGetByContainer(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, uint32_t partitionNumber,
                               void* partitionInfo) {
  return getByContainer(handle, container, partitionNumber, partitionInfo, Routing::kMayForward);
}

KOR_STATUS KorNTGetByDriveLetter(KOR_HANDLE handle, char driveLetter, uint32_t value, void* driveLetterInfo) {
  return runUnrouted(
      handle, KOR_FRAME_READ_ONLY, [&] { return NetworkNTGetByDriveLetter(driveLetter, value, driveLetterInfo); },
      [&](KORAPI_CONTEXT* ctx) { return NTC_lcl_GetByDriveLetter(ctx, driveLetter, value, driveLetterInfo); });
}

KOR_STATUS KorNTCheckFTDiskOnContainer(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                       uint32_t* isFaultTolerant) {
  return checkFTDisk(handle, container, isFaultTolerant, Routing::kMayForward);
}

KOR_STATUS KorNTCheckDynamicDiskOnContainer(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                            uint32_t* partitionCount, uint32_t* isDynamic, uint32_t* spansContainers,
                                            uint32_t* hasFileSystem) {
  return checkDynamicDisk(handle, container, partitionCount, isDynamic, spansContainers, hasFileSystem,
                          Routing::kMayForward);
}

KOR_STATUS KorNTFormatW(KOR_HANDLE handle, char driveLetter, uint32_t fileSystemType, const wchar_t* volumeLabel,
                        uint32_t option1, uint32_t option2) {
  return runUnrouted(
      handle, KOR_FRAME_READ_WRITE,
      [&] { return NetworkNTFormatW(driveLetter, fileSystemType, volumeLabel, option1, option2); },
      [&](KORAPI_CONTEXT* ctx) {
        return NTC_lcl_FormatW(ctx, driveLetter, fileSystemType, volumeLabel, option1, option2);
      });
}

// The wide label is sized from the narrow one; a label the locale cannot convert is widened
// byte by byte instead of being passed on half-converted.
KOR_STATUS KorNTFormatA(KOR_HANDLE handle, char driveLetter, uint32_t fileSystemType, const char* volumeLabel,
                        uint32_t option1, uint32_t option2) {
  if (volumeLabel == nullptr) return KorNTFormatW(handle, driveLetter, fileSystemType, nullptr, option1, option2);
  const size_t length = std::strlen(volumeLabel);
  std::vector<wchar_t> wide(length + 1, 0);
  if (std::mbstowcs(wide.data(), volumeLabel, length + 1) == static_cast<size_t>(-1)) {
    for (size_t i = 0; i <= length; ++i) wide[i] = static_cast<unsigned char>(volumeLabel[i]);
  }
  wide[length] = 0;
  return KorNTFormatW(handle, driveLetter, fileSystemType, wide.data(), option1, option2);
}

KOR_STATUS KorNTUpdateSnapshotW(KOR_HANDLE handle, const tag_KOR_CONTAINER* snapshot,
                                const tag_KOR_CONTAINER* source, uint32_t value) {
  return updateSnapshot(handle, snapshot, source, value, Routing::kMayForward);
}

KOR_STATUS KorNTUpdateSnapshotA(KOR_HANDLE handle, const tag_KOR_CONTAINER* snapshot,
                                const tag_KOR_CONTAINER* source, uint32_t value) {
  return KorNTUpdateSnapshotW(handle, snapshot, source, value);
}

KOR_STATUS KorNTExtendNativeFileSystem(KOR_HANDLE handle, const tag_KOR_CONTAINER* container) {
  return extendFileSystem(handle, container, Routing::kMayForward);
}

// The benchmark state has no network form: a network connection gets the local answer.
KOR_STATUS KorSetBenchmarkState(KOR_HANDLE handle, uint32_t state) {
  return runUnrouted(
      handle, KOR_FRAME_READ_WRITE, [&] { return static_cast<int>(KOR_STS_NOT_SUPPORTED); },
      [&](KORAPI_CONTEXT* ctx) { return NTV_lcl_SetBenchmarkState(ctx, state); });
}

KOR_STATUS KorGetBenchmarkState(KOR_HANDLE handle, uint32_t* state) {
  return runUnrouted(
      handle, KOR_FRAME_READ_ONLY, [&] { return NTV_lcl_GetBenchmarkState(nullptr, state); },
      [&](KORAPI_CONTEXT* ctx) { return NTV_lcl_GetBenchmarkState(ctx, state); });
}

}  // extern "C"
