// Container-content entry points of another operating system: each keeps its frame and
// answers "not supported" (or "no" for the two checks) on every kind of connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "apps/korapi/fa_ctrcontent_nt.h"
#include "sim_fixture.h"

namespace {

enum class Kind { kReadWrite, kReadOnly, kClusterAccess };

struct Member {
  const char* name;
  Kind kind;
  std::function<KOR_STATUS(KOR_HANDLE)> call;
  KOR_STATUS local;    // on a local connection that passes the frame
  KOR_STATUS network;  // on a network connection
};

const tag_KOR_CONTAINER kContainer = {3, 0x1234, 0};

std::vector<Member> members() {
  static uint32_t number, flag, count, dynamic, spans, fs, state;
  static uint8_t info[256];
  const KOR_STATUS ns = KOR_STS_NOT_SUPPORTED;
  return {
      {"KorNTCreatePartition", Kind::kReadWrite,
       [](KOR_HANDLE h) { return KorNTCreatePartition(h, &kContainer, 7, 1ull << 33, 1ull << 34, &number); }, ns, ns},
      {"KorNTCreateFileSystem", Kind::kReadWrite, [](KOR_HANDLE h) { return KorNTCreateFileSystem(h, &kContainer, 1, 2); },
       ns, ns},
      {"KorNTRemovePartition", Kind::kReadWrite, [](KOR_HANDLE h) { return KorNTRemovePartition(h, &kContainer, 1); }, ns,
       ns},
      {"KorNTAssignDriveLetter", Kind::kClusterAccess,
       [](KOR_HANDLE h) { return KorNTAssignDriveLetter(h, 'E', &kContainer, 1); }, ns, ns},
      {"KorNTRemoveDriveLetter", Kind::kReadWrite, [](KOR_HANDLE h) { return KorNTRemoveDriveLetter(h, 'E'); }, ns, ns},
      {"KorNTRemoveDriveLetters", Kind::kReadWrite, [](KOR_HANDLE h) { return KorNTRemoveDriveLetters(h, &kContainer, 1); },
       ns, ns},
      {"KorNTGetByContainer", Kind::kReadOnly, [](KOR_HANDLE h) { return KorNTGetByContainer(h, &kContainer, 1, info); },
       ns, ns},
      {"KorNTGetByDriveLetter", Kind::kReadOnly, [](KOR_HANDLE h) { return KorNTGetByDriveLetter(h, 'E', 0, info); }, ns,
       ns},
      {"KorNTCheckFTDiskOnContainer", Kind::kReadOnly,
       [](KOR_HANDLE h) { return KorNTCheckFTDiskOnContainer(h, &kContainer, &flag); }, KOR_STATUS_SUCCESS, ns},
      {"KorNTCheckDynamicDiskOnContainer", Kind::kReadOnly,
       [](KOR_HANDLE h) { return KorNTCheckDynamicDiskOnContainer(h, &kContainer, &count, &dynamic, &spans, &fs); },
       KOR_STATUS_SUCCESS, KOR_STS_NOT_IMPLEMENTED},
      {"KorNTFormatW", Kind::kReadWrite, [](KOR_HANDLE h) { return KorNTFormatW(h, 'E', 1, L"LABEL", 0, 0); }, ns, ns},
      {"KorNTFormatA", Kind::kReadWrite, [](KOR_HANDLE h) { return KorNTFormatA(h, 'E', 1, "LABEL", 0, 0); }, ns, ns},
      {"KorNTUpdateSnapshotW", Kind::kReadWrite,
       [](KOR_HANDLE h) { return KorNTUpdateSnapshotW(h, &kContainer, &kContainer, 0); }, ns, ns},
      {"KorNTUpdateSnapshotA", Kind::kReadWrite,
       [](KOR_HANDLE h) { return KorNTUpdateSnapshotA(h, &kContainer, &kContainer, 0); }, ns, ns},
      {"KorNTExtendNativeFileSystem", Kind::kReadWrite,
       [](KOR_HANDLE h) { return KorNTExtendNativeFileSystem(h, &kContainer); }, ns, ns},
      {"KorSetBenchmarkState", Kind::kReadWrite, [](KOR_HANDLE h) { return KorSetBenchmarkState(h, 1); }, ns, ns},
      {"KorGetBenchmarkState", Kind::kReadOnly, [](KOR_HANDLE h) { return KorGetBenchmarkState(h, &state); }, ns, ns},
  };
}

class ContainerContentTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    handle = openLocal(0, KOR_ACC_READ_WRITE);
    ASSERT_NE(handle, 0u);
    context = UtilGetContextFromHandle(handle);
    host.resetCounts();
  }
  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* context = nullptr;
};

