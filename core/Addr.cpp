/*
 * Compares, classifies and prints tree addresses and operation results. An address is judged by
 * which of its ids are set, and both the type and the attributes written follow from that. Results
 * are compared over all their words, but the debug print shows the first three.
 */
#include "core/Addr.h"

#include <cstring>

#include "core/XmlWriterC.h"

bool Addr::operator==(const Addr& o) const {
  return adapterID == o.adapterID && arrayID == o.arrayID && logicalDriveID == o.logicalDriveID &&
         channelID == o.channelID && deviceID == o.deviceID && chunkID == o.chunkID;
}

// The set of ids present decides the type, not their values. Adapter 0 with channel 1 and device 5
// is a TypeDevice; adding chunk 2 makes it a TypeChunk, as does a chunk with just a logical drive.
// Mixed sets, such as an array with a channel, a device without a channel, or a chunk directly
// under the adapter, give TypeNone.
int32_t Addr::getType() const {
  if (adapterID == NotSet) return TypeNone;
  const bool array = arrayID != NotSet;
  const bool logical = logicalDriveID != NotSet;
  const bool channel = channelID != NotSet;
  const bool device = deviceID != NotSet;
  const bool chunk = chunkID != NotSet;
  if (!array && !logical && !channel && !device && !chunk) return TypeAdapter;
  if (array && !logical && !channel && !device && !chunk) return TypeArray;
  if (!array && logical && !channel && !device && !chunk) return TypeLogicalDrive;
  if (!array && !logical && channel && !device) return TypeChannel;  // a chunk id may be set
  if (!array && !logical && channel && device) return chunk ? TypeChunk : TypeDevice;
  if (!array && logical && !channel && !device && chunk) return TypeChunk;
  return TypeNone;
}

// Unset ids are left out, so adapter 0 with logical drive 3 writes two attributes, adapterID and
// logicalDriveID.
void Addr::writeTo(WriterC* w) const {
  const struct {
    const char* name;
    uint32_t value;
  } ids[] = {{"adapterID", adapterID}, {"arrayID", arrayID},   {"logicalDriveID", logicalDriveID},
             {"channelID", channelID}, {"deviceID", deviceID}, {"chunkID", chunkID}};
  for (const auto& id : ids) {
    if (id.value != NotSet) w->write(id.name, static_cast<unsigned long long>(id.value));
  }
}

void Addr::writeXml(XmlWriterC* w) const {
  w->putRaw("<Addr");
  writeTo(w);
  w->putRaw("/>");
}

// Ids print as signed numbers, so an unset one shows as 2147483647.
void Addr::debug(FILE* out) const {
  static const char kDashes[] = "-------------------------------------\n";
  std::fputs(kDashes, out);
  std::fprintf(out, "adapter    : %d\n", static_cast<int>(adapterID));
  std::fprintf(out, "array      : %d\n", static_cast<int>(arrayID));
  std::fprintf(out, "logical    : %d\n", static_cast<int>(logicalDriveID));
  std::fprintf(out, "channel    : %d\n", static_cast<int>(channelID));
  std::fprintf(out, "device     : %d\n", static_cast<int>(deviceID));
  std::fprintf(out, "chunk      : %d\n", static_cast<int>(chunkID));
  std::fputs(kDashes, out);
}

// The words form a plain int array without padding, so comparing bytes is the same as comparing
// values.
bool Ret::operator==(const Ret& other) const {
  return std::memcmp(words, other.words, sizeof words) == 0;
}

void Ret::debug(FILE* out) const {
  std::fputs(" -------------------------------------------------------------\n", out);
  std::fputs("(DEBUG) Return structure details:\n", out);
  std::fprintf(out, "   GetReturnCode()=0x%x (%d)\n ", static_cast<unsigned>(words[0]), words[0]);
  std::fprintf(out, "   GetAPIReturnCode()=0x%x (%d)\n", static_cast<unsigned>(words[1]), words[1]);
  std::fprintf(out, "   GetIOCTLReturnCode()=0x%x (%d)\n", static_cast<unsigned>(words[2]), words[2]);
  std::fputs(" --------------------------------------------------------------\n", out);
}
