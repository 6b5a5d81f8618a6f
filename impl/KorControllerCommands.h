#pragma once

// The commands that act on a controller as a whole: rescans, battery calibration, data
// scrubbing and its rate, the controller's UART log, pause and resume of its I/O, and the
// firmware upgrade from flash image files. Each hangs on the controller node (KorAdapterC
// registers them) and follows the worker steps of KorCommandSupport.h.
//
//   Ret r = library.pauseResumeIO(Addr(0, U, U, U, U, U), 30);   // paused, read-write kept open
//   ... other commands open and close their own write handles ...
//   r = library.pauseResumeIO(Addr(0, U, U, U, U, U), 0);        // resumed, the handle closed
//
//   char log[8192];
//   uint32_t length = sizeof log;
//   library.getControllerLog(address, EnumLogTypeRequest(7), log, length);
//   // <ControllerLog controllerID="0" type="7" time="..."><![CDATA[...]]></ControllerLog>

#include <cstddef>
#include <cstdint>

#include "apps/korapi/fa_readonly.h"
#include "core/ApiCommands.h"
#include "core/VStream.h"

class KorAdapterC;

// What the shared rescan worker does: a resume (which pauses first) or a pause of a second.
enum KorRescanType : int32_t { KOR_RESCAN_SYNC = 0, KOR_RESCAN_ASYNC = 1 };

// The worker of both rescans; `controller` may be null (not a controller node).
int32_t KorRescan(KorAdapterC* controller, ApiParameterWriter& errors, KorRescanType type);

class KorSyncRescan : public ApiSyncRescan {
 public:
  explicit KorSyncRescan(StorObjectC* owner);
  int32_t syncRescan(ApiParameterWriter& errors) override;
};

class KorAsyncRescan : public ApiAsyncRescan {
 public:
  explicit KorAsyncRescan(StorObjectC* owner);
  int32_t asyncRescan(ApiParameterWriter& errors) override;
};

class KorStartBatteryCalibration : public ApiStartBatteryCalibration {
 public:
  explicit KorStartBatteryCalibration(StorObjectC* owner);
  int32_t startBatteryCalibration(ApiParameterWriter& errors) override;
};

class KorSetControllerDataScrubbing : public ApiSetControllerDataScrubbing {
 public:
  explicit KorSetControllerDataScrubbing(StorObjectC* owner);
  int32_t setControllerDataScrubbing(bool on, ApiParameterWriter& errors) override;
};

class KorSetControllerDataScrubbingRate : public ApiSetControllerDataScrubbingRate {
 public:
  explicit KorSetControllerDataScrubbingRate(StorObjectC* owner);
  int32_t setControllerDataScrubbingRate(EnumPriorityLevel priority, ApiParameterWriter& errors) override;
  // The rate word of the verification priority record: 0, 1, 2 give 1, 2, 3; others 0.
  static uint32_t rateOf(EnumPriorityLevel priority);
};

// The stream the UART dump fills: the caller's buffer, never grown. A piece that does not fit
// marks it full, and nothing is taken after that.
class KorControllerLogStream : public VStream {
 public:
  KorControllerLogStream(char* buffer, uint32_t size) : VStream(buffer, size) {}
  bool full = false;
};

class KorGetControllerLog : public ApiGetControllerLog {
 public:
  static constexpr int32_t kUartLog = 7;
  static constexpr uint32_t kSmallestBuffer = 512;
  static constexpr char kClosing[] = "]]></ControllerLog>";
  static constexpr uint32_t kClosingLength = sizeof kClosing - 1;  // 19

  explicit KorGetControllerLog(StorObjectC* owner);
  int32_t getControllerLog(EnumLogTypeRequest type, char* buffer, uint32_t& length,
                           ApiParameterWriter& errors) override;

  // The dump's text callback; `stream` is the KorControllerLogStream over the caller's buffer.
  // A piece goes in whole or not at all, with control characters (but tab, line feed and
  // carriage return) and bytes from 0x80 as blanks and every "]]>" split so that it cannot
  // end the CDATA section early.
  static void korUartDumpCallBack(const char* piece, void* stream);
};

class KorPauseResumeIO : public ApiPauseResumeIO {
 public:
  static constexpr uint32_t kLongestPause = 0x7FFFFFFF;

  explicit KorPauseResumeIO(StorObjectC* owner);
  int32_t pauseResumeIO(uint32_t seconds, ApiParameterWriter& errors) override;
};

class KorUpgradeControllerFirmware : public ApiUpgradeControllerFirmware {
 public:
  // Room for the largest image a flash save writes.
  static const size_t kImageBufferSize;

  explicit KorUpgradeControllerFirmware(StorObjectC* owner);
  int32_t upgradeFirmware(const char* file, ApiParameterWriter& errors) override;

  // Reads the part files of `file` into `buffer` of `capacity` bytes and writes its images into
  // the controller's flash with read-back: 0, or -5 with the failing call's element.
  static int32_t flashFromFile(KOR_HANDLE handle, const char* file, unsigned char* buffer, size_t capacity,
                               ApiParameterWriter& errors);
};
