#include "core/TaskDescriptor.h"

#include "core/XmlWriterC.h"

void TaskDescriptor::writeTo(WriterC* w) const {
  address.writeTo(w);
  w->write("taskType", static_cast<long long>(taskType));
  w->write("taskState", static_cast<long long>(taskState));
  w->write("taskID", static_cast<unsigned long long>(taskID));
  w->write("taskPriority", static_cast<unsigned long long>(taskPriority));
  w->write("percentComplete", static_cast<unsigned long long>(percentComplete));
  w->write("furtherInformation", static_cast<unsigned long long>(furtherInformation));
}

void TaskDescriptor::writeXml(XmlWriterC* w) const {
  w->putRaw("<task");
  writeTo(w);
  w->putRaw("/>");
}

void TaskCollection::getTasks(std::vector<TaskDescriptor>& out, const Addr& address) const {
  for (const TaskDescriptor& t : tasks) {
    if (t.address == address) out.push_back(t);
  }
}

void TaskCollection::writeXml(XmlWriterC* w) const {
  w->putRaw("<TaskCollection>\n");
  for (const TaskDescriptor& t : tasks) {
    w->putRaw("    ");
    t.writeXml(w);
    w->putRaw("\n");
  }
  w->putRaw("</TaskCollection>\n");
}
