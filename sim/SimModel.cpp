/*
 * Builds and links the simulated host's device, channel and disk-set records. SimHost owns them
 * through unique_ptr while channels, slices and drives use plain pointers, so growing the lists
 * moves no record. A new device goes through SimBus::addDevice, which checks the address, to
 * SimHost::makeDevice, which creates and registers it; addSlice then gives it a slice number on an
 * adapter, which addContainer needs. pair() makes two adapters share a channel by merging one
 * SimBus into the other. The SimHost methods here hold its recursive mutex; the SimBus and
 * SimAdapter methods take no lock themselves.
 */
#include "sim/SimModel.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sim/SimEvents.h"
#include "sim/SimHost.h"

namespace sim {

namespace {

constexpr uint32_t kFirstSector = 128;       // a disk's data starts after its own table
constexpr uint32_t kMultiPacketStart = 201;  // a reply's p1 of 201 opens a transfer: never a slice

// Target 3, LUN 2 gives 26. The mask folds LUN 8 onto LUN 0, so the range has to be checked
// beforehand, as addDevice and deviceAt do.
uint16_t slotKey(uint32_t target, uint32_t lun) { return static_cast<uint16_t>(target << 3 | (lun & 7)); }

// Fills a fixed-width field without a terminator: longer text is cut at width.
void padded(uint8_t* at, size_t width, const char* text) {
  std::memset(at, ' ', width);
  std::memcpy(at, text, std::min(width, std::strlen(text)));
}

}  // namespace

// ---- Devices and channels -----------------------------------------------------------------

bool SimDevice::addressOn(const SimAdapter& adapter, uint32_t* busOut, uint32_t* id) const {
  // A null bus marks a record that pair() replaced by the shared channel's device at the same
  // address.
  if (bus == nullptr) return false;
  if (unreachableFrom.count(adapter.number) != 0) return false;
  for (const auto& a : bus->adapters) {
    if (a.first != &adapter) continue;
    if (busOut != nullptr) *busOut = a.second;
    if (id != nullptr) *id = simDeviceId(a.second, target, lun);
    return true;
  }
  return false;
}

SimDevice& SimDevice::identity(const char* vendor, const char* product, const char* revision) {
  padded(scsi.probe.data(), 8, vendor);
  padded(scsi.probe.data() + 8, 16, product);
  padded(scsi.probe.data() + 24, 4, revision);
  return *this;
}

SimDevice* SimBus::at(uint8_t target, uint8_t lun) const {
  auto it = devices.find(slotKey(target, lun));
  return it != devices.end() ? it->second : nullptr;
}

namespace {
bool reaches(const SimAdapter& adapter, const SimDevice* d) {
  return d != nullptr && (d->unreachableFrom.empty() || d->unreachableFrom.count(adapter.number) == 0);
}
}  // namespace

SimDevice& SimBus::addDevice(uint8_t target, uint8_t lun) {
  if (target > 15 || lun > 7) throw std::out_of_range("target 0 to 15, LUN 0 to 7");
  if (SimDevice* d = at(target, lun)) return *d;
  return host->makeDevice(*this, target, lun);
}

std::vector<SimDevice*> SimBus::addDisks(uint32_t count, uint32_t blocks) {
  std::vector<SimDevice*> made;
  for (uint8_t target = 0; target <= 15 && made.size() < count; ++target) {
    // Only LUN 0 is looked at, so a target with a device at another LUN alone still counts as
    // free.
    if (at(target, 0) != nullptr) continue;
    SimDevice& d = addDevice(target, 0);
    d.scsi.capacity = blocks;
    // 200000 blocks leave 199872 usable; a disk of 128 blocks or fewer gets 0 instead of wrapping
    // around.
    d.slice.length = blocks > kFirstSector ? blocks - kFirstSector : 0;
    d.slice.largest = d.slice.length;
    // Each adapter numbers slices in its own list, so one shared disk can have different slice
    // numbers on its adapters.
    for (auto& a : adapters) a.first->addSlice(d);
    made.push_back(&d);
  }
  if (made.size() < count) throw std::out_of_range("no free target on the channel");
  return made;
}

// ---- An adapter's view --------------------------------------------------------------------

void SimAdapter::bind() { containers.rebind(this); }

SimAdapter& SimAdapter::setChannels(uint32_t count) {
  // A device id has six bits for the bus number, hence 64.
  if (count > 64) throw std::out_of_range("at most 64 channels");
  while (channels.size() < count) {
    SimBus& bus = host->addBus();
    bus.adapters.emplace_back(this, static_cast<uint32_t>(channels.size()));
    channels.push_back(SimChannel{&bus, 1});
  }
  // Shrinking stops at the first channel from the end that has devices or is shared, so more than
  // count may remain. With four channels and a device on channel 2 only, a count of 1 leaves
  // three.
  while (channels.size() > count && channels.back().bus->devices.empty() && !channels.back().bus->shared()) {
    SimBus* bus = channels.back().bus;
    bus->adapters.clear();
    channels.pop_back();
  }
  return *this;
}

std::vector<SimDevice*> SimAdapter::addDisks(uint32_t count, uint32_t blocks) {
  for (SimChannel& c : channels)
    if (!c.bus->shared()) return c.bus->addDisks(count, blocks);
  // Reached when the adapter has no channels yet or shares all of them.
  setChannels(static_cast<uint32_t>(channels.size()) + 1);
  return channels.back().bus->addDisks(count, blocks);
}

SimDevice& SimAdapter::addDevice(uint32_t bus, uint32_t target, uint32_t lun, bool slice) {
  // Naming bus 5 on an adapter with two channels creates channels 2 to 5.
  if (bus >= channels.size()) setChannels(bus + 1);
  SimDevice& d = channels[bus].bus->addDevice(static_cast<uint8_t>(target), static_cast<uint8_t>(lun));
  if (slice) addSlice(d);
  return d;
}

// 0x93 decodes to bus 1, LUN 1, target 3. Bits above 12 are ignored here, while deviceById answers
// null for such an id.
SimDevice& SimAdapter::addDeviceById(uint32_t id, bool slice) {
  return addDevice((id >> 7) & 0x3F, id & 0xF, (id >> 4) & 7, slice);
}

SimDevice* SimAdapter::deviceAt(uint32_t bus, uint32_t target, uint32_t lun) const {
  // Checked before the narrowing casts below, which would turn target 256 into 0.
  if (bus >= channels.size() || target > 15 || lun > 7) return nullptr;
  SimDevice* d = channels[bus].bus->at(static_cast<uint8_t>(target), static_cast<uint8_t>(lun));
  return reaches(*this, d) ? d : nullptr;
}

SimDevice* SimAdapter::deviceById(uint32_t id) const {
  if (id > 0x1FFF) return nullptr;
  return deviceAt((id >> 7) & 0x3F, id & 0xF, (id >> 4) & 7);
}

// The slice number is the position in slices, so taking an entry out would renumber those after
// it. A device that has a slice already gets its existing number back.
uint32_t SimAdapter::addSlice(SimDevice& device) {
  const int32_t have = sliceOf(device);
  if (have >= 0) return static_cast<uint32_t>(have);
  device.managed = true;
  // With 0 to 200 in use the next disk would become 201; a null entry takes that place and the
  // disk becomes 202.
  if (slices.size() == kMultiPacketStart) slices.push_back(nullptr);
  slices.push_back(&device);
  return static_cast<uint32_t>(slices.size() - 1);
}

int32_t SimAdapter::sliceOf(const SimDevice& device) const {
  for (size_t k = 0; k < slices.size(); ++k)
    if (slices[k] == &device) return static_cast<int32_t>(k);
  return -1;
}

// Null also for the placeholder at 201, so walking the slice numbers must allow for a gap.
SimDevice* SimAdapter::sliceDevice(uint32_t slice) const { return slice < slices.size() ? slices[slice] : nullptr; }

// Takes the first other adapter in channel order; null when no channel is shared.
SimAdapter* SimAdapter::partner() const {
  for (const SimChannel& c : channels)
    for (const auto& a : c.bus->adapters)
      if (a.first != this) return a.first;
  return nullptr;
}

// Pausing again replaces the deadline without a second event; 0 seconds removes it, so the pause
// then has no end time.
void SimAdapter::pause(uint32_t seconds) {
  const bool was = paused;
  paused = true;
  // Widened before the multiplication: from 4294968 seconds on, the milliseconds no longer fit in
  // 32 bits.
  resumeAt = seconds != 0 ? host->nowMs() + static_cast<uint64_t>(seconds) * 1000 : 0;
  if (resumeAt != 0) host->armTimers();
  if (!was) host->raiseEvent(number, eventNotify(9));
}

void SimAdapter::resume() {
  const bool was = paused;
  paused = false;
  resumeAt = 0;
  // Resuming an adapter that was not paused raises no event.
  if (was) host->raiseEvent(number, eventNotify(10));
}

// ---- The host's records -------------------------------------------------------------------

SimBus& SimHost::addBus() {
  // The mutex has to be recursive: pair() already holds it when setChannels leads here.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  buses_.push_back(std::make_unique<SimBus>());
  SimBus& bus = *buses_.back();
  bus.id = static_cast<int>(buses_.size() - 1);
  bus.host = this;
  return bus;
}

// Overwrites the channel's map entry for the address, so SimBus::addDevice looks for an existing
// device first.
SimDevice& SimHost::makeDevice(SimBus& bus, uint8_t target, uint8_t lun) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  devices_.push_back(std::make_unique<SimDevice>());
  SimDevice& d = *devices_.back();
  d.bus = &bus;
  d.target = target;
  d.lun = lun;
  // The struct's default is true; addSlice sets it once an adapter takes a slice of the device.
  d.managed = false;
  std::array<uint8_t, 204>& probe = d.scsi.probe;
  probe[36] = 0;     // a disk
  probe[80] = 0x03;  // SMART supported and enabled
  // Its address as the first adapter on the channel sees it (each adapter is answered its own).
  korPutU32(probe.data(), 92, bus.adapters.empty() ? 0 : bus.adapters.front().second);
  korPutU32(probe.data(), 96, target);
  korPutU32(probe.data(), 100, lun);
  korPutU32(probe.data(), 108, 2);
  korPutU32(probe.data(), 116, 1);
  korPutU32(probe.data(), 120, 1);
  d.identity("SIMHOST", "SIMULATED DISK", "1.0");
  bus.devices[slotKey(target, lun)] = &d;
  return d;
}

