#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/SCSICommand.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const Buffer& b) { return b.size == 0 ? Bytes{} : Bytes(b.data, b.data + b.size); }

Buffer bufferOf(const Bytes& v) { return Buffer(static_cast<uint32_t>(v.size()), v.data()); }

// Every byte value, high ones included, so a copy that drops or sign-extends shows.
Bytes pattern(uint32_t n) {
  Bytes v(n);
  for (uint32_t i = 0; i < n; ++i) {
    v[i] = static_cast<uint8_t>(i * 7 + 0x83);
  }
  return v;
}

bool allZero(const Buffer& b) {
  for (uint32_t i = 0; i < b.size; ++i) {
    if (b.data[i] != 0) {
      return false;
    }
  }
  return true;
}

EnumDirection dir(int32_t v) { return static_cast<EnumDirection>(v); }

// --- Buffer ---

TEST(Buffer, ConstructorsKeepSizeAndDataTogether) {
  const Bytes src = {0x01, 0x80, 0xFF, 0x7F};
  Buffer empty;
  EXPECT_EQ(empty.getSize(), 0u);
  EXPECT_EQ(empty.getData(), nullptr);
  Buffer zero(0);
  EXPECT_EQ(zero.size, 0u);
  EXPECT_EQ(zero.data, nullptr);
  Buffer raw(8);
  EXPECT_EQ(raw.size, 8u);
  EXPECT_NE(raw.data, nullptr);
  Buffer noSource(4, nullptr);
  EXPECT_EQ(noSource.size, 0u);
  EXPECT_EQ(noSource.data, nullptr);
  Buffer noLength(0, src.data());
  EXPECT_EQ(noLength.size, 0u);
  EXPECT_EQ(noLength.data, nullptr);
  Buffer copied(4, src.data());
  EXPECT_EQ(bytesOf(copied), src);
  EXPECT_NE(copied.data, src.data());
}

TEST(Buffer, CopyIsDeep) {
  Buffer original = bufferOf(pattern(16));
  Buffer copy(original);
  EXPECT_EQ(bytesOf(copy), pattern(16));
  EXPECT_NE(copy.data, original.data);
  original.data[0] ^= 0xFF;
  EXPECT_EQ(bytesOf(copy), pattern(16));

  Buffer empty;
  Buffer emptyCopy(empty);
  EXPECT_EQ(emptyCopy.size, 0u);
  EXPECT_EQ(emptyCopy.data, nullptr);
}

TEST(Buffer, Assignment) {
  // Larger source: the array is replaced and the size follows.
  Buffer small = bufferOf(pattern(8));
  const Buffer large = bufferOf(pattern(16));
  small = large;
  EXPECT_EQ(small.size, 16u);
  EXPECT_EQ(bytesOf(small), pattern(16));
  EXPECT_NE(small.data, large.data);

  // Smaller source.
  Buffer big = bufferOf(pattern(16));
  big = bufferOf({0xAA, 0xBB});
  EXPECT_EQ(bytesOf(big), (Bytes{0xAA, 0xBB}));

  // Same size: the bytes are replaced.
  Buffer same = bufferOf({1, 2, 3});
  same = bufferOf({0x80, 0x90, 0xA0});
  EXPECT_EQ(bytesOf(same), (Bytes{0x80, 0x90, 0xA0}));

  // Empty source empties the target.
  Buffer full = bufferOf(pattern(8));
  full = Buffer();
  EXPECT_EQ(full.size, 0u);
  EXPECT_EQ(full.data, nullptr);

  // Into an empty target.
  Buffer target;
  target = large;
  EXPECT_EQ(bytesOf(target), pattern(16));

  // Onto itself.
  Buffer self = bufferOf(pattern(8));
  unsigned char* before = self.data;
  Buffer& alias = self;
  self = alias;
  EXPECT_EQ(self.data, before);
  EXPECT_EQ(bytesOf(self), pattern(8));
  Buffer emptySelf;
  Buffer& emptyAlias = emptySelf;
  emptySelf = emptyAlias;
  EXPECT_EQ(emptySelf.size, 0u);
  EXPECT_EQ(emptySelf.data, nullptr);
}