TEST_F(ContainerContentTest, EveryMemberThroughTheFrame) {
  for (const Member& m : members()) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.call(0x7777), KOR_STS_INVALID_HANDLE);

    context->access = KOR_ACC_READ_WRITE;
    EXPECT_EQ(m.call(handle), m.local);

    // A read-only connection may only read; access 7 may do nothing.
    context->access = KOR_ACC_READ_ONLY;
    EXPECT_EQ(m.call(handle), m.kind == Kind::kReadOnly ? m.local : KOR_STS_NOT_OPENED_READ_WRITE);
    context->access = KOR_ACC_UNKNOWN;
    EXPECT_EQ(m.call(handle), m.kind == Kind::kReadOnly ? KOR_STS_ACCESS_NOT_READABLE : KOR_STS_NOT_OPENED_READ_WRITE);
    // The cluster manager's access suits the readers and the drive-letter assignment only.
    context->access = KOR_TUV_CLUSTER_MANAGER;
    EXPECT_EQ(m.call(handle), m.kind == Kind::kReadWrite ? KOR_STS_NOT_OPENED_READ_WRITE : m.local);

    // A paused adapter: every kind but the cluster-access one refuses.
    context->access = KOR_ACC_READ_WRITE;
    context->paused = 1;
    EXPECT_EQ(m.call(handle), m.kind == Kind::kClusterAccess ? m.local : KOR_STS_ADAPTER_PAUSED);
    context->paused = 0;

    // Host-based rebuild with other adapters reachable.
    context->adapterCount = 2;
    context->hbrBusy = 1;
    EXPECT_EQ(m.call(handle), KOR_STS_HBR_BUSY);
    context->hbrBusy = 0;
    context->adapterCount = 1;

    context->connectionKind = 1;
    EXPECT_EQ(m.call(handle), m.network);
    context->connectionKind = 0;
    EXPECT_EQ(context->inApi.load(), 0u);
  }
  // Nothing of this reaches the controller.
  EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u);
}

TEST_F(ContainerContentTest, ChecksAnswerNo) {
  uint32_t flag = 77;
  EXPECT_EQ(KorNTCheckFTDiskOnContainer(handle, &kContainer, &flag), KOR_STATUS_SUCCESS);
  EXPECT_EQ(flag, 0u);
  // Not dynamic, and every answer is defined: the container checks read all four.
  uint32_t count = 77, dynamic = 77, spans = 77, fs = 77;
  EXPECT_EQ(KorNTCheckDynamicDiskOnContainer(handle, &kContainer, &count, &dynamic, &spans, &fs), KOR_STATUS_SUCCESS);
  EXPECT_EQ(dynamic, 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(spans, 0u);
  EXPECT_EQ(fs, 0u);
  EXPECT_EQ(KorNTCheckDynamicDiskOnContainer(handle, &kContainer, nullptr, &dynamic, nullptr, nullptr),
            KOR_STATUS_SUCCESS);
  uint32_t state = 77;
  EXPECT_EQ(KorGetBenchmarkState(handle, &state), KOR_STS_NOT_SUPPORTED);
  EXPECT_EQ(state, 0u);
}

TEST_F(ContainerContentTest, NarrowFormatLabels) {
  // Labels of any length or bytes reach the wide form; none is cut short into an overrun.
  const std::string longLabel(5000, 'L');
  const char* const labels[] = {"", "DATA", "\xE9t\xE9", longLabel.c_str(), nullptr};
  for (const char* label : labels) EXPECT_EQ(KorNTFormatA(handle, 'F', 1, label, 0, 0), KOR_STS_NOT_SUPPORTED);
  EXPECT_EQ(KorNTFormatA(0x7777, 'F', 1, "DATA", 0, 0), KOR_STS_INVALID_HANDLE);
}

// ---- Two cluster partners ----------------------------------------------------------------

constexpr uint32_t kSerialA = 0xA000;
constexpr uint32_t kSerialB = 0xB000;

class ClusterPartnersTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    host.addAdapter(1);
    // Every container command is carried out with nothing to report (an empty adapter).
    host.onFib(KOR_FIB_CONTAINER_COMMAND, [](sim::SimRequestContext&, _FIB& fib) {
      const uint32_t code = korGetU32(fib.data, 4);
      std::memset(fib.data, 0, kFibPayloadSize);
      korPutU32(fib.data, 4, code);
      fib.Header.Size = 464;
      return 0;
    });
    a = openLocal(0, KOR_ACC_READ_WRITE);
    b = openLocal(1, KOR_ACC_READ_WRITE);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    contextA = UtilGetContextFromHandle(a);
    contextB = UtilGetContextFromHandle(b);
    // Each adapter's table: itself first, then its partner.
    contextA->adapterTable[0] = {a, kSerialA, 0};
    contextA->adapterTable[1] = {b, kSerialB, 0};
    contextB->adapterTable[0] = {b, kSerialB, 0};
    contextB->adapterTable[1] = {a, kSerialA, 0};
    contextA->adapterCount = contextB->adapterCount = 2;
    contextA->partnerHandle = b;
    contextB->partnerHandle = a;
  }
  void TearDown() override {
    // The routing reads the partition cache; the connections here are closed by hand.
    if (contextA != nullptr) CT_FreeCache(contextA);
    if (contextB != nullptr) CT_FreeCache(contextB);
    SimHostTest::TearDown();
  }

  KOR_HANDLE a = 0, b = 0;
  KORAPI_CONTEXT* contextA = nullptr;
  KORAPI_CONTEXT* contextB = nullptr;
  const tag_KOR_CONTAINER onA = {6, 0, kSerialA};
  const tag_KOR_CONTAINER onB = {5, 0, kSerialB};
};

