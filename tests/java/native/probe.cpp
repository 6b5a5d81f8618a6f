// Test natives of com.qyr.daplin.corvane.dataproc.test.Probe. This library carries its own
// copy of the library core and of the CcodeDataProc natives: the JVM test loads it in place of
// libquenvex.so, installs a recording library object into its gpQuenvex, drives the natives
// through CcodeDataProc and reads back what reached the library object; or installs a real
// library object whose "buildConfig" builds a small configuration with test commands on its
// nodes. Other natives hand rich Java input straight to the converters.
#include <jni.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/AdapterC.h"
#include "core/ApiCommands.h"
#include "core/ApiParameterWriter.h"
#include "core/QuenvexC.h"
#include "core/SystemC.h"
#include "jni/converters.h"

// Builds the exported symbol that the JVM looks up by name. extern "C" prevents C++ name mangling,
// and default visibility keeps the symbol exported when the rest of the library is built hidden.
// Package, class and method are all part of the symbol, so renaming any of them on the Java side
// alone ends in an UnsatisfiedLinkError at the call.
#define PROBE_NATIVE(type, method) \
  extern "C" __attribute__((visibility("default"))) type JNICALL Java_com_qyr_daplin_corvane_dataproc_test_Probe_##method

namespace {

// The unset test comes first, so an id equal to Addr::NotSet prints as u and never reaches the
// number branch.
std::string id(uint32_t value) {
  if (value == Addr::NotSet) return "u";
  if (value == 0xFFFFFFFF) return "n";
  return std::to_string(value);
}

// An address as "adapter.array.logicalDrive.channel.device.chunk"; u is unset, n is 0xFFFFFFFF.
std::string text(const Addr& a) {
  // With adapterID 0, channelID 1, deviceID 3 and the other three unset, the text is
  // "0.u.u.1.3.u".
  return id(a.adapterID) + "." + id(a.arrayID) + "." + id(a.logicalDriveID) + "." + id(a.channelID) + "." +
         id(a.deviceID) + "." + id(a.chunkID);
}

// Addresses keep their index order with one blank between them, and an empty collection prints as
// "[]". A converter that reorders or drops a member therefore changes the text.
std::string text(const AddrCollection& c) {
  std::string out = "[";
  for (uint32_t i = 0; i < c.getAddrCount(); ++i) out += (i ? " " : "") + text(c.getAddr(i));
  return out + "]";
}

// After the drive's own settings, each chunk prints as
// logicalDrive:channel.device@start+blocks/gGroup/tType. A chunk on channel 0, device 3, with no
// logical drive set, 1000 blocks from block 0, group 0 and type 1 gives "u:0.3@0+1000/g0/t1".
std::string text(const LogicalDriveSpec& s) {
  std::string out = "level=" + std::to_string(s.raidLevel) + " stripe=" + std::to_string(s.stripeSize) +
                    " name=" + s.name + " read=" + std::to_string(s.readCache) +
                    " write=" + std::to_string(s.writeCache) + " init=" + std::to_string(s.initMethod) +
                    " priority=" + std::to_string(s.taskPriority) + " chunks=[";
  for (size_t i = 0; i < s.chunks.size(); ++i) {
    const ChunkSpec& c = s.chunks[i];
    out += (i ? " " : "") + id(c.logicalDriveID) + ":" + id(c.channelID) + "." + id(c.deviceID) + "@" +
           std::to_string(c.startBlock) + "+" + std::to_string(c.numBlocks) + "/g" + std::to_string(c.groupNum) +
           "/t" + std::to_string(c.chunkType);
  }
  return out + "]";
}

// Taking long long lets bools, enums and both signed and unsigned ids share one function without
// losing their value: true prints as 1, and an unsigned 0xFFFFFFFF as 4294967295 rather than -1.
std::string n(long long value) { return std::to_string(value); }

// A library object that records the typed operation called and answers a chosen result.
class RecordingQuenvex : public QuenvexC {
 public:
  // Holds one call only. A second operation before takeCall replaces the text of the first.
  std::string lastCall;
  // Returned by every recorded operation until answerNext replaces it; a call does not use it up.
  Ret next;
  TaskCollection tasks;
  std::string events;
  // Kept as counted bytes rather than a string, so a log may contain NUL bytes.
  std::vector<char> log;
  // Chooses whether getControllerLog puts a NUL behind the copied log when the buffer has room for
  // one.
  bool logTerminated = true;

