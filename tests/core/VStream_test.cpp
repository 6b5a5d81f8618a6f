#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/VStream.h"

namespace {

std::string text(const VStream& s) { return std::string(s.Data(), s.Position()); }

// ---- growth ---------------------------------------------------------------------------

struct GrowthCase {
  uint32_t initial;
  uint32_t written;
  uint32_t more;
  uint32_t expected;
};

class VStreamGrowth : public testing::TestWithParam<GrowthCase> {};

TEST_P(VStreamGrowth, GrowsToThePinnedCapacity) {
  const GrowthCase& c = GetParam();
  VStream s(c.initial);
  s.PutByte('a', c.written);
  ASSERT_EQ(s.Capacity(), c.initial == 0 && c.written == 0 ? 0u : s.Capacity());
  s.PutByte('b', c.more);
  EXPECT_EQ(s.Capacity(), c.expected);
  EXPECT_EQ(s.Position(), c.written + c.more);
  EXPECT_FALSE(s.Overflowed());
  EXPECT_GE(s.Capacity(), s.Position() + 4) << "4 spare bytes follow the text";
}

// needed = written + more + 4
INSTANTIATE_TEST_SUITE_P(Pinned, VStreamGrowth,
                         testing::Values(GrowthCase{0, 0, 1, 32},          // first byte of an empty stream
                                         GrowthCase{16, 10, 20, 64},       // needed 34
                                         GrowthCase{3000, 0, 4996, 6000},  // needed 5000
                                         GrowthCase{3000, 0, 6996, 8192},  // needed 7000
                                         GrowthCase{4096, 0, 8188, 12288}  // needed 8192
                                         ));

TEST(VStream, LargeTextGrowsAndStaysIntact) {
  VStream s(0);
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    s.PutByte(c);
    expected += c;
  }
  EXPECT_EQ(text(s), expected);
  EXPECT_EQ(s.Capacity() % 4096, 0u);
  ASSERT_TRUE(s.Terminate());
  EXPECT_EQ(s.Data()[s.Position()], 0);
}

TEST(VStream, ImpossibleSizeIsRefusedNotWrapped) {
  VStream s(16);
  s.PutBytes("abc", 3);
  try {
    s.PutByte(' ', std::numeric_limits<uint32_t>::max() - 1);
    FAIL() << "no exception";
  } catch (const DynamicBufferException& e) {
    EXPECT_EQ(e.code(), 1);
  }
  EXPECT_EQ(text(s), "abc");
}

// ---- attached blocks ------------------------------------------------------------------

// A block with guard bytes around it: nothing may be written outside.
struct GuardedBlock {
  explicit GuardedBlock(uint32_t size) : bytes(size + 32, '#'), size(size) {}
  void* block() { return &bytes[16]; }
  bool guardsIntact() const {
    for (size_t i = 0; i < 16; ++i) {
      if (bytes[i] != '#' || bytes[16 + size + i] != '#') return false;
    }
    return true;
  }
  std::vector<char> bytes;
  uint32_t size;
};

TEST(VStreamAttached, OneAtATimeRestartsAndSetsTheOverflowBit) {
  GuardedBlock g(100);
  VStream s(g.block(), 100);
  for (int i = 0; i < 120; ++i) s.PutByte(static_cast<char>('0' + i % 10));
  EXPECT_TRUE(s.Overflowed());
  // Restart when 96 bytes are written (96 + 1 + 4 > 100): 24 bytes written afterwards.
  EXPECT_EQ(s.Position(), 24u);
  EXPECT_EQ(text(s), "678901234567890123456789");
  EXPECT_EQ(s.Capacity(), 100u);
  EXPECT_TRUE(g.guardsIntact());
}

TEST(VStreamAttached, PiecesThatCannotFitThrowCode2) {
  std::string piece(101, 'x');
  {
    GuardedBlock g(100);
    VStream s(g.block(), 100);
    try {
      s.PutBytes(piece.data(), 101);
      FAIL();
    } catch (const VStreamException& e) {
      EXPECT_EQ(e.code(), 2);
    }
    EXPECT_TRUE(s.Overflowed()) << "the loss is never silent";
    EXPECT_TRUE(g.guardsIntact());
  }
  {
    GuardedBlock g(100);
    VStream s(g.block(), 100);
    s.PutByte('a', 96);
    s.PutByte('b', 100);  // needed 200 is not beyond twice the capacity: restart
    EXPECT_TRUE(s.Overflowed());
    EXPECT_EQ(s.Position(), 100u);
    EXPECT_EQ(text(s), std::string(100, 'b'));
    EXPECT_FALSE(s.Terminate()) << "no room for a terminator: none is written";
    EXPECT_TRUE(g.guardsIntact());
  }
  {
    GuardedBlock g(100);
    VStream s(g.block(), 100);
    s.PutByte('a', 96);
    s.PutByte('b', 99);  // restart: 99 written
    ASSERT_EQ(s.Position(), 99u);
    EXPECT_THROW(s.PutByte('c', 98), VStreamException);  // needed 201
    EXPECT_TRUE(s.Overflowed());
    EXPECT_TRUE(g.guardsIntact());
  }
}