// Reuses adapters that exist and adds missing ones. No slices are handed out here: a disk moved to
// the shared channel keeps its number on the second adapter, and the first needs addSlice for it.
SimPair SimHost::pair(int a, int b, const std::vector<std::pair<uint32_t, uint32_t>>& shared) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (a == b || shared.empty()) throw std::invalid_argument("a pair is two adapters sharing a channel");
  SimAdapter& first = adapter(a) != nullptr ? *adapter(a) : addAdapter(a);
  SimAdapter& second = adapter(b) != nullptr ? *adapter(b) : addAdapter(b);
  for (const auto& link : shared) {
    // The maximum keeps setChannels from shrinking: linking channel 0 of an adapter with three
    // empty channels would otherwise drop two of them.
    first.setChannels(std::max<uint32_t>(link.first + 1, static_cast<uint32_t>(first.channels.size())));
    second.setChannels(std::max<uint32_t>(link.second + 1, static_cast<uint32_t>(second.channels.size())));
    SimBus* keep = first.channels[link.first].bus;
    SimBus* gone = second.channels[link.second].bus;
    // Already linked by an earlier call, so pairing the same channels again changes nothing here.
    if (keep == gone) continue;
    if (gone->shared()) throw std::logic_error("the partner's channel is shared already");
    // The partner's devices on that channel are the shared channel's from now on; one the
    // channel has at the same address already is that device (the partner's slice included).
    for (auto& entry : gone->devices) {
      auto same = keep->devices.find(entry.first);
      if (same == keep->devices.end()) {
        entry.second->bus = keep;
        korPutU32(entry.second->scsi.probe.data(), 92, link.first);
        keep->devices[entry.first] = entry.second;
        continue;
      }
      // Redirecting the entry in place keeps the second adapter's slice number while it now means
      // the first adapter's record.
      for (SimDevice*& s : second.slices)
        if (s == entry.second) s = same->second;
      // The replaced record stays in devices_, but addressOn finds no adapter that sees it.
      entry.second->bus = nullptr;
    }
    // Emptied after the loop, since erasing entries inside it would disturb the iteration.
    gone->devices.clear();
    gone->adapters.clear();
    keep->adapters.emplace_back(&second, link.second);
    second.channels[link.second].bus = keep;
  }
  // A disk set names its owner by serial number, so equal serials would make both adapters the
  // owner.
  if (first.serial() == second.serial()) second.containers.serial = first.containers.serial + 1;
  return SimPair{first, second, *first.channels[shared.front().first].bus};
}