  // The recorded operations end here, so each leaves its text and gives the same prepared answer.
  // The text is the operation's name, its address and then its arguments in parameter order,
  // separated by blanks.
  Ret record(const std::string& call) {
    lastCall = call;
    return next;
  }

  Ret createLogicalDrive(const Addr& a, const LogicalDriveSpec& s) override {
    return record("createLogicalDrive " + text(a) + " " + text(s));
  }
  // The prepared events are written whatever result is set in next, so a failing answer can still
  // come with output. The count is recorded but does not shorten the events.
  Ret getEvents(const Addr& a, uint32_t count, ApiParameterWriter& out) override {
    out.putRaw(events.c_str());
    return record("getEvents " + text(a) + " " + n(count));
  }
  Ret setAlarmState(const Addr& a, EnumAlarmState state) override {
    return record("setAlarmState " + text(a) + " " + n(state));
  }
  Ret syncRescan(const Addr& a) override { return record("syncRescan " + text(a)); }
  Ret asyncRescan(const Addr& a) override { return record("asyncRescan " + text(a)); }
  Ret setControllerDataScrubbing(const Addr& a, bool enable) override {
    return record("setControllerDataScrubbing " + text(a) + " " + n(enable));
  }
  // The name goes last and unquoted, so blanks inside it cannot be confused with a following
  // argument. It is appended as a C string and must not be null.
  Ret setLogicalDriveName(const Addr& a, const char* name) override {
    return record("setLogicalDriveName " + text(a) + " " + name);
  }
  Ret setLogicalDriveCache(const Addr& a, EnumLogicalDriveCacheMode read, EnumLogicalDriveCacheMode write) override {
    return record("setLogicalDriveCache " + text(a) + " " + n(read) + " " + n(write));
  }
  Ret synchronizeLogicalDrive(const Addr& a, bool fix) override {
    return record("synchronizeLogicalDrive " + text(a) + " " + n(fix));
  }
  Ret deleteLogicalDrive(const Addr& a) override { return record("deleteLogicalDrive " + text(a)); }
  Ret setStripeSize(const Addr& a, EnumStripeSize size) override {
    return record("setStripeSize " + text(a) + " " + n(size));
  }
  Ret modifyLogicalDrive(const Addr& a, const LogicalDriveSpec& s) override {
    return record("modifyLogicalDrive " + text(a) + " " + text(s));
  }
  // The five numbers are recorded one by one in parameter order, so two swapped arguments show up
  // as a different text.
  Ret initializeLogicalDrive(const Addr& a, uint32_t hb, uint32_t lb, uint32_t ho, uint32_t lo,
                             uint32_t m) override {
    return record("initializeLogicalDrive " + text(a) + " " + n(hb) + " " + n(lb) + " " + n(ho) + " " + n(lo) +
                  " " + n(m));
  }
  Ret createDiskSet(const Addr& a, const AddrCollection& members, const char* label) override {
    return record("createDiskSet " + text(a) + " " + text(members) + " " + label);
  }
  Ret addDrivesToDiskSet(const Addr& a, const AddrCollection& drives) override {
    return record("addDrivesToDiskSet " + text(a) + " " + text(drives));
  }
  Ret removeDrivesFromDiskSet(const Addr& a, const AddrCollection& drives) override {
    return record("removeDrivesFromDiskSet " + text(a) + " " + text(drives));
  }
  Ret setDiskSetOwnership(const Addr& a, EnumClusterState state) override {
    return record("setDiskSetOwnership " + text(a) + " " + n(state));
  }
  Ret setDiskSetName(const Addr& a, const char* name) override {
    return record("setDiskSetName " + text(a) + " " + name);
  }
  Ret deleteDiskSet(const Addr& a) override { return record("deleteDiskSet " + text(a)); }
  Ret setDiskSetSpareEnabled(const Addr& a, bool enable) override {
    return record("setDiskSetSpareEnabled " + text(a) + " " + n(enable));
  }
  Ret createGlobalSpare(const Addr& a) override { return record("createGlobalSpare " + text(a)); }
  Ret createDedicatedSpare(const Addr& a, const AddrCollection& targets) override {
    return record("createDedicatedSpare " + text(a) + " " + text(targets));
  }
  Ret deleteSpare(const Addr& a) override { return record("deleteSpare " + text(a)); }
  Ret identifyDevice(const Addr& a, EnumIdentifyOption option) override {
    return record("identifyDevice " + text(a) + " " + n(option));
  }
  Ret downHardDrive(const Addr& a, bool flag) override {
    return record("downHardDrive " + text(a) + " " + n(flag));
  }
  // Copies the prepared tasks out even when next holds a failure, which lets a caller be tested
  // with both at once.
  Ret getTasks(const Addr& a, TaskCollection& out) override {
    out = tasks;
    return record("getTasks " + text(a));
  }
  Ret setTaskPriority(const Addr& a, uint32_t taskID, EnumPriorityLevel priority) override {
    return record("setTaskPriority " + text(a) + " " + n(taskID) + " " + n(priority));
  }
  Ret abortTask(const Addr& a, uint32_t taskID) override { return record("abortTask " + text(a) + " " + n(taskID)); }
  Ret startBatteryCalibration(const Addr& a) override { return record("startBatteryCalibration " + text(a)); }
  Ret startHardDriveTask(const Addr& a, EnumHardDriveTask task) override {
    return record("startHardDriveTask " + text(a) + " " + n(task));
  }
  Ret initializeHardDrive(const Addr& a) override { return record("initializeHardDrive " + text(a)); }
  // The text must be built before the copy, because the copy overwrites buffer[0] and length is
  // then replaced. It therefore shows the capacity and the first byte as the caller handed them
  // over. The cast to unsigned char prints a byte 0xFF as 255, not -1.
  Ret getControllerLog(const Addr& a, EnumLogTypeRequest type, char* buffer, uint32_t& length) override {
    const std::string call = "getControllerLog " + text(a) + " " + n(type) + " " + n(length) + " first=" +
                             n(static_cast<unsigned char>(buffer[0]));
    // A log of 10 bytes with length 4 copies 4 bytes, adds no NUL and answers length 4. A log of 3
    // bytes with length 4 copies 3, may put a NUL at index 3 and answers length 3, so the NUL is
    // never counted.
    const size_t count = std::min<size_t>(log.size(), length);
    std::memcpy(buffer, log.data(), count);
    if (logTerminated && count < length) buffer[count] = '\0';
    length = static_cast<uint32_t>(count);
    return record(call);
  }
};

// A configuration of the library object's own making: "buildConfig" builds a system with the
// chosen number of controllers (ids 0, 1, ...), each carrying three commands, so that the
// natives take the library object's real road to a node and its command.
std::string treeCall;
// Read when a build runs and when the controllers are counted, not when the library object is
// installed.
uint32_t treeAdapters = 0;

// Notes the call in treeCall, not in a recorder, because the installed object is then a real
// QuenvexC.
class TreeSetAlarmState : public ApiSetAlarmState {
 public:
  explicit TreeSetAlarmState(StorObjectC* owner) : ApiSetAlarmState(owner) {}
  int32_t setAlarmState(EnumAlarmState state, ApiParameterWriter&) override {
    Addr a;
    // The address is filled in by the node that owns the command, not taken from the request, so
    // the text proves which adapter the library object found.
    getOwner()->contributeToAddr(a);
    treeCall = "setAlarmState " + text(a) + " " + n(state);
    return 0;
  }
};

// Fails on purpose with fixed values: an API error 7 under a function name, the two further errors
// 8 and -9, and the result -5. Both the error text and the result code can then be followed up to
// Java.
class TreeDeleteLogicalDrive : public ApiDeleteLogicalDrive {
 public:
  explicit TreeDeleteLogicalDrive(StorObjectC* owner) : ApiDeleteLogicalDrive(owner) {}
  int32_t deleteLogicalDrive(ApiParameterWriter& err) override {
    err.writeApiError("KorDeleteContainer()", 7);
    err.writeMiscErrors(8, -9);
    return -5;
  }
};

// Answers a single fixed task whose address comes from the owning adapter, so the adapter asked
// can be told from the result.
class TreeGetTasks : public ApiGetTasks {
 public:
  explicit TreeGetTasks(StorObjectC* owner) : ApiGetTasks(owner) {}
  // The overload that writes text fails with -1. Only the typed overload below yields a task, so a
  // caller that takes the wrong one is noticed.
  int32_t getTasks(ApiParameterWriter&, ApiParameterWriter&) override { return -1; }
  int32_t getTasks(TaskCollection& tasks, ApiParameterWriter&) override {
    TaskDescriptor t;
    getOwner()->contributeToAddr(t.address);
    t.taskType = 4;
    t.taskState = 1;
    t.taskID = 9;
    t.percentComplete = 33;
    tasks.tasks.push_back(t);
    return 0;
  }
};

// Each run makes a new system from the current value of treeAdapters, so setTreeAdapters followed
// by another build changes the tree.
class TreeBuildConfig : public ApiBuildConfig {
 public:
  explicit TreeBuildConfig(QuenvexC* library) : ApiBuildConfig(library), library(library) {}
  int32_t buildConfig(ApiParameterWriter&) override {
    auto* system = new SystemC(library);
    for (uint32_t i = 0; i < treeAdapters; ++i) {
      auto* adapter = new AdapterC(system, EnumAdapterType(1), i, EnumControllerStatus(0), "bios", "firmware",
                                   "driver", static_cast<int32_t>(i), false);
      // The pointers are not kept here: the owner passed to each constructor is the only link
      // between a command and its adapter.
      new TreeSetAlarmState(adapter);
      new TreeDeleteLogicalDrive(adapter);
      new TreeGetTasks(adapter);
    }
    // Comes after the loop so that the library object receives a system that already has its
    // adapters and their commands.
    library->activateSystem(system);
    return 0;
  }
  // Kept for activateSystem in buildConfig. The library object is not owned here.
  QuenvexC* library;
};

// Reports treeAdapters without looking at the tree. After setTreeAdapters the count can differ
// from the number of adapters built earlier, until the next build.
class TreeGetControllerCount : public ApiGetControllerCount {
 public:
  explicit TreeGetControllerCount(StorObjectC* owner) : ApiGetControllerCount(owner) {}
  int32_t getControllerCount(uint32_t& count, ApiParameterWriter&) override {
    count = treeAdapters;
    return 0;
  }
};

// Null when no library object is installed and also when the installed one is a tree, since
// dynamic_cast fails for both. The natives that prepare or read a recording test for this and then
// do nothing.
RecordingQuenvex* recorder() { return dynamic_cast<RecordingQuenvex*>(gpQuenvex); }

// NewStringUTF reads up to the first NUL, so text behind an embedded NUL does not reach Java.
jstring javaString(JNIEnv* env, const std::string& s) { return env->NewStringUTF(s.c_str()); }

// A null Java array reads as an empty vector, and the region copy is skipped when there is nothing
// to fetch.
std::vector<jint> ints(JNIEnv* env, jintArray array) {
  std::vector<jint> out(array ? static_cast<size_t>(env->GetArrayLength(array)) : 0);
  if (!out.empty()) env->GetIntArrayRegion(array, 0, static_cast<jsize>(out.size()), out.data());
  return out;
}

jintArray javaInts(JNIEnv* env, const std::vector<jint>& values) {
  jintArray out = env->NewIntArray(static_cast<jsize>(values.size()));
  // NewIntArray returns null with an exception pending when memory runs out; the null is then
  // passed on and Java sees the exception.
  if (out != nullptr) env->SetIntArrayRegion(out, 0, static_cast<jsize>(values.size()), values.data());
  return out;
}

// The order of the six ids must match addrOf, which reads them back. Casting keeps the bits, so
// 0xFFFFFFFF arrives in Java as -1 and turns back into 0xFFFFFFFF on the return trip.
void addIds(std::vector<jint>& out, const Addr& a) {
  for (uint32_t v : {a.adapterID, a.arrayID, a.logicalDriveID, a.channelID, a.deviceID, a.chunkID}) {
    out.push_back(static_cast<jint>(v));
  }
}

// Reads v[at] to v[at + 5] without a bounds test, so the caller must have six values from at
// onwards.
Addr addrOf(const std::vector<jint>& v, size_t at) {
  return Addr(static_cast<uint32_t>(v[at]), static_cast<uint32_t>(v[at + 1]), static_cast<uint32_t>(v[at + 2]),
              static_cast<uint32_t>(v[at + 3]), static_cast<uint32_t>(v[at + 4]), static_cast<uint32_t>(v[at + 5]));
}

// Tasks as groups of ten ints: the six ids of the address, type, state, taskID, percent.
TaskCollection tasksOf(const std::vector<jint>& v) {
  TaskCollection tasks;
  // Only whole groups are taken. With 25 ints the groups at 0 and 10 become tasks, and the last
  // five ints are ignored because 20 + 10 is more than 25.
  for (size_t at = 0; at + 10 <= v.size(); at += 10) {
    TaskDescriptor t;
    t.address = addrOf(v, at);
    t.taskType = v[at + 6];
    t.taskState = v[at + 7];
    t.taskID = static_cast<uint32_t>(v[at + 8]);
    t.percentComplete = static_cast<uint32_t>(v[at + 9]);
    // The priority is not part of the ten ints; every task made here carries the same one.
    t.taskPriority = 3;
    tasks.tasks.push_back(t);
  }
  return tasks;
}

}  // namespace

