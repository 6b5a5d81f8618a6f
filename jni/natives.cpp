// The natives of com.qyr.daplin.corvane.dataproc.CcodeDataProc: each converts its Java
// arguments, calls the one library object and answers a new CcodeRet.
#include <jni.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/Export.h"
#include "core/QuenvexC.h"
#include "jni/converters.h"
#include "quenvex/quenvex.h"

// Pastes the method name onto the mangled package and class prefix, which is how the virtual
// machine finds a native by its symbol. The name given here must match the Java declaration
// exactly, or the first call of that method fails to link. The parameter list follows the macro
// call.
#define QUENVEX_NATIVE(type, method) \
  extern "C" QUENVEX_EXPORT type JNICALL Java_com_qyr_daplin_corvane_dataproc_CcodeDataProc_##method

namespace {

constexpr int32_t kBadParam = -2;
constexpr int32_t kNoLibrary = -11;
// Stands for any C++ exception caught in answer(), and for a log buffer that could not be
// allocated.
constexpr int32_t kException = -13;

// Buffer sizes of the Java texts, terminating NUL included.
constexpr int kNameSize = 100;
constexpr int kXmlSize = 4096;
constexpr int kDriveNameSize = 256;
// 2,097,664 bytes, too much for a stack buffer, so getControllerLog takes it from the heap while
// the other texts use local arrays.
constexpr uint32_t kLogSize = 0x200200;

// The common frame: no library object answers -11 and converts nothing; an exception never
// crosses into the virtual machine.
template <typename Body>
jobject answer(JNIEnv* env, Body body) {
  // This test must come before the body runs, because the body receives the library as a reference
  // and could not test for null itself.
  if (gpQuenvex == nullptr) return jni_CCodeRet(env, Ret(kNoLibrary));
  Ret result;
  try {
    // Each body must return Ret on all its paths, since a lambda with several returns deduces one
    // type. That is why early exits write Ret(kBadParam) and not the bare constant.
    result = body(*gpQuenvex);
  } catch (...) {
    result = Ret(kException);
  }
  return jni_CCodeRet(env, result);
}

// The common frame of a native whose first argument is an address.
template <typename Body>
jobject onAddress(JNIEnv* env, jobject jaddress, Body body) {
  // The order of checks decides the answer: without a library object even a null address gives
  // -11, and only with one does an unreadable address give -2. Capturing by reference is sound
  // because answer() runs the lambda before it returns.
  return answer(env, [&](QuenvexC& library) {
    Addr address;
    if (!jni_JAddrToCAddr(env, jaddress, &address)) return Ret(kBadParam);
    return body(library, address);
  });
}

// A name or label: a string the virtual machine cannot give as characters is refused.
bool copyName(JNIEnv* env, jstring text, char (&buffer)[kNameSize]) {
  // The array reference lets only buffers of exactly kNameSize compile, so the size passed on
  // always fits. A long text is cut, not refused: a 150-byte name answers 150, which passes, and
  // its first 99 bytes are used. A null string passes as the empty text.
  return jni_JStringToCString(env, text, buffer, kNameSize) >= 0;
}

// The text of one of the library's own writers (always 7-bit XML).
std::string writerText(ApiParameterWriter& writer) {
  const VStream& stream = writer.stream();
  // The length comes from the write position, not from a search for a NUL. The null test is needed
  // because a std::string may not be built from a null pointer with a length. The copy also gives
  // the callers a terminated c_str().
  return stream.Data() != nullptr ? std::string(stream.Data(), stream.Position()) : std::string();
}

// Stores the text whatever result says, so the Java field is also replaced after a failed library
// call. The library's own result is passed through and gives way to -2 only when the field cannot
// be set.
Ret setText(JNIEnv* env, jobject self, const char* field, const char* text, const Ret& result) {
  return jni_setJavaStringBuffer(env, self, field, text) ? result : Ret(kBadParam);
}

}  // namespace

