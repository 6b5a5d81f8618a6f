#pragma once

// SES diagnostic pages as an enclosure processor answers them to RECEIVE DIAGNOSTIC RESULTS
// (sim/SimRawScsi.h): the configuration page (1) with its type headers and the element
// descriptor page (7) with each element's field-replaceable-unit texts. A test builds the
// enclosure's element types and puts both pages on its device record; hostile pages are these
// with bytes changed.
//
//   std::vector<sim::SimSesType> types = {{3, {{"FAN-PN", "FS1", "QYR", "2003-04", "FAN"}}}};
//   sim::putSesPages(*processor, types);        // pages 1 and 7 of the processor's record
//   processor->scsi.diagnosticPages[1][10] = 255;   // a page that claims 255 types

#include <cstdint>
#include <string>
#include <vector>

#include "sim/SimModel.h"

namespace sim {

// One element's texts (each padded with blanks to its field: 16, 16, 12, 12 and 5 bytes).
struct SimSesElement {
  std::string partNumber, serialNumber, vendor, dateOfManufacture, type;
};

// One element type: its code (1 device slot, 2 power supply, 3 fan, 4 temperature sensor, any
// other stays as it is) and its elements.
struct SimSesType {
  uint8_t type = 0;
  std::vector<SimSesElement> elements;
};

// Where the pages keep what the library reads.
constexpr size_t kSesTypeCount = 10;     // page 1: the number of types
constexpr size_t kSesFirstHeader = 48;   // page 1: type headers of 4 bytes from here
constexpr size_t kSesFirstBlock = 8;     // page 7: the first type's block
constexpr size_t kSesElementSize = 68;   // page 7: an element descriptor

std::vector<uint8_t> sesConfigurationPage(const std::vector<SimSesType>& types);
std::vector<uint8_t> sesDescriptorPage(const std::vector<SimSesType>& types);
// Both pages on the device's record.
void putSesPages(SimDevice& processor, const std::vector<SimSesType>& types);

}  // namespace sim
