/*
 * Turns the parameter fragment of a named command into a typed call. An Execute typically prepares
 * the writers, looks up the values it needs, refuses with -2 when a required one is missing, and
 * returns the code of the typed method it calls. The parser only moves forward, so a command with
 * one value can stop at the first match, while one with several collects them in a single pass.
 * Some commands also return -14, before doing anything else, when the output writer has no block.
 */
#include "core/ApiCommands.h"

#include <cstddef>
#include <cstring>

#include "core/StorObjectC.h"

namespace {

// A null text matches nothing, so attribute names and values can be passed in unchecked. The
// comparison is exact and depends on case.
bool named(const char* text, const char* name) { return text != nullptr && std::strcmp(text, name) == 0; }

// Step D: empty out, terminate both writers in place.
void discardAndTerminate(ApiParameterWriter& out, ApiParameterWriter& err) {
  // The discard comes first, as it would otherwise drop what terminate puts into out. err is not
  // emptied.
  out.stream().Discard();
  out.terminate();
  err.terminate();
}

// A report that carries an attribute of a param element. An attribute without a value is
// given all the same: its number reads as 0 and its string is null.
bool isParamAttribute(const SimpleXmlParser& p) {
  return p.attributeName != nullptr && named(p.elementName, "param");
}

// Advances to the first param attribute `name`; false when the input ends first.
bool findFirstParam(ApiParameterReader& params, const char* name) {
  // On success the parser stays on the match, so the caller can read its value or number from
  // params.parser straight away. Whatever was passed over is gone: a second search goes on from
  // here and does not start again.
  SimpleXmlParser& p = params.parser;
  while (p.parseNext()) {
    if (isParamAttribute(p) && named(p.attributeName, name)) return true;
  }
  return false;
}

// The value of the first attribute `name` of a param element; null when there is none or it
// has no value.
const char* firstParamValue(ApiParameterReader& params, const char* name) {
  // The two cases that give null cannot be told apart by the caller; a command that must do so
  // tracks the find itself, as ApiSetDiskSetName does.
  return findFirstParam(params, name) ? params.parser.attributeValue : nullptr;
}

// Hands every param attribute of the whole fragment to read, in order: the last one counts.
template <typename Read>
void readEveryParam(ApiParameterReader& params, Read read) {
  // Runs the parser to the end of the input, so nothing can be looked up in the same reader
  // afterwards.
  SimpleXmlParser& p = params.parser;
  while (p.parseNext()) {
    if (isParamAttribute(p)) read(p);
  }
}

// One optional unsigned or signed parameter, the last occurrence counting.
struct LastULONG {
  const char* name;
  uint32_t value = 0;
  // Tells a value of 0 that was given from one that was never given; value alone cannot show that.
  bool found = false;
  explicit LastULONG(const char* name, uint32_t fallback = 0) : name(name), value(fallback) {}
  void read(const SimpleXmlParser& p) {
    if (!named(p.attributeName, name)) return;
    // A later occurrence overwrites an earlier one: taskID 12 followed by taskID 13 leaves 13. An
    // attribute without a value counts as found, with 0.
    value = p.getULONG();
    found = true;
  }
};

// The signed counterpart of LastULONG, with the same rule for repeated and missing attributes.
struct LastLONG {
  const char* name;
  int32_t value = 0;
  bool found = false;
  explicit LastLONG(const char* name, int32_t fallback = 0) : name(name), value(fallback) {}
  void read(const SimpleXmlParser& p) {
    if (!named(p.attributeName, name)) return;
    value = p.getLONG();
    found = true;
  }
};

// An id parameter and the address field it sets.
struct IdField {
  const char* name;
  // A pointer to the member of Addr, so one loop can store any id without a branch for each field.
  uint32_t Addr::*field;
};

// Reads groups of ids (a pair or a triple): each id sets its field of one working address;
// once every id of the group has been seen, in any order, a copy of the address is appended
// and the group starts again. The address keeps its values between groups.
template <size_t N, typename Also>
AddrCollection readAddressGroups(ApiParameterReader& params, const IdField (&ids)[N], Also also) {
  AddrCollection result;
  // Fields that are not in ids are never touched and stay NotSet in each address of the result.
  Addr working;
  bool seen[N] = {};
  readEveryParam(params, [&](const SimpleXmlParser& p) {
    // Lets the caller pick up other attributes in the same pass. It sees each param attribute, ids
    // included, before the group is updated.
    also(p);
    for (size_t i = 0; i < N; ++i) {
      if (named(p.attributeName, ids[i].name)) {
        // An id repeated before its group is complete replaces the earlier value. With adapterID
        // 0, channelID 1, deviceID 5, deviceID 6, the address 0/1/5 is appended at the first
        // deviceID; the 6 then opens a new group that is never completed and so is dropped.
        working.*(ids[i].field) = p.getULONG();
        seen[i] = true;
      }
    }
    for (size_t i = 0; i < N; ++i) {
      // Leaves the lambda, not the function: the group is still incomplete, so reading goes on
      // with the next attribute.
      if (!seen[i]) return;
    }
    result.addAddr(working);
    // The flags are cleared but the address is not. That does no harm, since each id must be seen
    // again, and so overwritten, before the next append.
    for (size_t i = 0; i < N; ++i) seen[i] = false;
  });
  return result;
}

// For callers that need nothing but the addresses: the extra hook does nothing.
template <size_t N>
AddrCollection readAddressGroups(ApiParameterReader& params, const IdField (&ids)[N]) {
  return readAddressGroups(params, ids, [](const SimpleXmlParser&) {});
}

// The three ids that make up a physical device's address; Addr::getType gives TypeDevice for the
// addresses read with them.
constexpr IdField kDriveIds[] = {
    {"adapterID", &Addr::adapterID}, {"channelID", &Addr::channelID}, {"deviceID", &Addr::deviceID}};

}  // namespace