TEST(Buffer, Alloc) {
  // Shrink with preserve keeps the first bytes.
  const Bytes eight = pattern(8);
  const Bytes firstFour(eight.begin(), eight.begin() + 4);
  Buffer b = bufferOf(eight);
  unsigned char* p = b.Alloc(4, true);
  EXPECT_EQ(p, b.data);
  EXPECT_EQ(bytesOf(b), firstFour);

  // Grow with preserve keeps all old bytes in front.
  b.Alloc(12, true);
  ASSERT_EQ(b.size, 12u);
  EXPECT_EQ(Bytes(b.data, b.data + 4), firstFour);

  // Without preserve: the new size, contents unspecified.
  b.Alloc(4, false);
  EXPECT_EQ(b.size, 4u);
  EXPECT_NE(b.data, nullptr);

  // From empty, with or without preserve.
  Buffer e;
  e.Alloc(6, true);
  EXPECT_EQ(e.size, 6u);
  EXPECT_NE(e.data, nullptr);

  // 0 empties, whatever preserve says.
  for (bool preserve : {true, false}) {
    Buffer z = bufferOf(pattern(8));
    EXPECT_EQ(z.Alloc(0, preserve), nullptr);
    EXPECT_EQ(z.size, 0u);
    EXPECT_EQ(z.data, nullptr);
  }
}

TEST(Buffer, EqualityAndBytes) {
  const Buffer a = bufferOf({1, 2, 0x80});
  EXPECT_TRUE(a == bufferOf({1, 2, 0x80}));
  EXPECT_FALSE(a != bufferOf({1, 2, 0x80}));
  EXPECT_TRUE(a != bufferOf({1, 2, 0x81}));
  EXPECT_TRUE(a != bufferOf({1, 2}));  // a prefix is not equal
  EXPECT_TRUE(a != Buffer());
  EXPECT_TRUE(Buffer() == Buffer());
  EXPECT_TRUE(Buffer() == Buffer(0));

  // Signed on every target, 0 past the end.
  const Buffer s = bufferOf({0x00, 0x7F, 0x80, 0xFF});
  EXPECT_EQ(s.getByte(0), 0);
  EXPECT_EQ(s.getByte(1), 127);
  EXPECT_EQ(s.getByte(2), -128);
  EXPECT_EQ(s.getByte(3), -1);
  EXPECT_EQ(s.getByte(4), 0);
  EXPECT_EQ(s.getByte(0xFFFFFFFFu), 0);
  EXPECT_EQ(Buffer().getByte(0), 0);

  Buffer c = bufferOf(pattern(9));
  c.Clear();
  EXPECT_EQ(bytesOf(c), Bytes(9, 0));
  Buffer().Clear();  // nothing to clear
  EXPECT_TRUE(Buffer::isValidBuffer(0, nullptr));
}

// --- SCSICommand ---

TEST(SCSICommand, ConstructionAndDeepCopies) {
  SCSICommand fresh;
  EXPECT_EQ(fresh.getDirection(), 0);
  EXPECT_EQ(fresh.getCdb().size, 0u);
  EXPECT_EQ(fresh.getReadData().size, 0u);
  EXPECT_EQ(fresh.getWriteData().size, 0u);
  EXPECT_EQ(fresh.getSenseData().size, 0u);

  Buffer cdb = bufferOf({0x12, 0, 0, 0, 0xFF, 0});
  SCSICommand cmd(cdb, DIRECTION_IN);
  EXPECT_EQ(cmd.getDirection(), DIRECTION_IN);
  EXPECT_EQ(cmd.getCdb(), cdb);
  EXPECT_NE(cmd.getCdb().data, cdb.data);
  EXPECT_EQ(cmd.getReadData().size, 0u);
  EXPECT_EQ(cmd.getWriteData().size, 0u);
  EXPECT_EQ(cmd.getSenseData().size, 0u);

  Buffer in = bufferOf(pattern(5)), out = bufferOf(pattern(7)), sense = bufferOf(pattern(3));
  cmd.setReadData(in);
  cmd.setWriteData(out);
  cmd.setSenseData(sense);
  EXPECT_NE(cmd.getReadData().data, in.data);
  EXPECT_EQ(cmd.getReadData(), in);
  EXPECT_EQ(cmd.getWriteData(), out);
  EXPECT_EQ(cmd.getSenseData(), sense);

  SCSICommand copy(cmd);
  SCSICommand assigned;
  assigned.initInquiry(0x80);
  assigned = cmd;
  for (const SCSICommand* c : {&copy, &assigned}) {
    EXPECT_EQ(c->getDirection(), DIRECTION_IN);
    EXPECT_EQ(c->getCdb(), cmd.getCdb());
    EXPECT_EQ(c->getReadData(), in);
    EXPECT_EQ(c->getWriteData(), out);
    EXPECT_EQ(c->getSenseData(), sense);
    EXPECT_NE(c->getCdb().data, cmd.getCdb().data);
    EXPECT_NE(c->getReadData().data, cmd.getReadData().data);
    EXPECT_NE(c->getWriteData().data, cmd.getWriteData().data);
    EXPECT_NE(c->getSenseData().data, cmd.getSenseData().data);
  }
  cmd.getReadData().data[0] ^= 0xFF;
  EXPECT_EQ(copy.getReadData(), in);
  EXPECT_EQ(assigned.getReadData(), in);

  SCSICommand& alias = copy;
  copy = alias;
  EXPECT_EQ(copy.getCdb(), cmd.getCdb());
  EXPECT_EQ(copy.getReadData(), in);
  EXPECT_EQ(copy.getSenseData(), sense);
}

