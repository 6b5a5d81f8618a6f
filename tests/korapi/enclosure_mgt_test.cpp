#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "apps/korapi/fa_enclmgt.h"
#include "spare_host_fixture.h"

namespace {

// The enclosure requests (class 12) and the packet requests (class 2, 83 and 84) received.
struct Sent {
  std::vector<uint32_t> words;    // command words of class 12
  std::vector<uint32_t> packets;  // 83 (with its index in the low byte of the next word) and 84
};
Sent sentOf(const sim::SimHost& host) {
  Sent s;
  for (const _FIB& fib : host.receivedFibs()) {
    if (fib.Header.Command != KOR_FIB_CONTAINER_COMMAND) continue;
    const uint32_t cls = korGetU32(fib.data, 0), code = korGetU32(fib.data, 4);
    if (cls == 12) s.words.push_back(code);
    if (cls == 2 && (code == 83 || code == 84)) s.packets.push_back(code == 83 ? 8300 + korGetU32(fib.data, 24) : 84);
  }
  return s;
}

KOR_ENCLOSURE_MGT_REQUEST poisoned(uint32_t command, uint32_t sub, uint32_t p1 = 0, uint32_t p2 = 0) {
  KOR_ENCLOSURE_MGT_REQUEST r;
  std::memset(&r, 0x5A, sizeof r);
  r.command = command;
  r.subCommand = sub;
  r.param1 = p1;
  r.param2 = p2;
  r.param3 = 0;
  return r;
}

void setBuffer(KOR_ENCLOSURE_MGT_REQUEST* r, void* buffer, uint32_t length) {
  std::memcpy(r->data, &buffer, sizeof buffer);
  r->bufferLength = length;
}

// Adapter 0 (0xA0): four disks on channel 0; an enclosure at 1:6:0 with three fans, two
// supplies, two temperature sensors and four slots, disks 0 and 2 in slots 0 and 2.
class EnclosureTest : public SpareHostTest {
 protected:
  void SetUp() override {
    SpareHostTest::SetUp();
    a = &addAdapter(0, 0xA0);
    disks = a->addDisks(4);
    e = &enclosures.add(*a, 1, 6);
    e->fans = {1, 2, 4};
    e->supplies = {1, 16};
    e->temperatures = {30, -10};
    e->outOfRange = 2;
    e->doorLock = true;
    e->door = 2;
    sim::SimEnclosures::insert(*e->processor, 0, *disks[0]);
    sim::SimEnclosures::insert(*e->processor, 2, *disks[2]);
    handle = open(0);
    host.resetCounts();
  }
  KOR_STATUS send(KOR_ENCLOSURE_MGT_REQUEST* r, KOR_HANDLE on = 0) { return KorEnclosureMgt(on != 0 ? on : handle, r); }

