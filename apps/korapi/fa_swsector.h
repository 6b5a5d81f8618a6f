#pragma once

// The software sector: a small area of each disk that the firmware keeps for the management
// software. The library keeps the candidate-spare mark there.

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/kor_status.h"

// The sector as stored on the disk, read and written whole.
struct KORAPI_SW_METADATA {
  char signature[12];  // kSwSectorSignature and its zero byte
  uint32_t one;        // 1
  uint32_t four;       // 4
  uint32_t candidateSpare;
  uint8_t zero[360];
};
static_assert(sizeof(KORAPI_SW_METADATA) == 384, "software sector is 384 bytes");
static_assert(offsetof(KORAPI_SW_METADATA, one) == 12 && offsetof(KORAPI_SW_METADATA, four) == 16 &&
                  offsetof(KORAPI_SW_METADATA, candidateSpare) == 20 && offsetof(KORAPI_SW_METADATA, zero) == 24,
              "software sector offsets");
constexpr char kSwSectorSignature[12] = "KoRaPiFuN:)";

// Adapter feature bit of the software sector (general information word 784).
constexpr size_t kGeneralInfoFeatureBits = kGiSupplement28;
constexpr uint32_t kFeatureSwSector = 1u << 3;

// The adapter keeps software sectors (its feature bit) and they are not disabled.
bool CT_SwSectorUsable(const KORAPI_CONTEXT* ctx);
// Read and write throw: 31 without the feature (or with the sector disabled), else the
// controller's answer mapped (219 -> 12, 226 -> 31, 350/351 -> 6, others -> 37).
KOR_STATUS CT_ReadSWSector(KORAPI_CONTEXT* ctx, int device, KORAPI_SW_METADATA* sector);
KOR_STATUS CT_WriteSWSector(KORAPI_CONTEXT* ctx, int device, const KORAPI_SW_METADATA* sector);
// Set or clear the mark, formatting a sector that holds anything else. Failures are thrown.
KOR_STATUS CT_SetCandidateSpare(KORAPI_CONTEXT* ctx, int device);
KOR_STATUS CT_ClrCandidateSpare(KORAPI_CONTEXT* ctx, int device);
// The same with the mark's word given, telling the mark the sector held before (0 when it was
// not formatted), so that a caller can put it back.
KOR_STATUS CT_MarkCandidateSpare(KORAPI_CONTEXT* ctx, int device, uint32_t mark, uint32_t* previous);
// The mark's word of a formatted sector; 0 without the feature, when unformatted or unreadable.
uint32_t CT_IsCandidateSpare(KORAPI_CONTEXT* ctx, int device);
// A fresh sector: signature, 1, 4, no mark, zeros.
void CT_FormatSWSector(KORAPI_SW_METADATA* sector);