TEST(VStreamAttached, DiscardClearsTheOverflow) {
  char block[16];
  VStream s(block, sizeof block);
  s.PutByte('x', 14);
  ASSERT_TRUE(s.Overflowed());
  s.Discard();
  EXPECT_FALSE(s.Overflowed());
  s.Put("ab");
  EXPECT_EQ(text(s), "ab");
  EXPECT_EQ(s.Data(), block) << "the caller's block is kept";
  ASSERT_TRUE(s.Terminate());
  EXPECT_STREQ(block, "ab");
}

TEST(VStreamAttached, NullBlockGrowsLikeAnOwnedStream) {
  VStream s(nullptr, 100);
  s.Put("hello");
  EXPECT_EQ(text(s), "hello");
  EXPECT_FALSE(s.Overflowed());
  EXPECT_EQ(s.Capacity(), 32u);
}

// Random write sequences over small attached blocks: never out of bounds; while the bit is
// clear, 4 bytes follow the text.
TEST(VStreamAttached, RandomWritesStayInTheBlock) {
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (uint32_t size = 1; size <= 64; ++size) {
    GuardedBlock g(size);
    VStream s(g.block(), size);
    for (int step = 0; step < 200; ++step) {
      try {
        switch (next() % 4) {
          case 0:
            s.PutByte('a');
            break;
          case 1:
            s.PutByte('b', next() % 80);
            break;
          case 2:
            s.Put(static_cast<unsigned long long>(next()), 4u);
            break;
          default:
            s.SetFieldWidth(next() % 70);
            s.Put("xy");
            break;
        }
      } catch (const VStreamException& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_TRUE(s.Overflowed());
      }
      ASSERT_LE(s.Position(), size);
      if (!s.Overflowed()) {
        ASSERT_LE(s.Position() + 4, size);
      }
      s.Terminate();
      ASSERT_TRUE(g.guardsIntact()) << "size " << size << " step " << step;
      if (next() % 16 == 0) s.Discard();
    }
  }
}

// ---- DynamicBuffer --------------------------------------------------------------------

TEST(DynamicBuffer, PreserveRules) {
  DynamicBuffer b(16);
  std::memcpy(b.Block(), "0123456789abcdef", 16);
  try {
    b.AllocAndPreserve(8, 16);
    FAIL();
  } catch (const DynamicBufferException& e) {
    EXPECT_EQ(e.code(), 2);
  }
  EXPECT_EQ(b.Capacity(), 16u) << "the block is kept";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Block()), 16), "0123456789abcdef");
  b.AllocAndPreserve(32, 10);
  EXPECT_EQ(b.Capacity(), 32u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Block()), 10), "0123456789");
  EXPECT_THROW(b.AllocAndPreserve(0, 4), DynamicBufferException);
  b.AllocAndPreserve(0, 0);
  EXPECT_EQ(b.Block(), nullptr);
  EXPECT_EQ(b.Capacity(), 0u);
}

TEST(DynamicBuffer, AttachKeepsOwnershipStraight) {
  DynamicBuffer b(8);
  unsigned char* own = b.Block();
  b.Attach(own, 8);  // its own block: a no-op, never a free
  EXPECT_EQ(b.Block(), own);
  EXPECT_TRUE(b.Owned());
  char outside[16] = "hello";
  std::memcpy(b.Block(), "abcdefgh", 8);
  b.AttachAndPreserve(outside, sizeof outside, 3);
  EXPECT_FALSE(b.Owned());
  EXPECT_EQ(std::string(outside, 5), "abclo");
  EXPECT_THROW(b.AttachAndPreserve(nullptr, 0, 3), DynamicBufferException);
  b.Attach(nullptr, 0);
  EXPECT_EQ(b.Block(), nullptr);
}

// ---- formatting -----------------------------------------------------------------------

struct JustifyCase {
  int32_t justification;
  const char* expected;
};

