#include "impl/KorCommandSupport.h"

#include <string>

#include "apps/korapi/fa_fib.h"
#include "apps/korapi/fa_open.h"
#include "core/AdapterC.h"
#include "core/ChannelC.h"
#include "core/DeviceInterfaceC.h"
#include "core/PhysicalDeviceC.h"

bool korOpenSucceeded(KOR_STATUS status) {
  return status == KOR_STATUS_SUCCESS || status == KOR_STS_PARTNER_NOT_FOUND;
}

KOR_STATUS korPasswordCallback(char* user, char* password, void*) {
  if (user != nullptr) user[0] = 0;
  if (password != nullptr) password[0] = 0;
  return KOR_STATUS_SUCCESS;
}

// ---- the steps of a worker ---------------------------------------------------------------

int32_t korCheckKind(const StorObjectC* target, const KorTargetKind& kind, ApiParameterWriter& errors) {
  if (target != nullptr && target->isInstanceOf(kind.kind)) return RC_SUCCESS;
  switch (kind.mismatch) {
    case KorKindMismatch::BadParam: {
      const std::string text = std::string("Could not find ") + (kind.expected != nullptr ? kind.expected : "");
      errors.writeBadParam(text.c_str(), 0);
      return RC_BAD_PARAMETER;
    }
    case KorKindMismatch::Silent:
      return RC_BAD_PARAMETER;
    case KorKindMismatch::WrongType:
      break;
  }
  return RC_WRONG_OBJECT_TYPE;
}

int32_t korCallResult(ApiParameterWriter& errors, const char* callText, KOR_STATUS status) {
  if (status == KOR_STATUS_SUCCESS) return RC_SUCCESS;
  errors.writeApiError(callText, status);
  return RC_API_ERROR;
}

// ---- converters --------------------------------------------------------------------------

EnumRaidLevel getRaidLevelFromKor(const KOR_CONTAINER_INFO_EXTND* info) {
  if (info == nullptr) return RAID_LEVEL_NOT_SET;
  uint32_t type = korGetU32(info->bytes, kCiExtendedType);
  if (type == 0) type = korGetU32(info->bytes, kCiType);
  switch (type) {
    case 0:
    case 3:
    case 21:
      return EnumRaidLevel(korGetU32(info->bytes, kCiMemberCount) <= 1 ? 15 : 13);
    case 1:
    case 23:
    case 28:
    case 29:
      return EnumRaidLevel(1);
    case 2:
    case 14:
      return EnumRaidLevel(0);
    case 4:
    case 7:
    case 8:
    case 30:
      return EnumRaidLevel(5);
    case 9:
    case 10:
      return EnumRaidLevel(4);
    case 11:
    case 12:
      return EnumRaidLevel(3);
    case 13:
    case 25:
    case 31:
      return EnumRaidLevel(9);
    case 15:
    case 17:
    case 18:
    case 19:
    case 20:
    case 24:
    case 33:
      return EnumRaidLevel(14);
    case 26:
    case 27:
    case 32:
      return EnumRaidLevel(11);
    default:
      return RAID_LEVEL_NOT_SET;
  }
}

uint32_t getKorRaidLevel(EnumRaidLevel level, EnumInitMethod method) {
  // {method 1, method 2, method 3, any other method}
  const auto pick = [method](uint32_t one, uint32_t two, uint32_t three, uint32_t other) {
    switch (static_cast<int32_t>(method)) {
      case 1: return one;
      case 2: return two;
      case 3: return three;
      default: return other;
    }
  };
  switch (static_cast<int32_t>(level)) {
    case 0: return 2;
    case 1: return pick(23, 29, 28, 1);
    case 5: return pick(8, 30, 7, 4);
    case 9: return pick(25, 31, 13, 13);
    case 11: return pick(27, 32, 26, 26);
    case 13:
    case 14:
    case 15: return 3;
    default: return 0;
  }
}

int getKorDelay(EnumPriorityLevel priority) {
  switch (static_cast<int32_t>(priority)) {
    case 0: return 100;
    case 1: return 50;
    default: return 0;
  }
}

uint32_t getKorStripeSize(EnumStripeSize size) {
  const uint32_t kilobytes = static_cast<uint32_t>(size);
  return kilobytes <= 3 ? 0 : kilobytes * 1024u;
}

// ---- texts ---------------------------------------------------------------------------------

void WCharToString(std::string& out, const wchar_t* text, unsigned long count) {
  if (text == nullptr) return;
  for (unsigned long i = 0; i < count; ++i) {
    const uint32_t code = static_cast<uint32_t>(text[i]);
    if (code == 0) break;
    out += code <= 127 ? static_cast<char>(code) : '?';
  }
}

void WCharToBuff(char* out, const wchar_t* text, unsigned long count) {
  if (out == nullptr || text == nullptr) return;
  for (unsigned long i = 0; i < count; ++i) {
    const uint32_t code = static_cast<uint32_t>(text[i]);
    out[i] = code <= 127 ? static_cast<char>(code) : '?';
    if (code == 0) break;
  }
}

char* RemoveEndWS(char* text) {
  if (text == nullptr) return text;
  size_t length = 0;
  while (text[length] != 0) ++length;
  while (length > 0) {
    const char c = text[length - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') break;
    text[--length] = 0;
  }
  return text;
}

// ---- the tree ------------------------------------------------------------------------------

HardDriveC* getHardDriveFromKor(AdapterC* controller, const KOR_STORAGE_DEVICE* device) {
  if (controller == nullptr || device == nullptr) return nullptr;
  const Addr address(controller->controllerID, Addr::NotSet, Addr::NotSet, device->bus,
                     static_cast<uint32_t>(device->target) + (static_cast<uint32_t>(device->lun) << 16),
                     Addr::NotSet);
  StorObjectC* node = controller->getChild(address, true);
  return node != nullptr && node->isInstanceOf("HardDrive") ? static_cast<HardDriveC*>(node) : nullptr;
}

HardDriveC* addDeadHardDrive(AdapterC* controller, Addr& address) {
  if (controller == nullptr) return nullptr;
  const uint32_t channelID = address.channelID;
  const uint32_t deviceID = address.deviceID;
  if (address.channelID == 255) address.channelID = 0;
  address.deviceID = Addr::NotSet;
  ChannelC* channel = nullptr;
  StorObjectC* found = controller->getChild(address, true);
  if (found != nullptr && found->isInstanceOf("Channel")) channel = static_cast<ChannelC*>(found);
  if (channel == nullptr) channel = new ChannelC(controller, channelID, EnumSpeed(Addr::NotSet), false, false);
  auto* deviceInterface = new ScsiDeviceInterfaceC(EnumSpeed(Addr::NotSet), deviceID & 0xFFFFu, deviceID >> 16, 0);
  auto* drive = new HardDriveC(channel, deviceInterface, 0, nullptr, "", "", "", EnumSpareType(0), "", "",
                               EnumPhysicalDeviceState(0), EnumClusterState(0));
  drive->deviceState = EnumPhysicalDeviceState(2);
  return drive;
}
