#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quenvex_test {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  // Its own character data, text and CDATA sections joined, as a reader gives it back.
  std::string text;
  std::string attribute(const std::string& name) const;
};

// Parses a document or a run of elements with libxml2, independently of the library's own
// code; the elements come back in document order.
testing::AssertionResult ParsesAsXml(const std::string& xml, std::vector<XmlElement>* elements = nullptr);

// The text is a well-formed XML document (libxml2) equal byte for byte to the golden file
// tests/impl/golden/<name>. With QUENVEX_UPDATE_GOLDEN set in the environment the file is
// written from the text first (to review with git diff).
testing::AssertionResult MatchesGolden(const std::string& xml, const std::string& name);

// What a conforming XML reader must give back for a raw value the library wrote as an
// attribute: the 7-bit rule (control bytes other than TAB/LF/CR and bytes >= 0x80 become a
// space), then XML's own normalisation of line ends and white space in attribute values.
std::string AsReadBack(const std::string& raw);

}  // namespace quenvex_test