TEST(VStreamFormat, StringPaddingByJustification) {
  const JustifyCase cases[] = {{VStream_NS::leftjustify.value, "ab   "},
                               {VStream_NS::rightjustify.value, "   ab"},
                               {VStream_NS::centerleftjustify.value, " ab  "},
                               {VStream_NS::centerrightjustify.value, "  ab "},
                               {VStream_NS::decimaljustify.value, "   ab"}};
  for (const JustifyCase& c : cases) {
    VStream s(0);
    s.SetJustification(c.justification);
    s.SetFieldWidth(5);
    s.Put("ab");
    EXPECT_EQ(text(s), c.expected) << "justification " << c.justification;
    EXPECT_EQ(s.GetFieldWidth(), 0u) << "the width is one-shot";
    s.Put("ab");
    EXPECT_EQ(text(s), std::string(c.expected) + "ab");
  }
}

struct NumberCase {
  const char* what;
  void (*configure)(VStream&);
  void (*put)(VStream&);
  std::string expected;
};

void defaults(VStream&) {}
void hexNoPrefix2(VStream& s) {
  s.SetNotation(VStream_NS::base16.value);
  s.SetHexPrefixChar(0, 0);
  s.SetNumPrecision(2);
}
void hex(VStream& s) { s.SetNotation(VStream_NS::base16.value); }
void grouped(VStream& s) { s.ClearOptions(VStream_NS::no1000sep.set); }
void signs(VStream& s) { s << VStream_NS::showpositive; }
void hexCaps(VStream& s) {
  hex(s);
  s << VStream_NS::capitals;
}

TEST(VStreamFormat, Numbers) {
  const NumberCase cases[] = {
      {"zero", defaults, [](VStream& s) { s.Put(0LL, 8); }, "0"},
      {"-17", defaults, [](VStream& s) { s.Put(-17LL, 8); }, "-17"},
      {"-5", defaults, [](VStream& s) { s.Put(-5LL, 8); }, "-5"},
      {"uint64 max", defaults, [](VStream& s) { s.Put(18446744073709551615ULL, 8); }, "18446744073709551615"},
      {"int64 min", defaults, [](VStream& s) { s.Put(std::numeric_limits<long long>::min(), 8); },
       "-9223372036854775808"},
      {"hex 5", hexNoPrefix2, [](VStream& s) { s.Put(5ULL, 4); }, "05"},
      {"hex 0", hexNoPrefix2, [](VStream& s) { s.Put(0ULL, 4); }, "00"},
      {"hex 171", hexNoPrefix2, [](VStream& s) { s.Put(171ULL, 4); }, "ab"},
      {"hex 0 with prefix", hex, [](VStream& s) { s.Put(0ULL, 4); }, "0x0"},
      {"hex -1 size 4", hex, [](VStream& s) { s.Put(-1LL, 4); }, "0xffffffff"},
      {"hex -1 size 8", hex, [](VStream& s) { s.Put(-1LL, 8); }, "0xffffffffffffffff"},
      {"hex -16 size 4", hex, [](VStream& s) { s.Put(-16LL, 4); }, "0xfffffff0"},
      {"hex capitals", hexCaps, [](VStream& s) { s.Put(0xBEEFULL, 4); }, "0xBEEF"},
      {"grouping", grouped, [](VStream& s) { s.Put(1234567ULL, 4); }, "1,234,567"},
      {"grouping short", grouped, [](VStream& s) { s.Put(-123LL, 4); }, "-123"},
      {"showpositive", signs, [](VStream& s) { s.Put(7LL, 4); }, "+7"},
      {"nonegative", [](VStream& s) { s << VStream_NS::nonegative; }, [](VStream& s) { s.Put(-7LL, 4); }, "7"},
      {"width right", [](VStream& s) { s << VStream_NS::rightjustify; s.SetFieldWidth(6); },
       [](VStream& s) { s.Put(-42LL, 4); }, "   -42"},
      {"hex width", [](VStream& s) { hex(s); s << VStream_NS::rightjustify; s.SetFieldWidth(6); },
       [](VStream& s) { s.Put(10ULL, 4); }, "   0xa"},
      {"binary writes nothing", [](VStream& s) { s << VStream_NS::binary; }, [](VStream& s) { s.Put(10ULL, 4); },
       ""},
      {"double", defaults, [](VStream& s) { s.Put(2.5); }, "2.5"},
      {"double integral", defaults, [](VStream& s) { s.Put(100.0); }, "100"},
      {"double negative fraction", defaults, [](VStream& s) { s.Put(-0.125); }, "-0.125"},
      {"double 16 digits", defaults, [](VStream& s) { s.Put(0.1); }, "0.1"},
      {"double 16 digits rounded half up", defaults, [](VStream& s) { s.Put(123456789.123456789); },
       "123456789.1234568"},
      {"double 16 digits cut", defaults, [](VStream& s) { s.Put(0.1 + 0.2); }, "0.3"},
      {"double large", defaults, [](VStream& s) { s.Put(1e20); }, "100000000000000000000"},
      {"double zero", defaults, [](VStream& s) { s.Put(0.0); }, "0"},
      {"double nan", defaults, [](VStream& s) { s.Put(std::numeric_limits<double>::quiet_NaN()); }, "nan"},
      {"double decimal align", [](VStream& s) { s << VStream_NS::decimaljustify; s.SetFieldWidth(5); },
       [](VStream& s) { s.Put(-1.5); }, "   -1.5"},
      {"double engineering", [](VStream& s) { s << VStream_NS::engineering; }, [](VStream& s) { s.Put(12345.0); },
       "12.345e3"},
      {"double power10", [](VStream& s) { s << VStream_NS::power10; }, [](VStream& s) { s.Put(0.00125); },
       "1.25e-3"},
      {"double power1024", [](VStream& s) { s << VStream_NS::power1024; }, [](VStream& s) { s.Put(3.0 * 1024 * 1024); },
       "3M"},
      // Past the last step letter the integer part may exceed 64 bits: it is written as the
      // decimal notation writes such a number.
      {"double power1024 last step", [](VStream& s) { s << VStream_NS::power1024; },
       [](VStream& s) { s.Put((18446744073709551616.0 - 2048) * 0x1p80); }, "18446744073709549568Y"},
      {"double power1024 past 64 bits", [](VStream& s) { s << VStream_NS::power1024; },
       [](VStream& s) { s.Put(18446744073709551616.0 * 0x1p80); }, "18446744073709550000Y"},
      {"double power1024 1e300", [](VStream& s) { s << VStream_NS::power1024; }, [](VStream& s) { s.Put(-1e300); },
       "-8271806125530277" + std::string(260, '0') + "Y"},
      {"double power1024 largest", [](VStream& s) { s << VStream_NS::power1024; },
       [](VStream& s) { s.Put(std::numeric_limits<double>::max()); }, "1487016908477783" + std::string(269, '0') + "Y"},
  };
  for (const NumberCase& c : cases) {
    VStream s(0);
    c.configure(s);
    c.put(s);
    EXPECT_EQ(text(s), c.expected) << c.what;
    EXPECT_EQ(s.GetFieldWidth(), 0u) << c.what;
  }
}

