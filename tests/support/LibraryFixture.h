#pragma once

// A library object over a small configuration made by a test buildConfig command: two
// controllers (0 and 1); controller 0 with a SCSI channel 0 holding hard drive 0 and logical
// drive 1 on it. Recording doubles of every generic command stand on controller 0, the logical
// drive and the hard drive.

#include <string>

#include "core/AdapterC.h"
#include "core/ApiCommands.h"
#include "core/ChannelC.h"
#include "core/DeviceInterfaceC.h"
#include "core/LogicalDriveC.h"
#include "core/PhysicalDeviceC.h"
#include "core/QuenvexC.h"
#include "core/SystemC.h"
#include "RecordingCommands.h"

namespace quenvex_test {

struct BuildScript {
  int builds = 0;
  int32_t code = 0;        // what buildConfig answers
  bool throws = false;     // buildConfig throws after writing its error text
  const char* errText = nullptr;
  std::string firmwareVersion = "2.0";  // controller 0's
  CommandLog log;          // shared by every recording double of the tree
};

class TestBuildConfig : public ApiBuildConfig {
 public:
  TestBuildConfig(QuenvexC* library, BuildScript& script) : ApiBuildConfig(library), library_(library), script_(script) {}

  int32_t buildConfig(ApiParameterWriter& err) override {
    ++script_.builds;
    if (script_.errText != nullptr) err.putRaw(script_.errText);
    if (script_.throws) throw 42;
    if (script_.code != 0) return script_.code;
    SystemC* system = new SystemC(library_);
    AdapterC* c0 = new AdapterC(system, EnumAdapterType(1), 0, EnumControllerStatus(1), "1.0",
                                 script_.firmwareVersion.c_str(), "3.0", 1, false);
    new AdapterC(system, EnumAdapterType(1), 1, EnumControllerStatus(1), "1.0", "2.0", "3.0", 2, false);
    ChannelC* channel = new ScsiChannelC(c0, 0, EnumSpeed(160), 7, false, false);
    HardDriveC* drive = new HardDriveC(channel, new ScsiDeviceInterfaceC(EnumSpeed(160), 0, 0, 0), 4096, nullptr, "V",
                                       "M", "F", EnumSpareType(0), "S", "R", EnumPhysicalDeviceState(0),
                                       EnumClusterState(0));
    LogicalDriveC* ld = new LogicalDriveC(c0, nullptr, 1, EnumRaidLevel(0), 2048, 0, EnumLogicalDeviceState(2), false);
    registerRecordingCommands(*c0, script_.log);
    registerRecordingCommands(*ld, script_.log);
    registerRecordingCommands(*drive, script_.log);
    library_->activateSystem(system);
    return 0;
  }

 private:
  QuenvexC* library_;
  BuildScript& script_;
};

class TestControllerCount : public ApiGetControllerCount {
 public:
  TestControllerCount(QuenvexC* library, BuildScript& script) : ApiGetControllerCount(library), script_(script) {}
  int32_t getControllerCount(uint32_t& count, ApiParameterWriter& err) override {
    count = 2;
    if (script_.code != 0) {
      err.writeApiError("KorEnumAdapters", 479);
      return -5;
    }
    return 0;
  }

 private:
  BuildScript& script_;
};

// Puts the two library-level test commands on a library object.
inline void addTestLibraryCommands(QuenvexC* library, BuildScript& script) {
  new TestBuildConfig(library, script);
  new TestControllerCount(library, script);
}

}  // namespace quenvex_test
