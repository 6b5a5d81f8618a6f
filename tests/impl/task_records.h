#pragma once

// Jobs of the simulated controller and the task documents getTasks writes of them.
//
//   tasks.add(0, task_records::job(7, kJobZero, 3, 555));      // container 3 cleared 55.5 %
//   collection({task("adapterID=\"0\" logicalDriveID=\"3\"", 1, 2, 7, 2, 55)});

#include <cstdint>
#include <string>
#include <vector>

#include "sim/SimModel.h"

namespace task_records {

// Job codes of the simulated controller and the task functions the controller API makes of them.
enum : uint32_t {
  kJobDeviceZero = 2,        // KOR_TF_SD_ZERO
  kJobDeviceVerify = 3,      // KOR_TF_SD_VERIFY
  kJobZero = 101,            // KOR_TF_CTR_ZERO
  kJobCopy = 102,            // KOR_TF_CTR_COPY
  kJobRaid5Rebuild = 106,    // KOR_TF_CTR_R5REBUILD
  kJobMorph = 108,           // KOR_TF_CTR_MORPH
  kJobFormat = 300,          // KOR_TF_CTR_FORMAT_NTFS
  kJobAdapterVerify = 400,   // KOR_TF_ADAPTER_VERIFY
};

inline sim::SimJob job(uint32_t id, uint32_t code, uint32_t object, uint32_t done = 0, uint32_t total = 1000) {
  sim::SimJob j;
  j.id = id;
  j.code = code;
  j.object = object;
  j.done = done;
  j.total = total;
  return j;
}

// One task element under the address attributes `address`.
inline std::string task(const std::string& address, int type, int state, uint32_t id, uint32_t priority,
                        uint32_t percent) {
  return "    <task " + address + " taskType=\"" + std::to_string(type) + "\" taskState=\"" + std::to_string(state) +
         "\" taskID=\"" + std::to_string(id) + "\" taskPriority=\"" + std::to_string(priority) +
         "\" percentComplete=\"" + std::to_string(percent) + "\" furtherInformation=\"0\"/>\n";
}

inline std::string collection(const std::vector<std::string>& tasks) {
  std::string out = "<TaskCollection>\n";
  for (const std::string& t : tasks) out += t;
  return out + "</TaskCollection>\n";
}

}  // namespace task_records
