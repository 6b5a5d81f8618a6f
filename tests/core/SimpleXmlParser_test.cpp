#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/SimpleXmlParser.h"

namespace {

using namespace std::string_literals;

// One report of the parser, with the pointers read as strings (nullopt for a null pointer).
struct Seen {
  uint32_t state;
  std::optional<std::string> element;
  std::optional<std::string> attribute;
  std::optional<std::string> value;

  Seen(uint32_t s, const char* e = nullptr, const char* a = nullptr, const char* v = nullptr)
      : state(s), element(opt(e)), attribute(opt(a)), value(opt(v)) {}

  static std::optional<std::string> opt(const char* p) {
    return p ? std::optional<std::string>(p) : std::nullopt;
  }
  bool operator==(const Seen& o) const {
    return state == o.state && element == o.element && attribute == o.attribute && value == o.value;
  }
};

std::ostream& operator<<(std::ostream& os, const std::optional<std::string>& s) {
  return s ? os << '"' << *s << '"' : os << "null";
}

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{0x" << std::hex << s.state << std::dec << ", " << s.element << ", " << s.attribute << ", "
      << s.value << "}";
}

struct Outcome {
  std::vector<Seen> reports;
  std::optional<SimpleXmlException> thrown;
};

// Parses a copy of text in a heap buffer of exactly its size (no terminator), checking after
// every call that the scan position stays within the buffer and never moves back.
Outcome parseAll(const std::string& text) {
  Outcome out;
  std::unique_ptr<char[]> buffer(new char[text.size()]);
  std::memcpy(buffer.get(), text.data(), text.size());
  SimpleXmlParser parser(buffer.get(), static_cast<uint32_t>(text.size()));
  char* last = parser.current;
  try {
    while (parser.parseNext()) {
      out.reports.emplace_back(parser.state, parser.elementName, parser.attributeName, parser.attributeValue);
      EXPECT_GE(parser.current, last);
      EXPECT_LE(parser.current, parser.end);
      last = parser.current;
      if (out.reports.size() > text.size() + 1) {
        ADD_FAILURE() << "more reports than bytes";
        break;
      }
    }
    EXPECT_EQ(parser.current, parser.end);
  } catch (const SimpleXmlException& e) {
    out.thrown = e;
  }
  return out;
}

struct Case {
  const char* label;
  std::string text;
  std::vector<Seen> reports;
  bool throws = false;
  char character = 0;
  uint32_t offset = 0;
};

const Case kCases[] = {
    {"attributes then empty end", R"(<param a="1" b="x"/>)",
     {{0x3, "param", "a", "1"}, {0x2, "param", "b", "x"}, {0xC, "param"}}},
    {"empty element without attributes", "<param/>", {{0xD, "param"}}},
    {"empty element with space before slash", "<param />", {{0xD, "param"}}},
    {"start and end tag", R"(<exec method="getObject"></exec>)",
     {{0x3, "exec", "method", "getObject"}, {0x8, "exec"}}},
    {"start tag without attributes", "<a><b></b></a>", {{0x1, "a"}, {0x1, "b"}, {0x8, "b"}, {0x8, "a"}}},
    {"nested elements", R"(<param raidLevel="5"><ChunkSpec channelID="0"/></param>)",
     {{0x3, "param", "raidLevel", "5"}, {0x3, "ChunkSpec", "channelID", "0"}, {0xC, "ChunkSpec"}, {0x8, "param"}}},
    {"single quotes hold a double quote", R"(<a v='say "hi"'/>)", {{0x3, "a", "v", "say \"hi\""}, {0xC, "a"}}},
    {"quotes and angle brackets are ordinary in values", R"(<a v="<b>'" w='"<'/>)",
     {{0x3, "a", "v", "<b>'"}, {0x2, "a", "w", "\"<"}, {0xC, "a"}}},
    {"entity references stay as written", R"(<a v="&amp;&lt;"/>)", {{0x3, "a", "v", "&amp;&lt;"}, {0xC, "a"}}},
    {"attribute without value before >", "<a flag><b/>", {{0x3, "a", "flag", nullptr}, {0xD, "b"}}},
    {"attribute without value before />", "<a flag/>", {{0x3, "a", "flag", nullptr}, {0xC, "a"}}},
    {"attribute without value, space, />", "<a flag />", {{0x3, "a", "flag", nullptr}, {0xC, "a"}}},
    {"attribute without value before another", "<a flag b='1'/>",
     {{0x3, "a", "flag", nullptr}, {0x2, "a", "b", "1"}, {0xC, "a"}}},
    {"two attributes without value", "<a b='1' c d>",
     {{0x3, "a", "b", "1"}, {0x2, "a", "c", nullptr}, {0x2, "a", "d", nullptr}}},
    {"attributes not separated by space", R"(<e a="1"b="2"/>)",
     {{0x3, "e", "a", "1"}, {0x2, "e", "b", "2"}, {0xC, "e"}}},
    {"white space around =", "<a v = '1' ><b/>", {{0x3, "a", "v", "1"}, {0xD, "b"}}},
    {"white space of every kind", "<a\tv\n=\r'1'\n/>", {{0x3, "a", "v", "1"}, {0xC, "a"}}},
    {"empty attribute name and value", "<a =''>", {{0x3, "a", "", ""}}},
    {"empty element name", "<>", {{0x1, ""}}},
    {"empty end tag name", "</>", {{0x8, ""}}},
    {"empty element name before attribute", "< a>", {{0x3, "", "a", nullptr}}},
    {"end tag with trailing junk", "<a></a  junk>rest<b>", {{0x1, "a"}, {0x8, "a"}, {0x1, "b"}}},
    {"text between elements is skipped", "text<a/>more\n<b/>tail", {{0xD, "a"}, {0xD, "b"}}},
    {"xml declaration read as an element", R"(<?xml version="1.0"?><exec method="x"/>)",
     {{0x3, "?xml", "version", "1.0"}, {0x2, "?xml", "?", nullptr}, {0x3, "exec", "method", "x"}, {0xC, "exec"}}},
    {"bytes of 0x80 and above are not white space", "<a\xA0\x85 v='\xE9\xFF'/>",
     {{0x3, "a\xA0\x85", "v", "\xE9\xFF"}, {0xC, "a\xA0\x85"}}},
    {"NUL inside a value ends it", "<a v=\"1\0002\"/>"s, {{0x3, "a", "v", "1"}, {0xC, "a"}}},
    {"NUL inside a name", "<a\0b c='1'/>"s, {{0x3, "a", "c", "1"}, {0xC, "a"}}},
    {"NUL between elements", "\0<a/>\0<b/>\0"s, {{0xD, "a"}, {0xD, "b"}}},
    {"NUL where an attribute would start", "<a b='1' \0>"s, {{0x3, "a", "b", "1"}, {0x2, "a", "", nullptr}}},

    // Truncated and unterminated input: what was found, then false, never an exception.
    {"empty input", "", {}},
    {"no tag at all", "just text", {}},
    {"lone <", "<", {}},
    {"lone </", "</", {}},
    {"end tag name runs off the end", "</a", {}},
    {"end tag without >", "<a></a ", {{0x1, "a"}, {0x8, "a"}}},
    {"element name runs off the end", "<param", {}},
    {"element start then white space to the end", "<a  ", {{0x1, "a"}}},
    {"attribute name runs off the end", "<exec method", {}},
    {"attribute name then white space to the end", "<a flag ", {{0x3, "a", "flag", nullptr}}},
    {"= then white space to the end", "<a v=   ", {{0x3, "a", "v", nullptr}}},
    {"value without closing quote", R"(<a v="abc)", {{0x3, "a", "v", nullptr}}},
    {"value closed by the other quote only", R"(<a v="x'/>)", {{0x3, "a", "v", nullptr}}},
    {"tag without >", R"(<exec method="x")", {{0x3, "exec", "method", "x"}}},
    {"/ at the end after the name", "<a/", {}},
    {"/ at the end after attributes", "<a b='1'/", {{0x3, "a", "b", "1"}}},

    // The three refusals.
    {"value opened by a letter", "<a v=x/>", {}, true, 'x', 5},
    {"value opened by a letter after white space", "<a b='1' v= y>", {{0x3, "a", "b", "1"}}, true, 'y', 12},
    {"/ then space after the name", "<a / >", {}, true, '/', 3},
    {"/ then a letter after the name", "<a/x>", {}, true, '/', 2},
    {"/ then space after attributes", "<a b='1'/ >", {{0x3, "a", "b", "1"}}, true, '/', 8},
};

TEST(SimpleXmlParser, ReportsFragmentsAsTabled) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Outcome out = parseAll(c.text);
    EXPECT_EQ(out.reports, c.reports);
    ASSERT_EQ(out.thrown.has_value(), c.throws);
    if (c.throws) {
      EXPECT_EQ(static_cast<unsigned char>(out.thrown->character), static_cast<unsigned char>(c.character));
      EXPECT_EQ(out.thrown->offset, c.offset);
    }
  }
}