uint32_t SimHost::addContainer(uint32_t type, const std::vector<SimDevice*>& disks, uint32_t blocks, int onAdapter,
                               uint32_t number) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (disks.empty()) throw std::invalid_argument("a container needs disks");
  SimAdapter* on = onAdapter >= 0 ? adapter(onAdapter) : nullptr;
  // Also reached when onAdapter names no existing adapter; the first one with slices of all the
  // disks is then taken.
  if (on == nullptr) {
    for (auto& entry : adapters_) {
      bool all = true;
      for (SimDevice* d : disks) all = all && entry.second->sliceOf(*d) >= 0;
      if (all) {
        on = entry.second.get();
        break;
      }
    }
  }
  if (on == nullptr) throw std::invalid_argument("no adapter keeps slices of all the disks");
  SimContainers& ct = on->containers;
  if (number == kAnyField) {
    number = 0;
    while (number < ct.containerSlots && ct.exists(number)) ++number;
  }
  if (number >= ct.containerSlots || ct.exists(number)) throw std::invalid_argument("container number taken");
  std::vector<SimPiece> pieces;
  for (SimDevice* d : disks) {
    const int32_t slice = on->sliceOf(*d);
    if (slice < 0) throw std::invalid_argument("the adapter keeps no slice of a disk");
    const uint32_t start = ct.freeRun(static_cast<uint32_t>(slice), blocks);
    if (start == ~0u) throw std::invalid_argument("no room for the container on a disk");
    pieces.push_back({static_cast<uint32_t>(slice), start, blocks});
  }
  // Called only after each disk has yielded a run of the full length, so a disk without room
  // throws before the container is made.
  ct.addContainer(number, type, pieces);
  return number;
}

