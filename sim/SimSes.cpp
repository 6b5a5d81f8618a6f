/*
 * Builds the two SES pages byte by byte from one list of element types and stores them on a
 * processor's device record. Each page starts zeroed, is filled by offset, and gets its length
 * word last, once its final size is known. Both builders walk the types in the same order, so the
 * header at index i of page 1 describes block i of page 7.
 */
#include "sim/SimSes.h"

#include <algorithm>

namespace sim {

namespace {

void putText(std::vector<uint8_t>& page, size_t at, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) page[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

void putBe16(std::vector<uint8_t>& page, size_t at, size_t value) {
  page[at] = static_cast<uint8_t>((value >> 8) & 0xFF);
  page[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

std::vector<uint8_t> sesConfigurationPage(const std::vector<SimSesType>& types) {
  std::vector<uint8_t> page(kSesFirstHeader + 4 * types.size(), 0);
  page[0] = 1;
  // The field is one byte: without the cap, 256 types would read as 0.
  page[kSesTypeCount] = static_cast<uint8_t>(std::min<size_t>(types.size(), 255));
  for (size_t i = 0; i < types.size(); ++i) {
    const size_t h = kSesFirstHeader + 4 * i;
    page[h] = types[i].type;
    page[h + 1] = static_cast<uint8_t>(std::min<size_t>(types[i].elements.size(), 255));
    putBe16(page, h + 2, 0);  // no type texts: the next header follows at once
  }
  putBe16(page, 2, page.size() - 4);
  return page;
}

std::vector<uint8_t> sesDescriptorPage(const std::vector<SimSesType>& types) {
  std::vector<uint8_t> page(kSesFirstBlock, 0);
  page[0] = 7;
  for (const SimSesType& type : types) {
    const size_t d = page.size();
    const size_t n = type.elements.size();
    // A block of n descriptors; its header's length brings the next block to its end.
    page.resize(d + std::max<size_t>(4, kSesElementSize * n), 0);
    // The length leaves out the block's own four header bytes: two elements give 136 - 4 = 132,
    // and a type without elements is a bare header with length 0.
    putBe16(page, d + 2, n != 0 ? kSesElementSize * n - 4 : 0);
    for (size_t j = 0; j < n; ++j) {
      const size_t e = d + kSesElementSize * j;
      const SimSesElement& element = type.elements[j];
      // The first descriptor shares its opening four bytes with the block header, so the texts
      // start at byte 7; the last one ends at 63 + 5 = 68, the descriptor's size.
      putText(page, e + 7, element.partNumber, 16);
      putText(page, e + 23, element.serialNumber, 16);
      putText(page, e + 39, element.vendor, 12);
      putText(page, e + 51, element.dateOfManufacture, 12);
      putText(page, e + 63, element.type, 5);
    }
  }
  putBe16(page, 2, page.size() - 4);
  return page;
}

void putSesPages(SimDevice& processor, const std::vector<SimSesType>& types) {
  processor.scsi.diagnosticPages[1] = sesConfigurationPage(types);
  processor.scsi.diagnosticPages[7] = sesDescriptorPage(types);
}

}  // namespace sim
