#pragma once

// The blink manager of an open adapter: a device is identified to an operator by making its
// activity light flicker, one worker thread per blinking device reading random blocks of it
// for the given number of seconds. The adapter's open makes the manager, its close deletes it;
// the destructor returns only when no worker of the manager runs any more.

#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/kor_status.h"

// One blinking device, owned by the manager's list.
struct tag_Blinker_Control_Entry {
  tag_Blinker_Control_Entry* next;
  tag_Blinker_Control_Entry* previous;
  uint32_t remaining;  // cycles still to blink; 0xFFFFFFFF until stopped
  KOR_STORAGE_DEVICE device;
  uint32_t scsiMethod;  // the context's word when the blink started
  KOR_THREAD thread;    // joined once the worker has left the list
};

constexpr uint32_t kBlinkForever = 0xFFFFFFFFu;
constexpr uint32_t kBlinkCloseStepMs = 400;
constexpr uint32_t kBlinkReadStepMs = 333;

struct KOR_BLINK_MANAGER {
  KOR_BLINK_MANAGER();
  ~KOR_BLINK_MANAGER();
  KOR_BLINK_MANAGER(const KOR_BLINK_MANAGER&) = delete;
  KOR_BLINK_MANAGER& operator=(const KOR_BLINK_MANAGER&) = delete;

  // Starts blinking for `count` seconds, changes the count of a blinking device, or (0) stops
  // it after the worker's current cycle. 1, or a thrown status.
  KOR_STATUS BlinkDrive(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device, unsigned count);
  int IsDriveBlinking(const KOR_STORAGE_DEVICE* device);
  tag_Blinker_Control_Entry* LocateDeviceEntry(const KOR_STORAGE_DEVICE* device);
  void AddDeviceEntry(tag_Blinker_Control_Entry* entry);
  void UnlinkAndFreeEntry(tag_Blinker_Control_Entry* entry);
  static void* FAB_WorkerRoutine(void* argument);

  // Workers started and not yet ended (tests).
  uint32_t workers();

  uint32_t workerCount = 0;
  tag_Blinker_Control_Entry* head = nullptr;
  KOR_MUTEX mutex = nullptr;
  KORAPI_CONTEXT* context = nullptr;

 private:
  void unlink(tag_Blinker_Control_Entry* entry);
  // A worker's last step: out of the list, its thread handed on to be joined.
  void retire(tag_Blinker_Control_Entry* entry);
  void joinRetired();
  tag_Blinker_Control_Entry* retired_ = nullptr;
};

// Tests: thread creation fails (the OS layer's 493) while set.
void korBlinkFailThreadCreation(bool fail);
