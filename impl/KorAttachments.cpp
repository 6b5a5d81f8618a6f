#include "impl/KorAttachments.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "apps/korapi/fa_fib.h"
#include "core/ApiParameterWriter.h"
#include "core/ChannelC.h"
#include "core/ChunkC.h"
#include "core/EnclosureC.h"
#include "core/PhysicalDeviceC.h"
#include "core/SCSICommand.h"
#include "core/WriterC.h"
#include "impl/KorCommandSupport.h"
#include "impl/KorPhysicalDeviceCommands.h"

namespace {

using ull = unsigned long long;
using ll = long long;

const uint8_t* bytesOf(const void* record) { return static_cast<const uint8_t*>(record); }

// A blank-padded field as text: up to its first NUL, without the blanks (0x20 only) at its end.
std::string blankTrimmed(const char* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n] != 0) ++n;
  while (n > 0 && field[n - 1] == ' ') --n;
  return std::string(field, n);
}

// An identity text of the firm's own INQUIRY data: the field up to its first NUL without its
// trailing blanks, or nothing at all when a control byte or a byte of 0x80 and above is left in
// it (such a field holds no printable serial or FRU number).
std::string inquiryText(const Buffer& data, size_t offset, size_t width) {
  if (data.getData() == nullptr || data.getSize() < offset + width) return std::string();
  std::string text = blankTrimmed(reinterpret_cast<const char*>(data.getData()) + offset, width);
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x80) return std::string();
  return text;
}

// A text field of an SES page, copied out (at most `width` bytes, up to a NUL) before its
// trailing white space is taken off.
std::string sesText(const uint8_t* page, size_t offset, size_t width) {
  char text[17] = {};
  const size_t n = std::min(width, sizeof text - 1);
  for (size_t i = 0; i < n && page[offset + i] != 0; ++i) text[i] = static_cast<char>(page[offset + i]);
  RemoveEndWS(text);
  return std::string(text);
}

uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

}  // namespace

bool korBeginsWith(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return text.size() >= n && text.compare(0, n, prefix) == 0;
}

// ---- KorChannelAttach ------------------------------------------------------------------------

KorChannelAttach::KorChannelAttach(ChannelC* channel, const _tagKOR_CHANNEL_ENUM_INFO* info) : channel(channel) {
  std::memset(&record, 0, sizeof record);
  if (channel != nullptr) channel->attach(this);
  setKorInfo(info);
}

KorChannelAttach::~KorChannelAttach() = default;

bool KorChannelAttach::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "KorChannelAttach");
}

const char* KorChannelAttach::typeName() const { return "KorChannelAttach"; }

const char* KorChannelAttach::serializedName() const { return "KorChannelAttach"; }

void KorChannelAttach::setKorInfo(const _tagKOR_CHANNEL_ENUM_INFO* info) {
  if (info == nullptr) return;
  std::memcpy(&record, info, sizeof record);
  if (channel == nullptr) return;
  channel->isClustered = record.shared != 0;
  if (channel->isInstanceOf("ScsiChannel"))
    static_cast<ScsiChannelC*>(channel)->initiatorID = static_cast<uint32_t>(record.initiatorId);
}

void KorChannelAttach::writeTo(WriterC* w) const {
  SerializableC::writeTo(w);
  const uint8_t* r = bytesOf(&record);
  w->write("numPortsMapped", static_cast<ull>(korGetU32(r, 36)));
  w->write("korTargetsAvailable", static_cast<ull>(korGetU32(r, 8)));
  w->write("korPhysicalType", static_cast<ll>(static_cast<int32_t>(korGetU32(r, 12))));
  w->write("korMaxUsageType", static_cast<ll>(static_cast<int32_t>(korGetU32(r, 16))));
  w->write("korPartnerChanNum", static_cast<ull>(korGetU32(r, 24)));
  w->write("korPartnerScsiID", static_cast<ull>(korGetU32(r, 28)));
  w->write("korChannelStatus", static_cast<ll>(static_cast<int32_t>(korGetU32(r, 32))));
}

// ---- KorPhysicalDeviceAttach -----------------------------------------------------------------