PROBE_NATIVE(void, installRecorder)(JNIEnv*, jclass) {
  // Deletes the previous library object, recorder or tree, so its prepared answers are gone and
  // pointers into it are no longer valid. Deleting null is harmless.
  delete gpQuenvex;
  gpQuenvex = new RecordingQuenvex();
}

PROBE_NATIVE(void, installTree)(JNIEnv*, jclass, jint adapters) {
  delete gpQuenvex;
  gpQuenvex = new QuenvexC();
  // Both commands are handed the library object as their owner before any request arrives. The
  // adapters themselves are made later, when buildConfig runs.
  new TreeBuildConfig(gpQuenvex);
  new TreeGetControllerCount(gpQuenvex);
  treeAdapters = static_cast<uint32_t>(adapters);
  // Drops the text left by an earlier tree, which would otherwise look like a call on this one.
  treeCall.clear();
}

// The controllers the next build finds.
PROBE_NATIVE(void, setTreeAdapters)(JNIEnv*, jclass, jint adapters) { treeAdapters = static_cast<uint32_t>(adapters); }

PROBE_NATIVE(jstring, takeTreeCall)(JNIEnv* env, jclass) {
  std::string call = treeCall;
  // Clearing after the copy makes a second take return "" unless another alarm request reached the
  // tree in between.
  treeCall.clear();
  return javaString(env, call);
}

