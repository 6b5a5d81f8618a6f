/*
 * Checks how container commands travel: the layout of one request, the way a long reply is read in
 * packets, and what the caller's buffers hold after each kind of failure. Tests prepare an answer
 * in the simulated adapter, call CT_SendReceiveFIB, then compare the outputs and the commands
 * received. A long reply opens a transfer, is fetched with CONTINUE_DATA (83) and is closed with
 * STOP_DATA (84). Output buffers are filled with 0xEE beforehand where a test must show which
 * bytes were left alone.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "apps/korapi/fa_container.h"
#include "sim/SimContainers.h"
#include "sim_fixture.h"

namespace {

class ContainerTransportTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    host.addAdapter(0);
    handle = openLocal(0, 1);
    ASSERT_NE(handle, 0u);
    ctx = UtilGetContextFromHandle(handle);
    // Opening the connection may send commands of its own. Clearing the record here lets a test
    // count from its first command.
    host.resetCounts();
  }
  void TearDown() override {
    CT_FreeCache(ctx);
    SimHostTest::TearDown();
  }
  sim::SimContainers& model() { return host.adapter(0)->containers; }

  // Payloads of the container-command FIBs the adapter received, in order.
  std::vector<std::vector<uint8_t>> sent() {
    std::vector<std::vector<uint8_t>> out;
    // 464 bytes are the 32 bytes of command words plus one packet of 432 data bytes.
    for (const _FIB& fib : host.receivedFibs())
      if (fib.Header.Command == KOR_FIB_CONTAINER_COMMAND) out.emplace_back(fib.data, fib.data + 464);
    return out;
  }

  // The bytes differ from packet to packet, so a packet stored in the wrong place is noticed: byte
  // 0 is 3, while byte 432 is 3027 cut to eight bits, which is 211.
  static std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
  }

  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* ctx = nullptr;
};

TEST_F(ContainerTransportTest, TheRequestCarriesTheCommandRecordAndTheReplyComesBack) {
  sim::SimCtAnswer reply;
  reply.p1 = 11;
  reply.p2 = 22;
  reply.p3 = 33;
  reply.data = {9, 8, 7, 6};
  model().answer(42, reply);
  unsigned p1 = 5, p2 = 6, p3 = 7;
  const char in[3] = {'a', 'b', 'c'};
  uint8_t out[16];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 42, &p1, &p2, &p3, in, 3, out, 4, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(p1, 11u);
  EXPECT_EQ(p2, 22u);
  EXPECT_EQ(p3, 33u);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[3], 6);
  EXPECT_EQ(out[4], 0xEE) << "no more than the caller's length";

  const auto fibs = host.receivedFibs();
  ASSERT_EQ(fibs.size(), 1u);
  EXPECT_EQ(fibs[0].Header.Command, 500);
  EXPECT_EQ(fibs[0].Header.Size, 464);
  EXPECT_EQ(fibs[0].Header.StructType, 1);
  const uint8_t* d = fibs[0].data;
  // After 2 and the command code come the three parameters, the transfer handle and packet index
  // (both 0 for a new command) and the reply length of 4. The request data starts right behind
  // them, at byte 32.
  const uint32_t words[] = {2, 42, 5, 6, 7, 0, 0, 4};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(korGetU32(d, i * 4), words[i]) << "word at " << 32 + i * 4;
  EXPECT_EQ(std::memcmp(d + 32, "abc", 3), 0);

  // Null parameter pointers send 0 and receive nothing.
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 42, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(host.receivedFibs().back().data, 8), 0u);
}

TEST_F(ContainerTransportTest, RefusalsWrongEchoesAndThrowing) {
  model().refuse(60);
  model().wrongEcho(61);
  model().refuse(62);
  model().wrongEcho(62);  // a refusal is told before the echo is looked at
  unsigned p1 = 0;
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 60, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 0), KOR_STS_CT_REFUSED);
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 61, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 0), KOR_STS_CT_WRONG_RESPONSE);
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 62, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 0), KOR_STS_CT_REFUSED);
  // The last argument chooses how a failure is told: 0 returns the status, 1 throws the same
  // KOR_STATUS.
  try {
    CT_SendReceiveFIB(ctx, 60, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 1);
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS s) {
    EXPECT_EQ(s, KOR_STS_CT_REFUSED);
  }
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, 0, 1);
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 63, &p1, nullptr, nullptr, nullptr, 0, nullptr, 0, 0), KOR_STS_UX_IOCTL_FAILED);
}

TEST_F(ContainerTransportTest, OverlongRequestsAndRepliesAreRefusedWithNothingCopied) {
  // A request of more than one packet is refused before anything is sent.
  const std::vector<uint8_t> in = pattern(433);
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 42, nullptr, nullptr, nullptr, in.data(), 433, nullptr, 0, 0),
            KOR_STS_CT_COUNT_TOO_LARGE);
  EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u);
  // 432 bytes fill exactly one packet and pass, where one byte more was refused.
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 42, nullptr, nullptr, nullptr, in.data(), 432, nullptr, 0, 0), KOR_STATUS_SUCCESS);

  // A single-packet reply cannot fill a buffer of 433: nothing is handed back.
  sim::SimCtAnswer small;
  small.p1 = 77;
  small.data = pattern(16);
  model().answer(43, small);
  // The parameter starts at 1 and the answer holds 77, so finding 1 afterwards shows that the
  // parameters are held back along with the data.
  unsigned p1 = 1;
  std::vector<uint8_t> out(433, 0xEE);
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 43, &p1, nullptr, nullptr, nullptr, 0, out.data(), 433, 0),
            KOR_STS_CT_COUNT_TOO_LARGE);
  EXPECT_EQ(p1, 1u);
  EXPECT_EQ(out[0], 0xEE);
}

TEST_F(ContainerTransportTest, MultiPacketReadsOfEverySize) {
  struct Case {
    size_t total;
    uint64_t continues;
  };
  // The number of CONTINUE_DATA commands is the total divided by 432, rounded up: 864 needs 2, 865
  // needs 3 and 5000 needs 12. For total 0 the model announces an empty transfer, which is closed
  // without asking for a packet.
  const Case cases[] = {{0, 0}, {433, 2}, {864, 2}, {865, 3}, {5000, 12}};
  for (const Case& c : cases) {
    host.resetCounts();
    model().codeCounts.clear();
    model().lying = c.total == 0;
    model().lyingTotal = 0;
    sim::SimCtAnswer big;
    big.p1 = 202;  // the command's own status, handed back through the stop reply's 198
    big.data = pattern(c.total == 0 ? 500 : c.total);
    model().answer(198, big);
    std::vector<uint8_t> out(c.total + 8, 0xEE);
    unsigned p1 = 0, p2 = 0x1234;
    EXPECT_EQ(CT_SendReceiveFIB(ctx, 198, &p1, &p2, nullptr, nullptr, 0, out.data(), static_cast<unsigned>(c.total), 0),
              KOR_STATUS_SUCCESS)
        << c.total;
    EXPECT_EQ(p1, 202u) << c.total;
    EXPECT_EQ(p2, 0x1234u) << "param2 is not touched after a 198 stop";
    if (c.total != 0) {
      EXPECT_EQ(std::memcmp(out.data(), big.data.data(), c.total), 0) << c.total;
    }
    for (size_t i = c.total; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "canary at " << i;
    EXPECT_EQ(model().countOf(83), c.continues) << c.total;
    EXPECT_EQ(model().countOf(84), 1u) << c.total;
    // The packet indexes and the transfer handle of each CONTINUE_DATA.
    uint32_t index = 0;
    for (const auto& fib : sent()) {
      // Indexes begin at 0, so the first packet is also fetched with CONTINUE_DATA and not taken
      // from the opening reply.
      if (korGetU32(fib.data(), 4) != 83) continue;
      EXPECT_EQ(korGetU32(fib.data(), 24), index++);
      EXPECT_NE(korGetU32(fib.data(), 20), 0u);
      EXPECT_EQ(korGetU32(fib.data(), 0), 2u);
    }
  }
  model().lying = false;
}

// Two threads' commands can each open a transfer before either is read to its end: each
// handle reads its own data, and a stopped one is gone.
TEST_F(ContainerTransportTest, TransfersOpenAtOnceAreReadByTheirOwnHandles) {
  // Builds raw commands that go straight to the model, since CT_SendReceiveFIB reads a transfer to
  // its end before it returns and could not leave two open.
  auto command = [](uint32_t code, uint32_t handle, uint32_t index) {
    _FIB fib = {};
    korPutU32(fib.data, 0, 2);
    korPutU32(fib.data, 4, code);
    korPutU32(fib.data, 20, handle);
    korPutU32(fib.data, 24, index);
    return fib;
  };
  sim::SimCtAnswer first, second;
  first.data = pattern(1000);
  second.data = std::vector<uint8_t>(1000, 0x5A);
  model().answer(70, first);
  model().answer(71, second);
  _FIB a = command(70, 0, 0), b = command(71, 0, 0);
  model().onFib(a);
  model().onFib(b);
  const uint32_t ha = korGetU32(a.data, 20), hb = korGetU32(b.data, 20);
  // 201 in the first parameter announces a transfer, and the word at 20 holds its handle.
  ASSERT_EQ(korGetU32(a.data, 8), 201u);
  ASSERT_EQ(korGetU32(b.data, 8), 201u);
  ASSERT_NE(ha, hb);
  // Packet 1 covers bytes 432 to 863. It is asked for after the second transfer was opened, which
  // must not have replaced the first.
  _FIB next = command(CT_CODE_CONTINUE_DATA, ha, 1);
  model().onFib(next);
  EXPECT_EQ(korGetU32(next.data, 0), 0u) << "the earlier transfer is still open";
  EXPECT_EQ(std::memcmp(next.data + 32, first.data.data() + 432, 432), 0);
  _FIB stop = command(CT_CODE_STOP_DATA, ha, 0);
  model().onFib(stop);
  EXPECT_EQ(korGetU32(stop.data, 0), 0u);
  next = command(CT_CODE_CONTINUE_DATA, hb, 0);
  model().onFib(next);
  EXPECT_EQ(korGetU32(next.data, 0), 0u);
  EXPECT_EQ(next.data[32], 0x5A);
  next = command(CT_CODE_CONTINUE_DATA, ha, 0);
  model().onFib(next);
  EXPECT_EQ(korGetU32(next.data, 0), 3u) << "a stopped transfer has no handle any more";
}

TEST_F(ContainerTransportTest, AnnouncedTotalsLargerThanTheBufferAreAnErrorNotAnOverrun) {
  sim::SimCtAnswer big;
  big.p1 = 202;
  big.data = pattern(2000);
  model().answer(198, big);
  // 1001 is one byte too many for the buffer. The other two have the top bit set, so a signed
  // comparison would take them for negative and let them through.
  for (uint32_t total : {1001u, 0xFFFFFFFFu, 0x80000000u}) {
    model().lieAboutTotal(total);
    model().codeCounts.clear();
    std::vector<uint8_t> out(1000 + 8, 0xEE);
    EXPECT_EQ(CT_SendReceiveFIB(ctx, 198, nullptr, nullptr, nullptr, nullptr, 0, out.data(), 1000, 0),
              KOR_STS_CT_COUNT_TOO_LARGE)
        << total;
    for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
    EXPECT_EQ(model().countOf(83), 0u);
    EXPECT_EQ(model().countOf(84), 1u) << "the transfer is closed";
  }
  model().lying = false;
}

TEST_F(ContainerTransportTest, AFailedPacketEndsTheReadAtOnce) {
  sim::SimCtAnswer big;
  big.p1 = 202;
  big.data = pattern(1200);  // three packets
  model().answer(198, big);
  host.onFib(KOR_FIB_CONTAINER_COMMAND, [](sim::SimRequestContext& r, _FIB& fib) {
    // The request is examined before the model handles it, because the reply is written into the
    // same FIB. The failure status goes in afterwards, or the model's own answer would replace it.
    const bool second = korGetU32(fib.data, 4) == 83 && korGetU32(fib.data, 24) == 1;
    const int err = r.adapter.containers.onFib(fib);
    if (second) korPutU32(fib.data, 0, 5);
    return err;
  });
  std::vector<uint8_t> out(1200);
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 198, nullptr, nullptr, nullptr, nullptr, 0, out.data(), 1200, 0), KOR_STS_CT_REFUSED);
  // Packet 0 succeeds and packet 1 fails, so the third of the three packets is never asked for.
  EXPECT_EQ(model().countOf(83), 2u);
  EXPECT_EQ(model().countOf(84), 0u) << "no STOP_DATA after a failed packet";

  // A transport failure inside the read is thrown even when the caller asked for no throw.
  host.restore(sim::fibKey(KOR_FIB_CONTAINER_COMMAND));
  model().codeCounts.clear();
  // Two commands are let through, the opening one and packet 0, and the next one fails with EIO.
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO, 2, 1);
  try {
    CT_SendReceiveFIB(ctx, 198, nullptr, nullptr, nullptr, nullptr, 0, out.data(), 1200, 0);
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS s) {
    EXPECT_EQ(s, KOR_STS_UX_IOCTL_FAILED);
  }
}

TEST_F(ContainerTransportTest, AStopReplyOtherThan198IsHandedBackAsASinglePacket) {
  sim::SimCtAnswer big;
  big.p1 = 202;
  big.data = pattern(600);
  model().answer(198, big);
  // The stop reply normally carries 198 in its first parameter. With 55 there, all three
  // parameters are taken from that reply, so p2 and p3 change from 9 to 0.
  model().stopParam1 = 55;
  unsigned p1 = 0, p2 = 9, p3 = 9;
  std::vector<uint8_t> out(600 + 4, 0xEE);
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 198, &p1, &p2, &p3, nullptr, 0, out.data(), 600, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(p1, 55u);
  EXPECT_EQ(p2, 0u);
  EXPECT_EQ(p3, 0u);
  EXPECT_EQ(out[0], 0) << "the stop reply's data area lies over the start";
  // The copy of the stop reply ends at byte 431. Bytes 432 to 599 still hold what the transfer
  // delivered.
  EXPECT_EQ(out[432], big.data[432]) << "at most 432 bytes of it";
  EXPECT_EQ(out[600], 0xEE);
}

TEST_F(ContainerTransportTest, NameServerQuery) {
  _MNTOBJ object;
  EXPECT_EQ(CT_GetNameSrvObj(ctx, 12, &object), 1);
  EXPECT_EQ(korGetU32(object.bytes, 0), 12u);
  const _FIB request = host.receivedFibs().back();
  EXPECT_EQ(request.Header.Size, 12);
  EXPECT_EQ(korGetU32(request.data, 0), 1u);
  EXPECT_EQ(korGetU32(request.data, 4), 3u);
  EXPECT_EQ(korGetU32(request.data, 8), 12u);

  struct Case {
    size_t offset;
    uint32_t value;
  };
  // Each case spoils one of the first three reply words and leaves the others as the model
  // answered, so every one of them must be checked for the result to become 0.
  for (const Case& c : {Case{0, 1}, Case{4, 4}, Case{8, 0}}) {
    // The case is captured by value because the host keeps the handler beyond this statement. The
    // model answers first, as it would otherwise write over the spoiled word.
    host.onFib(KOR_FIB_CONTAINER_COMMAND, [c](sim::SimRequestContext& r, _FIB& fib) {
      const int err = r.adapter.containers.onFib(fib);
      korPutU32(fib.data, c.offset, c.value);
      return err;
    });
    EXPECT_EQ(CT_GetNameSrvObj(ctx, 12, &object), 0) << c.offset;
  }
}

}  // namespace