TEST_F(ClusterPartnersTest, AContainerOfThePartnerIsHandledByThePartner) {
  // The partner's connection may only read: the answer shows whose frame ran.
  contextB->access = KOR_ACC_READ_ONLY;
  uint32_t number = 0;
  EXPECT_EQ(KorNTCreatePartition(a, &onB, 7, 0, 1ull << 30, &number), KOR_STS_NOT_OPENED_READ_WRITE);
  EXPECT_EQ(KorNTCreatePartition(a, &onA, 7, 0, 1ull << 30, &number), KOR_STS_NOT_SUPPORTED);
  EXPECT_EQ(KorNTExtendNativeFileSystem(a, &onB), KOR_STS_NOT_OPENED_READ_WRITE);
  uint32_t count = 9, dynamic = 9, spans = 9, fs = 9;
  EXPECT_EQ(KorNTCheckDynamicDiskOnContainer(a, &onB, &count, &dynamic, &spans, &fs), KOR_STATUS_SUCCESS);
  EXPECT_EQ(dynamic, 0u);
  contextB->paused = 1;
  EXPECT_EQ(KorNTCheckFTDiskOnContainer(a, &onB, &number), KOR_STS_ADAPTER_PAUSED);
  EXPECT_EQ(KorNTCheckFTDiskOnContainer(a, &onA, &number), KOR_STATUS_SUCCESS);
  contextB->paused = 0;
  // Members without a container stay on the adapter they were called on.
  EXPECT_EQ(KorNTRemoveDriveLetter(a, 'E'), KOR_STS_NOT_SUPPORTED);
  EXPECT_EQ(contextA->inApi.load() + contextB->inApi.load(), 0u);
}

TEST_F(ClusterPartnersTest, ACallIsForwardedOnceOnly) {
  // Tables that contradict each other (each names the other as the owner) do not send the call
  // back and forth: the partner answers it itself.
  contextB->adapterTable[1] = {a, kSerialB, 0};
  contextB->access = KOR_ACC_READ_ONLY;
  uint32_t flag = 9;
  EXPECT_EQ(KorNTCheckFTDiskOnContainer(a, &onB, &flag), KOR_STATUS_SUCCESS);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(KorNTRemovePartition(a, &onB, 1), KOR_STS_NOT_OPENED_READ_WRITE);
}

TEST_F(ClusterPartnersTest, PartnersForwardingToEachOtherDoNotDeadlock) {
  std::mutex m;
  std::condition_variable changed;
  bool bHeld = false, goB = false, releaseB = false;
  int done = 0;
  KOR_STATUS fromA = KOR_STATUS_SUCCESS, fromB = KOR_STATUS_SUCCESS;
  auto waitFor = [&](std::unique_lock<std::mutex>& lock, const bool& flag) {
    changed.wait(lock, [&] { return flag; });
  };
  auto finish = [&](KOR_STATUS* out, KOR_STATUS status) {
    std::lock_guard<std::mutex> lock(m);
    *out = status;
    ++done;
    changed.notify_all();
  };
  // A thread inside a call on B (it holds B's API mutex) that forwards to A.
  std::thread onAdapterB([&] {
    faos_WaitForAndGetMutex(contextB->apiMutex);
    std::unique_lock<std::mutex> lock(m);
    bHeld = true;
    changed.notify_all();
    waitFor(lock, goB);
    lock.unlock();
    const KOR_STATUS status = KorNTRemoveDriveLetters(b, &onA, 1);
    lock.lock();
    waitFor(lock, releaseB);
    lock.unlock();
    faos_ReleaseMutex(contextB->apiMutex);
    finish(&fromB, status);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    waitFor(lock, bHeld);
  }
  // A call on A forwarding to B, which is busy: were it to keep A's mutex while it waits for
  // B's, the call on B could never get A's and neither would end.
  std::thread onAdapterA([&] {
    uint32_t number = 0;
    finish(&fromA, KorNTCreatePartition(a, &onB, 7, 0, 1ull << 30, &number));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> lock(m);
    goB = true;
    releaseB = true;
    changed.notify_all();
  }
  {
    std::unique_lock<std::mutex> lock(m);
    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return done == 2; })) {
      std::fprintf(stderr, "cluster partners forwarding to each other deadlocked\n");
      std::fflush(stderr);
      std::_Exit(1);  // the threads cannot be joined
    }
  }
  onAdapterA.join();
  onAdapterB.join();
  EXPECT_EQ(fromA, KOR_STS_NOT_SUPPORTED);
  EXPECT_EQ(fromB, KOR_STS_NOT_SUPPORTED);
  EXPECT_EQ(contextA->inApi.load() + contextB->inApi.load(), 0u);
}

}  // namespace