PROBE_NATIVE(void, removeLibrary)(JNIEnv*, jclass) {
  delete gpQuenvex;
  // The null matters after the delete: hasLibrary, errorText and recorder all test or cast this
  // pointer.
  gpQuenvex = nullptr;
}

PROBE_NATIVE(jboolean, hasLibrary)(JNIEnv*, jclass) { return gpQuenvex != nullptr ? JNI_TRUE : JNI_FALSE; }

// The last typed operation the recorder saw, then forgets it ("" when none).
PROBE_NATIVE(jstring, takeCall)(JNIEnv* env, jclass) {
  RecordingQuenvex* r = recorder();
  std::string call = r ? r->lastCall : "";
  if (r) r->lastCall.clear();
  return javaString(env, call);
}

PROBE_NATIVE(void, answerNext)(JNIEnv* env, jclass, jintArray words) {
  RecordingQuenvex* r = recorder();
  if (!r) return;
  const std::vector<jint> v = ints(env, words);
  // Starts from a fresh Ret so that words the array does not cover hold their defaults, not those
  // of the previous answer. Ints beyond Ret::WordCount are ignored.
  r->next = Ret();
  for (size_t i = 0; i < v.size() && i < Ret::WordCount; ++i) r->next.words[i] = v[i];
}

PROBE_NATIVE(void, setTasks)(JNIEnv* env, jclass, jintArray flat) {
  if (RecordingQuenvex* r = recorder()) r->tasks = tasksOf(ints(env, flat));
}