ApiEnumMethods::ApiEnumMethods(StorObjectC* owner) : ApiMethod("enumMethods", owner, false, true) {}

// The owner writes its own list of methods, so the answer depends on the node the command is
// attached to. The parameters are not looked at.
int32_t ApiEnumMethods::Execute(ApiParameterReader&, ApiParameterWriter& out, ApiParameterWriter&) {
  owner->writeApiMethods(&out);
  return 0;
}

ApiGetObject::ApiGetObject(StorObjectC* owner) : ApiMethod("getObject", owner, false, true) {}

// The reader is not used: the object described is the owner, whatever the fragment holds.
int32_t ApiGetObject::Execute(ApiParameterReader&, ApiParameterWriter& out, ApiParameterWriter& err) {
  return getObjectXml(out, err);
}

int32_t ApiGetObject::getObjectXml(ApiParameterWriter& out, ApiParameterWriter&) {
  owner->writeXmlTree(&out, 4, 0);
  return 0;
}

ApiGetObjectTree::ApiGetObjectTree(StorObjectC* owner) : ApiMethod("getObjectTree", owner, false, true) {}

int32_t ApiGetObjectTree::Execute(ApiParameterReader&, ApiParameterWriter& out, ApiParameterWriter& err) {
  return getObjectXmlTree(out, err);
}

int32_t ApiGetObjectTree::getObjectXmlTree(ApiParameterWriter& out, ApiParameterWriter&) {
  owner->writeXmlTree(&out, 4, 0);
  return 0;
}

ApiSupportsMethod::ApiSupportsMethod(StorObjectC* owner) : ApiMethod("supportsMethod", owner, false, true) {}

// out is emptied before the checks, so a refusal leaves no earlier answer in it. A call without
// parameters gets a bare -2, while one that lacks methodName also gets a report in err.
int32_t ApiSupportsMethod::Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  if (!findFirstParam(params, "methodName")) {
    err.writeBadParam("Must pass in methodName variable", 0);
    return -2;
  }
  bool supported = false;
  const int32_t code = supportsMethod(params.parser.attributeValue, supported, err);
  // The answer is written on success only. An unknown method is a success with the value "false",
  // not an error.
  if (code == 0) out.writeParam("supported", supported ? "true" : "false");
  return code;
}

// A method is supported when the owner can find a command of that name, so the answer can differ
// from node to node.
int32_t ApiSupportsMethod::supportsMethod(const char* name, bool& supported, ApiParameterWriter&) {
  supported = owner->getApiMethod(name) != nullptr;
  return 0;
}

// ---- library-level commands ----------------------------------------------------------------

ApiBuildConfig::ApiBuildConfig(StorObjectC* owner) : ApiMethod("buildConfig", owner, false, true) {}

// Takes no parameters and writes nothing to out; the return code and err carry the outcome.
int32_t ApiBuildConfig::Execute(ApiParameterReader&, ApiParameterWriter&, ApiParameterWriter& err) {
  return buildConfig(err);
}

ApiGetControllerCount::ApiGetControllerCount(StorObjectC* owner)
    : ApiMethod("getControllerCount", owner, false, true) {}