KorPhysicalDeviceAttach::KorPhysicalDeviceAttach(PhysicalDeviceC* device, const KOR_STORAGE_DEVICE_INFO* info,
                                                 const KOR_SMART_DATA* smart)
    : device(device), hardDrive(nullptr), properties(bytesOf(&record) + 32) {
  std::memset(&record, 0, sizeof record);
  if (device == nullptr) return;
  // Attached first: the INQUIRY of the firm's own drives goes through the device's
  // pass-through, which finds the device's address here.
  device->attach(this);
  if (device->isInstanceOf("HardDrive")) hardDrive = static_cast<HardDriveC*>(device);
  try {
    setKorInfo(info, smart);
  } catch (...) {
    // Not made after all: the node must not keep (and later free) it.
    if (device->getAttachment() == this) device->detach();
    throw;
  }
}

KorPhysicalDeviceAttach::~KorPhysicalDeviceAttach() = default;

bool KorPhysicalDeviceAttach::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "KorPhysicalDeviceAttach");
}

const char* KorPhysicalDeviceAttach::typeName() const { return "KorPhysicalDeviceAttach"; }

const char* KorPhysicalDeviceAttach::serializedName() const { return "KorPhysicalDeviceAttach"; }

uint64_t KorPhysicalDeviceAttach::diskSetId() const { return korGetU64(&record, 152); }

void KorPhysicalDeviceAttach::setSmartInfo(const KOR_SMART_DATA* smart) {
  if (smart == nullptr || hardDrive == nullptr) return;
  if (!smartCopy) smartCopy.reset(new KOR_SMART_DATA);
  std::memcpy(smartCopy.get(), smart, sizeof *smart);
  hardDrive->smart.supported = true;
  hardDrive->smart.enabled = smartCopy->smartValid != 0;
  hardDrive->smart.error = smartCopy->errorCount != 0;
}

void KorPhysicalDeviceAttach::setKorInfo(const KOR_STORAGE_DEVICE_INFO* info, const KOR_SMART_DATA* smart) {
  setSmartInfo(smart);
  if (info == nullptr) return;
  std::memcpy(&record, info, sizeof record);
  if (device == nullptr) return;
  device->vendor = blankTrimmed(record.vendorId, sizeof record.vendorId);
  device->model = blankTrimmed(record.productId, sizeof record.productId);
  device->firmwareLevel = blankTrimmed(record.revision, sizeof record.revision);
  if (record.storageDeviceUsage == 3) device->deviceState = EnumPhysicalDeviceState(2);
  if (record.storageDeviceUsage == 2) device->deviceState = EnumPhysicalDeviceState(6);
  device->wwn0 = korGetU32(&record, 128);
  device->wwn1 = korGetU32(&record, 132);
  // The device's address among its channel's devices, also where its interface carries none
  // (a fibre interface has no target): else every device of such a channel reads as device 0.
  device->deviceID = static_cast<uint32_t>(record.device.target) | static_cast<uint32_t>(record.device.lun) << 16;
  identifyByInquiry();
  if (hardDrive != nullptr) placeFixedChunks();
}

void KorPhysicalDeviceAttach::identifyByInquiry() {
  if (!korBeginsWith(device->vendor, "QYR") || device->getApiMethod("scsiPassThru") == nullptr) return;
  SCSICommand command;
  command.initInquiry(0);
  ApiParameterWriter scratch(0);
  uint32_t received = 0;
  if (korPassThrough(device, command, scratch, &received) != 0) return;
  // Fixed offsets of the standard data: the buffer keeps its 255 zeroed bytes, so a short
  // answer reads as empty fields.
  const Buffer& data = command.getReadData();
  device->fruNumber = inquiryText(data, 114, 12);
  device->serialNumber = inquiryText(data, 36, 8);
}

void KorPhysicalDeviceAttach::placeFixedChunks() {
  std::vector<StorObjectC*> listed;
  hardDrive->getChildren(listed, "HardDriveChunk", false, true);
  bool reserved = false;
  HardDriveChunk* tail = nullptr;
  for (StorObjectC* node : listed) {
    auto* chunk = static_cast<HardDriveChunk*>(node);
    if (chunk->chunkType != 1) continue;
    if (chunk->startBlock == 0) reserved = true;
    if (chunk->startBlock != 0) tail = chunk;
  }
  if (!reserved)
    new HardDriveChunk(hardDrive, 0, kReservedBlocks, EnumChunkType(1), 0, EnumChunkState(0));
  // The area past the usable blocks and the reserved start; a drive that reports no room for it
  // (usable + 128 at or beyond its size) has none, rather than one of a wrapped length.
  const uint64_t start = static_cast<uint64_t>(record.numUsableBlocks) + kReservedBlocks;
  const uint64_t blocks = record.numBlocks;
  if (start < blocks) {
    const auto length = static_cast<uint32_t>(blocks - start);
    if (tail != nullptr) {
      tail->startBlock = static_cast<uint32_t>(start);
      tail->numBlocks = length;
    } else {
      new HardDriveChunk(hardDrive, static_cast<uint32_t>(start), length, EnumChunkType(1), 0, EnumChunkState(0));
    }
  }
  hardDrive->numBlocks = record.numBlocks;
  hardDrive->blockSize = record.sizeWord1;
}

