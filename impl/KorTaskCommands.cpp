#include "impl/KorTaskCommands.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "apps/korapi/fa_ctops.h"
#include "apps/korapi/fa_fib.h"
#include "apps/korapi/fa_readonly.h"
#include "core/ChannelC.h"
#include "core/PhysicalDeviceC.h"
#include "core/StorObjectC.h"
#include "impl/KorAdapterC.h"
#include "impl/KorAttachments.h"
#include "impl/KorCommandSupport.h"
#include "impl/KorGrabbers.h"
#include "impl/KorLogicalDriveC.h"
#include "impl/KorLogicalDriveInfo.h"

namespace {

// Task functions the controller API reports.
enum : uint32_t {
  kFunctionMorph = 14,  // KOR_TF_CTR_MORPH
  kFunctionCount = 22,
};

// The library's task type of each task function, by function.
constexpr int32_t kTaskTypes[kFunctionCount] = {1, 5, 0, 1, 0, 6, 0, 4, 6, 4, 0, 0, 3, 0, 7, 2, 2, 6, 8, 4, 0, 2};

// The functions whose delay the controller takes.
constexpr uint32_t kPrioritySettable[12] = {3, 4, 5, 7, 8, 9, 14, 15, 16, 17, 18, 21};

// Container references above this number name no container of a morph.
constexpr uint32_t kHighestMorphContainer = 63;

// The containers of a morph whose delay a priority sets, in the order they are set, with the
// texts of their failures.
constexpr struct {
  size_t offset;
  const char* text;
} kMorphContainers[] = {
    {kCiMorphOriginal, "KorContainer(x,x,KOR_CO_SET_DELAY,x,x) - MorphOriginal"},
    {kCiMorphOriginal + 12, "KorContainer(x,x,KOR_CO_SET_DELAY,x,x) - MorphSource"},
    {kCiMorphOriginal + 24, "KorContainer(x,x,KOR_CO_SET_DELAY,x,x) - MorphDestination"},
    {kCiMorphOriginal + 48, "KorContainer(x,x,KOR_CO_SET_DELAY,x,x) - MorphTemp"},
    {kCiMorphOriginal + 36, "KorContainer(x,x,KOR_CO_SET_DELAY,x,x) - MorphCopy"},
};

tag_KOR_CONTAINER referenceAt(const uint8_t* record, size_t offset) {
  tag_KOR_CONTAINER ref;
  ref.containerNumber = korGetU32(record, offset);
  ref.uniqueId = korGetU32(record, offset + 4);
  ref.adapterIdentifier = korGetU32(record, offset + 8);
  return ref;
}

// A failed task-list query: its text and status, and the count as the query left it.
int32_t listFailed(ApiParameterWriter& errors, const char* text, KOR_STATUS status, uint32_t count) {
  errors.writeApiError(text, status);
  errors.writeMiscErrors(count, 0);
  return RC_API_ERROR;
}

const KorTargetKind kOnController = {"KorController", "KorController", KorKindMismatch::Silent};

}  // namespace

// ---- the tables ----------------------------------------------------------------------------

int32_t KorGetTasks::taskTypeOf(uint32_t function) { return function < kFunctionCount ? kTaskTypes[function] : 0; }

int32_t KorGetTasks::GetTaskType(const KOR_TASK_DESCRIPTOR* entry) {
  return entry != nullptr ? taskTypeOf(entry->taskType) : 0;
}

uint32_t KorGetTasks::priorityOfDelay(uint32_t delay) { return delay < 30 ? 2 : delay < 80 ? 1 : 0; }

uint32_t KorGetTasks::GetTaskPriority(const KorLogicalDriveInfo* info) {
  const uint8_t* record = info != nullptr ? info->record() : nullptr;
  return record != nullptr ? priorityOfDelay(korGetU32(record, kCiDelay)) : 2;
}

int32_t KorGetTasks::taskStateOf(uint32_t state) {
  switch (state) {
    case 0: return 2;
    case 1: return 4;
    case 2: return 1;
    case 3: return 3;
    case 4: return 5;
    default: return 0;
  }
}

bool KorSetTaskPriority::taskSupportsSettingItsPriority(uint32_t function) {
  return std::find(std::begin(kPrioritySettable), std::end(kPrioritySettable), function) !=
         std::end(kPrioritySettable);
}

