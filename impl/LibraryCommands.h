#pragma once

// The library object's own commands: "buildConfig" rebuilds the whole configuration tree from
// the host's controllers, "getControllerCount" counts them.
//
//   KorQuenvexC library;                      // registerLibraryCommands made both
//   library.buildSystemConfig();              // a new active SystemC, one KorAdapterC each

#include <cstdint>
#include <vector>

#include "apps/korapi/fa_enum.h"
#include "core/ApiCommands.h"

class KorBuildConfig : public ApiBuildConfig {
 public:
  explicit KorBuildConfig(StorObjectC* owner);
  int32_t buildConfig(ApiParameterWriter& errors) override;
  int32_t buildRealConfig(ApiParameterWriter& errors);

  // The enumeration's callback: a copy of each record in the list, never an early stop.
  static KOR_STATUS korEnumAdapterCallback(KOR_STATUS status, _tagKOR_ADAPTER_ENUM_INFO* record, void* list);
};

class KorGetControllerCount : public ApiGetControllerCount {
 public:
  explicit KorGetControllerCount(StorObjectC* owner);
  int32_t getControllerCount(uint32_t& count, ApiParameterWriter& errors) override;

  static KOR_STATUS korCountAdapterCallback(KOR_STATUS status, _tagKOR_ADAPTER_ENUM_INFO* record, void* count);
};