void KorPhysicalDeviceAttach::writeTo(WriterC* w) const {
  SerializableC::writeTo(w);
  w->write("korNumBlocks", static_cast<ull>(record.numBlocks));
  w->write("korMaxUsableBlocks", static_cast<ull>(record.maxUsableBlocks));
  w->write("korNumUsableBlocks", static_cast<ull>(record.numUsableBlocks));
  w->write("korFailoverSpaceUsage", static_cast<ull>(record.failoverSpaceUsage));
  w->write("korStorageDeviceUsage", static_cast<ll>(static_cast<int32_t>(record.storageDeviceUsage)));
  w->write("korIsBlinking", record.isBlinking != 0);
  w->write("korIsCandidateSpare", record.isCandidateSpare != 0);
  w->write("korTaskInProgress", record.taskInProgress != 0);
  w->write("korSharedBus", record.sharedBus != 0);
  w->write("korAdapterManaged", record.adapterManaged != 0);
  if (smartCopy) {
    w->write("korSmartMRIE", static_cast<ull>(smartCopy->mrie));
    w->write("korSmartPerf", smartCopy->perf != 0);
    w->write("korSmartErrorCount", static_cast<ull>(smartCopy->errorCount));
    w->write("korSmartIntervalTimer", static_cast<ull>(smartCopy->intervalTimer));
  }
}

// ---- KorEnclosureAttach ----------------------------------------------------------------------

KorEnclosureAttach::KorEnclosureAttach(SafteEnclosureC* enclosure, const KOR_STORAGE_DEVICE_INFO* info,
                                       KorEnclosureInfo* enclosureInfo)
    : KorPhysicalDeviceAttach(enclosure, info, nullptr), enclosureInfo(enclosureInfo) {
  if (!this->enclosureInfo || enclosure == nullptr) return;
  try {
    enclosureIndex = this->enclosureInfo->index;
    this->enclosureInfo->inUse = 1;
    makeItems();
  } catch (...) {
    // The record goes back to the build, which frees the records no attachment took.
    this->enclosureInfo->inUse = 0;
    this->enclosureInfo.release();
    if (enclosure->getAttachment() == this) enclosure->detach();
    throw;
  }
}

KorEnclosureAttach::~KorEnclosureAttach() = default;

bool KorEnclosureAttach::isInstanceOf(const char* kind) const {
  return quenvex::isKind(kind, "KorEnclosureAttach") || KorPhysicalDeviceAttach::isInstanceOf(kind);
}

const char* KorEnclosureAttach::typeName() const { return "KorEnclosureAttach"; }

const char* KorEnclosureAttach::serializedName() const { return "KorEnclosureAttach"; }

int32_t KorEnclosureAttach::fanStatus(uint8_t code) {
  switch (code) {
    case 1: return 0x00;
    case 2: return 0x01;
    case 4: return 0x02;
    default: return 0x80;
  }
}

int32_t KorEnclosureAttach::powerSupplyStatus(uint8_t code) {
  switch (code) {
    case 1: return 0x00;
    case 2: return 0x01;
    case 4: return 0x10;
    case 8: return 0x11;
    case 16: return 0x21;
    case 32: return 0x20;
    default: return 0x80;
  }
}

int32_t KorEnclosureAttach::doorLockStatus(uint8_t code) {
  switch (code) {
    case 1: return 0;
    case 2: return 1;
    default: return 0x80;
  }
}

