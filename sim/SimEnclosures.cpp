/*
 * Plays the enclosure processors that answer the enclosure request. The handler turns a request's
 * index into a device through enclosuresOf, records the request on that enclosure, and then
 * changes its state, builds a configuration or status block, or returns bytes a test has supplied.
 * State sits on the devices: a processor owns its SimEnclosure, and a disk points to its processor
 * and slot, which slotDevice searches for. Tests set this up with add and insert before sending
 * requests.
 */
#include "sim/SimEnclosures.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// Payload offsets of the enclosure FIB.
constexpr size_t kStatus = 0, kWord = 4, kP1 = 8, kP2 = 12, kP3 = 16, kData = 32;
// Data starts at byte 32, so every answer is 32 + 432 = 464 bytes long, refusals included.
constexpr uint32_t kPacket = 432;
constexpr uint32_t kConfigSize = 132, kStatusSize = 332;
constexpr uint32_t kMaxItems = 16;
// An enclosure may have more device slots than the status block has entries for: the block
// names the first 16, the configuration block counts them all.
constexpr uint32_t kMaxSlots = 32;
constexpr uint32_t kStatusSlots = 16;

// The firmware's enclosure statuses the model answers itself.
constexpr uint32_t kNoSuchEnclosure = 16;  // also a sub-command above 0x8002
constexpr uint32_t kNoSuchSlot = 17;
constexpr uint32_t kNoSuchCommand = 18;

bool reaches(const SimDevice& device, const SimAdapter& adapter) { return device.addressOn(adapter, nullptr, nullptr); }

std::vector<uint8_t> configBlock(const SimAdapter& adapter, const SimDevice& processor, const SimEnclosure& e) {
  std::vector<uint8_t> b(kConfigSize, 0);
  korPutU32(b.data(), 4, static_cast<uint32_t>(e.fans.size()));
  korPutU32(b.data(), 8, static_cast<uint32_t>(e.supplies.size()));
  korPutU32(b.data(), 12, e.slots);
  korPutU32(b.data(), 16, e.doorLock ? 1 : 0);
  korPutU32(b.data(), 20, static_cast<uint32_t>(e.temperatures.size()));
  korPutU32(b.data(), 24, e.speaker ? 1 : 0);
  uint32_t bus = 0;
  // The bus number is the one the asking adapter uses, which may differ from the partner's for the
  // same processor.
  processor.addressOn(adapter, &bus, nullptr);
  b[32] = static_cast<uint8_t>(bus);
  b[33] = processor.target;
  b[34] = processor.lun;
  korPutU32(b.data(), 36, 0xA5A5A5A5u);  // the firmware's own word; the API writes its adapter there
  return b;
}

std::vector<uint8_t> statusBlock(const SimHost& host, const SimAdapter& adapter, const SimDevice& processor,
                                 const SimEnclosure& e) {
  std::vector<uint8_t> b(kStatusSize, 0);
  korPutU32(b.data(), 8, e.sounding ? 1 : 0);
  korPutU32(b.data(), 12, e.outOfRange != 0 ? 1 : 0);
  korPutU32(b.data(), 24, e.outOfRange);
  // One byte per item: 16 fans fill bytes 28 to 43 and 16 supplies 44 to 59, right up to the door
  // at 60. checkItems has to run first, since one more would overwrite the next field.
  for (size_t i = 0; i < e.fans.size(); ++i) b[28 + i] = e.fans[i];
  for (size_t i = 0; i < e.supplies.size(); ++i) b[44 + i] = e.supplies[i];
  b[60] = e.door;
  for (size_t i = 0; i < e.temperatures.size(); ++i) korPutU16(b.data(), 76 + 2 * i, static_cast<uint16_t>(e.temperatures[i]));
  // Sixteen status words from byte 268 end at 332, the size of the block, so slots past the
  // sixteenth have no room here.
  for (uint32_t s = 0; s < std::min(e.slots, kStatusSlots); ++s) {
    uint8_t* entry = b.data() + 108 + 8 * s;
    // The address stays all ones for an empty slot and for a disk the asking adapter does not
    // reach.
    std::memset(entry, 0xFF, 3);
    const SimDevice* d = SimEnclosures::slotDevice(host, processor, s);
    uint32_t bus = 0;
    if (d != nullptr && d->addressOn(adapter, &bus, nullptr)) {
      entry[0] = static_cast<uint8_t>(bus);
      entry[1] = d->target;
      entry[2] = d->lun;
    }
    auto given = e.slotStatus.find(s);
    // A status given by the test wins; otherwise a slot with a disk reads 0x05, even if this
    // adapter cannot reach it. The value goes in the top byte, so 0x05 is stored as 0x05000000.
    const uint8_t status = given != e.slotStatus.end() ? given->second : d != nullptr ? 0x05 : 0x00;
    korPutU32(b.data(), 268 + 4 * s, static_cast<uint32_t>(status) << 24);
  }
  return b;
}

void checkItems(const SimEnclosure& e) {
  if (e.fans.size() > kMaxItems || e.supplies.size() > kMaxItems || e.temperatures.size() > kMaxItems ||
      e.slots > kMaxSlots)
    throw std::out_of_range("an enclosure has at most 16 fans, supplies and sensors and 32 slots");
}

}  // namespace

