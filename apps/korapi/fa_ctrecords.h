#pragma once

// The records by which the firmware makes a container: a new container from disk spaces
// (CREATE_CONTAINER, with the older creation command as fallback), a secondary container from
// primaries (CREATE_STRIPE_SET / CREATE_VOLUME_SET), and the morph of an existing container
// (GEN_MORPH). Every record is a byte buffer filled by explicit offsets.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/kor_status.h"

// The API's kind of container (see the creating calls for the values they accept).
typedef uint32_t KOR_CONTAINER_TYPE;

// ---- Statuses of the records ----------------------------------------------------------------

constexpr KOR_STATUS kKorStsTooManyMembers = static_cast<KOR_STATUS>(24);
constexpr KOR_STATUS kKorStsBadContainerType = static_cast<KOR_STATUS>(22);
constexpr KOR_STATUS kKorStsSecondaryFailed = static_cast<KOR_STATUS>(210);
constexpr KOR_STATUS kKorStsCreateNotDone = static_cast<KOR_STATUS>(293);  // the firmware made nothing
constexpr KOR_STATUS kKorStsCreated = static_cast<KOR_STATUS>(297);        // the firmware made the container
constexpr KOR_STATUS kKorStsMirrorNotTwo = static_cast<KOR_STATUS>(521);
constexpr KOR_STATUS kKorStsCreateFailed = static_cast<KOR_STATUS>(522);
constexpr KOR_STATUS kKorStsRaid10Odd = static_cast<KOR_STATUS>(523);
constexpr KOR_STATUS kKorStsMirrorVolumeOdd = static_cast<KOR_STATUS>(524);
constexpr KOR_STATUS kKorStsRaid50Groups = static_cast<KOR_STATUS>(543);
constexpr KOR_STATUS kKorStsMorphRefused = static_cast<KOR_STATUS>(323);
// A byte offset or size beyond what a 32-bit block field carries.
constexpr KOR_STATUS kKorStsBlocksTooLarge = KOR_STS_INVALID_PARAMETER;

// ---- Firmware container kinds (the record's kind word) ----------------------------------------

enum : uint32_t {
  kCtKindVolume = 1,
  kCtKindMirror = 2,
  kCtKindStripe = 3,
  kCtKindRaid5 = 4,
  kCtKind9 = 9,
  kCtKindRaid10 = 10,
  kCtKindMirrorVolume = 12,
  kCtKind13 = 13,
  kCtKindRaid50 = 14,
};

// ---- Commands --------------------------------------------------------------------------------

enum : uint32_t {
  kCtCodeReadSerialNumber = 13,
  kCtCodeGenMorph = 109,
  kCtCodeOldCreate = 124,
  kCtCodeCreateVolumeSet = 171,
  kCtCodeCreateStripeSet = 172,
  kCtCodeCreateContainer = 179,
};

// ---- Creation stamp (16 bytes) ---------------------------------------------------------------
// +0 u8 1 (valid), +1 u8 2 (the member count in the mirror record), +2 u8 the low byte of
// year - 108 (the year since 1900), +3 zero, +4 u32 packed time, +8 the adapter's 8-byte serial.
constexpr size_t kStampSize = 16;
constexpr size_t kStampValid = 0;
constexpr size_t kStampCount = 1;
constexpr size_t kStampYear = 2;
constexpr size_t kStampTime = 4;
constexpr size_t kStampSerial = 8;

// Month, day, hour, minute and second at bits 0, 4, 10, 16 and 22 (the second masked to 10 bits).
uint32_t CT_PackCreationTime(const KOR_TIME& time);
// Fills the stamp from the given clock and serial.
void CT_FillCreationStamp(uint8_t* stamp, uint8_t count, const KOR_TIME& time, const SerialNumberT& serial);
// Fills the stamp from the OS clock and the adapter's serial (READ_SERIAL_NUMBER, thrown).
void CT_GenCreateInfo(KORAPI_CONTEXT* ctx, uint8_t* stamp, uint8_t count);

// The slice of a device: its internal id, then the firmware's slice of that id (12 thrown
// when either is unknown).
uint32_t CT_SliceOfDevice(KORAPI_CONTEXT* ctx, const KOR_STORAGE_DEVICE& device);

// A byte offset or length as 512-byte blocks in a u32: the all-ones value stays all ones; a
// value whose block count does not fit is refused (kKorStsBlocksTooLarge thrown).
uint32_t CT_FindDiskOffset(unsigned long long bytes);

// ---- CREATE_CONTAINER record (432 bytes sent, built zeroed) ----------------------------------
//
// Mirror (kind 2):
//   0 kind, 4 container number, 8 common length in blocks, 12 stamp (count byte = members),
//   28 flags, 32 one 8-byte entry per member {slice, starting block}.
// Every other kind:
//   0 kind, 4 container number, 8 member count, 12 length word in blocks (a volume's total),
//   16 stamp, 32 stripe size in blocks, 36 flags, 40 group size (RAID 50: spaces per RAID 5
//   set), 44 one 12-byte entry per member {slice, starting block, length in blocks}.
constexpr uint32_t kCreateRecordSize = 432;
struct CreateContainer {
  uint8_t bytes[kCreateRecordSize];
};
static_assert(sizeof(CreateContainer) == 432, "creation record is 432 bytes");

