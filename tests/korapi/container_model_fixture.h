#pragma once

// Adapter 0 of a simulated host opened read-write over a container model that the container
// operations act on, with the limits they read from the general information.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "apps/korapi/fa_aif.h"
#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_tasks.h"
#include "sim/SimContainers.h"
#include "sim/SimCtOps.h"
#include "sim/SimEvents.h"
#include "sim/SimTasks.h"
#include "sim_fixture.h"

class ContainerModelTest : public SimHostTest {
 public:
  // Opens adapter 0 with `serial`; `withTasks` also answers the AIF requests from a task list.
  void openModel(uint32_t serial, bool withTasks) {
    host.addAdapter(0);
    host.setVirtualSleep(true);
    if (withTasks) {
      tasks = std::make_unique<sim::SimTasks>(host);
      requests.install(host);  // host jobs and broadcasts; the task requests are the list's
    }
    handle = openLocal(0, 1);
    ASSERT_NE(handle, 0u);
    ctx = UtilGetContextFromHandle(handle);
    ctx->adapterTable[0].serialNumber = serial;
    korPutU32(ctx->generalInfo.bytes, kGeneralInfoHighestContainer, 63);
    korPutU32(ctx->generalInfo.bytes, kGeneralInfoVisibleContainers, 24);
    CT_SetDriveInfoSource(sim::simDriveInfo);
  }
  // Once the model holds its disks and containers: the operations' answers, counts from zero.
  void startOps() {
    ops = std::make_unique<sim::SimCtOps>(model());
    host.resetCounts();
  }
  void TearDown() override {
    ops.reset();
    if (ctx != nullptr) CT_FreeCache(ctx);
    CT_SetDriveInfoSource(nullptr);
    SimHostTest::TearDown();
    tasks.reset();
  }
  sim::SimContainers& model() { return host.adapter(0)->containers; }
  // The event codes the controller was asked to broadcast (AifRequest 107), oldest first.
  std::vector<uint32_t> broadcasts() const {
    std::vector<uint32_t> out;
    for (const _FIB& fib : host.receivedFibs())
      if (fib.Header.Command == KOR_FIB_AIF_REQUEST && korGetU32(fib.data, 0) == AIF_SUB_SEND_EVENT)
        out.push_back(korGetU32(fib.data, 4));
    return out;
  }
  uint64_t containerFibs() const { return host.fibCount(KOR_FIB_CONTAINER_COMMAND); }

  std::unique_ptr<sim::SimTasks> tasks;
  sim::SimAifRequests requests;
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
  std::unique_ptr<sim::SimCtOps> ops;
};
