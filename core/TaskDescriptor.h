#pragma once

#include <cstdint>
#include <vector>

#include "core/Addr.h"

class WriterC;
class XmlWriterC;

class TaskDescriptor {
 public:
  void reset() { *this = TaskDescriptor(); }
  void writeTo(WriterC* writer) const;
  void writeXml(XmlWriterC* writer) const;

  Addr address;
  int32_t taskType = 0;
  int32_t taskState = 0;
  uint32_t taskID = 0;
  uint32_t taskPriority = 2;
  uint32_t percentComplete = 0;
  uint32_t furtherInformation = 0;
};

class TaskCollection {
 public:
  void getTasks(std::vector<TaskDescriptor>& out, const Addr& address) const;
  void writeXml(XmlWriterC* writer) const;

  std::vector<TaskDescriptor> tasks;
};