// Unlike addContainer, this does not search for an adapter. Members must exist while the new
// number must be free, so a container cannot become its own member.
uint32_t SimHost::addContainerOf(uint32_t type, const std::vector<uint32_t>& members, int onAdapter, uint32_t number) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  SimAdapter* on = adapter(onAdapter);
  if (on == nullptr) throw std::invalid_argument("no such adapter");
  if (members.empty()) throw std::invalid_argument("a container of containers needs members");
  SimContainers& ct = on->containers;
  for (uint32_t member : members)
    if (!ct.exists(member)) throw std::invalid_argument("a member container does not exist");
  if (number == kAnyField) {
    number = 0;
    while (number < ct.containerSlots && ct.exists(number)) ++number;
  }
  if (number >= ct.containerSlots || ct.exists(number)) throw std::invalid_argument("container number taken");
  ct.addContainerOf(number, type, members);
  return number;
}

// Finds or creates: a new record has only its id set, and its label and owner are empty until the
// caller fills them. id16 must point to 16 bytes.
SimDiskSet& SimHost::diskSet(const void* id16) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (SimDiskSet* set = findDiskSet(id16)) return *set;
  sets_.push_back(std::make_unique<SimDiskSet>());
  std::memcpy(sets_.back()->id.data(), id16, 16);
  return *sets_.back();
}

