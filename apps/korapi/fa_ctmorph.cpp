// Morphing a container: the stripe checks, the cluster partner's share, then GEN_MORPH.
#include "apps/korapi/fa_ctmorph.h"

#include <vector>

#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_pck.h"

int NetworkMorphContainer(...);

namespace {

// Targets a container can be morphed into.
bool morphable(KOR_CONTAINER_TYPE type) {
  switch (type) {
    case 1: case 2: case 3: case 4: case 9: case 11: case 13: case 15:
      return true;
    default:
      return false;
  }
}

}  // namespace

KOR_STATUS KorMorphContainer(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, KOR_CONTAINER_TYPE type,
                             uint32_t count, const KOR_STORAGE_DEVICE* devices, uint32_t stripe,
                             unsigned long long newSize, int add) {
  KOR_HANDLE partner = 0;
  std::vector<KOR_STORAGE_DEVICE> mapped;
  const KOR_STATUS local = korApiFrame(handle, KOR_FRAME_READ_WRITE, "KorMorphContainer", [&](KORAPI_CONTEXT* ctx) {
    if (container == nullptr || (count != 0 && devices == nullptr)) return KOR_STS_MISSING_ARGUMENT;
    // Mirrors and volumes have no stripe.
    if (stripe != 0 && (type == 1 || type == 3)) return kKorStsStripeNotForType;
    PCK_ValidateUserChunkSize(ctx, &stripe);
    // The request's own checks, before anything goes to a controller.
    if (count > kMoMaxSlices) return kKorStsTooManyMembers;
    if (!morphable(type)) return kKorStsBadContainerType;
    if (add != 0 && count == 0) return kKorStsMorphRefused;
    if (ctx->connectionKind == 1)
      return static_cast<KOR_STATUS>(
          NetworkMorphContainer(ctx, container, type, count, devices, stripe, newSize, add));

    const KOR_HANDLE relevant = CTR_GET_RELEVANT_HANDLE(ctx, container);
    if (relevant != 0 && relevant != handle) {
      // The partner's container: the devices as the partner sees their buses.
      mapped.assign(devices, devices + count);
      for (KOR_STORAGE_DEVICE& d : mapped) {
        const signed char bus = KorMapToPartnerBus(handle, d.bus);
        if (bus == -1) return KOR_STS_NO_PARTNER_BUS;
        d.bus = static_cast<uint8_t>(bus);
      }
      partner = relevant;
      return KOR_STATUS_SUCCESS;
    }
    // A refusal is thrown; a result other than success is reported all the same.
    return CT_MorphContainer(ctx, container, type, count, devices, stripe, newSize, add);
  });
  if (local != KOR_STATUS_SUCCESS || partner == 0) return local;
  // On the partner's own connection, once this one's mutex is released: two partners morphing
  // each other's containers never wait for each other's mutex while holding their own.
  return KorMorphContainer(partner, container, type, count, mapped.empty() ? nullptr : mapped.data(), stripe,
                           newSize, add);
}