SimEnclosures::SimEnclosures(SimHost& host) : host_(host) {
  host.answer(enclosureKey(), [this](SimRequestContext& r, _FIB& fib) {
    uint8_t* d = fib.data;
    const uint32_t word = korGetU32(d, kWord);
    const uint32_t command = word >> 16, sub = word & 0xFFFF;
    const uint32_t p1 = korGetU32(d, kP1), p2 = korGetU32(d, kP2), p3 = korGetU32(d, kP3);
    // The request data is copied before the same bytes are cleared for the answer; the log entry
    // below needs it.
    const std::vector<uint8_t> sent(d + kData, d + kData + kPacket);
    fib.Header.Size = static_cast<uint16_t>(kData + kPacket);
    std::memset(d + kData, 0, kPacket);
    korPutU32(d, kP1, 0);
    korPutU32(d, kP2, 0);
    korPutU32(d, kP3, 0);
    korPutU32(d, kStatus, 0);
    const std::vector<SimDevice*> list = enclosuresOf(r.adapter);
    auto refuse = [&](uint32_t status) {
      korPutU32(d, kStatus, status);
      return 0;
    };
    // Requests refused here or for a bad index never reach an enclosure, so they appear in no
    // request log.
    if (command > 101) return refuse(kNoSuchCommand);
    if (sub > 0x8002) return refuse(kNoSuchEnclosure);
    if (command == 1) {
      auto announced = announcedCount.find(r.adapter.number);
      korPutU32(d, kData, announced != announcedCount.end() ? announced->second : static_cast<uint32_t>(list.size()));
      return 0;
    }
    if (p1 >= list.size()) return refuse(kNoSuchEnclosure);
    SimDevice& processor = *list[p1];
    SimEnclosure& e = *processor.unit;
    checkItems(e);
    // Logged before the forced status is looked at, so a test also sees the requests it had
    // refused.
    e.requests.push_back({r.adapter.number, command, sub, p1, p2, p3, sent});
    korPutU32(d, kWord, e.wrongEcho ? word + 1 : word);
    if (e.status != 0) return refuse(e.status);

    std::vector<uint8_t> answer;
    if (command == 2 && sub == 0x240) {
      answer = configBlock(r.adapter, processor, e);
    } else if (command == 2 && (sub == 0x280 || sub == 0x285 || sub == 0x286)) {
      // 0x285 turns identification on, 0x286 turns it off and 0x280 only reads; all three return
      // the status block.
      if (sub != 0x280) e.identified = sub == 0x285;
      answer = statusBlock(r.host, r.adapter, processor, e);
    } else if (command == 2 && (sub == 0x100 || sub == 0x101)) {
      e.sounding = sub == 0x100;
    } else if (command == 3 && (sub == 0x402 || sub == 0x403 || sub == 0x483)) {
      // Slots count from 0, so an enclosure with 8 slots takes 0 to 7.
      if (p2 >= e.slots) return refuse(kNoSuchSlot);
      if (sub == 0x402) e.identifiedSlots.insert(p2);
      if (sub == 0x403) e.identifiedSlots.erase(p2);
      if (sub == 0x483) answer = statusBlock(r.host, r.adapter, processor, e);
    } else {
      // Anything else is looked up by its full command word; with no entry the answer is status 0
      // and zeroed data.
      auto given = e.answers.find(word);
      if (given != e.answers.end()) answer = given->second;
    }
    // An answer over 432 bytes does not fit the packet and is handed to the adapter's transfer
    // mechanism instead.
    if (answer.size() > kPacket) {
      r.adapter.containers.openTransfer(fib, answer, 0);
      return 0;
    }
    if (!answer.empty()) std::memcpy(d + kData, answer.data(), answer.size());
    return 0;
  }, "SimEnclosures", this);
}

// The handler captured this object's address, so it must be withdrawn before the object goes.
SimEnclosures::~SimEnclosures() { host_.withdraw(this); }

SimEnclosure& SimEnclosures::add(SimBus& bus, uint8_t target, uint8_t lun) {
  auto lock = host_.lock();
  SimDevice& d = bus.addDevice(target, lun);
  d.managed = false;
  d.identity("ENCLVEND", "SAF-TE PROCESSOR", "E1.0");
  d.scsi.probe[36] = 3;  // processor
  d.unit = std::make_shared<SimEnclosure>();
  d.unit->processor = &d;
  return *d.unit;
}

SimEnclosure& SimEnclosures::add(SimAdapter& adapter, uint32_t bus, uint8_t target, uint8_t lun) {
  // Missing channels are created up to the one asked for: bus 2 on a one-channel adapter makes
  // three.
  if (bus >= adapter.channels.size()) adapter.setChannels(bus + 1);
  return add(*adapter.channels[bus].bus, target, lun);
}

void SimEnclosures::insert(SimDevice& processor, uint32_t slot, SimDevice& disk) {
  if (!processor.unit || slot >= processor.unit->slots) throw std::out_of_range("no such slot");
  disk.enclosure = &processor;
  disk.slot = slot;
}

// A request's enclosure index is a position in this list, so adding a processor on an earlier
// channel shifts the indexes after it.
std::vector<SimDevice*> SimEnclosures::enclosuresOf(const SimAdapter& adapter) {
  std::vector<SimDevice*> list;
  for (const SimChannel& c : adapter.channels)
    for (const auto& entry : c.bus->devices)
      if (entry.second->unit && reaches(*entry.second, adapter)) list.push_back(entry.second);
  return list;
}

// A disk that is off its bus is skipped, so its slot reads as empty although the disk still names
// it.
SimDevice* SimEnclosures::slotDevice(const SimHost& host, const SimDevice& processor, uint32_t slot) {
  for (SimDevice* d : host.devices())
    if (d->enclosure == &processor && d->slot == slot && d->bus != nullptr) return d;
  return nullptr;
}

}  // namespace sim
