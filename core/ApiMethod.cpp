#include "core/ApiMethod.h"

#include "core/StorObjectC.h"
#include "core/XmlWriterC.h"

ApiMethod::ApiMethod(const char* name, StorObjectC* owner, bool destructive, bool validInContext)
    : name(name), owner(owner), destructive(destructive), validInContext(validInContext) {
  if (owner != nullptr) owner->addApiMethod(this);
}

ApiMethod::~ApiMethod() = default;

void ApiMethod::writeTo(WriterC* w) const {
  w->write("name", name);
  w->write("destructive", destructive);
  w->write("validInContext", validInContext);
}

void ApiMethod::writeXml(XmlWriterC* w) const {
  w->putRaw("<method");
  writeTo(w);
  w->putRaw("/>");
}