TEST(SCSICommand, MaxTransferLengthByDirection) {
  struct Case {
    int32_t direction;
    uint32_t readSize, writeSize, expected;
  } cases[] = {
      {0, 100, 300, 100}, {1, 100, 300, 300}, {2, 100, 300, 300}, {2, 400, 300, 400},
      {3, 100, 300, 300}, {4, 100, 300, 100}, {5, 100, 300, 0},   {6, 100, 300, 0},
      {-1, 100, 300, 0},  {0x7FFFFFFF, 100, 300, 0},               {4, 0, 300, 0},
  };
  for (const Case& c : cases) {
    SCSICommand cmd(Buffer(6), dir(c.direction));
    cmd.setReadData(Buffer(c.readSize));
    cmd.setWriteData(Buffer(c.writeSize));
    EXPECT_EQ(cmd.getMaxTransferLength(), c.expected) << "direction " << c.direction;
  }

  SCSICommand tur;
  tur.setReadData(Buffer(100));
  tur.initTestUnitReady();
  EXPECT_EQ(tur.getMaxTransferLength(), 0u);
}

// Which data buffer a builder fills and with what.
enum class Target { None, Read, Write };
enum class Content { Zeros, Pattern };

struct BuilderCase {
  const char* name;
  std::function<void(SCSICommand&)> build;
  Bytes cdb;
  Target target;
  uint32_t dataSize;
  Content content;
  EnumDirection direction;
};

const Bytes kPattern = pattern(1024);

