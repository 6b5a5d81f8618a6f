#include "core/SerializableC.h"

#include "core/XmlWriterC.h"

bool SerializableC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "Serializable");
}

const char* SerializableC::typeName() const { return "Serializable"; }

void SerializableC::writeTo(WriterC*) const {}

void SerializableC::writeXml(XmlWriterC* w) const {
  w->putRaw("<");
  w->putRaw(serializedName());
  writeTo(w);
  w->putRaw("/>");
}