// Does not go through answer(), which would refuse with -11 before the object could be made. A
// repeated call keeps the existing object and answers 0.
QUENVEX_NATIVE(jobject, constructDLL)(JNIEnv* env, jobject) {
  std::fflush(nullptr);
  if (gpQuenvex == nullptr) {
    // A constructor that fails leaves no object; the caller is told -11, not thrown at.
    try {
      gpQuenvex = new KorQuenvexC();
    } catch (...) {
      gpQuenvex = nullptr;
    }
  }
  return jni_CCodeRet(env, Ret(gpQuenvex != nullptr ? 0 : kNoLibrary));
}

QUENVEX_NATIVE(jint, destructDLL)(JNIEnv*, jobject) {
  korFinish();
  return 0;
}

// This native and the next two answer constants without looking at gpQuenvex, so they give the
// same value before constructDLL and after destructDLL. They return a plain jint, not a CcodeRet.
QUENVEX_NATIVE(jint, checkVersions)(JNIEnv*, jobject) { return 404; }

QUENVEX_NATIVE(jint, getDeviceDriverVersion)(JNIEnv*, jobject) { return -1; }

QUENVEX_NATIVE(jint, resetAdapterRaidConfig)(JNIEnv*, jobject) { return -1; }

// The common frame still applies: -11 without a library object, -2 for an unreadable address, and
// -1 in every other case.
QUENVEX_NATIVE(jobject, setAttendanceMode)(JNIEnv* env, jobject, jobject jaddress) {
  return onAddress(env, jaddress, [](QuenvexC&, const Addr&) { return Ret(-1); });
}

QUENVEX_NATIVE(jobject, getSystemConfig)(JNIEnv* env, jobject self) {
  return answer(env, [&](QuenvexC& library) {
    // The call must finish before the writer is read, so its result is held in a local first.
    // Written as one expression, the text could be fetched before the library had filled the
    // writer.
    const Ret result = library.getSystemConfig(library.getOutputWriter());
    return setText(env, self, "xmlConfigBuffer", writerText(library.getOutputWriter()).c_str(), result);
  });
}

QUENVEX_NATIVE(jobject, getEvents)(JNIEnv* env, jobject self, jobject jaddress) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    // Uses the same output writer as getSystemConfig, so the text has to be copied into the Java
    // field before another call reuses the writer.
    const Ret result = library.getEvents(address, 0, library.getOutputWriter());
    return setText(env, self, "eventsBuffer", writerText(library.getOutputWriter()).c_str(), result);
  });
}

QUENVEX_NATIVE(jobject, getControllerLog)(JNIEnv* env, jobject self, jobject jaddress, jint type) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    // One byte beyond what the command may fill stays 0, so the text always ends inside
    // the buffer; zero-filled, so a command that writes nothing gives the empty text.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kLogSize + 1]());
    // The nothrow form of new answers null instead of throwing, so the failure is turned into -13
    // here.
    if (!buffer) return Ret(kException);
    uint32_t length = kLogSize;
    const Ret result = library.getControllerLog(address, static_cast<EnumLogTypeRequest>(type), buffer.get(), length);
    // The end is found by searching for a NUL, not from length. The search stops at kLogSize, so a
    // log that fills the whole capacity gives end = 2,097,664, which is the index of the extra
    // byte.
    const size_t end = strnlen(buffer.get(), kLogSize);
    // A Java string is made from modified UTF-8: raw bytes of 0x80 and above are not.
    for (size_t i = 0; i < end; ++i) {
      // One byte becomes one space, so the length of the text and the position of everything after
      // it stay the same.
      if (static_cast<unsigned char>(buffer[i]) >= 0x80) buffer[i] = ' ';
    }
    buffer[end] = '\0';
    return setText(env, self, "xmlLogBuffer", buffer.get(), result);
  });
}