uint32_t KorSetTaskPriority::delayOfLevel(EnumPriorityLevel level) {
  switch (static_cast<int32_t>(level)) {
    case 0: return 100;
    case 1: return 50;
    case 2: return 0;
    default: return 50;
  }
}

// ---- getTasks --------------------------------------------------------------------------------

KorGetTasks::KorGetTasks(StorObjectC* owner) : ApiGetTasks(owner) {}

int32_t KorGetTasks::getTasks(ApiParameterWriter& out, ApiParameterWriter& errors) {
  TaskCollection tasks;
  const int32_t result = getTasks(tasks, errors);
  if (result == RC_SUCCESS) tasks.writeXml(&out);
  out.terminate();
  return result;
}

int32_t KorGetTasks::getTasks(TaskCollection& tasks, ApiParameterWriter& errors) {
  StorObjectC* node = getOwner();
  if (node == nullptr) return RC_BAD_PARAMETER;
  if (node->isInstanceOf("KorController")) return GetAdapterTasks(static_cast<KorAdapterC*>(node), tasks, errors);
  if (node->isInstanceOf("KorLogicalDrive"))
    return GetLogicalDriveTasks(static_cast<KorLogicalDriveC*>(node), tasks, errors);
  if (node->isInstanceOf("HardDrive")) return GetHardDriveTasks(static_cast<HardDriveC*>(node), tasks, errors);
  return RC_BAD_PARAMETER;
}

int32_t KorGetTasks::GetTaskDetails(KOR_HANDLE handle, KorTaskFold& fold, ApiParameterWriter& errors) {
  KOR_TASK_INFO details;
  std::memset(&details, 0, sizeof details);
  const KOR_STATUS status = KorGetTaskDetails(handle, fold.task.taskID, &details);
  if (status != KOR_STATUS_SUCCESS) return korCallResult(errors, "KorGetTaskDetails(x,x,x)", status);
  fold.task.taskState = taskStateOf(details.state);
  const uint32_t percent = details.progress / 10;
  if (!fold.progressSet || percent < fold.task.percentComplete) fold.task.percentComplete = percent;
  fold.progressSet = true;
  return RC_SUCCESS;
}

int32_t KorGetTasks::GetLogicalDriveTask(KOR_HANDLE handle, const KorLogicalDriveInfo* info, KorTaskFold& fold,
                                         ApiParameterWriter& errors) {
  const uint8_t* record = info != nullptr ? info->record() : nullptr;
  if (record == nullptr) return RC_SUCCESS;  // a container not read asks nothing
  int32_t result = RC_SUCCESS;
  try {
    // While the container takes part in a morph, the morph's task runs on its original.
    const bool inMorph = korGetU32(record, kCiMorphOriginal) <= kHighestMorphContainer;
    const tag_KOR_CONTAINER asked = referenceAt(record, inMorph ? kCiMorphOriginal : kCiContainer);
    KOR_TASK_DESCRIPTOR entry;
    std::memset(&entry, 0, sizeof entry);
    uint32_t count = 1;
    const KOR_STATUS status = KorGetTaskList(handle, nullptr, &asked, &entry, &count, sizeof entry);
    if (status != KOR_STATUS_SUCCESS)
      return listFailed(errors, "GetLogicalDriveTask()...KorGetTaskList()", status, count);
    if (count == 0) return RC_SUCCESS;
    // A task the library does not report must not wipe out one folded in before it.
    const int32_t type = GetTaskType(&entry);
    if (type == 0 && fold.task.taskType != 0) return RC_SUCCESS;
    fold.task.taskID = entry.taskId;
    fold.task.taskType = type;
    fold.task.taskPriority = GetTaskPriority(info);
    result = GetTaskDetails(handle, fold, errors);
  } catch (...) {
  }
  return result;
}