int32_t ApiGetControllerCount::Execute(ApiParameterReader&, ApiParameterWriter& out, ApiParameterWriter& err) {
  // Checked before anything else, so without a block the count is never asked for.
  if (!out.hasBlock()) return -14;
  uint32_t count = 0;
  const int32_t code = getControllerCount(count, err);
  // A failure still answers with a count, of 0.
  if (code != 0) count = 0;
  // out is emptied after the call and just before the answer, so controllerCount is the one thing
  // it holds. The code of a failed call is still returned next to the count of 0.
  out.stream().Discard();
  out.writeParam("controllerCount", static_cast<unsigned long long>(count));
  out.terminate();
  err.terminate();
  return code;
}

// ---- logical drives ------------------------------------------------------------------------

ApiSynchronizeLogicalDrive::ApiSynchronizeLogicalDrive(StorObjectC* owner)
    : ApiMethod("synchronizeLogicalDrive", owner, false, true) {}

// The checks run in a fixed order: the block (-14), the presence of parameters (-2), then the fix
// attribute (-2 with a report).
int32_t ApiSynchronizeLogicalDrive::Execute(ApiParameterReader& params, ApiParameterWriter& out,
                                            ApiParameterWriter& err) {
  if (!out.hasBlock()) return -14;
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  if (!findFirstParam(params, "fix")) {
    err.writeBadParam("Must pass in fix variable", 0);
    return -2;
  }
  // Just the exact text "true" turns fixing on. "TRUE", "1" or an attribute without a value all
  // mean false.
  return synchronizeLogicalDrive(named(params.parser.attributeValue, "true"), err);
}

ApiDeleteLogicalDrive::ApiDeleteLogicalDrive(StorObjectC* owner)
    : ApiMethod("deleteLogicalDrive", owner, false, true) {}

int32_t ApiDeleteLogicalDrive::Execute(ApiParameterReader&, ApiParameterWriter& out, ApiParameterWriter& err) {
  if (!out.hasBlock()) return -14;
  // The deletion runs before the writers are prepared, unlike in the commands that read
  // parameters. The code is kept in a local so that it can still be returned after the cleanup.
  const int32_t code = deleteLogicalDrive(err);
  discardAndTerminate(out, err);
  return code;
}

ApiSetLogicalDriveName::ApiSetLogicalDriveName(StorObjectC* owner)
    : ApiMethod("setLogicalDriveName", owner, false, true) {}

int32_t ApiSetLogicalDriveName::Execute(ApiParameterReader& params, ApiParameterWriter&, ApiParameterWriter& err) {
  err.terminate();
  if (!params.hasParameters()) return -2;
  // A missing name is not refused here: setLogicalDriveName is called with null and has to deal
  // with it.
  return setLogicalDriveName(firstParamValue(params, "name"), err);
}

ApiCreateLogicalDrive::ApiCreateLogicalDrive(StorObjectC* owner)
    : ApiMethod("createLogicalDrive", owner, false, true) {}

int32_t ApiCreateLogicalDrive::Execute(ApiParameterReader& params, ApiParameterWriter&, ApiParameterWriter& err) {
  if (!params.hasParameters()) return -2;
  LogicalDriveSpec spec;
  // Nothing here checks which fields were given. A field that the parse does not set keeps the
  // default of LogicalDriveSpec.
  params.parseLogicalDriveSpec(spec);
  return createLogicalDrive(spec, err);
}

ApiModifyLogicalDrive::ApiModifyLogicalDrive(StorObjectC* owner)
    : ApiMethod("modifyLogicalDrive", owner, false, true) {}

// Reads the same kind of specification as createLogicalDrive, but applies it to the owner's
// existing drive.
int32_t ApiModifyLogicalDrive::Execute(ApiParameterReader& params, ApiParameterWriter&, ApiParameterWriter& err) {
  err.terminate();
  if (!params.hasParameters()) return -2;
  LogicalDriveSpec spec;
  params.parseLogicalDriveSpec(spec);
  return modifyLogicalDrive(spec, err);
}

ApiIncreaseLogicalDriveSize::ApiIncreaseLogicalDriveSize(StorObjectC* owner)
    : ApiMethod("increaseLogicalDriveSize", owner, false, true) {}

