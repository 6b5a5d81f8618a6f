#include "core/SystemC.h"

#include "core/DebugFlag.h"
#include "core/QuenvexC.h"

SystemC::SystemC(QuenvexC* library) : library(library) {
  quenvex::traceConstructing("SystemC");
  if (library != nullptr) library->addChild(this, true);
}

SystemC::~SystemC() {
  quenvex::traceDestructing("SystemC");
  deleteChildren();
}

bool SystemC::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "System") || StorObjectC::isInstanceOf(kind);
}

const char* SystemC::typeName() const { return "System"; }

const char* SystemC::serializedName() const { return "System"; }

void SystemC::writeTo(WriterC* w) const { StorObjectC::writeTo(w); }
