/*
 * Gives an adapter the replies it needs when opened. addAdapter resets the SimOpenAnswers record,
 * fills in recognizable limits, registers the adapter with the host and calls apply, which copies
 * the record into the container model's answers. Since those are copies, a later change to the
 * record takes effect only after another apply.
 */
#include "sim/SimOpen.h"

#include <cstring>
#include <stdexcept>

#include "sim/SimScsi.h"

namespace sim {

SimOpen::SimOpen(SimHost& h) : host(h), scsi_(new SimScsi(h)) {}
// Defined here because unique_ptr needs the complete SimScsi type to delete it, and the header
// only declares the class.
SimOpen::~SimOpen() = default;

SimOpenAnswers& SimOpen::answers(int number) {
  if (number < 0 || number > 15) throw std::out_of_range("adapter number 0 to 15");
  return answers_[static_cast<size_t>(number)];
}

SimOpenAnswers& SimOpen::addAdapter(int number) {
  SimOpenAnswers& a = answers(number);
  a = SimOpenAnswers();
  // Limits the firmware reports: a few distinct values so that each lands where it belongs.
  korPutU32(a.params.data(), 4, 0x40);
  korPutU32(a.params.data(), 40, 0x80);
  korPutU32(a.params.data(), 112, 0x20);
  korPutU32(a.params.data(), 20, 0x100);
  korPutU32(a.params.data(), 44, 0x200);
  korPutU32(a.params.data(), 48, 0x300);
  korPutU32(a.params.data(), 52, 0x400);
  // Eight words, 36 bytes apart, each holding 1000 plus its own offset: 1032 at 32, up to 1284 at
  // 284, the last word of the 288-byte block.
  for (size_t offset = 32; offset <= 284; offset += 36) korPutU32(a.params.data(), offset, 1000 + offset);
  host.addAdapter(number);
  scsi_->adapter(number) = SimScsiAdapter();
  // Must follow host.addAdapter, since apply throws when the host does not know the number.
  apply(number);
  return a;
}

void SimOpen::apply(int number) {
  SimOpenAnswers& a = answers(number);
  SimAdapter* adapter = host.adapter(number);
  if (adapter == nullptr) throw std::out_of_range("no such adapter");
  // These words are rewritten from the fields on each apply, so edits made directly to misc at 0,
  // 16 or 20 are lost.
  korPutU32(a.misc.data(), 0, a.miscWord0);
  korPutU32(a.misc.data(), 16, a.serial);
  korPutU32(a.misc.data(), 20, a.serialExtra);
  // The adapter information carries the same serial number (what the enumeration reports).
  adapter->infoWord(68, a.serial).infoWord(72, a.serialExtra);
  SimContainers& c = adapter->containers;
  c.serial = a.serial;
  SimCtAnswer params;
  params.p1 = 192;
  params.data.assign(a.params.begin(), a.params.end());
  c.answer(73, params);
  SimCtAnswer misc;
  misc.p1 = 205;
  misc.data.assign(a.misc.begin(), a.misc.end());
  c.answer(87, misc);
  SimCtAnswer method;
  method.p1 = a.scsiMethod;
  c.answer(64, method);
  SimCtAnswer oem;
  oem.p1 = a.oemId;
  c.answer(193, oem);
  SimCtAnswer alarm;
  alarm.p1 = 1;
  alarm.data.assign(8, 0);
  alarm.data[0] = a.alarmByte0;
  c.answer(190, alarm);
}

}  // namespace sim