int32_t KorGetTasks::GetLogicalDriveTasks(KorLogicalDriveC* drive, TaskCollection& tasks,
                                          ApiParameterWriter& errors) {
  if (drive == nullptr || drive->controller == nullptr) return RC_BAD_PARAMETER;
  const KOR_HANDLE handle = drive->controller->primaryHandle;
  KorTaskFold fold;
  fold.task.address.adapterID = drive->controller->controllerID;
  fold.task.address.logicalDriveID = drive->logicalDriveID;
  int32_t result = RC_SUCCESS;
  const auto ask = [&](const KorLogicalDriveInfo* info) {
    const int32_t asked = GetLogicalDriveTask(handle, info, fold, errors);
    if (asked != RC_SUCCESS) result = asked;
  };
  if (!drive->members.empty()) {
    // A container of containers: its own task and its members', folded into one.
    ask(drive->info);
    for (const KorLogicalDriveInfo* member : drive->members) ask(member);
  } else if (static_cast<int32_t>(drive->raidLevel) == 14) {
    // A RAID volume runs its tasks on its member drives.
    for (StorObjectC* child : drive->getChildrenList())
      if (child != nullptr && std::strcmp(child->typeName(), "KorLogicalDrive") == 0)
        ask(static_cast<KorLogicalDriveC*>(child)->info);
  } else {
    ask(drive->info);
  }
  if (fold.task.taskType != 0) tasks.tasks.push_back(fold.task);
  return result;
}

int32_t KorGetTasks::GetHardDriveTasks(HardDriveC* drive, TaskCollection& tasks, ApiParameterWriter& errors) {
  if (drive == nullptr) return RC_BAD_PARAMETER;
  SerializableC* attachment = drive->getAttachment();
  if (attachment == nullptr || !attachment->isInstanceOf("KorPhysicalDeviceAttach")) return RC_BAD_PARAMETER;
  AdapterC* adapter = drive->channel != nullptr ? drive->channel->adapter : nullptr;
  if (adapter == nullptr || !adapter->isInstanceOf("KorController")) return RC_BAD_PARAMETER;
  auto* controller = static_cast<KorAdapterC*>(adapter);

  KorTaskFold fold;
  fold.task.address.adapterID = controller->controllerID;
  fold.task.address.channelID = drive->channel->channelID;
  fold.task.address.deviceID = drive->deviceID;
  int32_t result = RC_SUCCESS;
  try {
    const KOR_STORAGE_DEVICE device = static_cast<KorPhysicalDeviceAttach*>(attachment)->storageDevice();
    KOR_TASK_DESCRIPTOR entry;
    std::memset(&entry, 0, sizeof entry);
    uint32_t count = 1;
    const KOR_STATUS status = KorGetTaskList(controller->primaryHandle, &device, nullptr, &entry, &count, sizeof entry);
    if (status != KOR_STATUS_SUCCESS) {
      result = listFailed(errors, "GetHardDriveTasks()...KorGetTaskList()", status, count);
    } else if (count > 0) {
      fold.task.taskID = entry.taskId;
      fold.task.taskType = GetTaskType(&entry);
      result = GetTaskDetails(controller->primaryHandle, fold, errors);
    }
    if (fold.task.taskType != 0) tasks.tasks.push_back(fold.task);
  } catch (...) {
  }
  return result;
}

int32_t KorGetTasks::GetAdapterTasks(KorAdapterC* controller, TaskCollection& tasks, ApiParameterWriter& errors) {
  if (controller == nullptr) return RC_BAD_PARAMETER;
  const KOR_HANDLE handle = controller->primaryHandle;
  const char* const text = "GetAdapterTasks()...KorGetTaskList()";

  // A failure of the count itself leaves the count at what it held.
  uint32_t count = 0;
  try {
    const KOR_STATUS counted = KorGetTaskList(handle, nullptr, nullptr, nullptr, &count, 0);
    if (counted != KOR_STATUS_SUCCESS) return listFailed(errors, text, counted, count);
  } catch (...) {
  }

  int32_t result = RC_SUCCESS;
  try {
    // The controller lists no more than one reply holds; a task that starts after the count
    // does not fit, and nothing is ever read beyond the entries the buffer has.
    const uint32_t room = std::min(count, kKorMaxTaskDescriptors);
    std::unique_ptr<KOR_TASK_DESCRIPTOR[]> entries(new KOR_TASK_DESCRIPTOR[room]);
    std::memset(entries.get(), 0, room * sizeof(KOR_TASK_DESCRIPTOR));
    const KOR_STATUS fetched = KorGetTaskList(handle, nullptr, nullptr, entries.get(), &count,
                                              static_cast<uint32_t>(room * sizeof(KOR_TASK_DESCRIPTOR)));
    if (fetched != KOR_STATUS_SUCCESS) return listFailed(errors, text, fetched, count);

    const uint32_t highest = korGetU32(controller->generalInfo.bytes, kGiContainerCount);
    const uint32_t listed = std::min(count, room);
    KorTaskFold fold;
    for (uint32_t k = 0; k < listed; ++k) {
      const KOR_TASK_DESCRIPTOR& entry = entries[k];
      fold.task.reset();
      fold.progressSet = false;
      fold.task.address.adapterID = controller->controllerID;
      fold.task.taskID = entry.taskId;
      fold.task.taskType = GetTaskType(&entry);
      result = GetTaskDetails(handle, fold, errors);
      const uint32_t object = entry.container.containerNumber;
      if (object <= highest) {
        fold.task.address.logicalDriveID = object;
        StorObjectC* node = controller->getChild(fold.task.address, true);
        if (node != nullptr && std::strcmp(node->typeName(), "KorLogicalDrive") == 0)
          fold.task.taskPriority = GetTaskPriority(static_cast<KorLogicalDriveC*>(node)->info);
      } else {
        fold.task.address.channelID = entry.device.bus;
        fold.task.address.deviceID = static_cast<uint32_t>(entry.device.target) |
                                     static_cast<uint32_t>(entry.device.lun) << 16;
      }
      if (fold.task.taskType != 0) tasks.tasks.push_back(fold.task);
    }
  } catch (...) {
  }
  return result;
}

