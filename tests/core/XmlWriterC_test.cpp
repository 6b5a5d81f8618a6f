#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/XmlWriterC.h"
#include "support/XmlCheck.h"

namespace {

using quenvex_test::AsReadBack;
using quenvex_test::ParsesAsXml;
using quenvex_test::XmlElement;

std::string text(const XmlWriterC& w) { return std::string(w.stream().Data(), w.stream().Position()); }

// Writes one element with a single string attribute and checks both the exact text and what
// an independent XML reader makes of it.
void expectStringAttribute(const std::string& raw, const std::string& expectedValueText) {
  XmlWriterC w(0u);
  w.putRaw("<e");
  w.write("v", raw.c_str());
  w.putRaw("/>");
  EXPECT_EQ(text(w), "<e v=\"" + expectedValueText + "\"/>") << "raw: " << raw;
  std::vector<XmlElement> elements;
  ASSERT_TRUE(ParsesAsXml(text(w), &elements));
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].attribute("v"), AsReadBack(raw));
  for (unsigned char c : text(w)) {
    EXPECT_TRUE(c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x80)) << "7-bit output only";
  }
}

TEST(XmlWriterC, EscapesStrings) {
  const struct {
    std::string raw;
    std::string written;
  } cases[] = {
      {"a<b&c\"d", "a&lt;b&amp;c&quot;d"},
      {"it's > that", "it&apos;s &gt; that"},
      {"\t\x01\xE9", "\t  "},
      {"line\nnext\rend", "line\nnext\rend"},
      {"\x7F kept", "\x7F kept"},
      {std::string("\x80\xFF\x1F", 3), "   "},
      {"", ""},
      {"plain text 123", "plain text 123"},
  };
  for (const auto& c : cases) expectStringAttribute(c.raw, c.written);
}

TEST(XmlWriterC, EveryByteValueGivesSevenBitXml) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  XmlWriterC w(0u);
  w.putRaw("<e");
  w.write("v", all.c_str());
  w.putRaw("/>");
  std::vector<XmlElement> elements;
  ASSERT_TRUE(ParsesAsXml(text(w), &elements));
  EXPECT_EQ(elements[0].attribute("v"), AsReadBack(all));
}

TEST(XmlWriterC, ScalarSlots) {
  XmlWriterC w(0u);
  WriterC* base = &w;
  base->write("a", -1LL);
  base->write("b", 4294967295ULL);
  w.write("c", -1);
  w.write("d", 4294967295u);
  base->write("e", true);
  base->write("f", false);
  base->write("g", static_cast<const char*>(nullptr));
  base->write("h", '<');
  base->write("i", static_cast<char>(0xE9));
  base->write("j", 'x');
  base->write("k", 0.5);
  EXPECT_EQ(text(w),
            " a=\"-1\" b=\"4294967295\" c=\"-1\" d=\"4294967295\" e=\"true\" f=\"false\" g=\"\" h=\"&lt;\" i=\" \""
            " j=\"x\" k=\"0.5\"");
  EXPECT_TRUE(ParsesAsXml("<e" + text(w) + "/>"));
}

TEST(XmlWriterC, ByteArraysThenDecimalAgain) {
  XmlWriterC w(0u);
  w.write("none", "", 0);
  const char one[] = {static_cast<char>(0x80)};
  w.write("one", one, 1);
  const char three[] = {0x00, 0x7f, static_cast<char>(0xab)};
  w.write("three", three, 3);
  w.write("after", 255u);
  w.write("neg", -255);
  EXPECT_EQ(text(w), " none=\"\" one=\"80\" three=\"00 7f ab\" after=\"255\" neg=\"-255\"");
}

TEST(XmlWriterC, CallerBlockTooSmallOverflowsWithinIt) {
  std::vector<char> block(64 + 16, '#');
  XmlWriterC w(block.data(), 64);
  for (int i = 0; i < 20; ++i) {
    try {
      w.write("attribute", "value");
    } catch (const VStreamException&) {
    }
  }
  EXPECT_TRUE(w.stream().Overflowed());
  for (size_t i = 64; i < block.size(); ++i) ASSERT_EQ(block[i], '#') << "nothing past the caller's block";
}

}  // namespace
