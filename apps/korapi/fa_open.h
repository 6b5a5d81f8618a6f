#pragma once

// Opening and closing adapters: the open checks the name, the host and the operating system,
// takes the device channel and its cross-process lock, reads the adapter's identity, limits
// and channels into the context's general information, starts the event thread and the blink
// manager; the close undoes this in reverse.

#include <wchar.h>

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/kor_status.h"
#include "core/Export.h"

// Statuses of the open.
constexpr KOR_STATUS KOR_STS_NO_HANDLE = static_cast<KOR_STATUS>(73);
constexpr KOR_STATUS KOR_STS_API_REVISION_TOO_OLD = static_cast<KOR_STATUS>(82);
constexpr KOR_STATUS KOR_STS_FIRMWARE_TOO_OLD = static_cast<KOR_STATUS>(85);
constexpr KOR_STATUS KOR_STS_FIRMWARE_REFUSED_REVISION = static_cast<KOR_STATUS>(88);
constexpr KOR_STATUS KOR_STS_SERVER_GIVEN_TWICE = static_cast<KOR_STATUS>(234);
constexpr KOR_STATUS KOR_STS_OPEN_ADAPTER_PAUSED = static_cast<KOR_STATUS>(301);
constexpr KOR_STATUS KOR_STS_REMOTE_ADAPTER_IS_LOCAL = static_cast<KOR_STATUS>(368);
constexpr KOR_STATUS KOR_STS_PARTNER_OPEN_REFUSED = static_cast<KOR_STATUS>(417);
// The cluster partner was not found: the adapter itself is open.
constexpr KOR_STATUS KOR_STS_PARTNER_NOT_FOUND = static_cast<KOR_STATUS>(418);
constexpr KOR_STATUS KOR_STS_CLUSTERED_ADAPTER_REFUSED = static_cast<KOR_STATUS>(575);

// Access modes the callers of older revisions pass for read-only and read-write.
constexpr uint32_t kKorAccessOldReadOnly = 10;
constexpr uint32_t kKorAccessOldReadWrite = 11;

// Adapter option bits (adapter information word 80).
constexpr uint32_t kKorOptionAlarm = 0x800;
constexpr uint32_t kKorOptionChannel1A = 0x2000;
constexpr uint32_t kKorOptionChannel1B = 0x4000;

typedef KOR_STATUS (*KOR_PASSWD_CALLBACK_W)(wchar_t* user, wchar_t* password, void* context);
typedef KOR_STATUS (*KOR_PASSWD_CALLBACK_A)(char* user, char* password, void* context);

// What the narrow open hands the wide one in place of the caller's narrow callback.
struct KOR_PASSWD_WRAPPER {
  KOR_PASSWD_CALLBACK_A callback;
  void* context;
};
constexpr size_t kKorPasswdNarrowSize = 260;
constexpr size_t kKorPasswdWideSize = 256;
KOR_STATUS PasswdCallbackWrapper(wchar_t* user, wchar_t* password, void* wrapper);

// The open's helper: identity, limits, names, the adapter's own table entry, channels, event
// thread and blink manager of a context whose channel is open. A status, or a thrown one.
KOR_STATUS kor_open_adapter2_w_helper(KORAPI_CONTEXT* context, uint32_t apiRevision, const wchar_t* adapter,
                                      const wchar_t* host);
// "IvuWrapperMutex" and the adapter name (at most 256 characters in all).
KOR_MUTEX CreateWrapperMutex(const wchar_t* adapterName);
KOR_STATUS KorCloseLocalAdapter(KORAPI_CONTEXT* context);
KOR_STATUS KorOpenAndSetRemoteAdapter(const wchar_t* host, const wchar_t* server, const wchar_t* adapter,
                                      uint32_t apiRevision, uint32_t access, uint32_t connectionType,
                                      KOR_PASSWD_CALLBACK_W callback, void* callbackContext, KOR_HANDLE* handle,
                                      KOR_HANDLE* partnerHandle);
// 1 when the adapter answers that it is paused, else 0; a failed command throws.
int KorIsAdapterPaused(KORAPI_CONTEXT* context);
// 1 and *oemId, or the thrown status.
KOR_STATUS KorGetAdapterOemId(KORAPI_CONTEXT* context, uint32_t* oemId);

extern "C" {
QUENVEX_EXPORT KOR_STATUS KorOpenAdapter2W(const wchar_t* adapterName, const wchar_t* server,
                                           uint32_t apiRevision, uint32_t access, uint32_t connectionType,
                                           KOR_PASSWD_CALLBACK_W callback, void* callbackContext,
                                           KOR_HANDLE* handle, KOR_HANDLE* partnerHandle);
QUENVEX_EXPORT KOR_STATUS KorOpenAdapter2A(const char* adapterName, const char* server, uint32_t apiRevision,
                                           uint32_t access, uint32_t connectionType,
                                           KOR_PASSWD_CALLBACK_A callback, void* callbackContext,
                                           KOR_HANDLE* handle, KOR_HANDLE* partnerHandle);
QUENVEX_EXPORT KOR_STATUS KorOpenAdapterW(const wchar_t* adapterName, const wchar_t* server, uint32_t apiRevision,
                                          uint32_t access, KOR_HANDLE* handle, KOR_HANDLE* partnerHandle);
QUENVEX_EXPORT KOR_STATUS KorOpenAdapterA(const char* adapterName, const char* server, uint32_t apiRevision,
                                          uint32_t access, KOR_HANDLE* handle, KOR_HANDLE* partnerHandle);
QUENVEX_EXPORT KOR_STATUS KorCloseAdapter(KOR_HANDLE handle);
}
