// Host operating-system queries of the controller API.
#include "apps/korapi/fa_misc.h"

#include "apps/korapi/faos.h"

extern "C" {

KOR_STATUS KorValidHostOs(uint32_t, uint32_t) {
  const uint32_t type = faos_GetOSType();
  return type == 2 || type == 7 || type == 8 ? KOR_STS_INVALID_HOST_OS : KOR_STATUS_SUCCESS;
}

int KorIsNTOS(uint32_t type) { return type == 1 || type == 8 || type == 10 ? 1 : 0; }

int KorIsUnixOS(uint32_t type) {
  return type == 4 || type == 5 || type == 9 || type == 11 || type == 12 ? 1 : 0;
}

}  // extern "C"