TEST(SCSICommand, BuildersGiveExactCommandBlocks) {
  const BuilderCase cases[] = {
      {"inquiry page 0", [](SCSICommand& c) { c.initInquiry(0); },
       {0x12, 0x00, 0x00, 0x00, 0xFF, 0x00}, Target::Read, 255, Content::Zeros,
       DIRECTION_IN},
      {"inquiry page 0x80", [](SCSICommand& c) { c.initInquiry(0x80); },
       {0x12, 0x01, 0x80, 0x00, 0xFF, 0x00}, Target::Read, 255, Content::Zeros,
       DIRECTION_IN},
      {"test unit ready", [](SCSICommand& c) { c.initTestUnitReady(); },
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, Target::None, 0, Content::Zeros,
       DIRECTION_NONE},
      {"mode sense 0x3F", [](SCSICommand& c) { c.initModeSense(0x3F); },
       {0x1A, 0x08, 0x3F, 0x00, 0xFF, 0x00}, Target::Read, 255, Content::Zeros,
       DIRECTION_IN},
      {"mode sense 0", [](SCSICommand& c) { c.initModeSense(0); },
       {0x1A, 0x08, 0x00, 0x00, 0xFF, 0x00}, Target::Read, 255, Content::Zeros,
       DIRECTION_IN},
      {"mode select 12 no data", [](SCSICommand& c) { c.initModeSelect(12, nullptr); },
       {0x15, 0x11, 0x00, 0x00, 0x0C, 0x00}, Target::Write, 12, Content::Zeros,
       DIRECTION_OUT},
      {"mode select 0xF0 data", [](SCSICommand& c) { c.initModeSelect(0xF0, kPattern.data()); },
       {0x15, 0x11, 0x00, 0x00, 0xF0, 0x00}, Target::Write, 0xF0, Content::Pattern,
       DIRECTION_OUT},
      {"mode select 0", [](SCSICommand& c) { c.initModeSelect(0, kPattern.data()); },
       {0x15, 0x11, 0x00, 0x00, 0x00, 0x00}, Target::Write, 0, Content::Zeros,
       DIRECTION_OUT},
      {"read 01020304 x2 fua", [](SCSICommand& c) { c.initRead(0x01020304, 2, true); },
       {0x28, 0x08, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x02, 0x00}, Target::Read, 1024,
       Content::Zeros, DIRECTION_IN},
      {"read FEDCBA98 x0102", [](SCSICommand& c) { c.initRead(0xFEDCBA98, 0x0102, false); },
       {0x28, 0x00, 0xFE, 0xDC, 0xBA, 0x98, 0x00, 0x01, 0x02, 0x00}, Target::Read,
       0x0102 * 512, Content::Zeros, DIRECTION_IN},
      {"read largest count", [](SCSICommand& c) { c.initRead(0, 0xFFFF, false); },
       {0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00}, Target::Read,
       0xFFFF * 512, Content::Zeros, DIRECTION_IN},
      {"read count 0", [](SCSICommand& c) { c.initRead(5, 0, true); },
       {0x28, 0x08, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00}, Target::Read, 0,
       Content::Zeros, DIRECTION_IN},
      {"write 80000001 x2 data fua",
       [](SCSICommand& c) { c.initWrite(0x80000001, 2, kPattern.data(), true); },
       {0x2A, 0x08, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00}, Target::Write, 1024,
       Content::Pattern, DIRECTION_OUT},
      {"write 7 x0102 no data", [](SCSICommand& c) { c.initWrite(7, 0x0102, nullptr, false); },
       {0x2A, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x02, 0x00}, Target::Write,
       0x0102 * 512, Content::Zeros, DIRECTION_OUT},
      {"read SES 1/512", [](SCSICommand& c) { c.initReadSES(1, 512); },
       {0x1C, 0x01, 0x01, 0x02, 0x00, 0x00}, Target::Read, 512, Content::Zeros,
       DIRECTION_IN},
      {"read SES 7/2048", [](SCSICommand& c) { c.initReadSES(7, 2048); },
       {0x1C, 0x01, 0x07, 0x08, 0x00, 0x00}, Target::Read, 2048, Content::Zeros,
       DIRECTION_IN},
      {"read SES 0x80/0xFFFF", [](SCSICommand& c) { c.initReadSES(0x80, 0xFFFF); },
       {0x1C, 0x01, 0x80, 0xFF, 0xFF, 0x00}, Target::Read, 0xFFFF, Content::Zeros,
       DIRECTION_IN},
  };
  const Bytes oldRead = pattern(3), oldWrite = pattern(5);
  for (const BuilderCase& c : cases) {
    SCSICommand cmd(bufferOf(pattern(12)), DIRECTION_BOTH);
    cmd.setReadData(bufferOf(oldRead));
    cmd.setWriteData(bufferOf(oldWrite));
    cmd.setSenseData(bufferOf(pattern(7)));
    c.build(cmd);

    EXPECT_EQ(bytesOf(cmd.getCdb()), c.cdb) << c.name;
    EXPECT_EQ(cmd.getDirection(), c.direction) << c.name;
    EXPECT_EQ(bytesOf(cmd.getSenseData()), Bytes(255, 0)) << c.name;
    const Buffer& read = cmd.getReadData();
    const Buffer& write = cmd.getWriteData();
    const Buffer* filled = c.target == Target::Read ? &read : c.target == Target::Write ? &write
                                                                                        : nullptr;
    // The buffer the command does not use is left alone.
    if (c.target != Target::Read) {
      EXPECT_EQ(bytesOf(read), oldRead) << c.name;
    }
    if (c.target != Target::Write) {
      EXPECT_EQ(bytesOf(write), oldWrite) << c.name;
    }
    if (filled != nullptr) {
      EXPECT_EQ(filled->size, c.dataSize) << c.name;
      EXPECT_EQ(filled->data == nullptr, c.dataSize == 0) << c.name;
      if (c.content == Content::Zeros) {
        EXPECT_TRUE(allZero(*filled)) << c.name;
      } else {
        EXPECT_EQ(bytesOf(*filled), Bytes(kPattern.begin(), kPattern.begin() + c.dataSize))
            << c.name;
      }
    }
  }
}

TEST(SCSICommand, BlockCountBeyondTheCommandBlockIsRefused) {
  SCSICommand cmd;
  cmd.initModeSense(0x1C);
  cmd.setWriteData(bufferOf(pattern(9)));
  const SCSICommand before(cmd);
  // 65536 needs a third count byte; 0x800000 x 512 would also wrap the 32-bit buffer size.
  for (uint32_t count : {0x10000u, 0x800000u, 0xFFFFFFFFu}) {
    EXPECT_THROW(cmd.initRead(1, count, true), std::length_error) << count;
    EXPECT_THROW(cmd.initWrite(1, count, nullptr, false), std::length_error) << count;
    EXPECT_THROW(cmd.initWrite(1, count, kPattern.data(), false), std::length_error) << count;
    EXPECT_EQ(cmd.getDirection(), before.getDirection());
    EXPECT_EQ(cmd.getCdb(), before.getCdb());
    EXPECT_EQ(cmd.getReadData(), before.getReadData());
    EXPECT_EQ(cmd.getWriteData(), before.getWriteData());
    EXPECT_EQ(cmd.getSenseData(), before.getSenseData());
  }
}

}  // namespace
