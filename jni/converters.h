#pragma once

#include <jni.h>

#include <cstdint>

#include "core/Addr.h"
#include "core/LogicalDriveSpec.h"
#include "core/TaskDescriptor.h"

class ApiParameterWriter;

// Converters between the Java management application's objects and the library's records.
// Every class, field and method is looked up by name and signature on the object's own class,
// so the Java side may add members freely. A failed lookup, a null object or a Java exception
// raised by a called method makes the converter report failure with no exception left
// pending: the native then answers -2 instead of leaving the virtual machine a null id to
// crash on.

// The Java class of every result.
constexpr const char* kCcodeRetClass = "com/qyr/daplin/corvane/dataproc/jni/CcodeRet";

// A new CcodeRet filled from words 0 to 5 of result; null when the class or its constructor
// is missing.
jobject jni_CCodeRet(JNIEnv* env, const Ret& result);

// Sets the six int fields of a CcodeRet from words 0 to 5 of result.
bool jni_CRetToJRet(JNIEnv* env, const Ret& result, jobject object);

// Sets the String field named field of object to a new Java string made from the
// NUL-terminated text (modified UTF-8).
bool jni_setJavaStringBuffer(JNIEnv* env, jobject object, const char* field, const char* text);

// Sets the int field "value" of an integer holder.
bool jni_setJavaInteger(JNIEnv* env, jobject object, int value);

// Reads "adapter", "array", "logicalDrive", "channel" and "device" into out; a Java 255 (no
// id) becomes 0xFFFFFFFF. The chunk id is left as it was.
bool jni_JAddrToCAddr(JNIEnv* env, jobject address, Addr* out);

// The reverse, into the fields "ulAdapter", "ulArray", "ulLogicalDrive", "ulPhysChan" and
// "ulPhysId".
bool jni_CAddrToJAddr(JNIEnv* env, const Addr* in, jobject address);

// Copies at most length - 1 bytes of text's modified UTF-8 form into buffer and terminates
// it; a null string gives the empty text. Answers the full length of the string's modified
// UTF-8 form in bytes (so a caller can tell that it was cut), or -1 when the virtual machine
// gave no characters (buffer then holds the empty text).
int jni_JStringToCString(JNIEnv* env, jstring text, char* buffer, int length);

// Appends every address of a Java address collection to out.
bool jni_JAddrCollectionToCAddrCollection(JNIEnv* env, jobject collection, AddrCollection* out);

// Appends every chunk of the Java array to spec as a hard-drive chunk and answers the array's
// length. A chunk whose start or length does not fit in 32 bits, or whose disk is on another
// adapter than adapterID, is refused with a badParam element in errors (when given) and -2:
// truncating or moving it would lay the logical drive over the wrong blocks. -2 also when a
// chunk cannot be read.
int jni_JVectorChunkSpecsToCLogicalDriveSpec(JNIEnv* env, jobjectArray chunks, LogicalDriveSpec& spec,
                                             uint32_t adapterID, ApiParameterWriter* errors);

// Fills progress from the first task of address: same adapter and logical drive and, for a
// device address, the same channel and device too. Without one, progress is left untouched.
bool jni_CTaskCollectionToSingleJTProgress(JNIEnv* env, const Addr& address, const TaskCollection& tasks,
                                           jobject progress);

// Fills the nine int fields of a progress object from task.
bool jni_CTaskDescriptorToJTProgress(JNIEnv* env, const Addr& address, const TaskDescriptor& task,
                                     jobject progress);

// Clears a Java exception left pending by a failed JNI call; answers true if there was one.
bool jni_clearException(JNIEnv* env);
