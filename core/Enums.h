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
enum EnumLogicalDriveCacheMode : int32_t {};
enum EnumLogTypeRequest : int32_t {};
enum EnumIdentifyOption : int32_t {};
enum EnumHardDriveTask : int32_t {};
enum EnumSpareType : int32_t {};
enum EnumSpeed : int32_t {};
enum EnumInitMethod : int32_t {};
enum EnumControllerStatus : int32_t {};
enum EnumAdapterType : int32_t {};
