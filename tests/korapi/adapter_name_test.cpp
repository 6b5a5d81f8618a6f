// Adapter names: the accepted forms and their parts, and every way a name is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/korapi/fa_adaptername.h"

namespace {

struct Parsed {
  KOR_STATUS status;
  std::wstring adapter, host, server;
};

constexpr wchar_t kPoison = 0x7E7E;

// Parses with the open's buffer sizes (or the given ones) into poisoned buffers; a buffer the
// parser did not write reads back as "~untouched~".
Parsed parse(const std::wstring& name, uint32_t adapterCount = kKorAdapterPartSize,
             uint32_t hostCount = kKorHostPartSize, uint32_t serverCount = kKorServerPartSize) {
  std::vector<wchar_t> adapter(adapterCount + 8, kPoison), host(hostCount + 8, kPoison),
      server(serverCount + 8, kPoison);
  Parsed out;
  out.status = KorParseAdapterName(name.c_str(), adapter.data(), adapterCount, host.data(), hostCount,
                                   server.data(), serverCount);
  auto read = [](const std::vector<wchar_t>& buffer, uint32_t count) {
    const size_t size = buffer.size();
    if (buffer[0] == kPoison) return std::wstring(L"~untouched~");
    // Nothing may be written at or past the caller's count.
    for (size_t i = count; i < size; ++i)
      if (buffer[i] != kPoison) return std::wstring(L"~overrun~");
    for (uint32_t i = 0; i < count; ++i)
      if (buffer[i] == 0) return std::wstring(buffer.data(), i);
    return std::wstring(L"~unterminated~");
  };
  out.adapter = read(adapter, adapterCount);
  out.host = read(host, hostCount);
  out.server = read(server, serverCount);
  return out;
}

TEST(AdapterName, AcceptedFormsAndTheirParts) {
  struct Case {
    const wchar_t* name;
    const wchar_t* adapter;
    const wchar_t* host;
    const wchar_t* server;
  };
  const Case cases[] = {
      {L"adapter0", L"ADAPTER0", L"", L""},
      {L"A", L"A", L"", L""},
      {L"\\a", L"A", L"", L""},
      {L"\\\\host1", L"", L"HOST1", L""},
      {L"\\\\Host1\\Adapter0", L"ADAPTER0", L"HOST1", L""},
      {L"\\\\\\srv", L"", L"", L"SRV"},
      {L"\\\\\\srv\\\\host1", L"", L"HOST1", L"SRV"},
      {L"\\\\\\SRV\\\\HOST1\\ADAPTER0", L"ADAPTER0", L"HOST1", L"SRV"},
      // single backslashes inside an adapter part belong to it
      {L"AD\\AP", L"AD\\AP", L"", L""},
      {L"\\\\H\\a\\b\\c", L"A\\B\\C", L"H", L""},
      // leading blanks before a backslash form are skipped
      {L"  \\\\host1\\adapter0", L"ADAPTER0", L"HOST1", L""},
      {L" \t\r\n\\adapter0", L"ADAPTER0", L"", L""},
      // blanks after the start are ordinary characters
      {L"\\\\my host\\ad 0", L"AD 0", L"MY HOST", L""},
      // only a-z change case; other characters pass as they are
      {L"tuv\u00e9\u0130-_.0", L"TUV\u00e9\u0130-_.0", L"", L""},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.name);
    EXPECT_EQ(p.status, KOR_STATUS_SUCCESS) << c.name;
    EXPECT_EQ(p.adapter, c.adapter) << c.name;
    EXPECT_EQ(p.host, c.host) << c.name;
    EXPECT_EQ(p.server, c.server) << c.name;
  }
}

TEST(AdapterName, CharactersOutsideAsciiAreOrdinaryCharacters) {
  // Negative and very large 32-bit characters pass through unchanged, in every part.
  const wchar_t odd[] = {static_cast<wchar_t>(-1), static_cast<wchar_t>(0x10FFFF), static_cast<wchar_t>(0x80000000),
                         L'q'};
  const std::wstring text(odd, 4);
  const Parsed p = parse(L"\\\\\\" + text + L"\\\\" + text + L"\\" + text);
  EXPECT_EQ(p.status, KOR_STATUS_SUCCESS);
  const std::wstring upper = text.substr(0, 3) + L"Q";
  EXPECT_EQ(p.server, upper);
  EXPECT_EQ(p.host, upper);
  EXPECT_EQ(p.adapter, upper);
}

