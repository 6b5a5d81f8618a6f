// Event records as the poll hands them over, whatever they hold, written as event elements:
// into a writer of its own, which must then hold one well-formed element with each attribute
// once, and into a small caller's block, which may overflow or refuse a piece but must not be
// written past, nor leave its numbers in hexadecimal; an element that fits it parses as well.
//
// Input: the 328 bytes of the record (zeros when the input ends), then the controller id (4
// bytes, little-endian). The record is allocated to its exact size, so a read past it is seen.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/ApiParameterWriter.h"
#include "core/VStream.h"
#include "impl/KorEvents.h"

namespace {

void silent(void*, const char*, ...) {}

// One element, well-formed, each attribute once (a repeated one is a fatal error to libxml2).
bool oneElement(const std::string& text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "event.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  const xmlNode* root = xmlDocGetRootElement(doc);
  const bool one = root != nullptr && root->next == nullptr && root->children == nullptr &&
                   std::strcmp(reinterpret_cast<const char*>(root->name), "event") == 0;
  xmlFreeDoc(doc);
  return one;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, silent);
    return true;
  }();
  (void)init;

  std::unique_ptr<tag_KOR_EVENT> record(new tag_KOR_EVENT);
  std::memset(record.get(), 0, sizeof *record);
  std::memcpy(record.get(), data, size < sizeof *record ? size : sizeof *record);
  uint8_t id[4] = {};
  for (size_t k = 0; k < 4 && sizeof *record + k < size; ++k) id[k] = data[sizeof *record + k];
  const uint32_t controllerId = uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16 | uint32_t(id[3]) << 24;

  // A writer of its own: all of the element, or nothing for a type without a name.
  {
    ApiParameterWriter out(64);
    ApiParameterWriter err(256);
    const int32_t code = KorGetEvents::korEventToXML(controllerId, *record, out, err);
    const std::string text(out.stream().Data(), out.stream().Position());
    if (code == 0) {
      if (text.size() < 3 || text[0] != '\t' || text.compare(text.size() - 3, 3, "/>\n") != 0) std::abort();
      if (!oneElement(text)) std::abort();
    } else if (code != -9 || !text.empty()) {
      std::abort();
    }
    if (out.stream().GetNotation() != VStream_NS::base10.value) std::abort();
  }

  // A caller's small block: its overflow is the caller's to see; a piece larger than the block
  // is refused by an exception. Either way nothing is written past it and numbers are decimal.
  {
    std::unique_ptr<char[]> block(new char[96]);
    ApiParameterWriter out(block.get(), 96);
    ApiParameterWriter err(256);
    int32_t code = -1;
    try {
      code = KorGetEvents::korEventToXML(controllerId, *record, out, err);
    } catch (const VStreamException&) {
    }
    if (out.stream().Position() > 96) std::abort();
    // An element that fitted is as well-formed as one in a writer of its own.
    if (code == 0 && !out.stream().Overflowed() &&
        !oneElement(std::string(out.stream().Data(), out.stream().Position())))
      std::abort();
    if (out.stream().GetNotation() != VStream_NS::base10.value) std::abort();
  }
  return 0;
}
