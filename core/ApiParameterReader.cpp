#include "core/ApiParameterReader.h"

#include <cstring>

#include "core/DebugFlag.h"

ApiParameterReader::ApiParameterReader() {
  quenvex::traceConstructing("ApiParameterReader (default constructor)");
}

ApiParameterReader::ApiParameterReader(char* buffer, uint32_t length) : parser(buffer, length) {
  quenvex::traceConstructing("ApiParameterReader");
}

ApiParameterReader::~ApiParameterReader() { quenvex::traceDestructing("ApiParameterReader"); }

namespace {

bool named(const char* text, const char* name) { return text != nullptr && std::strcmp(text, name) == 0; }

}  // namespace

const char* ApiParameterReader::parseCommand(Addr* address) {
  if (address != nullptr) address->clear();
  const char* method = nullptr;
  while (parser.parseNext()) {
    if (!named(parser.elementName, "exec")) break;
    if (parser.state == SimpleXmlParser::ElementEnd) continue;  // </exec>
    const char* attr = parser.attributeName;
    if (attr == nullptr) continue;
    // An attribute without a value is given: the method is then null, an id 0.
    if (named(attr, "method")) {
      method = parser.attributeValue;
    } else if (address != nullptr) {
      if (named(attr, "adapterID")) {
        address->adapterID = parser.getULONG();
      } else if (named(attr, "arrayID")) {
        address->arrayID = parser.getULONG();
      } else if (named(attr, "logicalDriveID")) {
        address->logicalDriveID = parser.getULONG();
      } else if (named(attr, "channelID")) {
        address->channelID = parser.getULONG();
      } else if (named(attr, "deviceID")) {
        address->deviceID = parser.getULONG();
      } else if (named(attr, "chunkID")) {
        address->chunkID = parser.getULONG();
      }
    }
  }
  return method;
}

void ApiParameterReader::readChunkAttribute(const SimpleXmlParser& p, ChunkSpec& working,
                                            std::vector<ChunkSpec>& chunks) {
  const char* attr = p.attributeName;
  if (attr == nullptr) return;
  if (named(attr, "logicalDriveID")) {
    working.setLogicalID(p.getULONG());
  } else if (named(attr, "channelID")) {
    working.channelID = p.getULONG();
  } else if (named(attr, "deviceID")) {
    working.deviceID = p.getULONG();
  } else if (named(attr, "startBlock")) {
    working.startBlock = p.getULONG();
  } else if (named(attr, "numBlocks")) {
    working.numBlocks = p.getULONG();
  } else if (named(attr, "groupNum")) {
    working.groupNum = p.getULONG();
  } else if (named(attr, "chunkType")) {
    working.chunkType = EnumChunkType(p.getLONG());
    chunks.push_back(working);
  }
}

void ApiParameterReader::parseLogicalDriveSpec(LogicalDriveSpec& spec) {
  ChunkSpec working;
  while (parser.parseNext()) {
    if (parser.attributeName == nullptr) continue;
    if (named(parser.elementName, "ChunkSpec")) {
      readChunkAttribute(parser, working, spec.chunks);
    } else if (named(parser.elementName, "param")) {
      const char* attr = parser.attributeName;
      if (named(attr, "raidLevel")) {
        spec.raidLevel = EnumRaidLevel(parser.getLONG());
      } else if (named(attr, "stripeSize")) {
        spec.stripeSize = EnumStripeSize(parser.getLONG());
      } else if (named(attr, "readCache")) {
        spec.readCache = parser.getLONG();
      } else if (named(attr, "writeCache")) {
        spec.writeCache = parser.getLONG();
      } else if (named(attr, "initMethod")) {
        spec.initMethod = parser.getLONG();
      } else if (named(attr, "taskPriority")) {
        spec.taskPriority = parser.getLONG();
      } else if (named(attr, "logicalName")) {
        spec.setName(parser.attributeValue);
      }
    }
  }
}