TEST(SimpleXmlParser, NothingAttached) {
  SimpleXmlParser idle;
  EXPECT_FALSE(idle.parseNext());
  EXPECT_EQ(idle.getULONG(), 0u);
  EXPECT_EQ(idle.getLONG(), 0);

  SimpleXmlParser null(nullptr, 20);
  EXPECT_EQ(null.start, nullptr);
  EXPECT_EQ(null.end, nullptr);
  EXPECT_FALSE(null.parseNext());
  null.invalidate();
  EXPECT_FALSE(null.parseNext());
}

TEST(SimpleXmlParser, AttachStartsAfreshWithoutTouchingTheNewBuffer) {
  char first[] = {'<', 'a', ' ', 'f', 'l', 'a', 'g', '>'};
  SimpleXmlParser parser(first, sizeof first);
  ASSERT_TRUE(parser.parseNext());
  ASSERT_EQ(parser.savedChar, '>');  // pending for the next call

  char second[] = {'<', 'b', '/', '>'};
  parser.attach(second, sizeof second);
  EXPECT_EQ(parser.start, second);
  EXPECT_EQ(parser.current, second);
  EXPECT_EQ(parser.end, second + sizeof second);
  EXPECT_EQ(parser.state, 0u);
  EXPECT_EQ(parser.savedChar, 0);
  EXPECT_EQ(parser.elementName, nullptr);
  ASSERT_TRUE(parser.parseNext());
  EXPECT_EQ(parser.state, 0xDu);
  EXPECT_STREQ(parser.elementName, "b");
  EXPECT_FALSE(parser.parseNext());
}

