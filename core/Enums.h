#pragma once

#include <cstdint>

// The library's enumerations travel as signed 32-bit numbers between the entry points, the
// commands and the implementation; each is open (any value can be carried) and names only
// the values the library itself gives a meaning.
enum EnumRaidLevel : int32_t { RAID_LEVEL_NOT_SET = 0x7FFFFFFF };
enum EnumStripeSize : int32_t {};
enum EnumChunkType : int32_t {};
enum EnumChunkState : int32_t {};
enum EnumEventType : int32_t {};
enum EnumEventCode : int32_t {};
enum EnumLogicalDeviceState : int32_t {};
enum EnumPhysicalDeviceState : int32_t {};
enum EnumPhysicalDeviceType : int32_t {};
enum EnumPriorityLevel : int32_t {};
enum EnumAlarmState : int32_t {};
enum EnumClusterState : int32_t {};
// 1 is off and 2 on.
enum EnumLogicalDriveCacheMode : int32_t {
  LD_CACHE_NOT_SUPPORTED = 0,
  LD_CACHE_WHEN_PROTECTED = 3,
  LD_CACHE_NO_CHANGE = 4,
};
enum EnumLogTypeRequest : int32_t {};
enum EnumIdentifyOption : int32_t {};
enum EnumHardDriveTask : int32_t {};
enum EnumSpareType : int32_t {};
enum EnumSpeed : int32_t {};
enum EnumInitMethod : int32_t {};
enum EnumControllerStatus : int32_t {};
enum EnumAdapterType : int32_t {};

// The library's return codes: the first word of every Ret. A command's worker may also throw
// one, which the command catches itself.
enum ReturnCode : int32_t {
  RC_SUCCESS = 0,
  RC_NO_SUCH_COMMAND = -1,
  RC_BAD_PARAMETER = -2,
  RC_CHECK_CONDITION = -4,
  RC_API_ERROR = -5,
  RC_ADAPTER_NOT_OPEN = -6,
  RC_BAD_NAME = -8,
  RC_WRONG_OBJECT_TYPE = -9,
  RC_NO_LIBRARY_OBJECT = -11,
  RC_NO_SUCH_NODE = -12,
  RC_UNEXPECTED_EXCEPTION = -13,
  RC_OUTPUT_OVERFLOW = -14,
  RC_ERROR_OVERFLOW = -15,
  RC_NO_METHOD_NAME = -16,
  RC_NO_MEMORY_FOR_LIBRARY = 245,
};
