#pragma once

// A simulated host behind the OS layer over a scratch root, and local connections made the
// way the open makes them (channel, handle, API mutex), for the tests of the access layer.

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_messages.h"
#include "apps/korapi/faos.h"
#include "sim/SimHost.h"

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
