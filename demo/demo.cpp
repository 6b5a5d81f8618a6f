// Shows the library at work: its version, and an XML document written by its XML layer.
#include <cstdio>

#include "core/Addr.h"
#include "core/EventDescriptor.h"
#include "core/TaskDescriptor.h"
#include "core/Version.h"
#include "core/XmlWriterC.h"

int main() {
  std::printf("quenvex %s\n", QUENVEX_VERSION);

  constexpr uint32_t unset = Addr::NotSet;
  TaskCollection tasks;
  TaskDescriptor verify;
  verify.address = Addr(0, unset, 1, unset, unset, unset);
  verify.taskType = 4;
  verify.taskState = 2;
  verify.taskID = 7;
  verify.percentComplete = 50;
  tasks.tasks.push_back(verify);

  EventCollection events;
  EventDescriptor fan(EnumEventType(3), EnumEventCode(9), 0, DateC(1767139200));
  fan.address = Addr(0, unset, unset, 0, 5, unset);
  fan.eventFRU = "Fan 2 <enclosure 0>";
  events.events.push_back(fan);

  XmlWriterC out(0u);
  tasks.writeXml(&out);
  events.writeXml(&out);
  std::fwrite(out.stream().Data(), 1, out.stream().Position(), stdout);
  return 0;
}
