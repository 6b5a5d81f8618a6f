#pragma once

// The controller node of the configuration tree bound to the controller API. It opens its
// controller read-only when it is made, or takes over the open handles of the same controller
// from the previous tree, keeps the controller's general information and derives its
// features and limits from it, and writes the raw information as extra attributes.
//
//   new KorAdapterC(&record, system, 0, EnumControllerStatus(0), "", "", "", 0, false);
//   // controllerStatus 0: open, generalInfo read; 5: unreachable (values of the record)

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_enum.h"
#include "apps/korapi/fa_misc.h"
#include "core/AdapterC.h"

class KorLogicalDriveInfo;
class KorWriteHandleGrabber;

class KorAdapterC : public AdapterC {
 public:
  static constexpr EnumAdapterType kControllerType = EnumAdapterType(0x500);
  static constexpr int32_t kStatusReachable = 0;
  static constexpr int32_t kStatusUnreachable = 5;
  // Name buffers: "\\" host "\" adapter, each name cut to its length.
  static constexpr size_t kDisplayNameSize = 71;
  static constexpr size_t kHostNameLength = 51;
  static constexpr size_t kAdapterNameLength = 16;

  KorAdapterC(const _tagKOR_ADAPTER_ENUM_INFO* info, SystemC* system, unsigned long controllerID,
              EnumControllerStatus status, const char* biosVersion, const char* firmwareVersion,
              const char* driverVersion, int physicalSlot, bool unattended);
  ~KorAdapterC() override;

  bool isInstanceOf(const char* kind) const override;
  const char* typeName() const override;
  void writeTo(WriterC* writer) const override;

  void korOpen();
  void korClose();
  bool isKorOpen();
  void setKorInfo(const _tagKOR_ADAPTER_ENUM_INFO* info);
  void setKorInfo(const KOR_GENERAL_INFO* info);
  void refreshAlarmState();
  void refreshBatteryState();

  void openSavedWriteHandle();
  void closeSavedWriteHandle();
  KOR_HANDLE getSavedWriteHandle() const;

  KorLogicalDriveInfo* getLogicalInfoByContainerNum(unsigned long number) const;

  // The first serial word of the general information: the controller's identity across trees.
  uint32_t serialNumber() const;

  // Whether the controller gets the battery calibration command: its battery does not lack
  // calibration support and asks for a recondition (also when it could not be read).
  bool offersBatteryCalibration() const;

  // The build's bookkeeping of a hand-over: the node of the previous tree whose handles this
  // one took, while the build that made this node runs (null otherwise).
  KorAdapterC* predecessor() const { return predecessor_; }
  // Gives taken-over handles back to the predecessor (a build that fails); a handle this node
  // no longer holds leaves the predecessor without it and unreachable.
  void returnHandles();
  // The build succeeded: the predecessor is about to go.
  void forgetPredecessor() { predecessor_ = nullptr; }

  KOR_HANDLE primaryHandle = 0;
  KOR_HANDLE partnerHandle = 0;
  std::string adapterName;
  KOR_GENERAL_INFO generalInfo;
  KOR_BATTERY_INFO batteryRecord;
  uint16_t pciIds[4] = {};
  bool asyncRescanActive = false;
  bool firstPoll = true;
  bool dataScrubbingActive = false;
  uint32_t dataScrubErrCount = 0;
  uint32_t dataScrubFixedErrCount = 0;
  int32_t dataScrubRate = 0;
  uint64_t ownerId = 0;
  uint64_t partnerOwnerId = 0;
  std::unique_ptr<KorWriteHandleGrabber> savedWriteHandle;
  int32_t versionMatchStatus = 2;
  std::vector<KorLogicalDriveInfo*> logicalDriveInfos;  // owned
  char displayName[kDisplayNameSize] = {};
  char partnerDisplayName[kDisplayNameSize] = {};

 private:
  void takeOverFromPreviousTree();
  void registerCommands();
  void fillFeatureTable();
  void releaseResources();

  KorAdapterC* predecessor_ = nullptr;
  bool tookHandles_ = false;  // the predecessor's handles, not an open of its own
};

// The display name of a general-information record: two backslashes, the host name (at most
// 51 characters), a backslash and the adapter name (at most 16), each converted as
// WCharToString converts, into `out` of kDisplayNameSize bytes.
void korFormatDisplayName(const KOR_GENERAL_INFO& info, char (&out)[KorAdapterC::kDisplayNameSize]);

// A version record as text: major, a full stop, minor, a hyphen and the third number.
std::string korVersionText(uint32_t record);