// ---- setTaskPriority -------------------------------------------------------------------------

KorSetTaskPriority::KorSetTaskPriority(StorObjectC* owner) : ApiSetTaskPriority(owner) {}

int32_t KorSetTaskPriority::setTaskPriority(uint32_t taskID, EnumPriorityLevel level, ApiParameterWriter& errors) {
  StorObjectC* node = getOwner();
  const int32_t checked = korCheckKind(node, kOnController, errors);
  if (checked != RC_SUCCESS) return checked;
  auto* controller = static_cast<KorAdapterC*>(node);

  KOR_TASK_INFO details;
  std::memset(&details, 0, sizeof details);
  const KOR_STATUS read = KorGetTaskDetails(controller->primaryHandle, taskID, &details);
  if (read != KOR_STATUS_SUCCESS) return korCallResult(errors, "KorGetTaskDetails(x,x,x)", read);
  const uint32_t function = details.descriptor.taskType;
  if (!taskSupportsSettingItsPriority(function)) return RC_NO_SUCH_COMMAND;

  KorWriteHandleGrabber writer(node, &errors);
  if (writer.handle == 0) return RC_ADAPTER_NOT_OPEN;
  KOR_CONTAINER_ARGS delay;
  std::memset(&delay, 0, sizeof delay);
  delay.delay = delayOfLevel(level);

  if (function != kFunctionMorph) {
    return korCallResult(errors, "KorContainer(x,x,KOR_CO_SET_DELAY,x,x)",
                         KorContainer(writer.handle, details.descriptor.container, KOR_CO_SET_DELAY, &delay));
  }

  // A morph runs over several containers: each of them takes the delay, whatever the others do.
  KorContainerInfoGrabber info;
  if (KorGetContainerInfo2(writer.handle, 0, &details.descriptor.container, info.info(),
                           KorContainerInfoGrabber::kSize) != KOR_STATUS_SUCCESS)
    return RC_API_ERROR;
  int32_t result = RC_SUCCESS;
  for (const auto& morph : kMorphContainers) {
    const tag_KOR_CONTAINER ref = referenceAt(info.bytes(), morph.offset);
    if (ref.containerNumber > kHighestMorphContainer) continue;
    const KOR_STATUS set = KorContainer(writer.handle, ref, KOR_CO_SET_DELAY, &delay);
    if (set == KOR_STATUS_SUCCESS) continue;
    errors.writeApiError(morph.text, set);
    result = RC_API_ERROR;
  }
  return result;
}

// ---- abortTask -------------------------------------------------------------------------------

KorAbortTask::KorAbortTask(StorObjectC* owner) : ApiAbortTask(owner) {}

int32_t KorAbortTask::abortTask(uint32_t taskID, ApiParameterWriter& errors) {
  return korRunWorker(getOwner(), kOnController, errors, [&](KorWriteHandleGrabber& writer) {
    return korCallResult(errors, "KorTask(x,x,x)", KorTask(writer.handle, taskID, 2));
  });
}