QUENVEX_NATIVE(jobject, getControllerCount)(JNIEnv* env, jobject, jobject holder) {
  return answer(env, [&](QuenvexC& library) {
    // Tested before the library call, so a missing holder costs no query of the controllers.
    if (holder == nullptr) return Ret(kBadParam);
    uint32_t count = 0;
    const Ret result = library.getControllerCount(count);
    // The count is stored even when result reports a failure; the holder then gets 0 unless the
    // library had already written a number.
    return jni_setJavaInteger(env, holder, static_cast<int>(count)) ? result : Ret(kBadParam);
  });
}

QUENVEX_NATIVE(jobject, getProgress)(JNIEnv* env, jobject, jobject jaddress, jobject progress) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    if (progress == nullptr) return Ret(kBadParam);
    TaskCollection tasks;
    const Ret result = library.getTasks(address, tasks);
    return jni_CTaskCollectionToSingleJTProgress(env, address, tasks, progress) ? result : Ret(kBadParam);
  });
}

QUENVEX_NATIVE(jobject, createLogicalDrive)(JNIEnv* env, jobject, jobject jaddress, jstring jxml) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    char xml[kXmlSize];
    // A cut parameter text would still parse, and describe another logical drive.
    const int length = jni_JStringToCString(env, jxml, xml, kXmlSize);
    // length is the full length of the Java text, not what was copied. With 4096 bytes of buffer,
    // 4095 is the longest text accepted, as the NUL needs the last byte. A null string has length
    // 0 and reaches the library as an empty text.
    if (length < 0 || length >= kXmlSize) return Ret(kBadParam);
    return library.createLogicalDrive(address, xml);
  });
}

QUENVEX_NATIVE(jobject, modifyLogicalDrive)
(JNIEnv* env, jobject, jobject jaddress, jint raidLevel, jint stripeSize, jstring jname, jobjectArray chunks,
 jint readCache, jint writeCache, jint initMethod, jint taskPriority) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    char name[kDriveNameSize];
    // The null test has to come first: the converter turns a null string into the empty text and
    // reports success, so the default name would not be used. A Java string that is empty stays
    // empty, and one over 255 bytes is cut.
    if (jname == nullptr || jni_JStringToCString(env, jname, name, kDriveNameSize) < 0) {
      std::strcpy(name, "Device");
    }
    // The casts change only the type, so the Java integers must already be the values of the two
    // enumerations.
    LogicalDriveSpec spec(static_cast<EnumRaidLevel>(raidLevel), static_cast<EnumStripeSize>(stripeSize), name);
    spec.readCache = readCache;
    spec.writeCache = writeCache;
    spec.initMethod = initMethod;
    spec.taskPriority = taskPriority;
    ApiParameterWriter& errors = library.getErrorWriter();
    // Empties the error writer before the chunks are converted, so that the elements added below
    // belong to this call and not to an earlier one.
    errors.stream().Discard();
    // Only a negative answer is a failure: an array without chunks answers 0 and goes on to the
    // library. The adapter of the target address is passed in so that each chunk's disk can be
    // compared with it.
    if (jni_JVectorChunkSpecsToCLogicalDriveSpec(env, chunks, spec, address.adapterID, &errors) < 0) {
      return Ret(kBadParam);
    }
    return library.modifyLogicalDrive(address, spec);
  });
}

QUENVEX_NATIVE(jobject, deleteLogicalDrive)(JNIEnv* env, jobject, jobject jaddress) {
  return onAddress(env, jaddress,
                   [](QuenvexC& library, const Addr& address) { return library.deleteLogicalDrive(address); });
}

QUENVEX_NATIVE(jobject, changeLogicalDriveName)(JNIEnv* env, jobject, jobject jaddress, jstring jname) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    char name[kNameSize];
    if (!copyName(env, jname, name)) return Ret(kBadParam);
    return library.setLogicalDriveName(address, name);
  });
}

QUENVEX_NATIVE(jobject, setStripeSize)(JNIEnv* env, jobject, jobject jaddress, jint size) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    return library.setStripeSize(address, static_cast<EnumStripeSize>(size));
  });
}

