#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quenvex_test {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string attribute(const std::string& name) const;
};

// Parses a document or a run of elements with libxml2, independently of the library's own
// code; the elements come back in document order.
testing::AssertionResult ParsesAsXml(const std::string& xml, std::vector<XmlElement>* elements = nullptr);

// What a conforming XML reader must give back for a raw value the library wrote as an
// attribute: the 7-bit rule (control bytes other than TAB/LF/CR and bytes >= 0x80 become a
// space), then XML's own normalisation of line ends and white space in attribute values.
std::string AsReadBack(const std::string& raw);

}  // namespace quenvex_test