int32_t ApiIncreaseLogicalDriveSize::Execute(ApiParameterReader& params, ApiParameterWriter&,
                                             ApiParameterWriter& err) {
  err.terminate();
  if (!params.hasParameters()) return -2;
  // May stay empty: a fragment without chunks is not refused here, and the typed method gets an
  // empty list.
  std::vector<ChunkSpec> chunks;
  ChunkSpec working;  // never reset: attributes carry over, as in parseLogicalDriveSpec
  // 2 is the priority passed on when the fragment has no taskPriority.
  LastLONG priority("taskPriority", 2);
  SimpleXmlParser& p = params.parser;
  // Chunks and priority are read in one pass, as the parser cannot go back. They may come in any
  // order, and elements of other names are skipped.
  while (p.parseNext()) {
    if (named(p.elementName, "ChunkSpec")) {
      ApiParameterReader::readChunkAttribute(p, working, chunks);
    } else if (isParamAttribute(p)) {
      priority.read(p);
    }
  }
  return increaseLogicalDriveSize(chunks, EnumPriorityLevel(priority.value), err);
}

ApiInitializeLogicalDrive::ApiInitializeLogicalDrive(StorObjectC* owner)
    : ApiMethod("initializeLogicalDrive", owner, false, true) {}

int32_t ApiInitializeLogicalDrive::Execute(ApiParameterReader& params, ApiParameterWriter& out,
                                           ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  // The order of this table is shared with kMissing and with the argument list of the call below.
  // A change to one has to be made in all three, along with the loop bound of 5.
  LastULONG values[] = {LastULONG("highBlocks"), LastULONG("lowBlocks"), LastULONG("highOffset"),
                        LastULONG("lowOffset"), LastULONG("blockMultiplier")};
  static const char* const kMissing[] = {
      "Must pass in highBlocks variable", "Must pass in lowBlocks variable", "Must pass in highOffset variable",
      "Must pass in lowOffset variable", "Must pass in blockMultiplier variable"};
  readEveryParam(params, [&](const SimpleXmlParser& p) {
    for (LastULONG& v : values) v.read(p);
  });
  for (size_t i = 0; i < 5; ++i) {
    // Reports the first gap in table order, not in the order of the fragment. If just highBlocks
    // and lowOffset are given, the report names lowBlocks; the other missing ones show up on later
    // calls.
    if (!values[i].found) {
      err.writeBadParam(kMissing[i], 0);
      return -2;
    }
  }
  return initializeLogicalDrive(values[0].value, values[1].value, values[2].value, values[3].value,
                                values[4].value, err);
}

ApiSetStripeSize::ApiSetStripeSize(StorObjectC* owner) : ApiMethod("setStripeSize", owner, false, true) {}

int32_t ApiSetStripeSize::Execute(ApiParameterReader& params, ApiParameterWriter&, ApiParameterWriter& err) {
  err.terminate();
  if (!params.hasParameters()) return -2;
  // A missing stripeSize is refused without a report in err.
  if (!findFirstParam(params, "stripeSize")) return -2;
  const int32_t stripeSize = params.parser.getLONG();
  // The value 1 is refused here although it is a number like the others; any other value is cast
  // and passed on, including the 0 read from an attribute without a value.
  if (stripeSize == 1) return -2;
  return setStripeSize(EnumStripeSize(stripeSize), err);
}

ApiSetLogicalDriveCache::ApiSetLogicalDriveCache(StorObjectC* owner)
    : ApiMethod("setLogicalDriveCache", owner, false, true) {}

int32_t ApiSetLogicalDriveCache::Execute(ApiParameterReader& params, ApiParameterWriter& out,
                                         ApiParameterWriter& err) {
  if (!out.hasBlock()) return -14;
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  LastLONG read("readCacheSetting");
  LastLONG write("writeCacheSetting");
  // Both settings come from one pass, so they may stand in either order and in separate param
  // elements.
  readEveryParam(params, [&](const SimpleXmlParser& p) {
    read.read(p);
    write.read(p);
  });
  // The read setting is tested first, so when both are missing just that one is reported.
  if (!read.found) {
    err.writeBadParam("Must pass in readCacheSetting variable", 0);
    return -2;
  }
  if (!write.found) {
    err.writeBadParam("Must pass in writeCacheSetting variable", 0);
    return -2;
  }
  return setLogicalDriveCache(EnumLogicalDriveCacheMode(read.value), EnumLogicalDriveCacheMode(write.value), err);
}

ApiSetLogicalDriveState::ApiSetLogicalDriveState(StorObjectC* owner)
    : ApiMethod("setLogicalDriveState", owner, true, true) {}

int32_t ApiSetLogicalDriveState::Execute(ApiParameterReader& params, ApiParameterWriter& out,
                                         ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  // The default of 2 applies when the attribute is absent. One that is present without a value
  // reads as 0 instead, and of several the first counts.
  const int32_t state = findFirstParam(params, "state") ? params.parser.getLONG() : 2;
  return setLogicalDriveState(EnumLogicalDeviceState(state), err);
}

