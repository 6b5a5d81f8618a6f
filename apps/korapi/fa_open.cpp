// Opening and closing adapters.
#include "apps/korapi/fa_open.h"

#include <wctype.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "apps/korapi/fa_adaptername.h"
#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_blink.h"
#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_diskset.h"
#include "apps/korapi/fa_enum.h"
#include "apps/korapi/fa_misc.h"
#include "apps/korapi/fa_ppi.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/fa_transport.h"
#include "apps/korapi/fa_unsupported.h"
#include "apps/korapi/faos.h"

namespace {

uint8_t* gi(KORAPI_CONTEXT* context) { return context->generalInfo.bytes; }
void put(KORAPI_CONTEXT* context, size_t offset, uint32_t value) { korPutU32(gi(context), offset, value); }
void put16(KORAPI_CONTEXT* context, size_t offset, uint16_t value) {
  std::memcpy(gi(context) + offset, &value, sizeof value);
}

// `count` wide characters of `text` at `offset`, the last one always 0.
void putWide(KORAPI_CONTEXT* context, size_t offset, const wchar_t* text, size_t count) {
  wchar_t field[64] = {};
  count = std::min(count, sizeof field / sizeof field[0]);
  for (size_t i = 0; text != nullptr && i + 1 < count && text[i] != 0; ++i) field[i] = text[i];
  std::memcpy(gi(context) + offset, field, count * sizeof(wchar_t));
}

// Sends one identity command (payload zero but for `request`) and returns its answer in `fib`.
void sendIdentityCommand(KORAPI_CONTEXT* context, uint16_t command, uint16_t size, const void* request,
                         size_t requestLength, _FIB* fib) {
  korInitFib(fib, command, size);
  if (request != nullptr) std::memcpy(fib->data, request, std::min<size_t>(requestLength, sizeof fib->data));
  KorInternalSendReceiveFib(context, fib, 1);
}

uint32_t adapterKind(const uint8_t* info) {
  switch (korGetU32(info, 4)) {
    case 1:
      return 0;
    case 2: {
      const uint32_t flavour = korGetU32(info, 8);
      return flavour >= 1 && flavour <= 4 ? flavour : 8;
    }
    case 3:
      return 5;
    case 5:
      return 7;
    case 9:
      return 9;
    case 10:
      return 10;
    default:
      return 6;
  }
}

uint32_t flavourWord(uint32_t value) {
  switch (value) {
    case 1:
    case 4:
    case 5:
      return 1;
    case 2:
      return 3;
    case 3:
      return 4;
    default:
      return 2;
  }
}

// Blocks to bytes in a 32-bit field: a size too large for it stays the largest one it holds
// rather than wrapping to a small one.
uint32_t blocksToBytes(uint32_t blocks) {
  const uint64_t bytes = static_cast<uint64_t>(blocks) * 512u;
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

// Everything the helper may have started, in reverse; the context itself stays.
void undoHelper(KORAPI_CONTEXT* context) {
  try {
    AIF_StopThreadProcessing(context);
  } catch (...) {
  }
  try {
    AIF_ClosePollChannel(context);
  } catch (...) {
  }
  delete context->blinkManager;
  context->blinkManager = nullptr;
  try {
    faos_CloseChannelToAdapter(context);
  } catch (...) {
  }
  if (context->handle != 0) UtilDeleteHandle(context->handle);
  context->handle = 0;
}

bool sameHost(const wchar_t* a, const wchar_t* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (towupper(static_cast<wint_t>(a[i])) != towupper(static_cast<wint_t>(b[i]))) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

// A narrow text as a new wide one (lengths plus one); null stays null. 1, 8 for a text that is
// no valid multibyte string, 91.
KOR_STATUS widen(const char* text, wchar_t** out) {
  *out = nullptr;
  if (text == nullptr) return KOR_STATUS_SUCCESS;
  const size_t length = std::mbstowcs(nullptr, text, 0);
  if (length == static_cast<size_t>(-1)) return KOR_STS_BAD_ADAPTER_NAME;
  wchar_t* wide = static_cast<wchar_t*>(std::calloc(length + 1, sizeof(wchar_t)));
  if (wide == nullptr) return KOR_STS_OUT_OF_MEMORY;
  std::mbstowcs(wide, text, length + 1);
  wide[length] = 0;
  *out = wide;
  return KOR_STATUS_SUCCESS;
}

}  // namespace

// ---- Pieces of the open -------------------------------------------------------------------

KOR_STATUS PasswdCallbackWrapper(wchar_t* user, wchar_t* password, void* wrapper) {
  const KOR_PASSWD_WRAPPER* record = static_cast<const KOR_PASSWD_WRAPPER*>(wrapper);
  if (record == nullptr || record->callback == nullptr) return KOR_STS_MISSING_ARGUMENT;
  char narrowUser[kKorPasswdNarrowSize] = {};
  char narrowPassword[kKorPasswdNarrowSize] = {};
  const KOR_STATUS status = record->callback(narrowUser, narrowPassword, record->context);
  narrowUser[kKorPasswdNarrowSize - 1] = 0;
  narrowPassword[kKorPasswdNarrowSize - 1] = 0;
  if (user != nullptr) {
    if (std::mbstowcs(user, narrowUser, kKorPasswdWideSize - 1) == static_cast<size_t>(-1)) user[0] = 0;
    user[kKorPasswdWideSize - 1] = 0;
  }
  if (password != nullptr) {
    if (std::mbstowcs(password, narrowPassword, kKorPasswdWideSize - 1) == static_cast<size_t>(-1)) password[0] = 0;
    password[kKorPasswdWideSize - 1] = 0;
  }
  // The narrow copy of a password does not outlive the call.
  volatile char* wipe = narrowPassword;
  for (size_t i = 0; i < sizeof narrowPassword; ++i) wipe[i] = 0;
  return status;
}

KOR_MUTEX CreateWrapperMutex(const wchar_t* adapterName) {
  static const char kPrefix[] = "IvuWrapperMutex";
  char name[257];
  size_t n = std::strlen(kPrefix);
  std::memcpy(name, kPrefix, n);
  for (size_t i = 0; adapterName != nullptr && adapterName[i] != 0 && n < 256; ++i, ++n)
    name[n] = adapterName[i] > 0 && adapterName[i] < 0x80 ? static_cast<char>(adapterName[i]) : '?';
  name[n] = 0;
  return faos_CreateMutex(name);
}

int KorIsAdapterPaused(KORAPI_CONTEXT* context) {
  _FIB fib;
  sendIdentityCommand(context, KOR_FIB_IS_ADAPTER_PAUSED, 4, nullptr, 0, &fib);
  return fib.data[0] != 0 ? 1 : 0;
}

KOR_STATUS KorGetAdapterOemId(KORAPI_CONTEXT* context, uint32_t* oemId) {
  try {
    unsigned id = 0;
    CT_GetOemId(context, &id);
    if (oemId != nullptr) *oemId = id;
    return KOR_STATUS_SUCCESS;
  } catch (KOR_STATUS status) {
    if (oemId != nullptr) *oemId = 0;
    return status;
  }
}

KOR_STATUS kor_open_adapter2_w_helper(KORAPI_CONTEXT* context, uint32_t apiRevision, const wchar_t* adapter,
                                      const wchar_t* host) {
  if (!check_value(kKorApiComponent, 1, apiRevision)) return KOR_STS_API_REVISION_TOO_OLD;
  context->connectionKind = 0;
  // Only this thread sees the handle until the open has finished (its event thread runs before
  // then): a close or any call of another thread on the value meanwhile finds no connection.
  context->handle = UtilCreateHandle(context, false);
  if (context->handle == 0) return KOR_STS_NO_HANDLE;
  context->apiRevision = apiRevision;
  std::memset(gi(context), 0, sizeof context->generalInfo);
  put(context, kGiApiVersion, kKorApiVersion);
  put(context, kGiApiBuild, kKorApiBuild);
  const uint32_t osType = faos_GetOSType();
  put(context, kGiOsType, osType);
  put(context, kGiOsTypeOverride, 0);
  put(context, kGiAccess, context->access);

  if (KorIsAdapterPaused(context) != 0) return KOR_STS_OPEN_ADAPTER_PAUSED;

  context->scsiMethod = CT_GetScsiMethod(context);
  const int access = faos_CheckAdapterAccess(context, context->access);
  if (access != 1) return static_cast<KOR_STATUS>(access);

  _FIB fib;
  uint8_t revision[12];
  korPutU32(revision, 0, kKorApiComponent);
  korPutU32(revision, 4, kKorApiVersion);
  korPutU32(revision, 8, kKorApiBuild);
  sendIdentityCommand(context, KOR_FIB_CHECK_REVISION, sizeof revision, revision, sizeof revision, &fib);
  if (korGetU32(fib.data, 0) == 0) return KOR_STS_FIRMWARE_REFUSED_REVISION;
  const uint32_t firmwareBuild = korGetU32(fib.data, 8);
  if (!check_value(kKorApiComponent, 7, firmwareBuild)) return KOR_STS_FIRMWARE_TOO_OLD;
  put(context, kGiFirmwareVersion, korGetU32(fib.data, 4));
  put(context, kGiFirmwareBuild, firmwareBuild);

  uint8_t info[kKorAdapterInfoSize];
  uint8_t supplement[kKorSupplementSize] = {};
  sendIdentityCommand(context, KOR_FIB_REQUEST_ADAPTER_INFO, 4, nullptr, 0, &fib);
  std::memcpy(info, fib.data, sizeof info);
  const uint32_t options = korGetU32(info, 80);
  bool haveSupplement = false;
  if ((options & kKorOptionSupplement) != 0) {
    try {
      sendIdentityCommand(context, KOR_FIB_SUPPLEMENT_ADAPTER_INFO, 4, nullptr, 0, &fib);
      std::memcpy(supplement, fib.data, sizeof supplement);
      haveSupplement = true;
    } catch (KOR_STATUS) {
      std::memset(supplement, 0, sizeof supplement);
    }
  }
  for (size_t k = 0; k < 4; ++k) put(context, kGiInfo36 + 4 * k, korGetU32(info, 36 + 4 * k));
  put(context, kGiInfo12, korGetU32(info, 12));
  put(context, kGiInfo12 + 4, korGetU32(info, 24));
  put(context, kGiInfo12 + 8, korGetU32(info, 16));
  put(context, kGiInfo12 + 12, korGetU32(info, 20));
  for (size_t k = 0; k < 4; ++k) put(context, kGiInfo52 + 4 * k, korGetU32(info, 52 + 4 * k));
  put(context, kGiInfo76, korGetU32(info, 76));
  put(context, kGiOptions, options);
  put(context, kGiSupplement28, haveSupplement ? korGetU32(supplement, 28) : 0);
  const uint32_t supplementLevel = haveSupplement ? korGetU32(supplement, 32) : 0;
  put(context, kGiSupplement36, supplementLevel > 1 ? korGetU32(supplement, 36) : 0);
  put16(context, kGiSupplementByte40,
        supplementLevel > 2 && supplement[40] != 0xFF ? static_cast<uint16_t>(supplement[40]) : 0xFFFF);
  KOR_ADAPTER_ENUM_INFO record;
  std::memset(&record, 0, sizeof record);
  PopulateOSIndependentPartAdapterEnum(&record, info, supplement, haveSupplement);
  put(context, kGiAdapterType, record.adapterType);
  // All 17 characters of the model fit; the zero word at 744 ends a model that fills them.
  std::memcpy(gi(context) + kGiModel, record.model, 17 * sizeof(wchar_t));

  put(context, kGiAdapterKind, adapterKind(info));

  if (context->simulatorKind == 0) {
    put(context, kGiMemoryWindow, 0xA00000);
    const KOR_STATUS driver = faos_CheckDriverCompatibility(context);
    if (driver != KOR_STATUS_SUCCESS) return driver;
  } else {
    put(context, kGiMemoryWindow, 0x80000);
  }

  uint32_t oemId = 0;
  KorGetAdapterOemId(context, &oemId);  // an adapter without the query has OEM id 0
  put(context, kGiOemId, oemId);
  if ((options & kKorOptionAlarm) != 0) {
    _ALARM_INFO alarm;
    std::memset(&alarm, 0, sizeof alarm);
    CT_AlarmCmdOut(context, 190, &alarm);
    put(context, kGiAlarm, (alarm.bytes[0] & 2) != 0 ? 1 : 0);
  } else {
    put(context, kGiAlarm, 2);
  }

  EnhancedGetBusInfo_CSS bus;
  const KOR_STATUS busStatus = SCSI_GetBusInfo(context, &bus);
  if (busStatus != KOR_STATUS_SUCCESS) return busStatus;
  const uint32_t channels = korGetU32(bus.bytes, kBusInfoBusCount);
  put(context, kGiChannelCount, channels);
  put(context, kGiBusWord2, korGetU32(bus.bytes, kBusInfoHighestTarget));
  const uint32_t kept = std::min<uint32_t>(channels, sizeof context->channelState / sizeof context->channelState[0]);
  const bool channel1Special = (options & kKorOptionChannel1A) != 0 && (options & kKorOptionChannel1B) != 0;
  for (uint32_t c = 0; c < kept; ++c) context->channelState[c] = c == 1 && channel1Special ? 2 : 1;

  _ContainerParametersT params;
  std::memset(&params, 0, sizeof params);
  CT_ContainerParams(context, &params);
  const uint32_t p4 = korGetU32(params.bytes, 4), p40 = korGetU32(params.bytes, 40),
                 p112 = korGetU32(params.bytes, 112);
  put(context, kGiLargestParam, std::max({p40, p4, p112}));
  put(context, kGiParam4, p4);
  put(context, kGiParam40, p40);
  put(context, kGiParam112, p112);
  int32_t smallest = INT32_MAX;
  for (size_t offset = 32; offset <= 284; offset += 36)
    smallest = std::min(smallest, static_cast<int32_t>(korGetU32(params.bytes, offset)));
  put(context, kGiSmallestParamA, static_cast<uint32_t>(smallest));
  put(context, kGiSmallestParamB, static_cast<uint32_t>(smallest));
  put(context, kGiParam44Bytes, blocksToBytes(korGetU32(params.bytes, 44)));
  put(context, kGiParam44Bytes + 4, blocksToBytes(korGetU32(params.bytes, 52)));
  put(context, kGiParam44Bytes + 8, blocksToBytes(korGetU32(params.bytes, 48)));
  put(context, kGiParam44Bytes + 12, blocksToBytes(korGetU32(params.bytes, 20)));

  MiscAdapterStatus misc;
  std::memset(&misc, 0, sizeof misc);
  CT_GetMiscStatus(context, &misc);
  put(context, kGiMiscStatus0, korGetU32(misc.bytes, 0) != 0 ? 1 : 0);
  put(context, kGiOne, 1);
  put(context, kGiSerialNumber, korGetU32(misc.bytes, 16));
  put(context, kGiSerialExtra, korGetU32(misc.bytes, 20));

  unsigned second = 0, third = 0;
  const unsigned containers = CT_GetContainerCount(context, &second, &third);
  put(context, kGiContainerCount, containers - 1);
  put(context, kGiContainerCount2, second);
  put(context, kGiWord636, 0);
  put(context, kGiWord640, 30);
  put(context, 0, 0);
  put(context, kGiHostName, 0);

  put(context, kGiFlavour, flavourWord(korGetU32(info, 84)));
  int16_t pciBus = 0, pciSlot = 0;
  faos_GetPCIBusAndSlotInfo(context, &pciBus, &pciSlot);
  put16(context, kGiPciBus, static_cast<uint16_t>(pciBus));
  put16(context, kGiPciSlot, static_cast<uint16_t>(pciSlot));
  put(context, kGiOnlineExpansion, static_cast<uint32_t>(faos_IsThereOCE(context)));

  // Everything the event thread reads is written before it starts: it parses events (and reads
  // the adapter's own serial from the table) at once, while the open still runs.
  putWide(context, kGiAdapterName, adapter, 16);
  putWide(context, kGiHostName, host, 52);
  const uint32_t slot = std::min<uint32_t>(context->adapterCount, 15);
  context->adapterTable[slot] = {context->handle, korGetU32(gi(context), kGiSerialNumber),
                                 korGetU32(gi(context), kGiSerialExtra)};
  context->adapterCount = slot + 1;

  const uint32_t mode = context->access;
  if (mode == KOR_ACC_READ_ONLY || mode == KOR_ACC_READ_WRITE || mode == KOR_ACC_SNAPSHOT ||
      mode == KOR_TUV_CLUSTER_MANAGER) {
    context->aifStarted = 0;
    context->hostDrivenAif = notThreadOwner.load() != 0 ? 1 : 0;
    AIF_StartThreadProcessing(context);
  }

  context->blinkManager = new (std::nothrow) KOR_BLINK_MANAGER;
  if (context->blinkManager == nullptr) return KOR_STS_OUT_OF_MEMORY;
  CT_GetPPITable(context);
  CT_GetMissingDiskList(context);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS KorOpenAndSetRemoteAdapter(const wchar_t*, const wchar_t*, const wchar_t*, uint32_t apiRevision,
                                      uint32_t access, uint32_t, KOR_PASSWD_CALLBACK_W, void*, KOR_HANDLE* handle,
                                      KOR_HANDLE* partnerHandle) {
  if (handle != nullptr) *handle = 0;
  if (partnerHandle != nullptr) *partnerHandle = 0;
  KORAPI_CONTEXT* context = new (std::nothrow) KORAPI_CONTEXT;
  if (context == nullptr) return KOR_STS_OUT_OF_MEMORY;
  context->connectionKind = 1;
  context->access = access;
  context->apiRevision = apiRevision;
  context->handle = UtilCreateHandle(context, false);
  if (context->handle == 0) {
    delete context;
    return KOR_STS_NO_HANDLE;
  }
  // The network side of a connection does not exist on this platform.
  const KOR_STATUS status = KOR_STS_NOT_SUPPORTED;
  UtilDeleteHandle(context->handle);
  delete context;
  return status;
}

KOR_STATUS KorCloseLocalAdapter(KORAPI_CONTEXT* context) {
  // The blinkers send on the channel: they stop (and are waited for) before it closes.
  delete context->blinkManager;
  context->blinkManager = nullptr;
  if (context->simulatorKind == 0) {
    faos_CloseChannelToAdapter(context);
  } else if (context->simulatorKind == 1) {
    faos_CloseChannelToAdapterForSimulator(context);
  } else {
    throw KOR_STS_BAD_SIMULATOR_KIND;
  }
  return KOR_STATUS_SUCCESS;
}

namespace {

KOR_STATUS openLocal(const wchar_t* adapter, const wchar_t* host, uint32_t apiRevision, uint32_t access,
                     KOR_HANDLE* handle, KOR_HANDLE* partnerHandle) {
  const KOR_STATUS osValid = KorValidHostOs(faos_GetOSType(), 7);
  if (osValid != KOR_STATUS_SUCCESS) return osValid;
  KORAPI_CONTEXT* context = new (std::nothrow) KORAPI_CONTEXT;
  if (context == nullptr) return KOR_STS_OUT_OF_MEMORY;
  context->access = access;
  try {
    if (faos_OpenChannelToAdapter(context, adapter) == 0) {
      delete context;
      return KOR_STS_NOT_FOUND;
    }
  } catch (...) {
    const KOR_STATUS status = korStatusOfCurrentException();
    delete context;
    return status;
  }
  context->simulatorKind = 0;
  KOR_STATUS result;
  try {
    context->apiMutex = CreateWrapperMutex(adapter);
    result = kor_open_adapter2_w_helper(context, apiRevision, adapter, host);
  } catch (...) {
    result = korStatusOfCurrentException();
  }
  if (result != KOR_STATUS_SUCCESS) {
    undoHelper(context);
    UtilDisposeContext(context);
    return result;
  }
  *handle = context->handle;
  if (runningAsService.load() == 0)
    context->serviceRegistration =
        static_cast<uint32_t>(NetworkRegisterOpenWithService(context->handle, adapter, access));

  const KOR_HANDLE opened = context->handle;
  if (IsAdapterClustering(opened) != 0) {
    const uint32_t osType = korGetU32(gi(context), kGiOsType);
    if (KorIsNTOS(osType) == 0 && clusterForAll.load() == 0) {
      KorCloseAdapter(opened);
      *handle = 0;
      return KOR_STS_CLUSTERED_ADAPTER_REFUSED;
    }
    if (KorIsNTOS(osType) != 0 && partnerHandle != nullptr) {
      // Only hosts of the NT family open the partner of a pair with it; none here.
      const int partner = faos_OpenClusterPartnerAdapter(context);
      if (partner != KOR_STATUS_SUCCESS) {
        // A failed partner open leaves no connection behind: the caller gets no handle to close.
        KorCloseAdapter(opened);
        *handle = 0;
        return static_cast<KOR_STATUS>(partner);
      }
    }
  }
  UtilPublishHandle(opened);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS open2W(const wchar_t* adapterName, const wchar_t* server, uint32_t apiRevision, uint32_t access,
                  uint32_t connectionType, KOR_PASSWD_CALLBACK_W callback, void* callbackContext, KOR_HANDLE* handle,
                  KOR_HANDLE* partnerHandle) {
  const uint32_t asked = access;
  if (access == kKorAccessOldReadOnly) access = KOR_ACC_READ_ONLY;
  if (access == kKorAccessOldReadWrite) access = KOR_ACC_READ_WRITE;
  if (partnerHandle != nullptr) *partnerHandle = 0;
  if (handle == nullptr) return KOR_STS_MISSING_ARGUMENT;
  *handle = 0;

  wchar_t adapter[kKorAdapterPartSize] = {};
  wchar_t host[kKorHostPartSize] = {};
  wchar_t serverPart[kKorServerPartSize] = {};
  const KOR_STATUS parsed =
      KorParseAdapterName(adapterName, adapter, kKorAdapterPartSize, host, kKorHostPartSize, serverPart, 51);
  if (parsed != KOR_STATUS_SUCCESS) return parsed;
  if (adapter[0] == 0) return KOR_STS_BAD_ADAPTER_NAME;
  if (server != nullptr && server[0] != 0) {
    if (serverPart[0] != 0) return KOR_STS_SERVER_GIVEN_TWICE;
    std::wcsncpy(serverPart, server, kKorServerPartSize - 1);
    serverPart[kKorServerPartSize - 1] = 0;
  }
  wchar_t localHost[52] = {};
  uint32_t localLength = 52;
  faos_GetHostName(localHost, &localLength);
  if (host[0] == 0 || (localHost[0] != 0 && sameHost(host, localHost, 51))) {
    host[0] = L'.';
    host[1] = 0;
  }
  if (std::wcscmp(host, L".") == 0) return openLocal(adapter, host, apiRevision, access, handle, partnerHandle);

  const KOR_STATUS remote = KorOpenAndSetRemoteAdapter(host, serverPart, adapter, apiRevision, asked, connectionType,
                                                       callback, callbackContext, handle, partnerHandle);
  if (remote == KOR_STS_REMOTE_ADAPTER_IS_LOCAL)
    return open2W(adapter, nullptr, apiRevision, asked, connectionType, nullptr, nullptr, handle, partnerHandle);
  return remote;
}

KOR_STATUS closeAdapter(KOR_HANDLE handle) {
  // Out of the table first: a second close, and calls that start from now on, find no handle.
  KORAPI_CONTEXT* context = UtilGetContextFromHandleForClose(handle);
  if (context == nullptr) return KOR_STS_INVALID_HANDLE;
  // From now on the holders' waits end (a call waiting for the API mutex, for a task).
  context->closing = 1;
  KOR_STATUS result = KOR_STATUS_SUCCESS;
  auto note = [&](KOR_STATUS status) {
    if (result == KOR_STATUS_SUCCESS && status != KOR_STATUS_SUCCESS) result = status;
  };
  try {
    // The event side ends first: the event loop (a thread, or one the host runs itself) and
    // every service wait on its channel, so that the calls waiting in them can return. A close
    // from that loop's own callback only stops it; it ends when the callback returns.
    AIF_StopThreadProcessing(context);
  } catch (...) {
    note(korStatusOfCurrentException());
  }
  // Every other holder that found the handle before it left the table ends next (frames of
  // utility and low-level read-only connections take no API mutex, so the mutex alone would
  // not do); a close from a callback inside a call of this thread does not wait for that call.
  UtilWaitForCallsInFlight(context);
  try {
    if (context->apiMutex != nullptr) {
      faos_WaitForAndGetMutex(context->apiMutex);
      faos_ReleaseMutex(context->apiMutex);
    }
  } catch (...) {
    note(korStatusOfCurrentException());
  }
  try {
    AIF_ClosePollChannel(context);
  } catch (...) {
    note(korStatusOfCurrentException());
  }
  if (context->connectionKind == 1) {
    // No partner connection, network side or remote state exists on this platform.
  } else if (context->connectionKind != 0) {
    note(KOR_STS_BAD_CONNECTION_KIND);
  } else {
    if (context->partnerHandle != 0) {
      note(KorCloseAdapter(context->partnerHandle));
      context->partnerHandle = 0;
    }
    try {
      note(KorCloseLocalAdapter(context));
    } catch (...) {
      note(korStatusOfCurrentException());
    }
  }
  if (runningAsService.load() == 0) NetworkDeregisterWithService(handle);
  if ((context->eventMask & 2) != 0 && context->generalCallback != nullptr) {
    try {
      KorApiEntryExit trace("callback-from-KorRegisterGeneralCallback");
      if (context->generalCallback(handle, 2, nullptr, context->callbackContext) == 0) context->eventMask &= ~2u;
    } catch (...) {
      note(korStatusOfCurrentException());
    }
  }
  // The context's destructor frees the container cache, the partition list and the
  // missing-disk record with their mutexes; it runs now, or when the call whose callback closed
  // the connection (or the event loop that did) lets go of it.
  UtilDisposeContext(context);
  UtilDeleteHandle(handle);
  return result;
}

// Installs the full close for the handle table's users (the ping check) at load.
struct InstallClose {
  InstallClose() { UtilInstallCloseAdapter(closeAdapter); }
} installClose;

}  // namespace

// ---- Exported routines --------------------------------------------------------------------

extern "C" {

KOR_STATUS KorOpenAdapter2W(const wchar_t* adapterName, const wchar_t* server, uint32_t apiRevision,
                            uint32_t access, uint32_t connectionType, KOR_PASSWD_CALLBACK_W callback,
                            void* callbackContext, KOR_HANDLE* handle, KOR_HANDLE* partnerHandle) {
  try {
    KorApiEntryExit trace("KorOpenAdapter2W");
    return open2W(adapterName, server, apiRevision, access, connectionType, callback, callbackContext, handle,
                  partnerHandle);
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

KOR_STATUS KorOpenAdapter2A(const char* adapterName, const char* server, uint32_t apiRevision, uint32_t access,
                            uint32_t connectionType, KOR_PASSWD_CALLBACK_A callback, void* callbackContext,
                            KOR_HANDLE* handle, KOR_HANDLE* partnerHandle) {
  wchar_t* wideName = nullptr;
  wchar_t* wideServer = nullptr;
  KOR_STATUS status = widen(adapterName, &wideName);
  if (status == KOR_STATUS_SUCCESS) status = widen(server, &wideServer);
  if (status == KOR_STATUS_SUCCESS) {
    KOR_PASSWD_WRAPPER wrapper = {callback, callbackContext};
    status = KorOpenAdapter2W(wideName, wideServer, apiRevision, access, connectionType,
                              callback != nullptr ? PasswdCallbackWrapper : nullptr,
                              callback != nullptr ? &wrapper : nullptr, handle, partnerHandle);
  } else {
    if (partnerHandle != nullptr) *partnerHandle = 0;
    if (handle != nullptr) *handle = 0;
  }
  std::free(wideName);
  std::free(wideServer);
  return status;
}

KOR_STATUS KorOpenAdapterW(const wchar_t* adapterName, const wchar_t* server, uint32_t apiRevision, uint32_t access,
                           KOR_HANDLE* handle, KOR_HANDLE* partnerHandle) {
  try {
    KorApiEntryExit trace("KorOpenAdapterW");
    return KorOpenAdapter2W(adapterName, server, apiRevision, access, 1, nullptr, nullptr, handle, partnerHandle);
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

KOR_STATUS KorOpenAdapterA(const char* adapterName, const char* server, uint32_t apiRevision, uint32_t access,
                           KOR_HANDLE* handle, KOR_HANDLE* partnerHandle) {
  return KorOpenAdapter2A(adapterName, server, apiRevision, access, 1, nullptr, nullptr, handle, partnerHandle);
}

KOR_STATUS KorCloseAdapter(KOR_HANDLE handle) {
  try {
    KorApiEntryExit trace("KorCloseAdapter");
    return closeAdapter(handle);
  } catch (...) {
    return korStatusOfCurrentException();
  }
}

}  // extern "C"