QUENVEX_NATIVE(jobject, setLogicalDriveCache)(JNIEnv* env, jobject, jobject jaddress, jint read, jint write) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    return library.setLogicalDriveCache(address, static_cast<EnumLogicalDriveCacheMode>(read),
                                        static_cast<EnumLogicalDriveCacheMode>(write));
  });
}

QUENVEX_NATIVE(jobject, setHardDriveWriteCacheEnable)(JNIEnv* env, jobject, jobject jaddress, jboolean enable) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    // Shares the library call of setLogicalDriveCache, with the read mode fixed at 4. Only the
    // write mode depends on the argument: true sends the pair 4 and 3, false sends 4 and 1.
    return library.setLogicalDriveCache(address, static_cast<EnumLogicalDriveCacheMode>(4),
                                        static_cast<EnumLogicalDriveCacheMode>(enable ? 3 : 1));
  });
}

QUENVEX_NATIVE(jobject, verify)(JNIEnv* env, jobject, jobject jaddress, jint fix) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    // Every value other than 0, negative ones included, asks for the fixing variant.
    return library.synchronizeLogicalDrive(address, fix != 0);
  });
}

QUENVEX_NATIVE(jobject, initializeLogicalDrive)(JNIEnv* env, jobject, jobject jaddress) {
  return onAddress(env, jaddress, [](QuenvexC& library, const Addr& address) {
    return library.initializeLogicalDrive(address, 0, 0, 0, 0, 0);
  });
}

QUENVEX_NATIVE(jobject, initializeHardDrive)(JNIEnv* env, jobject, jobject jaddress) {
  return onAddress(env, jaddress,
                   [](QuenvexC& library, const Addr& address) { return library.initializeHardDrive(address); });
}

QUENVEX_NATIVE(jobject, scanForDrives)(JNIEnv* env, jobject, jobject jaddress, jboolean async) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    return async ? library.asyncRescan(address) : library.syncRescan(address);
  });
}

QUENVEX_NATIVE(jobject, setDataScrubbing)(JNIEnv* env, jobject, jobject jaddress, jboolean enable) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    return library.setControllerDataScrubbing(address, enable != JNI_FALSE);
  });
}

QUENVEX_NATIVE(jobject, setPhysicalDeviceState)(JNIEnv* env, jobject, jobject jaddress, jint state) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    // The state is reduced to a flag: 0 passes false, and any other number, such as 1 or 5, passes
    // true.
    return library.downHardDrive(address, state != 0);
  });
}

QUENVEX_NATIVE(jobject, identifyPhysicalDrive)(JNIEnv* env, jobject, jobject jaddress, jshort option) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    // Widening to int32_t first keeps the sign of the Java short, so -1 stays -1 before it becomes
    // an enumerator.
    return library.identifyDevice(address, static_cast<EnumIdentifyOption>(static_cast<int32_t>(option)));
  });
}

QUENVEX_NATIVE(jobject, recalibrateBattery)(JNIEnv* env, jobject, jobject jaddress) {
  return onAddress(env, jaddress,
                   [](QuenvexC& library, const Addr& address) { return library.startBatteryCalibration(address); });
}

QUENVEX_NATIVE(jobject, setAlarmState)(JNIEnv* env, jobject, jobject jaddress, jint state) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    return library.setAlarmState(address, static_cast<EnumAlarmState>(state));
  });
}

QUENVEX_NATIVE(jobject, startHardDriveTask)(JNIEnv* env, jobject, jobject jaddress, jint task) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    return library.startHardDriveTask(address, static_cast<EnumHardDriveTask>(task));
  });
}

QUENVEX_NATIVE(jobject, abortTask)(JNIEnv* env, jobject, jobject jaddress, jint taskID) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    // Java has no unsigned int, so ids above 2,147,483,647 arrive as negative numbers. The cast
    // restores them: -1 becomes 4,294,967,295.
    return library.abortTask(address, static_cast<uint32_t>(taskID));
  });
}