ApiRestartLogicalDriveMigration::ApiRestartLogicalDriveMigration(StorObjectC* owner)
    : ApiMethod("restartLogicalDriveMigration", owner, false, true) {}

int32_t ApiRestartLogicalDriveMigration::Execute(ApiParameterReader& params, ApiParameterWriter& out,
                                                 ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  // No parameter is read, yet a call that passes none is refused.
  if (!params.hasParameters()) return -2;
  return restartLogicalDriveMigration(err);
}

// ---- events and tasks ----------------------------------------------------------------------

ApiGetEvents::ApiGetEvents(StorObjectC* owner) : ApiMethod("getEvents", owner, false, true) {}

int32_t ApiGetEvents::Execute(ApiParameterReader&, ApiParameterWriter& out, ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  // getEvents gets an out that was emptied just before, so its text does not follow an older
  // answer. getTasks below relies on the same step.
  return getEvents(out, err);
}

ApiGetTasks::ApiGetTasks(StorObjectC* owner) : ApiMethod("getTasks", owner, false, true) {}

int32_t ApiGetTasks::Execute(ApiParameterReader&, ApiParameterWriter& out, ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  return getTasks(out, err);
}

ApiSetTaskPriority::ApiSetTaskPriority(StorObjectC* owner) : ApiMethod("setTaskPriority", owner, false, true) {}

int32_t ApiSetTaskPriority::Execute(ApiParameterReader& params, ApiParameterWriter&, ApiParameterWriter& err) {
  err.terminate();
  if (!params.hasParameters()) return -2;
  LastULONG taskID("taskID");
  LastULONG priority("taskPriority");
  readEveryParam(params, [&](const SimpleXmlParser& p) {
    taskID.read(p);
    priority.read(p);
  });
  // The found flag decides, not the value, so task 0 can be addressed. The priority is tested in
  // the same way after it.
  if (!taskID.found) {
    err.writeBadParam("Must pass in taskID variable", 0);
    return -2;
  }
  if (!priority.found) {
    err.writeBadParam("Must pass in priorityLevel variable", 0);
    return -2;
  }
  return setTaskPriority(taskID.value, EnumPriorityLevel(static_cast<int32_t>(priority.value)), err);
}

ApiAbortTask::ApiAbortTask(StorObjectC* owner) : ApiMethod("abortTask", owner, false, true) {}

int32_t ApiAbortTask::Execute(ApiParameterReader& params, ApiParameterWriter&, ApiParameterWriter& err) {
  err.terminate();
  if (!params.hasParameters()) return -2;
  LastULONG taskID("taskID");
  readEveryParam(params, [&](const SimpleXmlParser& p) { taskID.read(p); });
  // Refused without a report, unlike in setTaskPriority. Aborting task 0 by default would be the
  // risk without this test.
  if (!taskID.found) return -2;
  return abortTask(taskID.value, err);
}

// ---- spares --------------------------------------------------------------------------------

ApiCreateGlobalSpare::ApiCreateGlobalSpare(StorObjectC* owner)
    : ApiMethod("createGlobalSpare", owner, false, true) {}

int32_t ApiCreateGlobalSpare::Execute(ApiParameterReader& params, ApiParameterWriter&, ApiParameterWriter& err) {
  err.terminate();
  // The spare is the owner itself, so no parameter is read, but the fragment must still have some.
  if (!params.hasParameters()) return -2;
  return createGlobalSpare(err);
}

ApiCreateDedicatedSpare::ApiCreateDedicatedSpare(StorObjectC* owner)
    : ApiMethod("createDedicatedSpare", owner, false, true) {}

int32_t ApiCreateDedicatedSpare::Execute(ApiParameterReader& params, ApiParameterWriter&,
                                         ApiParameterWriter& err) {
  err.terminate();
  if (!params.hasParameters()) return -2;
  static constexpr IdField kLogicalDriveIds[] = {{"adapterID", &Addr::adapterID},
                                                 {"logicalDriveID", &Addr::logicalDriveID}};
  // Collects pairs of adapter and logical drive. adapterID 0, logicalDriveID 3, adapterID 0,
  // logicalDriveID 4 gives two addresses; leaving out the second adapterID gives just the first.
  const AddrCollection logicalDrives = readAddressGroups(params, kLogicalDriveIds);
  // Half a pair counts as nothing, so a fragment with logicalDriveID alone ends here.
  if (logicalDrives.getAddrCount() == 0) return -2;
  return createDedicatedSpare(logicalDrives, err);
}

