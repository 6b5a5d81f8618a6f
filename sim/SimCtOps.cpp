#include "sim/SimCtOps.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint32_t kLocked = 1u << 31;
constexpr uint32_t kReadOnly = 1u << 28;
constexpr uint32_t kNoSuchContainer = 0xFFFF;  // a status no wrapper accepts

uint32_t numberOf(const SimPartition& p) { return korGetU16(p.data(), kParFirstNumber); }
bool used(const SimPartition& p) { return korGetU32(p.data(), kParOwnerSerial) != 0; }
void renumber(SimPartition& p, uint32_t to) {
  p[kParFirstNumber] = static_cast<uint8_t>(to & 0xFF);
  p[kParFirstNumber + 1] = static_cast<uint8_t>(to >> 8);
}

// The firmware's success status of each code this model carries out.
const std::map<uint32_t, uint32_t>& successes() {
  static const std::map<uint32_t, uint32_t> table = {
      {14, 0},   {17, 59},  {21, 64},  {25, 0},    {34, 0},    {49, 13},  {50, 11},  {51, 141},
      {52, 141}, {59, 0},   {61, 163}, {67, 163},  {71, 186},  {98, 216}, {106, 236}, {107, 237},
      {120, 287}, {131, 218}, {141, 163}, {142, 163}, {149, 253}, {152, 218},
  };
  return table;
}

// Codes whose parameter 1 is not a container.
bool containerFree(uint32_t code) { return code == 14 || code == 34 || code == 152; }

}  // namespace

SimCtOps::SimCtOps(SimContainers& model) : model_(model), hookIndex_(model.hooks.size()) {
  model_.hooks.push_back([this](uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3, const uint8_t* in,
                                SimCtAnswer* out) { return answer(code, p1, p2, p3, in, out); });
}

SimCtOps::~SimCtOps() {
  model_.hooks[hookIndex_] = [](uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*, SimCtAnswer*) {
    return false;
  };
}

bool SimCtOps::exists(uint32_t container) const {
  return std::any_of(model_.memory.begin() + 1, model_.memory.end(),
                     [container](const SimPartition& p) { return used(p) && numberOf(p) == container; });
}

bool SimCtOps::onDisks(uint32_t container) const {
  for (const SimDisk& disk : model_.disks)
    for (const SimPartition& p : disk.table)
      if (used(p) && numberOf(p) == container) return true;
  return false;
}

bool SimCtOps::locked(uint32_t c) const {
  auto it = model_.ctrInfo.find(c);
  return it != model_.ctrInfo.end() && (it->second.flags & kLocked) != 0;
}

bool SimCtOps::readOnly(uint32_t c) const {
  auto it = model_.ctrInfo.find(c);
  return it != model_.ctrInfo.end() && (it->second.flags & kReadOnly) != 0;
}

uint32_t SimCtOps::delay(uint32_t c) const {
  auto it = model_.ctrInfo.find(c);
  return it != model_.ctrInfo.end() ? it->second.delay : 0;
}

std::string SimCtOps::name(uint32_t c) const {
  auto it = model_.ctrInfo.find(c);
  if (it == model_.ctrInfo.end()) return "";
  return std::string(it->second.name, strnlen(it->second.name, sizeof it->second.name));
}

uint64_t SimCtOps::count(uint32_t code) const {
  return static_cast<uint64_t>(
      std::count_if(log_.begin(), log_.end(), [code](const Request& r) { return r.code == code; }));
}

bool SimCtOps::acts(uint32_t code) { return successes().count(code) != 0 && code != 107; }

uint64_t SimCtOps::actingRequests() const {
  return static_cast<uint64_t>(std::count_if(log_.begin(), log_.end(), [](const Request& r) { return acts(r.code); }));
}

void SimCtOps::move(uint32_t from, uint32_t to) {
  for (size_t i = 1; i < model_.memory.size(); ++i)
    if (used(model_.memory[i]) && numberOf(model_.memory[i]) == from) renumber(model_.memory[i], to);
  for (SimDisk& disk : model_.disks)
    for (SimPartition& p : disk.table)
      if (used(p) && numberOf(p) == from) renumber(p, to);
  auto uid = model_.uids.find(from);
  if (uid != model_.uids.end()) {
    model_.uids[to] = uid->second;
    model_.uids.erase(from);
  }
  auto info = model_.ctrInfo.find(from);
  if (info != model_.ctrInfo.end()) {
    model_.ctrInfo[to] = info->second;
    model_.ctrInfo.erase(from);
  }
  ++model_.configAge;
}

bool SimCtOps::answer(uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3, const uint8_t* in, SimCtAnswer* out) {
  if (code == 167) {
    auto listed = partitionUids.find(korGetU32(in, kParNumber));
    if (listed == partitionUids.end()) return false;
    out->p1 = 0;
    out->p2 = listed->second;
    return true;
  }
  auto success = successes().find(code);
  if (success == successes().end()) return false;
  log_.push_back(Request{code, p1, p2, p3});
  SimCtAnswer& a = *out;
  auto failure = failures_.find(code);
  if (failure != failures_.end()) {
    a.p1 = failure->second;
    return true;
  }
  // A container known only from its disks' tables (gone from the configuration) can still be
  // destroyed; every other command needs a configured container.
  const bool destroyable = code == 17 && onDisks(p1);
  if (!containerFree(code) && !exists(p1) && !destroyable) {
    a.p1 = kNoSuchContainer;
    return true;
  }
  a.p1 = success->second;
  switch (code) {
    case 14:
      erased_.push_back(p1);
      if (p1 != 0 && p1 < model_.memory.size()) model_.memory[p1].fill(0);
      break;
    case 17:
      model_.deleteContainer(p1);
      model_.ctrInfo.erase(p1);
      break;
    case 21:
      if (exists(p2)) {
        a.p1 = 60;
        break;
      }
      move(p1, p2);
      break;
    case 25:
      model_.ctrInfo[p1].delay = p2;
      break;
    case 49:
      model_.ctrInfo[p1].flags &= ~kLocked;
      break;
    case 50:
      model_.ctrInfo[p1].flags |= kLocked;
      break;
    case 51:
      model_.ctrInfo[p1].flags |= kReadOnly;
      break;
    case 52:
      model_.ctrInfo[p1].flags &= ~kReadOnly;
      break;
    case 59:
      if (p2 == 64) {
        a.p1 = 153;
        ++cleared_[p1];
        model_.ctrInfo[p1].usage = 0;
      } else {
        a.p1 = 159;
        ++zeroed_[p1];
      }
      break;
    case 61:
    case 67:
    case 141:
    case 142:
      ++scrubbed_[p1];
      break;
    case 71:
      ++promoted_[p1];
      break;
    case 98:
      ++levels_[p1];
      break;
    case 106:
      userFlags_[p1] = static_cast<uint16_t>(p2);
      break;
    case 107:
      a.p2 = userFlags_[p1];
      break;
    case 131:
      std::memcpy(model_.ctrInfo[p1].name, in, sizeof model_.ctrInfo[p1].name);
      break;
    case 149:
      ++restarted_[p1];
      break;
    case 152:
      ++commits_;
      break;
    default:
      break;
  }
  return true;
}

}  // namespace sim