void KorEnclosureAttach::makeItems() {
  auto* enclosure = static_cast<SafteEnclosureC*>(device);
  const uint8_t* config = enclosureInfo->config;
  const uint8_t* status = enclosureInfo->status;
  enclosure->speakerPresent = korGetU32(config, 24) != 0;
  enclosure->doorLockPresent = korGetU32(config, 16) != 0;
  enclosure->speakerStatus = korGetU32(status, 8) != 0 ? 1 : 0;
  enclosure->doorLockStatus = doorLockStatus(status[60]);
  enclosure->tempOutOfRange = korGetU32(status, 12) != 0;
  const auto capped = [config](size_t offset) { return std::min(korGetU32(config, offset), KorEnclosureInfo::kMaxItems); };
  constexpr uint32_t kNext = EnclosureItemC::kNextNumber;
  for (uint32_t i = 0; i < capped(4); ++i)
    new SafteFanC(enclosure, SafteFanC::STATUS(fanStatus(status[28 + i])), kNext);
  const uint32_t outOfRange = korGetU32(status, 24);
  for (uint32_t i = 0; i < capped(20); ++i) {
    const auto temperature = static_cast<int16_t>(korGetU16(status, 76 + 2 * i));
    new SafteTempSensorC(enclosure, temperature, ((outOfRange >> i) & 1u) != 0, kNext);
  }
  for (uint32_t i = 0; i < capped(8); ++i)
    new SaftePowerSupplyC(enclosure, SaftePowerSupplyC::STATUS(powerSupplyStatus(status[44 + i])), kNext);
  for (uint32_t i = 0; i < capped(12); ++i) {
    const uint8_t slotStatus = static_cast<uint8_t>(korGetU32(status, 268 + 4 * i) >> 24);
    new SafteSlotC(enclosure, status[109 + 8 * i], slotStatus, kNext);
  }
}

void KorEnclosureAttach::initQYR_RUQ() {
  if (device == nullptr || !korBeginsWith(device->vendor, "QYR") || !korBeginsWith(device->model, "RUQ") ||
      device->getApiMethod("scsiPassThru") == nullptr)
    return;
  ApiParameterWriter scratch(512);
  SCSICommand configuration;
  SCSICommand descriptors;
  configuration.initReadSES(1, kConfigPageSize);
  uint32_t configLength = 0;
  if (korPassThrough(device, configuration, scratch, &configLength) != 0) return;
  descriptors.initReadSES(7, kDescriptorPageSize);
  uint32_t descriptorLength = 0;
  if (korPassThrough(device, descriptors, scratch, &descriptorLength) != 0) return;
  hangFruTexts(configuration.getReadData().getData(), configLength, descriptors.getReadData().getData(),
               descriptorLength);
}

void KorEnclosureAttach::hangFruTexts(const uint8_t* page1, size_t length1, const uint8_t* page7, size_t length7) {
  // Every read lies within the bytes the device sent: the walk ends at the first type header
  // or element descriptor that does not fit.
  constexpr size_t kTypeCountAt = 10, kFirstHeader = 48, kFirstBlock = 8, kHeaderSize = 4, kElementSize = 68;
  if (page1 == nullptr || page7 == nullptr || length1 <= kTypeCountAt) return;
  auto* enclosure = static_cast<EnclosureC*>(device);
  const uint32_t types = page1[kTypeCountAt];
  size_t h = kFirstHeader;
  size_t d = kFirstBlock;
  for (uint32_t i = 0; i < types; ++i) {
    if (h + kHeaderSize > length1 || d + kHeaderSize > length7) return;
    const auto type = static_cast<EnclosureItemC::ITEM_TYPE>(page1[h]);
    const uint32_t elements = page1[h + 1];
    for (uint32_t j = 0; j < elements; ++j) {
      const size_t e = d + kElementSize * j;
      if (e + kElementSize > length7) return;
      std::string typeText = sesText(page7, e + 63, 5);
      if (typeText.empty()) continue;
      std::unique_ptr<EnclosureItemFru> fru(new EnclosureItemFru);
      fru->fruPartNum = sesText(page7, e + 7, 16);
      fru->fruSerialNum = sesText(page7, e + 23, 16);
      fru->fruVendor = sesText(page7, e + 39, 12);
      fru->fruDateOfMfr = sesText(page7, e + 51, 12);
      fru->fruType = std::move(typeText);
      EnclosureItemC* item = enclosure->getItem(type, j);
      if (item == nullptr) item = new EnclosureItemC(enclosure, type, j);
      item->fru = std::move(fru);  // a record it had before is freed
    }
    d += kHeaderSize + be16(page7 + d + 2);
    h += kHeaderSize + be16(page1 + h + 2);
  }
}