ApiDeleteSpare::ApiDeleteSpare(StorObjectC* owner) : ApiMethod("deleteSpare", owner, false, true) {}

int32_t ApiDeleteSpare::Execute(ApiParameterReader& params, ApiParameterWriter&, ApiParameterWriter& err) {
  err.terminate();
  if (!params.hasParameters()) return -2;
  return deleteSpare(err);
}

ApiCreateCandidateSpare::ApiCreateCandidateSpare(StorObjectC* owner)
    : ApiMethod("createCandidateSpare", owner, true, true) {}

int32_t ApiCreateCandidateSpare::Execute(ApiParameterReader& params, ApiParameterWriter& out,
                                         ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  return createCandidateSpare(err);
}

ApiTestAllSpares::ApiTestAllSpares(StorObjectC* owner) : ApiMethod("testAllSpares", owner, true, true) {}

int32_t ApiTestAllSpares::Execute(ApiParameterReader&, ApiParameterWriter& out, ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  // The first argument is fixed at 0; nothing in the fragment can change it.
  return testAllSpares(0, err);
}

// ---- physical devices ----------------------------------------------------------------------

ApiSetDeviceState::ApiSetDeviceState(StorObjectC* owner) : ApiMethod("setDeviceState", owner, false, true) {}

int32_t ApiSetDeviceState::Execute(ApiParameterReader& params, ApiParameterWriter&, ApiParameterWriter& err) {
  err.terminate();
  if (!params.hasParameters()) return -2;
  LastULONG state("deviceState");
  readEveryParam(params, [&](const SimpleXmlParser& p) { state.read(p); });
  // There is no test of found here: without a deviceState the state passed on is 0. The number is
  // cast to the enum without a range check.
  return setDeviceState(EnumPhysicalDeviceState(static_cast<int32_t>(state.value)), err);
}

ApiIdentifyDevice::ApiIdentifyDevice(StorObjectC* owner) : ApiMethod("identifyDevice", owner, false, true) {}

int32_t ApiIdentifyDevice::Execute(ApiParameterReader& params, ApiParameterWriter&, ApiParameterWriter& err) {
  err.terminate();
  if (!params.hasParameters()) return -2;
  // Without an enumOption the typed method gets option 0, as with deviceState above.
  LastULONG option("enumOption");
  readEveryParam(params, [&](const SimpleXmlParser& p) { option.read(p); });
  return identifyDevice(EnumIdentifyOption(static_cast<int32_t>(option.value)), err);
}

ApiDownHardDrive::ApiDownHardDrive(StorObjectC* owner) : ApiMethod("downHardDrive", owner, true, true) {}

int32_t ApiDownHardDrive::Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  // The number is read only after a match, since otherwise the parser is not on the wanted
  // attribute. forceDown 1 gives true; 0, an absent attribute or one without a value gives false.
  const bool forceDown = findFirstParam(params, "forceDown") && params.parser.getLONG() != 0;
  return downHardDrive(forceDown, err);
}

ApiInitializeHardDrive::ApiInitializeHardDrive(StorObjectC* owner)
    : ApiMethod("initializeHardDrive", owner, true, true) {}

int32_t ApiInitializeHardDrive::Execute(ApiParameterReader& params, ApiParameterWriter& out,
                                        ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  return initializeHardDrive(err);
}

ApiStartHardDriveTask::ApiStartHardDriveTask(StorObjectC* owner)
    : ApiMethod("startHardDriveTask", owner, false, true) {}

int32_t ApiStartHardDriveTask::Execute(ApiParameterReader& params, ApiParameterWriter& out,
                                       ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  const int32_t task = findFirstParam(params, "hdtask") ? params.parser.getLONG() : 0;
  // 0 stands for "not given", so an hdtask of 0 is refused with the same report as a missing one.
  if (task == 0) {
    err.writeBadParam("No task specified", 0);
    return -2;
  }
  return startHardDriveTask(EnumHardDriveTask(task), err);
}

// ---- controllers ---------------------------------------------------------------------------

ApiStartBatteryCalibration::ApiStartBatteryCalibration(StorObjectC* owner)
    : ApiMethod("startBatteryCalibration", owner, false, true) {}

// Takes no parameters: the fragment is never looked at and an empty one is accepted.
int32_t ApiStartBatteryCalibration::Execute(ApiParameterReader&, ApiParameterWriter& out,
                                            ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  return startBatteryCalibration(err);
}

ApiSetAlarmState::ApiSetAlarmState(StorObjectC* owner) : ApiMethod("setAlarmState", owner, false, true) {}

