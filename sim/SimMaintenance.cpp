/*
 * Creates an adapter's maintenance record on the first request and returns that same record
 * afterwards, and lays out the bytes of an NV slot and of a container command's reply.
 */
#include "sim/SimMaintenance.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim {

SimMaintenance& maintenanceOf(SimAdapter& adapter) {
  if (!adapter.maintenance) adapter.maintenance = std::make_shared<SimMaintenance>();
  return *adapter.maintenance;
}

std::array<uint8_t, 8> SimBootParamsState::slot(uint8_t index, uint32_t value, uint8_t rest) {
  std::array<uint8_t, 8> s{};
  s[0] = index;
  s[1] = s[2] = s[3] = rest;
  korPutU32(s.data(), 4, value);
  return s;
}

SimMaintenance& maintenanceOf(SimHost& host, int number) {
  SimAdapter* adapter = host.adapter(number);
  if (adapter == nullptr) throw std::out_of_range("no such adapter");
  return maintenanceOf(*adapter);
}

// Replies into the request's own buffer: p1 to p3 land where ctParam reads, and the packet is
// cleared before the copy. Read the request's parameters first, and do not pass ctData(fib) as
// data.
void ctReply(_FIB& fib, uint32_t p1, const void* data, size_t size, uint32_t p2, uint32_t p3) {
  constexpr size_t kData = 32, kPacket = 432;
  korPutU32(fib.data, 0, 0);  // the command went through; its own status follows
  korPutU32(fib.data, 8, p1);
  korPutU32(fib.data, 12, p2);
  korPutU32(fib.data, 16, p3);
  std::memset(fib.data + kData, 0, kPacket);
  if (data != nullptr) std::memcpy(fib.data + kData, data, std::min(size, kPacket));
  fib.Header.Size = static_cast<uint16_t>(kData + kPacket);
}

}  // namespace sim