  sim::SimAdapter* a = nullptr;
  std::vector<sim::SimDevice*> disks;
  sim::SimEnclosure* e = nullptr;
  KOR_HANDLE handle = 0;
};

TEST_F(EnclosureTest, ReadsFansSuppliesSlotsAndTemperatures) {
  KOR_ENCLOSURE_MGT_REQUEST count = poisoned(1, 0);
  ASSERT_EQ(send(&count), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(count.data, 0), 1u);
  EXPECT_EQ(count.dataKind, 0u);
  EXPECT_EQ(count.data[4], 0x5A) << "four bytes answered";

  KOR_ENCLOSURE_MGT_REQUEST config = poisoned(2, 0x240, 0);
  ASSERT_EQ(send(&config), KOR_STATUS_SUCCESS);
  EXPECT_EQ(config.dataKind, 0x40u);
  const uint8_t* c = config.data;
  EXPECT_EQ(korGetU32(c, 4), 3u);
  EXPECT_EQ(korGetU32(c, 8), 2u);
  EXPECT_EQ(korGetU32(c, 12), 4u);
  EXPECT_EQ(korGetU32(c, 16), 1u);
  EXPECT_EQ(korGetU32(c, 20), 2u);
  EXPECT_EQ(korGetU32(c, 24), 1u);
  EXPECT_EQ(korGetU32(c, 32) & 0xFFFFFF, 0x000601u) << "bus 1, target 6, LUN 0";
  EXPECT_EQ(korGetU32(c, 36), 0xA0u) << "the answering adapter, whatever the firmware put there";
  EXPECT_EQ(c[132], 0x5A);
  // The request as the firmware got it.
  const _FIB fib = host.receivedFibs().back();
  EXPECT_EQ(fib.Header.Command, KOR_FIB_CONTAINER_COMMAND);
  EXPECT_EQ(fib.Header.Size, 464);
  EXPECT_EQ(korGetU32(fib.data, 0), 12u);
  EXPECT_EQ(korGetU32(fib.data, 4), 0x20240u);
  EXPECT_EQ(korGetU32(fib.data, 8), 0u);
  EXPECT_EQ(korGetU32(fib.data, 28), 132u);

  KOR_ENCLOSURE_MGT_REQUEST status = poisoned(2, 0x280, 0);
  ASSERT_EQ(send(&status), KOR_STATUS_SUCCESS);
  EXPECT_EQ(status.dataKind, 0x80u);
  const uint8_t* s = status.data;
  EXPECT_EQ(std::vector<uint8_t>(s + 28, s + 31), (std::vector<uint8_t>{1, 2, 4}));
  EXPECT_EQ(std::vector<uint8_t>(s + 44, s + 46), (std::vector<uint8_t>{1, 16}));
  EXPECT_EQ(s[60], 2);
  EXPECT_EQ(static_cast<int16_t>(korGetU16(s, 76)), 30);
  EXPECT_EQ(static_cast<int16_t>(korGetU16(s, 78)), -10);
  EXPECT_EQ(korGetU32(s, 12), 1u);
  EXPECT_EQ(korGetU32(s, 24), 2u);
  KOR_ENCLOSURE_MGT_REQUEST slots = poisoned(3, 0x483, 0);
  ASSERT_EQ(send(&slots), KOR_STATUS_SUCCESS);
  for (const uint8_t* block : {s, static_cast<const uint8_t*>(slots.data)}) {
    EXPECT_EQ(std::vector<uint8_t>(block + 108, block + 111), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(block + 116, block + 119), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(block + 124, block + 127), (std::vector<uint8_t>{0, 2, 0}));
    EXPECT_EQ(korGetU32(block, 268) >> 24, 5u);
    EXPECT_EQ(korGetU32(block, 272) >> 24, 0u);
  }
}

TEST_F(EnclosureTest, IdentifyASlotAndTheEnclosureAndSetItsAlarm) {
  auto request = [&](uint32_t command, uint32_t sub, uint32_t slot = 0) {
    KOR_ENCLOSURE_MGT_REQUEST r = poisoned(command, sub, 0, slot);
    return send(&r);
  };
  ASSERT_EQ(request(3, 0x402, 2), KOR_STATUS_SUCCESS);
  EXPECT_EQ(e->identifiedSlots, std::set<uint32_t>{2});
  ASSERT_EQ(request(3, 0x403, 2), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(e->identifiedSlots.empty());
  EXPECT_EQ(request(3, 0x402, 7), static_cast<KOR_STATUS>(263)) << "no slot 7";
  EXPECT_TRUE(e->identifiedSlots.empty());
  ASSERT_EQ(request(2, 0x285), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(e->identified);
  ASSERT_EQ(request(2, 0x286), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(e->identified);
  ASSERT_EQ(request(2, 0x100), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(e->sounding);
  ASSERT_EQ(request(2, 0x101), KOR_STATUS_SUCCESS);
  EXPECT_FALSE(e->sounding);

  // A read-only handle reads and identifies the enclosure, and changes nothing else.
  ASSERT_EQ(closeAdapter(handle), KOR_STATUS_SUCCESS);
  handle = open(0, KOR_ACC_READ_ONLY);
  host.resetCounts();
  EXPECT_EQ(request(2, 0x100), KOR_STS_NOT_OPENED_READ_WRITE);
  EXPECT_EQ(request(3, 0x402, 1), KOR_STS_NOT_OPENED_READ_WRITE);
  EXPECT_EQ(request(6, 0x1000), KOR_STS_NOT_OPENED_READ_WRITE);
  EXPECT_TRUE(sentOf(host).words.empty());
  EXPECT_EQ(request(2, 0x280), KOR_STATUS_SUCCESS);
  EXPECT_EQ(request(2, 0x285), KOR_STATUS_SUCCESS);
  EXPECT_TRUE(e->identified);
  EXPECT_FALSE(e->sounding);
  EXPECT_TRUE(e->identifiedSlots.empty());
}

TEST_F(EnclosureTest, TheDataKindSaysWhereTheAnswerGoes) {
  // Into the record, 4, 132 or 332 bytes of it; nowhere for a sub-command of no kind.
  struct Case {
    uint32_t command, sub;
    uint32_t kind;    // written at 32 (0x5A5A5A5A: not written)
    size_t answered;  // bytes of the data area written
  };
  const Case cases[] = {
      {1, 0, 0, 4}, {2, 0x240, 0x40, 132}, {2, 0x280, 0x80, 332}, {2, 0xC0, 0x5A5A5A5Au, 0}, {5, 0x4040, 0x5A5A5A5Au, 0},
  };
  for (const Case& c : cases) {
    KOR_ENCLOSURE_MGT_REQUEST r = poisoned(c.command, c.sub);
    ASSERT_EQ(send(&r), KOR_STATUS_SUCCESS) << c.sub;
    EXPECT_EQ(r.dataKind, c.kind) << c.sub;
    if (c.answered < sizeof r.data) {
      EXPECT_EQ(r.data[c.answered], 0x5A) << c.sub;
    }
  }
  // Into the caller's buffer, and out of it.
  std::vector<uint8_t> in(100);
  for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<uint8_t>(k + 1);
  e->answers[4u << 16 | 0x4001] = in;
  std::vector<uint8_t> buffer(100, 0);
  KOR_ENCLOSURE_MGT_REQUEST read = poisoned(4, 0x4001);
  setBuffer(&read, buffer.data(), 100);
  ASSERT_EQ(send(&read), KOR_STATUS_SUCCESS);
  EXPECT_EQ(read.dataKind, 0x4000u);
  EXPECT_EQ(buffer, in);
  EXPECT_EQ(read.data[sizeof(void*)], 0x5A) << "the record keeps the buffer's address only";
  KOR_ENCLOSURE_MGT_REQUEST write = poisoned(4, 0x8001);
  setBuffer(&write, in.data(), 50);
  ASSERT_EQ(send(&write), KOR_STATUS_SUCCESS);
  EXPECT_EQ(write.dataKind, 0x8000u);
  const std::vector<uint8_t>& got = e->requests.back().data;
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 50), std::vector<uint8_t>(in.begin(), in.begin() + 50));
  EXPECT_EQ(got[50], 0) << "no more than the buffer's length";
}

TEST_F(EnclosureTest, BadRequestsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    KOR_ENCLOSURE_MGT_REQUEST request;
    KOR_STATUS expected;
  };
  std::vector<uint8_t> big(433, 1);
  Case cases[] = {
      {"command 102", poisoned(102, 0), static_cast<KOR_STATUS>(264)},
      {"sub-command 0x8003", poisoned(2, 0x8003), static_cast<KOR_STATUS>(262)},
      {"a read into no buffer", poisoned(4, 0x4001), KOR_STS_MISSING_ARGUMENT},
      {"a write from no buffer", poisoned(4, 0x8001), KOR_STS_MISSING_ARGUMENT},
      {"a write longer than a packet", poisoned(4, 0x8001), static_cast<KOR_STATUS>(257)},
  };
  setBuffer(&cases[2].request, nullptr, 10);
  setBuffer(&cases[3].request, nullptr, 10);
  setBuffer(&cases[4].request, big.data(), 433);
  for (Case& c : cases) EXPECT_EQ(send(&c.request), c.expected) << c.what;
  EXPECT_EQ(KorEnclosureMgt(handle, nullptr), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(host.count(sim::SimRequest::SendFib), 0u);
  KOR_ENCLOSURE_MGT_REQUEST r = poisoned(1, 0);
  EXPECT_EQ(KorEnclosureMgt(0x7777, &r), KOR_STS_INVALID_HANDLE);
}

TEST_F(EnclosureTest, FirmwareStatusesAndWrongAnswers) {
  struct Case {
    uint32_t firmware;
    KOR_STATUS expected;
  };
  const Case cases[] = {{16, static_cast<KOR_STATUS>(262)}, {17, static_cast<KOR_STATUS>(263)},
                        {18, static_cast<KOR_STATUS>(264)}, {19, static_cast<KOR_STATUS>(265)},
                        {20, static_cast<KOR_STATUS>(266)}, {21, static_cast<KOR_STATUS>(257)},
                        {22, static_cast<KOR_STATUS>(369)}, {23, static_cast<KOR_STATUS>(515)},
                        {99, static_cast<KOR_STATUS>(257)}};
  for (const Case& c : cases) {
    e->status = c.firmware;
    KOR_ENCLOSURE_MGT_REQUEST r = poisoned(2, 0x280);
    EXPECT_EQ(send(&r), c.expected) << c.firmware;
    EXPECT_EQ(r.data[0], 0x5A) << "no answer copied";
  }
  e->status = 0;
  KOR_ENCLOSURE_MGT_REQUEST beyond = poisoned(2, 0x240, 1);
  EXPECT_EQ(send(&beyond), static_cast<KOR_STATUS>(262)) << "no enclosure 1";
  e->wrongEcho = true;
  KOR_ENCLOSURE_MGT_REQUEST r = poisoned(2, 0x280);
  EXPECT_EQ(send(&r), static_cast<KOR_STATUS>(257));
  EXPECT_EQ(r.data[0], 0x5A);
}

// An answer of 1000 bytes comes in three packets (432, 432, 136) and a stop.
class MultiPacketTest : public EnclosureTest {
 protected:
  void SetUp() override {
    EnclosureTest::SetUp();
    pattern.resize(1000);
    for (size_t k = 0; k < pattern.size(); ++k) pattern[k] = static_cast<uint8_t>(k * 7 + 3);
    e->answers[kWord] = pattern;
  }
  KOR_STATUS read(std::vector<uint8_t>* buffer) {
    KOR_ENCLOSURE_MGT_REQUEST r = poisoned(4, 0x4001);
    setBuffer(&r, buffer->data(), static_cast<uint32_t>(buffer->size()));
    return send(&r);
  }
  static constexpr uint32_t kWord = 4u << 16 | 0x4001;
  std::vector<uint8_t> pattern;
};

TEST_F(MultiPacketTest, ReadsThreePacketsAndStops) {
  std::vector<uint8_t> buffer(1000, 0);
  ASSERT_EQ(read(&buffer), KOR_STATUS_SUCCESS);
  EXPECT_EQ(buffer, pattern);
  EXPECT_EQ(sentOf(host).packets, (std::vector<uint32_t>{8300, 8301, 8302, 84}));
  // A stop that does not end the transfer is read as a single answer, which cannot hold 1000.
  a->containers.stopParam1 = 0;
  EXPECT_EQ(read(&buffer), static_cast<KOR_STATUS>(257));
}

TEST_F(MultiPacketTest, ATotalTheBufferCannotHoldIsRefusedAndTheTransferStopped) {
  std::vector<uint8_t> buffer(500, 0);
  EXPECT_EQ(read(&buffer), static_cast<KOR_STATUS>(257));
  EXPECT_EQ(buffer, std::vector<uint8_t>(500, 0));
  EXPECT_EQ(sentOf(host).packets, std::vector<uint32_t>{84});
  // An answer into the record holds 332 bytes at most.
  e->answers[2u << 16 | 0x0081] = pattern;
  host.resetCounts();
  KOR_ENCLOSURE_MGT_REQUEST r = poisoned(2, 0x0081);
  EXPECT_EQ(send(&r), static_cast<KOR_STATUS>(257));
  EXPECT_EQ(r.data[0], 0x5A);
  EXPECT_EQ(sentOf(host).packets, std::vector<uint32_t>{84});
}

// A failure at any request of the read answers that failure; after the first, the stop is sent.
TEST_F(MultiPacketTest, FaultAtEveryRequestIsTheFailuresStatus) {
  for (uint32_t k = 0; k < 5; ++k) {
    host.clearFaults();
    host.resetCounts();
    host.failRequest(sim::SimRequest::SendFib, EIO, k, 1);
    std::vector<uint8_t> buffer(1000, 0);
    EXPECT_EQ(read(&buffer), KOR_STS_UX_IOCTL_FAILED) << k;
    const std::vector<uint32_t> packets = sentOf(host).packets;
    if (k == 0) {
      EXPECT_TRUE(packets.empty());
    } else {
      EXPECT_EQ(packets.back(), 84u) << k;
    }
  }
  host.clearFaults();
  // The firmware's status in a packet, and a packet answering another command, the same way.
  for (int how = 0; how < 2; ++how) {
    host.resetCounts();
    if (how == 0) {
      host.badStatusAt(sim::ctKey(83), 3, sim::kSimFibStatus, 1, 1);
    } else {
      a->containers.wrongEcho(83);
    }
    std::vector<uint8_t> buffer(1000, 0);
    EXPECT_EQ(read(&buffer), static_cast<KOR_STATUS>(257)) << how;
    EXPECT_EQ(sentOf(host).packets.back(), 84u) << how;
    host.clearFaults();
    a->containers.wrongEchoFor.clear();
  }
}

// Adapters 0 (0xA0) and 1 (0xA1): adapter 0's bus 1 is adapter 1's bus 0. Adapter 0 has an
// enclosure of its own at 0:7:0 (its index 0); the shared one sits at target 6 of the shared
// channel (adapter 0's index 1, adapter 1's index 0) with the shared disks in slots 0 and 1;
// the first is in a disk set adapter 1 owns.
class EnclosurePairTest : public SpareHostTest {
 protected:
  void SetUp() override {
    SpareHostTest::SetUp();
    sim::SimPair pair = makePair({{1, 0}});
    own = &enclosures.add(*first, 0, 7);
    shared = &enclosures.add(pair.shared, 6);
    disks = pair.shared.addDisks(2);
    sim::SimEnclosures::insert(*shared->processor, 0, *disks[0]);
    sim::SimEnclosures::insert(*shared->processor, 1, *disks[1]);
    host.addDiskSet("Theirs", {disks[0]}, 1);
    openPair();
  }
  KOR_STATUS send(KOR_HANDLE h, uint32_t command, uint32_t sub, uint32_t p1, uint32_t p2 = 0) {
    KOR_ENCLOSURE_MGT_REQUEST r = poisoned(command, sub, p1, p2);
    return KorEnclosureMgt(h, &r);
  }
  // (adapter, p1, p2) of each request of `sub` the enclosure received.
  static std::vector<std::vector<uint32_t>> seen(const sim::SimEnclosure& e, uint32_t sub) {
    std::vector<std::vector<uint32_t>> out;
    for (const auto& r : e.requests)
      if (r.sub == sub) out.push_back({static_cast<uint32_t>(r.adapter), r.p1, r.p2});
    return out;
  }

  sim::SimEnclosure* own = nullptr;
  sim::SimEnclosure* shared = nullptr;
  std::vector<sim::SimDevice*> disks;
};

TEST_F(EnclosurePairTest, OneEnclosureIsSeenByBothAdaptersEachInItsOwnNumbering) {
  KOR_ENCLOSURE_MGT_REQUEST count = poisoned(1, 0);
  ASSERT_EQ(KorEnclosureMgt(h0, &count), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(count.data, 0), 2u);
  ASSERT_EQ(KorEnclosureMgt(h1, &count), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(count.data, 0), 1u);
  KOR_ENCLOSURE_MGT_REQUEST here = poisoned(2, 0x240, 1), there = poisoned(2, 0x240, 0);
  ASSERT_EQ(KorEnclosureMgt(h0, &here), KOR_STATUS_SUCCESS);
  ASSERT_EQ(KorEnclosureMgt(h1, &there), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(here.data, 32) & 0xFFFFFF, 0x000601u);
  EXPECT_EQ(korGetU32(there.data, 32) & 0xFFFFFF, 0x000600u);
  EXPECT_EQ(korGetU32(here.data, 36), 0xA0u);
  EXPECT_EQ(korGetU32(there.data, 36), 0xA1u);
  KOR_ENCLOSURE_MGT_REQUEST slots = poisoned(3, 0x483, 0);
  ASSERT_EQ(KorEnclosureMgt(h1, &slots), KOR_STATUS_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(slots.data + 108, slots.data + 111), (std::vector<uint8_t>{0, 0, 0}));
}

TEST_F(EnclosurePairTest, ASlotRequestIsCarriedOutOnTheAdapterThatOwnsTheSlotsDisk) {
  KORAPI_CONTEXT* c0 = UtilGetContextFromHandle(h0);
  std::vector<bool> heldThere;
  host.observe(sim::enclosureKey(), [&](sim::SimRequestContext& r, const _FIB& fib) {
    if (r.adapter.number == 1 && (korGetU32(fib.data, 4) & 0xFFFF) == 0x401)
      heldThere.push_back(faos_IsMutexOwner(c0->apiMutex));
  });
  // The partner's disk: the partner's index of the same enclosure, sent there once.
  ASSERT_EQ(send(h0, 3, 0x401, 1, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(seen(*shared, 0x401), (std::vector<std::vector<uint32_t>>{{1, 0, 0}}));
  EXPECT_EQ(heldThere, std::vector<bool>{false}) << "the partner is called with this adapter's mutex let go";
  // A disk in no disk set, a slot past the table, and an enclosure on no shared channel stay here.
  ASSERT_EQ(send(h0, 3, 0x401, 1, 1), KOR_STATUS_SUCCESS);
  ASSERT_EQ(send(h0, 3, 0x401, 1, 40), KOR_STATUS_SUCCESS);
  ASSERT_EQ(send(h0, 3, 0x401, 0, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(seen(*shared, 0x401), (std::vector<std::vector<uint32_t>>{{1, 0, 0}, {0, 1, 1}, {0, 1, 40}}));
  EXPECT_EQ(seen(*own, 0x401), (std::vector<std::vector<uint32_t>>{{0, 0, 0}}));
  // The partner forwards nothing back: from its side the disk is its own.
  ASSERT_EQ(send(h1, 3, 0x401, 0, 0), KOR_STATUS_SUCCESS);
  EXPECT_EQ(seen(*shared, 0x401).back(), (std::vector<uint32_t>{1, 0, 0}));
  // An owner that does not see the enclosure.
  shared->processor->unreachableFrom.insert(1);
  EXPECT_EQ(send(h0, 3, 0x401, 1, 0), static_cast<KOR_STATUS>(262));
  EXPECT_EQ(seen(*shared, 0x401).size(), 4u);
}

TEST_F(EnclosurePairTest, TwoSettingsAreRepeatedOnceOnEveryAdapterThatSeesTheEnclosure) {
  ASSERT_EQ(send(h0, 2, 0x117, 1, 5), KOR_STATUS_SUCCESS);
  EXPECT_EQ(seen(*shared, 0x117), (std::vector<std::vector<uint32_t>>{{0, 1, 5}, {1, 0, 5}}));
  ASSERT_EQ(send(h1, 6, 0x1000, 0, 9), KOR_STATUS_SUCCESS);
  EXPECT_EQ(seen(*shared, 0x1000), (std::vector<std::vector<uint32_t>>{{1, 0, 9}, {0, 1, 9}}));
  ASSERT_EQ(send(h0, 6, 0x1000, 0, 3), KOR_STATUS_SUCCESS);
  EXPECT_EQ(seen(*own, 0x1000), (std::vector<std::vector<uint32_t>>{{0, 0, 3}}));
  // A partner's refusal is the result; the setting stays where it was made.
  host.wrap(sim::enclosureKey(), [](sim::SimRequestContext& r, _FIB& fib, const sim::SimAnswer& model) {
    const int rc = model();
    if (r.adapter.number == 1 && korGetU32(fib.data, 4) == (2u << 16 | 0x117)) korPutU32(fib.data, 0, 20);
    return rc;
  });
  EXPECT_EQ(send(h0, 2, 0x117, 1, 6), static_cast<KOR_STATUS>(266));
  EXPECT_EQ(seen(*shared, 0x117).size(), 4u);
  EXPECT_EQ(seen(*shared, 0x117)[2], (std::vector<uint32_t>{0, 1, 6}));
}

// Each adapter calls the other with its own mutex let go: two partners repeating settings on
// each other at the same moment do not wait for each other.
TEST_F(EnclosurePairTest, PartnersRepeatingOnEachOtherAtOnceDoNotDeadlock) {
  host.setRecording(false);
  // Real sleeps: the other thread holds a mutex for real time, which a virtual sleep's wait
  // would count past its limit in a moment.
  host.setVirtualSleep(false);
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  auto repeat = [&](KOR_HANDLE h, uint32_t index) {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (uint32_t k = 0; k < 200; ++k)
      if (send(h, 2, 0x117, index, k) != KOR_STATUS_SUCCESS) ++failures;
  };
  std::thread one(repeat, h0, 1u);
  std::thread other(repeat, h1, 0u);
  one.join();
  other.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(seen(*shared, 0x117).size(), 800u);
}

}  // namespace