int32_t ApiSetAlarmState::Execute(ApiParameterReader& params, ApiParameterWriter&, ApiParameterWriter& err) {
  err.terminate();
  if (!params.hasParameters()) return -2;
  static const struct {
    const char* word;
    int32_t state;
  } kStates[] = {{"ALARM_ENABLED", 1}, {"ALARM_DISABLED", 2}, {"ALARM_QUIET", 3}, {"ALARM_SOUND", 4}};
  // The state is given as a word, not as a number: ALARM_QUIET becomes 3, while the text "3"
  // matches no entry. A missing attribute gives null, which matches nothing either, so both end in
  // the -2 below.
  const char* value = firstParamValue(params, "alarmStateIN");
  for (const auto& s : kStates) {
    if (named(value, s.word)) return setAlarmState(EnumAlarmState(s.state), err);
  }
  return -2;
}

ApiSyncRescan::ApiSyncRescan(StorObjectC* owner) : ApiMethod("syncRescan", owner, false, true) {}

// Prepares the writers exactly as asyncRescan does; the two commands differ in the typed method
// they call.
int32_t ApiSyncRescan::Execute(ApiParameterReader&, ApiParameterWriter& out, ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  return syncRescan(err);
}

ApiAsyncRescan::ApiAsyncRescan(StorObjectC* owner) : ApiMethod("asyncRescan", owner, false, true) {}

int32_t ApiAsyncRescan::Execute(ApiParameterReader&, ApiParameterWriter& out, ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  return asyncRescan(err);
}

ApiSetControllerDataScrubbing::ApiSetControllerDataScrubbing(StorObjectC* owner)
    : ApiMethod("setControllerDataScrubbing", owner, false, true) {}

int32_t ApiSetControllerDataScrubbing::Execute(ApiParameterReader& params, ApiParameterWriter& out,
                                               ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  if (!findFirstParam(params, "verify")) {
    err.writeBadParam("Must pass in verify variable", 0);
    return -2;
  }
  // As with fix in synchronizeLogicalDrive, anything but the exact text "true" switches verifying
  // off and is not refused.
  return setControllerDataScrubbing(named(params.parser.attributeValue, "true"), err);
}

ApiSetControllerDataScrubbingRate::ApiSetControllerDataScrubbingRate(StorObjectC* owner)
    : ApiMethod("setControllerDataScrubbingRate", owner, false, true) {}

int32_t ApiSetControllerDataScrubbingRate::Execute(ApiParameterReader& params, ApiParameterWriter& out,
                                                   ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  // The fallback here is 0, not the 2 used by increaseLogicalDriveSize, and a missing taskPriority
  // is not an error.
  const int32_t rate = findFirstParam(params, "taskPriority") ? params.parser.getLONG() : 0;
  return setControllerDataScrubbingRate(EnumPriorityLevel(rate), err);
}

ApiPauseResumeIO::ApiPauseResumeIO(StorObjectC* owner) : ApiMethod("pauseResumeIO", owner, true, true) {}

int32_t ApiPauseResumeIO::Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  // Without a timeout the typed method is called with 0. The first occurrence counts.
  const uint32_t timeout = findFirstParam(params, "timeout") ? params.parser.getULONG() : 0;
  return pauseResumeIO(timeout, err);
}

ApiUpgradeControllerFirmware::ApiUpgradeControllerFirmware(StorObjectC* owner)
    : ApiMethod("upgradeControllerFirmware", owner, true, true) {}

int32_t ApiUpgradeControllerFirmware::Execute(ApiParameterReader& params, ApiParameterWriter& out,
                                              ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  // An absent baseFilename is no error: the call is made with a fixed text in its place. One that
  // is present without a value reaches upgradeFirmware as null.
  if (!findFirstParam(params, "baseFilename")) return upgradeFirmware("", err);
  return upgradeFirmware(params.parser.attributeValue, err);
}

ApiGetControllerLog::ApiGetControllerLog(StorObjectC* owner) : ApiMethod("getControllerLog", owner, true, true) {}

int32_t ApiGetControllerLog::Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  return params.hasParameters() ? -1 : -2;
}

ApiScsiPassThru::ApiScsiPassThru(StorObjectC* owner) : ApiMethod("scsiPassThru", owner, true, true) {}

int32_t ApiScsiPassThru::Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  return params.hasParameters() ? -1 : -2;
}

// ---- disk sets -----------------------------------------------------------------------------

ApiCreateDiskSet::ApiCreateDiskSet(StorObjectC* owner) : ApiMethod("createDiskSet", owner, false, true) {}