QUENVEX_NATIVE(jobject, setTaskPriority)(JNIEnv* env, jobject, jobject jaddress, jint taskID, jint priority) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    return library.setTaskPriority(address, static_cast<uint32_t>(taskID), static_cast<EnumPriorityLevel>(priority));
  });
}

QUENVEX_NATIVE(jobject, setGlobalHotSpare)(JNIEnv* env, jobject, jobject jaddress) {
  return onAddress(env, jaddress,
                   [](QuenvexC& library, const Addr& address) { return library.createGlobalSpare(address); });
}

QUENVEX_NATIVE(jobject, createAssignedHotSpare)(JNIEnv* env, jobject, jobject jfirst, jobject jsecond) {
  return onAddress(env, jfirst, [&](QuenvexC& library, const Addr& first) {
    Addr second;
    if (!jni_JAddrToCAddr(env, jsecond, &second)) return Ret(kBadParam);
    // The library takes a collection of targets while the Java call names just one, so the
    // collection always holds a single address.
    AddrCollection targets;
    targets.addAddr(second);
    return library.createDedicatedSpare(first, targets);
  });
}

QUENVEX_NATIVE(jobject, deleteSpare)(JNIEnv* env, jobject, jobject jaddress) {
  return onAddress(env, jaddress,
                   [](QuenvexC& library, const Addr& address) { return library.deleteSpare(address); });
}

QUENVEX_NATIVE(jobject, createDiskSet)(JNIEnv* env, jobject, jobject jaddress, jobject jmembers, jstring jlabel) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    AddrCollection members;
    // Members and label are both converted before the library is called, so a failure in either
    // creates nothing. The collection is local, and whatever was appended before a failure goes
    // away with it.
    if (!jni_JAddrCollectionToCAddrCollection(env, jmembers, &members)) return Ret(kBadParam);
    char label[kNameSize];
    if (!copyName(env, jlabel, label)) return Ret(kBadParam);
    return library.createDiskSet(address, members, label);
  });
}

QUENVEX_NATIVE(jobject, addDrivesToDiskSet)(JNIEnv* env, jobject, jobject jaddress, jobject jdrives) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    AddrCollection drives;
    if (!jni_JAddrCollectionToCAddrCollection(env, jdrives, &drives)) return Ret(kBadParam);
    return library.addDrivesToDiskSet(address, drives);
  });
}

QUENVEX_NATIVE(jobject, removeDrivesFromDiskSet)(JNIEnv* env, jobject, jobject jaddress, jobject jdrives) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    AddrCollection drives;
    if (!jni_JAddrCollectionToCAddrCollection(env, jdrives, &drives)) return Ret(kBadParam);
    return library.removeDrivesFromDiskSet(address, drives);
  });
}

QUENVEX_NATIVE(jobject, deleteDiskSet)(JNIEnv* env, jobject, jobject jaddress) {
  return onAddress(env, jaddress,
                   [](QuenvexC& library, const Addr& address) { return library.deleteDiskSet(address); });
}

QUENVEX_NATIVE(jobject, setDiskSetName)(JNIEnv* env, jobject, jobject jaddress, jstring jname) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    char name[kNameSize];
    if (!copyName(env, jname, name)) return Ret(kBadParam);
    return library.setDiskSetName(address, name);
  });
}

QUENVEX_NATIVE(jobject, setDiskSetSpareEnabled)(JNIEnv* env, jobject, jobject jaddress, jboolean enable) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    return library.setDiskSetSpareEnabled(address, enable != JNI_FALSE);
  });
}

QUENVEX_NATIVE(jobject, setDiskSetOwnership)(JNIEnv* env, jobject, jobject jaddress, jint state) {
  return onAddress(env, jaddress, [&](QuenvexC& library, const Addr& address) {
    return library.setDiskSetOwnership(address, static_cast<EnumClusterState>(state));
  });
}