enum : size_t {
  kCrKind = 0,
  kCrNumber = 4,
  // mirror
  kCrMirrorLength = 8,
  kCrMirrorStamp = 12,
  kCrMirrorFlags = 28,
  kCrMirrorMembers = 32,
  kCrMirrorEntry = 8,
  // other kinds
  kCrCount = 8,
  kCrLength = 12,
  kCrStamp = 16,
  kCrStripe = 32,
  kCrFlags = 36,
  kCrGroup = 40,
  kCrMembers = 44,
  kCrEntry = 12,
};
constexpr uint32_t kCrFlagQuick = 0x1;  // quick initialisation asked for
// Members the record carries.
constexpr uint32_t kCrMaxMembers = (kCreateRecordSize - kCrMembers) / kCrEntry;
static_assert(kCrMaxMembers == 32, "32 members fit the creation record");
constexpr uint32_t kCrMirrorMembersCount = 2;

// The older creation command's record: 800 bytes, of which the first 432 are sent.
constexpr uint32_t kOldCreateRecordSize = 800;
// 1 and the old record of `record`'s kind; 0 when the kind has no old form (the record is then
// the kind word only, for the firmware to refuse or make); -1 when its members do not all fit
// the old form (volumes and stripes carry 31, RAID 5 10).
int CT_BuildOldCreateRecord(const CreateContainer* record, uint8_t* old);

// Sends CREATE_CONTAINER (falling back to the older command when the firmware refuses it):
// kKorStsCreated or kKorStsCreateNotDone; a transport failure or any other answer throws
// kKorStsCreateFailed; members the older command cannot carry throw kKorStsTooManyMembers.
KOR_STATUS CT_ContainerCreate(KORAPI_CONTEXT* ctx, CreateContainer* record);

// Builds and sends the creation record of API type `type` (1 mirror, 2 stripe, 3 volume,
// 4 RAID 5, 13 RAID 10, 15 volume of mirrors, 26 RAID 50) over `spaces`; the record is freed
// also when a status is thrown. Result: CT_ContainerCreate's.
KOR_STATUS CT_CreateNewContainer(KORAPI_CONTEXT* ctx, unsigned container, KOR_CONTAINER_TYPE type,
                                 const KOR_STORAGE_DEVICE_SPACE* spaces, unsigned count, unsigned chunkSize,
                                 int quick);
// A RAID 50 of RAID 5 sets of `groupSize` spaces each.
KOR_STATUS CT_CreateRAID50(KORAPI_CONTEXT* ctx, unsigned container, unsigned groupSize,
                           const KOR_STORAGE_DEVICE_SPACE* spaces, unsigned count, unsigned chunkSize, int quick);

// ---- Secondary containers (200 bytes) --------------------------------------------------------
// 0 u32 member count, 4 u32 stripe in blocks, 8 the member container numbers (u32 each).
constexpr uint32_t kSecondaryRecordSize = 200;
constexpr size_t kSecCount = 0;
constexpr size_t kSecStripe = 4;
constexpr size_t kSecMembers = 8;
constexpr uint32_t kSecMaxMembers = (kSecondaryRecordSize - kSecMembers) / 4;
static_assert(kSecMaxMembers == 48, "48 members fit the secondary record");

// Type 2 (stripe of containers) or 3 (volume of containers); kKorStsSecondaryFailed otherwise.
KOR_STATUS CT_GenerateSecondary(KORAPI_CONTEXT* ctx, unsigned container, KOR_CONTAINER_TYPE type,
                                const unsigned* members, unsigned count, unsigned stripe);

// ---- GEN_MORPH record (72 bytes) -------------------------------------------------------------
constexpr uint32_t kMorphRecordSize = 72;
enum : size_t {
  kMoContainer = 0,
  kMoKind = 4,
  kMoDevices = 8,
  kMoStripe = 12,   // blocks
  kMoNewSize = 16,  // blocks
  kMoMode = 20,
  kMoSlices = 24,   // u8 each
};
constexpr uint32_t kMoMaxSlices = 48;
enum : uint32_t {
  kMoModeNoDevices = 1,
  kMoModeAdd = 2,
  kMoModeReplace = 4,
};

// The firmware kind a container is morphed into (API type -> kind), 0 when not morphable.
uint32_t CT_MorphTargetKind(KOR_CONTAINER_TYPE target);

// Fills and sends GEN_MORPH: 1, or the mapped refusal thrown.
KOR_STATUS CT_GenerateMorphContainer(KORAPI_CONTEXT* ctx, unsigned container, KOR_CONTAINER_TYPE target,
                                     unsigned count, const KOR_STORAGE_DEVICE* devices, unsigned stripe,
                                     unsigned long long newSize, int add);
// The checks of a morph on the container's partitions and devices, then CT_GenerateMorphContainer.
KOR_STATUS CT_MorphContainer(KORAPI_CONTEXT* ctx, const tag_KOR_CONTAINER* container, KOR_CONTAINER_TYPE target,
                             unsigned count, const KOR_STORAGE_DEVICE* devices, unsigned stripe,
                             unsigned long long newSize, int add);