TEST(SimpleXmlParser, InvalidateEndsTheParse) {
  char text[] = {'<', 'a', ' ', 'b', '=', '\'', '1', '\'', ' ', 'c', '/', '>', '<', 'd', '/', '>'};
  SimpleXmlParser parser(text, sizeof text);
  ASSERT_TRUE(parser.parseNext());
  ASSERT_TRUE(parser.parseNext());  // "c" without a value: a byte is pending
  parser.invalidate();
  EXPECT_EQ(parser.current, parser.end);
  EXPECT_EQ(parser.state, 0u);
  EXPECT_EQ(parser.savedChar, 0);
  EXPECT_EQ(parser.elementName, nullptr);
  EXPECT_EQ(parser.attributeName, nullptr);
  EXPECT_FALSE(parser.parseNext());
}

TEST(SimpleXmlParser, ExceptionThenInvalidate) {
  char text[] = {'<', 'a', ' ', 'v', '=', 'x', '/', '>', '<', 'b', '/', '>'};
  SimpleXmlParser parser(text, sizeof text);
  EXPECT_THROW(parser.parseNext(), SimpleXmlException);
  parser.invalidate();
  EXPECT_FALSE(parser.parseNext());
}

TEST(SimpleXmlParser, ElementNameKeptUntilReplaced) {
  char text[] = {'<', 'a', ' ', 'b', '=', '"', '1', '"', ' ', 'c', '=', '"', '2', '"', '>', '<', 'd'};
  SimpleXmlParser parser(text, sizeof text);
  ASSERT_TRUE(parser.parseNext());
  ASSERT_TRUE(parser.parseNext());
  EXPECT_STREQ(parser.elementName, "a");
  EXPECT_STREQ(parser.attributeName, "c");
  // "<d" runs off the end: no report, and no stale name either.
  EXPECT_FALSE(parser.parseNext());
  EXPECT_EQ(parser.elementName, nullptr);
  EXPECT_EQ(parser.attributeName, nullptr);
  EXPECT_EQ(parser.attributeValue, nullptr);
}

// Every prefix of a reference fragment parses without an exception, reads nothing beyond its
// exact-size buffer, and reports a prefix of the full fragment's reports; only the last report
// may be cut short (a value missing, an attribute not yet reached).
TEST(SimpleXmlParser, TruncationAtEveryOffset) {
  const std::string full =
      "<?xml version=\"1.0\"?>\n"
      "<param raidLevel=\"5\" logicalName='da\"ta' stripeSize = \"0x10\"><ChunkSpec channelID=\"0\" "
      "deviceID=\"1\" flag startBlock=\"0\" numBlocks=\"2048\" chunkType=\"1\"/>"
      "<exec method=\"getObject\"/>\n</param >text";
  const Outcome whole = parseAll(full);
  ASSERT_FALSE(whole.thrown);
  ASSERT_EQ(whole.reports.size(), 15u);

  for (size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    Outcome cut = parseAll(full.substr(0, length));
    ASSERT_FALSE(cut.thrown);
    ASSERT_LE(cut.reports.size(), whole.reports.size());
    if (cut.reports.empty()) continue;
    const size_t last = cut.reports.size() - 1;
    for (size_t k = 0; k < last; ++k) EXPECT_EQ(cut.reports[k], whole.reports[k]) << "report " << k;
    const Seen& got = cut.reports[last];
    const Seen& want = whole.reports[last];
    EXPECT_EQ(got.state & ~want.state, 0u);
    EXPECT_EQ(got.element, want.element);
    if (got.attribute) {
      EXPECT_EQ(got.attribute, want.attribute);
    }
    if (got.value) {
      EXPECT_EQ(got.value, want.value);
    }
  }
}

