#include "support/XmlCheck.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quenvex_test {

namespace {

void collectErrors(void* context, const char* format, ...) {
  auto* errors = static_cast<std::string*>(context);
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  *errors += line;
}

void walk(xmlNode* node, std::vector<XmlElement>* out) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    XmlElement element;
    element.name = reinterpret_cast<const char*>(node->name);
    for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
      xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
      element.attributes.emplace_back(reinterpret_cast<const char*>(a->name),
                                      value != nullptr ? reinterpret_cast<const char*>(value) : "");
      xmlFree(value);
    }
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
      if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content != nullptr)
        element.text += reinterpret_cast<const char*>(child->content);
    }
    out->push_back(element);
    walk(node->children, out);
  }
}

}  // namespace

std::string XmlElement::attribute(const std::string& wanted) const {
  for (const auto& a : attributes) {
    if (a.first == wanted) return a.second;
  }
  return "<missing " + wanted + ">";
}

testing::AssertionResult ParsesAsXml(const std::string& xml, std::vector<XmlElement>* elements) {
  // Wrapped, so that a run of several elements is one document.
  std::string doc = "<quenvex-test-wrapper>" + xml + "</quenvex-test-wrapper>";
  std::string errors;
  xmlSetGenericErrorFunc(&errors, collectErrors);
  xmlDoc* parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "test.xml", nullptr, XML_PARSE_NONET);
  xmlSetGenericErrorFunc(nullptr, nullptr);
  if (parsed == nullptr) {
    return testing::AssertionFailure() << "libxml2 rejects the text: " << errors << "\n" << xml;
  }
  if (elements != nullptr) {
    elements->clear();
    walk(xmlDocGetRootElement(parsed)->children, elements);
  }
  xmlFreeDoc(parsed);
  return testing::AssertionSuccess();
}

testing::AssertionResult MatchesGolden(const std::string& xml, const std::string& name) {
  const std::string path = std::string(QUENVEX_TESTS_DIR) + "/impl/golden/" + name;
  if (std::getenv("QUENVEX_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << xml;
  testing::AssertionResult parsed = ParsesAsXml(xml);
  if (!parsed) return parsed;
  std::ifstream file(path, std::ios::binary);
  if (!file) return testing::AssertionFailure() << "no golden file " << path;
  std::stringstream golden;
  golden << file.rdbuf();
  const std::string expected = golden.str();
  if (expected == xml) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < xml.size() && at < expected.size() && xml[at] == expected[at]) ++at;
  const size_t from = at > 60 ? at - 60 : 0;
  return testing::AssertionFailure() << name << " differs at byte " << at << ":\n  golden: ..."
                                     << expected.substr(from, 160) << "\n  text:   ..." << xml.substr(from, 160);
}

std::string AsReadBack(const std::string& raw) {
  std::string seven;
  for (unsigned char c : raw) {
    if (c == 0) break;
    const bool kept = c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x80);
    seven += kept ? static_cast<char>(c) : ' ';
  }
  // Line ends: CR LF and a lone CR become LF; then TAB, LF become spaces.
  std::string out;
  for (size_t i = 0; i < seven.size(); ++i) {
    char c = seven[i];
    if (c == '\r') {
      if (i + 1 < seven.size() && seven[i + 1] == '\n') ++i;
      c = '\n';
    }
    out += (c == '\t' || c == '\n') ? ' ' : c;
  }
  return out;
}

}  // namespace quenvex_test
