// Software-sector reads and writes and the candidate-spare mark kept in them.
#include "apps/korapi/fa_swsector.h"

#include <cstring>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/faos.h"

namespace {

constexpr uint32_t kCtReadSwSector = 208;
constexpr uint32_t kCtWriteSwSector = 209;


// Compared as bytes, the zero byte included: a sector without it is not ours.
bool formatted(const KORAPI_SW_METADATA& sector) {
  return std::memcmp(sector.signature, kSwSectorSignature, sizeof sector.signature) == 0;
}

// Carries a sector one way: a read passes a null `in`, a write a null `out`. It returns only on
// success, since a refused or failed exchange is thrown.
KOR_STATUS exchange(KORAPI_CONTEXT* ctx, uint32_t code, int device, const void* in, void* out) {
  if (!CT_SwSectorUsable(ctx)) throw KOR_STS_NOT_SUPPORTED_BY_ADAPTER;
  // The first parameter goes out as the device number and comes back as the controller's status,
  // which is why it is logged and mapped after the call.
  unsigned p1 = static_cast<unsigned>(device);
  unsigned p2 = sizeof(KORAPI_SW_METADATA);
  CT_SendReceiveFIB(ctx, code, &p1, &p2, nullptr, in, in != nullptr ? sizeof(KORAPI_SW_METADATA) : 0, out,
                    out != nullptr ? sizeof(KORAPI_SW_METADATA) : 0, 1);
  UtilPrintDebugFormatted(code == kCtReadSwSector ? "CT_READ_SW_SECTOR returns %d\n" : "CT_WRITE_SW_SECTOR returns %d\n",
                          static_cast<int>(p1));
  const KOR_STATUS mapped = CT_MapSharedStatus(p1);
  if (mapped != KOR_STATUS_SUCCESS) throw mapped;
  return KOR_STATUS_SUCCESS;
}

// Changes the mark by reading the whole sector, altering one word and writing it all back, so the
// other contents of a formatted sector survive. A failed read throws before anything is written.
KOR_STATUS setMark(KORAPI_CONTEXT* ctx, int device, uint32_t mark, uint32_t* previous) {
  KORAPI_SW_METADATA sector;
  CT_ReadSWSector(ctx, device, &sector);
  // Taken before the formatting below, which would wipe the word. An unformatted sector's word is
  // not a mark, so it is reported as 0.
  if (previous != nullptr) *previous = formatted(sector) ? sector.candidateSpare : 0;
  if (!formatted(sector)) CT_FormatSWSector(&sector);
  sector.candidateSpare = mark;
  return CT_WriteSWSector(ctx, device, &sector);
}

}  // namespace

bool CT_SwSectorUsable(const KORAPI_CONTEXT* ctx) {
  return (korGetU32(ctx->generalInfo.bytes, kGeneralInfoFeatureBits) & kFeatureSwSector) != 0 &&
         ctx->swSectorDisabled == 0;
}

void CT_FormatSWSector(KORAPI_SW_METADATA* sector) {
  // Clears the tail as well, because all 384 bytes go to the disk.
  std::memset(sector, 0, sizeof *sector);
  std::memcpy(sector->signature, kSwSectorSignature, sizeof sector->signature);
  sector->one = 1;
  sector->four = 4;
  sector->candidateSpare = 0;
}

KOR_STATUS CT_ReadSWSector(KORAPI_CONTEXT* ctx, int device, KORAPI_SW_METADATA* sector) {
  // Cleared first so that the caller never sees stale bytes as a signature.
  std::memset(sector, 0, sizeof *sector);
  return exchange(ctx, kCtReadSwSector, device, nullptr, sector);
}

KOR_STATUS CT_WriteSWSector(KORAPI_CONTEXT* ctx, int device, const KORAPI_SW_METADATA* sector) {
  return exchange(ctx, kCtWriteSwSector, device, sector, nullptr);
}

KOR_STATUS CT_SetCandidateSpare(KORAPI_CONTEXT* ctx, int device) { return setMark(ctx, device, 1, nullptr); }

KOR_STATUS CT_ClrCandidateSpare(KORAPI_CONTEXT* ctx, int device) { return setMark(ctx, device, 0, nullptr); }

KOR_STATUS CT_MarkCandidateSpare(KORAPI_CONTEXT* ctx, int device, uint32_t mark, uint32_t* previous) {
  return setMark(ctx, device, mark, previous);
}

// A query for callers that only need a yes or no: a KOR_STATUS thrown by the read becomes 0, so an
// unreadable disk looks like an unmarked one. Code that must tell the two apart has to call
// CT_ReadSWSector.
uint32_t CT_IsCandidateSpare(KORAPI_CONTEXT* ctx, int device) {
  if (!CT_SwSectorUsable(ctx)) return 0;
  KORAPI_SW_METADATA sector;
  try {
    CT_ReadSWSector(ctx, device, &sector);
  } catch (KOR_STATUS) {
    return 0;
  }
  return formatted(sector) ? sector.candidateSpare : 0;
}