TEST(SimpleXmlParser, HostileInputStaysLinearAndBounded) {
  // Deep nesting: one report per start tag, no recursion.
  std::string nested;
  for (int k = 0; k < 100000; ++k) nested += "<a>";
  EXPECT_EQ(parseAll(nested).reports.size(), 100000u);

  // A huge value, closed and unclosed.
  std::string huge = "<a v=\"" + std::string(1 << 20, 'x') + "\"/>";
  Outcome closed = parseAll(huge);
  ASSERT_EQ(closed.reports.size(), 2u);
  EXPECT_EQ(closed.reports[0].value->size(), size_t{1} << 20);
  Outcome open = parseAll(huge.substr(0, huge.size() - 3));
  ASSERT_EQ(open.reports.size(), 1u);
  EXPECT_FALSE(open.reports[0].value);

  // Many value-less attributes: one report each.
  std::string flags = "<a";
  for (int k = 0; k < 50000; ++k) flags += " f";
  flags += "/>";
  EXPECT_EQ(parseAll(flags).reports.size(), 50001u);

  // Only NULs, brackets and quotes: whatever the outcome, nothing is read out of bounds.
  std::string noise;
  for (int k = 0; k < 3000; ++k) noise += "\0<\0 \0=\0'\0>\0"s;
  parseAll(noise);
}

// Parses <a v="value"/> and hands the parser, positioned on the attribute, to check.
template <typename Check>
void withValue(const std::string& value, Check check) {
  std::string text = "<a v=\"" + value + "\"/>";
  std::unique_ptr<char[]> buffer(new char[text.size()]);
  std::memcpy(buffer.get(), text.data(), text.size());
  SimpleXmlParser parser(buffer.get(), static_cast<uint32_t>(text.size()));
  ASSERT_TRUE(parser.parseNext());
  ASSERT_NE(parser.attributeValue, nullptr);
  check(parser);
}

TEST(SimpleXmlParser, GetULONG) {
  const struct {
    const char* value;
    uint32_t expected;
  } cases[] = {
      {"17", 17},
      {"017", 17},  // no octal
      {"0x1F", 31},
      {"0x1f", 31},
      {"0X1F", 0},  // base 10 stops at the 'X'
      {"0x", 0},
      {"0xg", 0},
      {"0x0x5", 0},
      {"0xFFFFFFFF", 0xFFFFFFFFu},
      {"0x100000000", 0xFFFFFFFFu},
      {" 12", 12},
      {"\t\v\f\r\n 12", 12},
      {"+7", 7},
      {"12abc", 12},
      {"", 0},
      {"-", 0},
      {"abc", 0},
      {"-1", 0xFFFFFFFFu},
      {"-4294967295", 1},
      {"-4294967296", 0xFFFFFFFFu},
      {"4294967295", 0xFFFFFFFFu},
      {"4294967296", 0xFFFFFFFFu},
      {"99999999999999999999999", 0xFFFFFFFFu},
      {"2048", 2048},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    withValue(c.value, [&](const SimpleXmlParser& p) { EXPECT_EQ(p.getULONG(), c.expected); });
  }
}

TEST(SimpleXmlParser, GetLONG) {
  const struct {
    const char* value;
    int32_t expected;
  } cases[] = {
      {"-3", -3},
      {"1", 1},
      {"0x10", 16},
      {"-0x10", 0},  // not hexadecimal: "-0" then an 'x'
      {"  -5", -5},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"4294967296", INT32_MAX},
      {"-99999999999999999999", INT32_MIN},
      {"0x7FFFFFFF", INT32_MAX},
      {"0xFFFFFFFF", INT32_MAX},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    withValue(c.value, [&](const SimpleXmlParser& p) { EXPECT_EQ(p.getLONG(), c.expected); });
  }
}

TEST(SimpleXmlParser, NumbersWithoutValueAreZero) {
  char text[] = {'<', 'a', ' ', 'f', 'l', 'a', 'g', '/', '>', '<', 'b', '/', '>'};
  SimpleXmlParser parser(text, sizeof text);
  ASSERT_TRUE(parser.parseNext());  // "flag" without a value
  EXPECT_EQ(parser.getULONG(), 0u);
  EXPECT_EQ(parser.getLONG(), 0);
  ASSERT_TRUE(parser.parseNext());  // "/>" of a
  ASSERT_TRUE(parser.parseNext());  // <b/>
  EXPECT_EQ(parser.getULONG(), 0u);
  EXPECT_EQ(parser.getLONG(), 0);
}

}  // namespace
