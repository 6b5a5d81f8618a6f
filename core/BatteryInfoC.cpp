#include "core/BatteryInfoC.h"

#include "core/WriterC.h"

void BatteryInfoC::writeTo(WriterC* w) {
  w->write("batStatus", static_cast<long long>(status));
  if (status == 1 || status == 3 || status == 4) return;
  w->write("batTempWarning", tempWarning);
  w->write("batReconditionRequired", reconditionRequired);
  w->write("batFullCapacity", static_cast<unsigned long long>(fullCapacity));
  w->write("batRemainingCapacity", static_cast<unsigned long long>(remainingCapacity));
  w->write("batCurrentDraw", static_cast<unsigned long long>(currentDraw));
}

void SmartInfoC::writeTo(WriterC* w) {
  w->write("smartSupported", supported);
  w->write("smartEnabled", enabled);
  w->write("smartError", error);
}
