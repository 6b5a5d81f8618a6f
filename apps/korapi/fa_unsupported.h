#pragma once

// Entry points and helpers that exist on this platform only as fixed answers.

#include <cstdint>

struct KORAPI_CONTEXT;

// Reconnect object of network connections; this platform has none to reconnect.
struct KOR_RECONNECTOR {
  KOR_RECONNECTOR();
  ~KOR_RECONNECTOR();
  int Reconnect();
  static void* ReconnectorThread(void*);
  uint32_t words[6];
};

// Routines the rest of the controller API calls (the others answer only callers outside).
int GetSimulatorInfo(...);
int SimulatorSendReceiveFib(KORAPI_CONTEXT* context, ...);
int SimulatorWaitAndGetAsyncFib(KORAPI_CONTEXT* context, ...);
int NetworkSendReceiveFib(KORAPI_CONTEXT* context, ...);
int NetworkDeviceDriverCall(KORAPI_CONTEXT* context, ...);
int NetworkWaitAndGetAsyncFib(KORAPI_CONTEXT* context, ...);
int NetworkEnumAdapters(...);
int NetworkGetSortedPartitionList(...);
int NetworkGetContainerInfo(...);
int NetworkFailoverSpace(...);
int NetworkFailoverSpaceByUniqueCtrID(...);
int NetworkSetAutomaticFailoverEx(...);
int NetworkRegisterOpenWithService(...);
void NetworkDeregisterWithService(...);
int faos_SendReceiveSynchFIB(KORAPI_CONTEXT* context, ...);
int faos_OpenChannelToAdapterForSimulator(KORAPI_CONTEXT* context, ...);
void faos_CloseChannelToAdapterForSimulator(KORAPI_CONTEXT* context, ...);
int fant_DeviceDriverCall(KORAPI_CONTEXT* context, ...);