TEST(VStreamFormat, CharactersAboveLatin1AreReplaced) {
  VStream s(0);
  s.PutChar(0x41);
  s.PutChar(0xE9);    // Latin-1: one byte
  s.PutChar(0x20AC);  // not Latin-1: the replacement character
  s.Put(static_cast<char>(0xFF));
  const std::string t = text(s);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], 'A');
  EXPECT_EQ(static_cast<unsigned char>(t[1]), 0xE9);
  EXPECT_EQ(t[2], '?');
  EXPECT_EQ(static_cast<unsigned char>(t[3]), 0xFF) << "the same byte on signed and unsigned char ABIs";
}

TEST(VStreamFormat, HexPrefixAndSetDefaults) {
  VStream s(0);
  EXPECT_EQ(s.GetHexPrefixChar(0), '0');
  EXPECT_EQ(s.GetHexPrefixChar(1), 'x');
  EXPECT_EQ(s.GetHexPrefixChar(4), 0);
  s.SetHexPrefixChar(9, 'z');  // ignored
  s.SetHexPrefixChar(0, '$');
  s.SetHexPrefixChar(1, 0);
  s.SetNotation(VStream_NS::base16.value);
  s.Put(255ULL, 4);
  s.SetDefaults();
  s.PutByte(' ');
  s.Put(255ULL, 4);
  EXPECT_EQ(text(s), "$ff 255");
}

TEST(VStreamFormat, PopAndPushEndOfTag) {
  VStream s(0);
  s.Put("<a/>");
  s.PopEOT();
  EXPECT_EQ(text(s), "<a");
  s.Put(" b=\"1\"");
  s.PushEOT();
  EXPECT_EQ(text(s), "<a b=\"1\"/>");
  VStream empty(0);
  empty.PopEOT();  // nothing written: nothing to remove
  EXPECT_EQ(empty.Position(), 0u);
}

}  // namespace