PROBE_NATIVE(void, setEvents)(JNIEnv* env, jclass, jstring text) {
  RecordingQuenvex* r = recorder();
  if (!r) return;
  const char* chars = env->GetStringUTFChars(text, nullptr);
  // Copies the characters into the recorder's own string, since the JNI pointer is invalid once
  // released.
  r->events = chars;
  env->ReleaseStringUTFChars(text, chars);
}

// The repeat count lets Java describe a large log with a small array: 100 bytes repeated 1000
// times make 100000. A repeat of 0 leaves the log empty, and the old log is always cleared first.
PROBE_NATIVE(void, setLog)(JNIEnv* env, jclass, jbyteArray bytes, jint repeat, jboolean terminated) {
  RecordingQuenvex* r = recorder();
  if (!r) return;
  const jsize count = env->GetArrayLength(bytes);
  std::vector<char> piece(static_cast<size_t>(count));
  env->GetByteArrayRegion(bytes, 0, count, reinterpret_cast<jbyte*>(piece.data()));
  r->log.clear();
  for (jint i = 0; i < repeat; ++i) r->log.insert(r->log.end(), piece.begin(), piece.end());
  r->logTerminated = terminated != JNI_FALSE;
}

// The library's error text of the last request.
PROBE_NATIVE(jstring, errorText)(JNIEnv* env, jclass) {
  if (gpQuenvex == nullptr) return javaString(env, "");
  const VStream& s = gpQuenvex->getErrorWriter().stream();
  // The text is taken by its length, Position(), and not by a terminator. A stream without data
  // gives an empty string.
  return javaString(env, s.Data() ? std::string(s.Data(), s.Position()) : std::string());
}

