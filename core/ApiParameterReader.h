#pragma once

#include <cstdint>

#include "core/Addr.h"
#include "core/LogicalDriveSpec.h"
#include "core/SimpleXmlParser.h"

// Reads a command's XML parameters in place: the parser cuts the caller's buffer.
class ApiParameterReader {
 public:
  ApiParameterReader();
  ApiParameterReader(char* buffer, uint32_t length);
  ~ApiParameterReader();
  ApiParameterReader(const ApiParameterReader&) = delete;
  ApiParameterReader& operator=(const ApiParameterReader&) = delete;

  // True when parameter text is attached.
  bool hasParameters() const { return parser.start != nullptr; }

  // Reads the exec element: returns the method name (inside the buffer) or null, and fills
  // address when given.
  const char* parseCommand(Addr* address);
  void parseLogicalDriveSpec(LogicalDriveSpec& spec);

  // Applies one report of a ChunkSpec element to a working chunk; appends a copy of it to
  // chunks when the attribute is chunkType. Shared by every reader of chunk lists.
  static void readChunkAttribute(const SimpleXmlParser& parser, ChunkSpec& working, std::vector<ChunkSpec>& chunks);

  SimpleXmlParser parser;
};
