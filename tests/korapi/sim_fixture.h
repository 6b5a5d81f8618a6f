#pragma once

// A simulated host behind the OS layer over a scratch root, and local connections made the
// way the open makes them (channel, handle, API mutex), for the tests of the access layer.

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_messages.h"
#include "apps/korapi/fa_open.h"
#include "apps/korapi/faos.h"
#include "sim/SimHost.h"
#include "sim/SimOpen.h"

class SimHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fauxDbgFileReset();
    host.install(root.path());
  }
  void TearDown() override {
    for (KOR_HANDLE handle : opened) closeLocal(handle);
    opened.clear();
    host.uninstall();
    fauxDbgFileReset();
    UtilFreeHandleResources();
  }

  // A local connection to adapter `adapter`; 0 when the channel did not open.
  KOR_HANDLE openLocal(int adapter, uint32_t access) {
    KORAPI_CONTEXT* context = new KORAPI_CONTEXT;
    context->access = access;
    context->apiMutex = faos_CreateMutex("IvuWrapperMutex");
    wchar_t name[16];
    std::swprintf(name, 16, L"tuv%d", adapter);
    int opened_ = 0;
    try {
      opened_ = faos_OpenChannelToAdapter(context, name);
    } catch (KOR_STATUS status) {
      lastOpenStatus = status;
    }
    if (opened_ != 1) {
      delete context;
      return 0;
    }
    context->handle = UtilCreateHandle(context);
    context->adapterCount = 1;
    context->adapterTable[0].handle = context->handle;
    opened.push_back(context->handle);
    return context->handle;
  }

  void closeLocal(KOR_HANDLE handle) {
    KORAPI_CONTEXT* context = UtilGetContextFromHandleForClose(handle);
    if (context == nullptr) return;
    UtilWaitForCallsInFlight(context);
    faos_WaitForAndGetMutex(context->apiMutex);  // calls in flight finish first
    faos_ReleaseMutex(context->apiMutex);
    try {
      faos_CloseChannelToAdapter(context);
    } catch (KOR_STATUS) {
    }
    delete context;
  }

  void close(KOR_HANDLE handle) {
    closeLocal(handle);
    for (auto it = opened.begin(); it != opened.end(); ++it) {
      if (*it == handle) {
        opened.erase(it);
        break;
      }
    }
  }

  // Container commands (FIB 500, class 2) of `code` the host received.
  uint64_t containerCommands(uint32_t code) const {
    uint64_t n = 0;
    for (const _FIB& fib : host.receivedFibs())
      if (fib.Header.Command == KOR_FIB_CONTAINER_COMMAND && korGetU32(fib.data, 0) == 2 &&
          korGetU32(fib.data, 4) == code)
        ++n;
    return n;
  }

  static std::string errorText479() {
    char text[320];
    unsigned size = sizeof text;
    if (KorGetStringA(text, &size, 1195) != 0) return "";
    return text;
  }

  sim::ScratchRoot root;
  sim::SimHost host;
  std::vector<KOR_HANDLE> opened;
  KOR_STATUS lastOpenStatus = KOR_STATUS_SUCCESS;
};

// Adapters opened through the real open (KorOpenAdapter2A) over a host whose adapters answer
// everything it asks (sim::SimOpen); what a test leaves open is closed at its end.
class OpenedAdapterTest : public SimHostTest {
 protected:
  void TearDown() override {
    for (KOR_HANDLE handle : openedAdapters) KorCloseAdapter(handle);
    openedAdapters.clear();
    SimHostTest::TearDown();
  }

  // The open's status; *handle (when given) receives the handle, 0 on failure.
  KOR_STATUS openAdapter(int adapter, uint32_t access, KOR_HANDLE* handle = nullptr,
                         uint32_t revision = kKorApiBuild) {
    char name[16];
    std::snprintf(name, sizeof name, "tuv%d", adapter);
    KOR_HANDLE h = 0;
    const KOR_STATUS status = KorOpenAdapter2A(name, nullptr, revision, access, 1, nullptr, nullptr, &h, nullptr);
    if (h != 0) openedAdapters.push_back(h);
    if (handle != nullptr) *handle = h;
    return status;
  }

  // Closes a handle of openAdapter (the test no longer closes it at its end).
  KOR_STATUS closeAdapter(KOR_HANDLE handle) {
    for (auto it = openedAdapters.begin(); it != openedAdapters.end(); ++it) {
      if (*it == handle) {
        openedAdapters.erase(it);
        break;
      }
    }
    return KorCloseAdapter(handle);
  }

  sim::SimOpen simOpen{host};
  std::vector<KOR_HANDLE> openedAdapters;
};