SimDiskSet* SimHost::findDiskSet(const void* id16) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& set : sets_)
    if (std::memcmp(set->id.data(), id16, 16) == 0) return set.get();
  return nullptr;
}

SimDiskSet& SimHost::addDiskSet(const char* label, const std::vector<SimDevice*>& disks, int owner) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Set numbers as the library makes them differ by their low bytes; the creator is the owner.
  uint8_t id[16] = {};
  const uint32_t n = static_cast<uint32_t>(sets_.size()) + 1;
  korPutU32(id, 0, n);
  SimAdapter* by = owner >= 0 ? adapter(owner) : nullptr;
  // Without a usable owner, the first adapter that sees the first disk becomes the owner; if there
  // is none, the serial stays 0.
  if (by == nullptr && !disks.empty())
    for (auto& entry : adapters_)
      if (disks.front()->addressOn(*entry.second, nullptr, nullptr)) {
        by = entry.second.get();
        break;
      }
  const uint64_t serial = by != nullptr ? by->serial() : 0;
  korPutU32(id, 8, static_cast<uint32_t>(serial));
  SimDiskSet& set = diskSet(id);
  std::memset(set.label, 0, sizeof set.label);
  // A label of 32 bytes or more fills the field and leaves no terminator, so reading it needs the
  // field's size as a bound.
  std::memcpy(set.label, label, std::min(sizeof set.label, std::strlen(label)));
  set.owner = serial;
  set.sequence = 1;
  // A drive holds one set pointer, so this also takes the disk out of any set it was in.
  for (SimDevice* d : disks) d->drive.set = &set;
  return set;
}

void SimHost::removeDiskSet(const SimDiskSet& set) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Sets are compared by address, so the argument must be the host's own record, not a copy.
  for (auto& d : devices_)
    if (d->drive.set == &set) d->drive.set = nullptr;
  // Kept aside, not freed: a test's reference to the record stays valid.
  for (auto it = sets_.begin(); it != sets_.end(); ++it)
    if (it->get() == &set) {
      // Moved out before the erase, which then destroys only an empty pointer; the loop must end
      // here because the erase invalidates the iterator.
      retiredSets_.push_back(std::move(*it));
      sets_.erase(it);
      break;
    }
}

std::vector<SimDiskSet*> SimHost::diskSets() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<SimDiskSet*> out;
  for (const auto& s : sets_) out.push_back(s.get());
  return out;
}

// Membership is recorded only in the drives, so this scans every device and lists the members in
// order of creation, not the order given to addDiskSet.
std::vector<SimDevice*> SimHost::members(const SimDiskSet& set) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<SimDevice*> out;
  for (const auto& d : devices_)
    if (d->drive.set == &set) out.push_back(d.get());
  return out;
}

void SimHost::removeDiskSets() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& d : devices_) d->drive.set = nullptr;
  // Retired like a single removed set, so pointers from an earlier diskSets() call still point to
  // live records.
  for (auto& s : sets_) retiredSets_.push_back(std::move(s));
  sets_.clear();
}

// Includes records that pair() replaced, whose bus is null, so check bus before following it.
std::vector<SimDevice*> SimHost::devices() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<SimDevice*> out;
  for (const auto& d : devices_) out.push_back(d.get());
  return out;
}

}  // namespace sim