// The six ids read from a Java address, or null when the converter refused it.
PROBE_NATIVE(jintArray, readAddr)(JNIEnv* env, jclass, jobject address) {
  Addr a;
  if (!jni_JAddrToCAddr(env, address, &a)) return nullptr;
  std::vector<jint> out;
  addIds(out, a);
  return javaInts(env, out);
}

// Six ids per address of a Java collection, or null when refused.
PROBE_NATIVE(jintArray, readCollection)(JNIEnv* env, jclass, jobject collection) {
  AddrCollection c;
  if (!jni_JAddrCollectionToCAddrCollection(env, collection, &c)) return nullptr;
  std::vector<jint> out;
  // An accepted but empty collection yields an array of length 0, which Java can tell from the
  // null of a refusal.
  for (uint32_t i = 0; i < c.getAddrCount(); ++i) addIds(out, c.getAddr(i));
  return javaInts(env, out);
}

// "count spec" for an accepted chunk array, or "refused errors" with the error text written.
PROBE_NATIVE(jstring, readChunks)(JNIEnv* env, jclass, jobjectArray chunks, jint adapter) {
  LogicalDriveSpec spec;
  ApiParameterWriter errors(4096);
  const int count = jni_JVectorChunkSpecsToCLogicalDriveSpec(env, chunks, spec, static_cast<uint32_t>(adapter), &errors);
  // A negative count is the converter's refusal. The spec may then be only partly filled, so the
  // answer shows the error text instead.
  if (count < 0) {
    const VStream& s = errors.stream();
    return javaString(env, "refused " + n(count) + " " + (s.Data() ? std::string(s.Data(), s.Position()) : ""));
  }
  return javaString(env, n(count) + " " + text(spec));
}

