#pragma once

// What lies inside a container on another operating system's host (partitions, file systems,
// drive letters, dynamic disks, benchmark state). Here each keeps its calling frame and its
// routing to the cluster partner, and answers "not supported" (or "no" for the two checks).

#include <wchar.h>

#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorNTCreatePartition(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                               uint32_t partitionType, unsigned long long offset,
                                               unsigned long long size, uint32_t* partitionNumber);
QUENVEX_EXPORT KOR_STATUS KorNTCreateFileSystem(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                                uint32_t partitionNumber, uint32_t fileSystemType);
QUENVEX_EXPORT KOR_STATUS KorNTRemovePartition(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                               uint32_t partitionNumber);
QUENVEX_EXPORT KOR_STATUS KorNTAssignDriveLetter(KOR_HANDLE handle, char driveLetter,
                                                 const tag_KOR_CONTAINER* container, uint32_t partitionNumber);
QUENVEX_EXPORT KOR_STATUS KorNTRemoveDriveLetter(KOR_HANDLE handle, char driveLetter);
QUENVEX_EXPORT KOR_STATUS KorNTRemoveDriveLetters(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                                  uint32_t partitionNumber);
QUENVEX_EXPORT KOR_STATUS KorNTGetByContainer(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                              uint32_t partitionNumber, void* partitionInfo);
QUENVEX_EXPORT KOR_STATUS KorNTGetByDriveLetter(KOR_HANDLE handle, char driveLetter, uint32_t value,
                                                void* driveLetterInfo);
QUENVEX_EXPORT KOR_STATUS KorNTCheckFTDiskOnContainer(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                                      uint32_t* isFaultTolerant);
// Every output is written (0 when the container holds no dynamic disk); null ones are skipped.
QUENVEX_EXPORT KOR_STATUS KorNTCheckDynamicDiskOnContainer(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                                                           uint32_t* partitionCount, uint32_t* isDynamic,
                                                           uint32_t* spansContainers, uint32_t* hasFileSystem);
QUENVEX_EXPORT KOR_STATUS KorNTFormatW(KOR_HANDLE handle, char driveLetter, uint32_t fileSystemType,
                                       const wchar_t* volumeLabel, uint32_t option1, uint32_t option2);
QUENVEX_EXPORT KOR_STATUS KorNTFormatA(KOR_HANDLE handle, char driveLetter, uint32_t fileSystemType,
                                       const char* volumeLabel, uint32_t option1, uint32_t option2);
QUENVEX_EXPORT KOR_STATUS KorNTUpdateSnapshotW(KOR_HANDLE handle, const tag_KOR_CONTAINER* snapshot,
                                               const tag_KOR_CONTAINER* source, uint32_t value);
QUENVEX_EXPORT KOR_STATUS KorNTUpdateSnapshotA(KOR_HANDLE handle, const tag_KOR_CONTAINER* snapshot,
                                               const tag_KOR_CONTAINER* source, uint32_t value);
QUENVEX_EXPORT KOR_STATUS KorNTExtendNativeFileSystem(KOR_HANDLE handle, const tag_KOR_CONTAINER* container);
QUENVEX_EXPORT KOR_STATUS KorSetBenchmarkState(KOR_HANDLE handle, uint32_t state);
QUENVEX_EXPORT KOR_STATUS KorGetBenchmarkState(KOR_HANDLE handle, uint32_t* state);
}