int32_t ApiCreateDiskSet::Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  const char* label = nullptr;
  // The label is picked up through the hook during the same pass, because the parser cannot go
  // back for it. The last label counts, and it stays null when there is none. The pointer is used
  // after the parse has ended, so attribute values must remain valid until the call returns.
  const AddrCollection drives = readAddressGroups(params, kDriveIds, [&](const SimpleXmlParser& p) {
    if (named(p.attributeName, "label")) label = p.attributeValue;
  });
  return createDiskSet(drives, label, err);
}

ApiAddDrivesToDiskSet::ApiAddDrivesToDiskSet(StorObjectC* owner)
    : ApiMethod("addDrivesToDiskSet", owner, true, true) {}

int32_t ApiAddDrivesToDiskSet::Execute(ApiParameterReader& params, ApiParameterWriter& out,
                                       ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  // Without a complete triple of ids the typed method gets an empty collection; unlike
  // createDedicatedSpare, this command does not refuse it. removeDrivesFromDiskSet works the same
  // way.
  return addDrivesToDiskSet(readAddressGroups(params, kDriveIds), err);
}

ApiRemoveDrivesFromDiskSet::ApiRemoveDrivesFromDiskSet(StorObjectC* owner)
    : ApiMethod("removeDrivesFromDiskSet", owner, false, true) {}

int32_t ApiRemoveDrivesFromDiskSet::Execute(ApiParameterReader& params, ApiParameterWriter& out,
                                            ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  return removeDrivesFromDiskSet(readAddressGroups(params, kDriveIds), err);
}

ApiSetDiskSetOwnership::ApiSetDiskSetOwnership(StorObjectC* owner)
    : ApiMethod("setDiskSetOwnership", owner, false, true) {}

int32_t ApiSetDiskSetOwnership::Execute(ApiParameterReader& params, ApiParameterWriter& out,
                                        ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  LastULONG clusterOwner("owner");
  readEveryParam(params, [&](const SimpleXmlParser& p) { clusterOwner.read(p); });
  // An owner of 0 is a value like any other, so it is the flag that tells whether one was given. A
  // missing owner is refused without a report.
  if (!clusterOwner.found) return -2;
  return setDiskSetOwnership(EnumClusterState(static_cast<int32_t>(clusterOwner.value)), err);
}

ApiSetDiskSetName::ApiSetDiskSetName(StorObjectC* owner) : ApiMethod("setDiskSetName", owner, false, true) {}

int32_t ApiSetDiskSetName::Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  const char* name = nullptr;
  // Kept apart from name because a name attribute without a value is null and yet was given: it is
  // passed on as null, while a missing one is refused. Of several names the last one counts,
  // whereas setLogicalDriveName takes the first.
  bool found = false;
  readEveryParam(params, [&](const SimpleXmlParser& p) {
    if (!named(p.attributeName, "name")) return;
    name = p.attributeValue;
    found = true;
  });
  if (!found) return -2;
  return setDiskSetName(name, err);
}

ApiSetDiskSetSpareEnabled::ApiSetDiskSetSpareEnabled(StorObjectC* owner)
    : ApiMethod("setDiskSetSpareEnabled", owner, false, true) {}

int32_t ApiSetDiskSetSpareEnabled::Execute(ApiParameterReader& params, ApiParameterWriter& out,
                                           ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  LastULONG enabled("spareEnabled");
  readEveryParam(params, [&](const SimpleXmlParser& p) { enabled.read(p); });
  if (!enabled.found) return -2;
  // The value is read as a number: 0 disables and any other number enables. A missing attribute
  // has already been refused, so it cannot be taken for a request to disable.
  return setDiskSetSpareEnabled(enabled.value != 0, err);
}

ApiDeleteDiskSet::ApiDeleteDiskSet(StorObjectC* owner) : ApiMethod("deleteDiskSet", owner, false, true) {}

int32_t ApiDeleteDiskSet::Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  // The set to delete is the owner, so nothing is read from the fragment beyond checking that it
  // has parameters.
  return deleteDiskSet(err);
}

ApiDeleteAllArrays::ApiDeleteAllArrays(StorObjectC* owner) : ApiMethod("deleteAllArrays", owner, false, true) {}

int32_t ApiDeleteAllArrays::Execute(ApiParameterReader& params, ApiParameterWriter& out, ApiParameterWriter& err) {
  discardAndTerminate(out, err);
  if (!params.hasParameters()) return -2;
  // Like deleteDiskSet, needs a fragment with parameters but takes no value from it, so nothing in
  // the fragment can limit which arrays are deleted.
  return deleteAllArrays(err);
}
