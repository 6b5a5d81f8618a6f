#pragma once

// The task commands: "getTasks" lists the background tasks of a controller, a logical drive or
// a hard drive (as a TaskCollection document, or as the collection the library object and the
// logical-drive information take), "setTaskPriority" changes how much the controller delays a
// container task, "abortTask" stops a task. getTasks hangs on every controller, logical drive
// and hard drive; the other two on every controller.
//
//   new KorGetTasks(drive);                         // registered as "getTasks" on the node
//   TaskCollection tasks;
//   ApiParameterWriter errors(512);
//   getTasks->getTasks(tasks, errors);              // 0: one descriptor per reported task

#include <cstdint>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_tasks.h"
#include "core/ApiCommands.h"

class HardDriveC;
class KorAdapterC;
class KorLogicalDriveC;
class KorLogicalDriveInfo;

// A descriptor being filled from one or more tasks, and whether a task has set its progress
// yet: several tasks folded into one show the least progress, and a real 0 % counts.
struct KorTaskFold {
  TaskDescriptor task;
  bool progressSet = false;
};

class KorGetTasks : public ApiGetTasks {
 public:
  explicit KorGetTasks(StorObjectC* owner);

  int32_t getTasks(ApiParameterWriter& out, ApiParameterWriter& errors) override;
  int32_t getTasks(TaskCollection& tasks, ApiParameterWriter& errors) override;

  // The walks by node kind; each appends what it reports to `tasks`.
  static int32_t GetAdapterTasks(KorAdapterC* controller, TaskCollection& tasks, ApiParameterWriter& errors);
  static int32_t GetLogicalDriveTasks(KorLogicalDriveC* drive, TaskCollection& tasks, ApiParameterWriter& errors);
  static int32_t GetHardDriveTasks(HardDriveC* drive, TaskCollection& tasks, ApiParameterWriter& errors);
  // The one task of a container (its morph's original while it takes part in one) into `fold`;
  // a task of a kind never reported leaves what `fold` holds.
  static int32_t GetLogicalDriveTask(KOR_HANDLE handle, const KorLogicalDriveInfo* info, KorTaskFold& fold,
                                     ApiParameterWriter& errors);
  // State and progress of the task `fold` names.
  static int32_t GetTaskDetails(KOR_HANDLE handle, KorTaskFold& fold, ApiParameterWriter& errors);
  // The library's task type of a task function; 0 for the functions it does not report.
  static int32_t GetTaskType(const KOR_TASK_DESCRIPTOR* entry);
  static int32_t taskTypeOf(uint32_t function);
  // The priority of a container's task delay (2 when there is no record).
  static uint32_t GetTaskPriority(const KorLogicalDriveInfo* info);
  static uint32_t priorityOfDelay(uint32_t delay);
  // The library's task state of a task's details state.
  static int32_t taskStateOf(uint32_t state);
};

class KorSetTaskPriority : public ApiSetTaskPriority {
 public:
  explicit KorSetTaskPriority(StorObjectC* owner);

  int32_t setTaskPriority(uint32_t taskID, EnumPriorityLevel level, ApiParameterWriter& errors) override;

  // Whether the controller takes a delay for a task of this function.
  static bool taskSupportsSettingItsPriority(uint32_t function);
  // The container delay a priority level sets (an unknown level: the middle one).
  static uint32_t delayOfLevel(EnumPriorityLevel level);
};

class KorAbortTask : public ApiAbortTask {
 public:
  explicit KorAbortTask(StorObjectC* owner);

  int32_t abortTask(uint32_t taskID, ApiParameterWriter& errors) override;
};
