#pragma once

// The controller's table of the physical disks its configuration expects (the PPI table), the
// connection's copy of it, and the list of expected disks that are missing from the adapter.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/kor_status.h"

// Headers of the table (the reply of CT 194): word 1 the table's age, word 4 its entry count.
struct KOR_PPI_TABLE_HDRS {
  uint32_t words[6];
};
static_assert(sizeof(KOR_PPI_TABLE_HDRS) == 24, "PPI headers are 24 bytes");
constexpr size_t kPpiHdrAge = 1;
constexpr size_t kPpiHdrCount = 4;

// One expected disk (the element of CT 195's reply).
struct KOR_PPI_ENTRY {
  uint32_t id0;
  uint32_t id1;
  uint16_t deviceHandle;  // bus, target, LUN packed; 0xFFFF none
  uint8_t groupCount;     // entries of this disk's group, 0 = one
  uint8_t flags;          // bit 7 missing; low four bits the kind of entry
};
static_assert(sizeof(KOR_PPI_ENTRY) == 12, "PPI entry is 12 bytes");
static_assert(offsetof(KOR_PPI_ENTRY, deviceHandle) == 8 && offsetof(KOR_PPI_ENTRY, groupCount) == 10 &&
                  offsetof(KOR_PPI_ENTRY, flags) == 11,
              "PPI entry offsets");
constexpr uint8_t kPpiMissing = 0x80;
constexpr uint16_t kPpiNoDevice = 0xFFFF;
// More entries than any adapter holds disks: a larger count is refused (110).
constexpr uint32_t kPpiMaxEntries = 4096;

// 1 and the headers; the transport's status; 219 when the controller refuses.
KOR_STATUS CT_GetPPITableHeaders(KORAPI_CONTEXT* ctx, KOR_PPI_TABLE_HDRS* headers);
// Refreshes the connection's copy: 1, 219 refused, 91, 110 too many entries, 512, or the
// transport's status. A failed refresh leaves the previous copy.
KOR_STATUS CT_GetPPITable(KORAPI_CONTEXT* ctx);
// Reads the table again when the controller's age differs from the copy's (or the copy was never
// filled): 1, or the status of the headers' or the table's read (the copy then stays as it was).
KOR_STATUS CT_RefreshPPITable(KORAPI_CONTEXT* ctx);
// The number of entries of the copy.
unsigned CT_GetPPITableEntryCount(KORAPI_CONTEXT* ctx);
// Copies the copy's missing entries, in order, at most `capacity` of them; *count receives the
// number copied. 1, or 5 when more were missing than fit.
KOR_STATUS CT_GetMissingPPITableEntries(KORAPI_CONTEXT* ctx, KOR_PPI_ENTRY* out, unsigned capacity,
                                        unsigned* count);
// Rebuilds the missing-disk list: 1, 91, or the status of a failed refresh of the copy (the
// list is then empty).
KOR_STATUS CT_GetMissingDiskList(KORAPI_CONTEXT* ctx);
// The list as last built: copies at most `capacity` entries, returns how many the list holds.
unsigned CT_CopyMissingDiskList(KORAPI_CONTEXT* ctx, KOR_PPI_ENTRY* out, unsigned capacity);
// 1 when the last built list names the device handle.
int CT_IsDiskMissing(KORAPI_CONTEXT* ctx, unsigned deviceHandle);
// Frees the copy and the list of a connection that is closing.
void CT_FreePPI(KORAPI_CONTEXT* ctx);

// Kept entries not already seen with a device handle the storage-device query cannot find,
// sorted by device handle; at most `capacity` go to `out`, *count receives their number.
KOR_STATUS CT_SortMissingDrives(KORAPI_CONTEXT* ctx, const KOR_PPI_ENTRY* kept, KOR_PPI_ENTRY* out, unsigned n,
                                unsigned* count);

// How the list asks whether a device is on the adapter: 1 when found. By default the
// storage-device query (KorGetStorageDeviceInfo) is asked; null puts that back.
typedef KOR_STATUS (*KorStorageDeviceQuery)(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE* device);
void CT_SetStorageDeviceQuery(KorStorageDeviceQuery query);