// "fullLength|copied text" of a string copied into a buffer of length bytes; the byte after
// the copy's NUL keeps its guard value, which the answer shows as "|guard" when intact.
PROBE_NATIVE(jstring, copyString)(JNIEnv* env, jclass, jstring s, jint length) {
  // One byte more than the converter is told about. For length 4 the buffer is five '#': the copy
  // may use indexes 0 to 3, and index 4 must still be '#' afterwards.
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '#');
  const int full = jni_JStringToCString(env, s, buffer.data(), length);
  const bool guard = buffer[static_cast<size_t>(length)] == '#';
  // buffer.data() is appended as a C string, so the shown text ends at the NUL the converter
  // wrote, while the number in front is the converter's own return value.
  return javaString(env, n(full) + "|" + buffer.data() + (guard ? "|guard" : "|overrun"));
}

// The ids array must hold at least six ints in the order addIds writes them.
PROBE_NATIVE(jboolean, writeAddr)(JNIEnv* env, jclass, jintArray ids, jobject target) {
  const Addr a = addrOf(ints(env, ids), 0);
  return jni_CAddrToJAddr(env, &a, target) ? JNI_TRUE : JNI_FALSE;
}

PROBE_NATIVE(jboolean, fillProgress)(JNIEnv* env, jclass, jintArray address, jintArray flatTasks, jobject progress) {
  // The tasks are rebuilt from groups of ten ints, while the address wanted is a separate array of
  // six, so a test can ask for an address that no task has.
  const TaskCollection tasks = tasksOf(ints(env, flatTasks));
  return jni_CTaskCollectionToSingleJTProgress(env, addrOf(ints(env, address), 0), tasks, progress) ? JNI_TRUE
                                                                                                     : JNI_FALSE;
}

// Here the converter supplies the Java object, whereas fillRet writes into one that Java passed
// in.
PROBE_NATIVE(jobject, makeRet)(JNIEnv* env, jclass, jintArray words) {
  Ret r;
  const std::vector<jint> v = ints(env, words);
  for (size_t i = 0; i < v.size() && i < Ret::WordCount; ++i) r.words[i] = v[i];
  return jni_CCodeRet(env, r);
}

PROBE_NATIVE(jboolean, fillRet)(JNIEnv* env, jclass, jint code, jobject target) {
  return jni_CRetToJRet(env, Ret(code), target) ? JNI_TRUE : JNI_FALSE;
}

PROBE_NATIVE(jboolean, setString)(JNIEnv* env, jclass, jobject target, jstring field, jstring value) {
  const char* f = env->GetStringUTFChars(field, nullptr);
  const char* v = env->GetStringUTFChars(value, nullptr);
  // The result is held until both strings are released, so they are given back on failure as well
  // as on success.
  const bool ok = jni_setJavaStringBuffer(env, target, f, v);
  env->ReleaseStringUTFChars(value, v);
  env->ReleaseStringUTFChars(field, f);
  return ok ? JNI_TRUE : JNI_FALSE;
}

PROBE_NATIVE(jboolean, setInteger)(JNIEnv* env, jclass, jobject target, jint value) {
  return jni_setJavaInteger(env, target, value) ? JNI_TRUE : JNI_FALSE;
}