TEST(AdapterName, NamesOfNoAcceptedFormAnswer8AndWriteNothing) {
  const wchar_t* const names[] = {
      L"",
      L"   ",
      L"\t\r\n",
      L"  adapter0",                // plain name after blanks
      L" ADAPTER1\\ADAPTER0",       // text after blanks is not skipped over
      L"ADAPTER\\",                 // trailing backslash
      L"AD\\\\AP",                  // two backslashes inside the adapter part
      L"\\",
      L"\\\\",
      L"\\\\\\",
      L"\\\\\\\\SRV",               // four leading backslashes
      L"\\\\HOST\\",                // missing adapter after the host
      L"\\\\HOST\\\\ADAPTER",       // extra separator after the host
      L"\\\\\\SRV\\",               // missing host after the server
      L"\\\\\\SRV\\ADAPTER",        // one backslash after the server
      L"\\\\\\SRV\\\\\\HOST",       // three backslashes after the server
      L"\\\\\\SRV\\\\HOST\\",       // missing adapter at the end
  };
  for (const wchar_t* name : names) {
    const Parsed p = parse(name);
    EXPECT_EQ(p.status, KOR_STS_BAD_ADAPTER_NAME) << name;
    EXPECT_EQ(p.adapter, L"~untouched~") << name;
    EXPECT_EQ(p.host, L"~untouched~") << name;
    EXPECT_EQ(p.server, L"~untouched~") << name;
  }
}

TEST(AdapterName, LengthLimitOfTheWholeName) {
  // 829 characters parse: a 201-character host and an adapter part of single-backslash steps.
  std::wstring name = L"\\\\" + std::wstring(201, L'h') + L"\\A";
  while (name.size() < kKorMaxAdapterNameLength) name += L"\\A";
  ASSERT_EQ(name.size(), 829u);
  const Parsed ok = parse(name, 700);
  EXPECT_EQ(ok.status, KOR_STATUS_SUCCESS);
  EXPECT_EQ(ok.host, std::wstring(201, L'H'));
  EXPECT_EQ(ok.adapter.size(), 829u - 204u);

  const Parsed tooLong = parse(name + L"A", 700);
  EXPECT_EQ(tooLong.status, KOR_STS_ADAPTER_NAME_TOO_LONG);
  EXPECT_EQ(tooLong.adapter, L"~untouched~");
  EXPECT_EQ(parse(std::wstring(5000, L'x')).status, KOR_STS_ADAPTER_NAME_TOO_LONG);
}

TEST(AdapterName, EachPartHoldsItsCountLessOneAndIsTerminated) {
  enum Which { kAdapter, kHost, kServer };
  struct Case {
    std::wstring name;
    Which part;
    size_t length;  // of the part; 0: the name is refused
  };
  auto host = [](size_t n) { return L"\\\\" + std::wstring(n, L'h') + L"\\A"; };
  auto adapter = [](size_t n) { return std::wstring(n, L'a'); };
  auto server = [](size_t n) { return L"\\\\\\" + std::wstring(n, L's'); };
  const Case cases[] = {
      {host(258), kHost, 258},       {host(259), kHost, 0},     {host(260), kHost, 0},
      {adapter(131), kAdapter, 131}, {adapter(132), kAdapter, 0}, {server(51), kServer, 51},
      {server(52), kServer, 0},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.name);
    if (c.length == 0) {
      EXPECT_EQ(p.status, KOR_STS_BAD_ADAPTER_NAME) << c.name.size();
      continue;
    }
    EXPECT_EQ(p.status, KOR_STATUS_SUCCESS) << c.name.size();
    const std::wstring& got = c.part == kAdapter ? p.adapter : c.part == kHost ? p.host : p.server;
    EXPECT_EQ(got.size(), c.length);
  }
  // The backslash kept inside an adapter part counts towards its length.
  EXPECT_EQ(parse(L"AB\\C", 4).status, KOR_STS_BAD_ADAPTER_NAME);
  EXPECT_EQ(parse(L"AB\\C", 5).adapter, L"AB\\C");
  // Small buffers: an empty part needs only the terminator's room.
  const Parsed tiny = parse(L"\\\\H", 1, 2, 1);
  EXPECT_EQ(tiny.status, KOR_STATUS_SUCCESS);
  EXPECT_EQ(tiny.adapter, L"");
  EXPECT_EQ(tiny.host, L"H");
}

TEST(AdapterName, MissingArgumentsAreRefusedWithoutWrites) {
  wchar_t a[8] = {kPoison}, h[8] = {kPoison}, s[8] = {kPoison};
  EXPECT_EQ(KorParseAdapterName(nullptr, a, 8, h, 8, s, 8), KOR_STS_BAD_ADAPTER_NAME);
  EXPECT_EQ(KorParseAdapterName(L"A", nullptr, 8, h, 8, s, 8), KOR_STS_BAD_ADAPTER_NAME);
  EXPECT_EQ(KorParseAdapterName(L"A", a, 0, h, 8, s, 8), KOR_STS_BAD_ADAPTER_NAME);
  EXPECT_EQ(KorParseAdapterName(L"A", a, 8, h, 8, s, 0), KOR_STS_BAD_ADAPTER_NAME);
  EXPECT_EQ(a[0], kPoison);
  EXPECT_EQ(h[0], kPoison);
  EXPECT_EQ(s[0], kPoison);
}

}  // namespace
