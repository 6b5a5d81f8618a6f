#include "jni/converters.h"

#include <cstring>

#include "core/ApiParameterWriter.h"

namespace {

// A local reference released when the converter is done with it: the loops over arrays and
// collections would otherwise pile up one reference per element.
class LocalRef {
 public:
  LocalRef(JNIEnv* env, jobject object) : env_(env), object_(object) {}
  ~LocalRef() {
    if (object_ != nullptr) env_->DeleteLocalRef(object_);
  }
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;

  jobject get() const { return object_; }
  jclass asClass() const { return static_cast<jclass>(object_); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  JNIEnv* env_;
  jobject object_;
};

// The Java side's "no id" in an address field.
constexpr jint kJavaNoId = 255;
constexpr uint32_t kNoId = 0xFFFFFFFF;

uint32_t addressId(jint value) { return value == kJavaNoId ? kNoId : static_cast<uint32_t>(value); }

bool isId(uint32_t id) { return id != Addr::NotSet && id != kNoId; }

// The class of a non-null object (the caller releases it); null for a null object.
jclass classOf(JNIEnv* env, jobject object) {
  if (object == nullptr) return nullptr;
  return env->GetObjectClass(object);
}

jfieldID fieldOf(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  jfieldID id = env->GetFieldID(cls, name, signature);
  if (id == nullptr) jni_clearException(env);
  return id;
}

jmethodID methodOf(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  jmethodID id = env->GetMethodID(cls, name, signature);
  if (id == nullptr) jni_clearException(env);
  return id;
}

struct IntField {
  const char* name;
  jint value;
};

// Sets int fields in order; stops at the first that is missing.
template <size_t N>
bool setIntFields(JNIEnv* env, jobject object, const IntField (&fields)[N]) {
  LocalRef cls(env, classOf(env, object));
  if (!cls) return false;
  for (const IntField& field : fields) {
    jfieldID id = fieldOf(env, cls.asClass(), field.name, "I");
    if (id == nullptr) return false;
    env->SetIntField(object, id, field.value);
  }
  return true;
}

// Reads int fields in order into values; stops at the first that is missing.
template <size_t N>
bool getIntFields(JNIEnv* env, jobject object, const char* const (&names)[N], jint (&values)[N]) {
  LocalRef cls(env, classOf(env, object));
  if (!cls) return false;
  for (size_t i = 0; i < N; ++i) {
    jfieldID id = fieldOf(env, cls.asClass(), names[i], "I");
    if (id == nullptr) return false;
    values[i] = env->GetIntField(object, id);
  }
  return true;
}

// Calls a method answering an object; a Java exception it throws is cleared and gives null.
jobject callObject(JNIEnv* env, jobject object, jmethodID method, jint argument) {
  jobject result = env->CallObjectMethod(object, method, argument);
  if (jni_clearException(env)) {
    if (result != nullptr) env->DeleteLocalRef(result);
    return nullptr;
  }
  return result;
}

jobject callObject(JNIEnv* env, jobject object, jmethodID method) {
  jobject result = env->CallObjectMethod(object, method);
  if (jni_clearException(env)) {
    if (result != nullptr) env->DeleteLocalRef(result);
    return nullptr;
  }
  return result;
}

bool tasksMatch(const Addr& address, const Addr& task) {
  if (task.adapterID != address.adapterID || task.logicalDriveID != address.logicalDriveID) return false;
  // A device address names one drive: another drive's task on the same adapter is not its.
  if (isId(address.channelID) && isId(address.deviceID)) {
    return task.channelID == address.channelID && task.deviceID == address.deviceID;
  }
  return true;
}

}  // namespace

bool jni_clearException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

jobject jni_CCodeRet(JNIEnv* env, const Ret& result) {
  LocalRef cls(env, env->FindClass(kCcodeRetClass));
  if (!cls) {
    jni_clearException(env);
    return nullptr;
  }
  jmethodID init = methodOf(env, cls.asClass(), "<init>", "()V");
  if (init == nullptr) return nullptr;
  jobject object = env->NewObject(cls.asClass(), init);
  if (jni_clearException(env) || object == nullptr) {
    if (object != nullptr) env->DeleteLocalRef(object);
    return nullptr;
  }
  if (!jni_CRetToJRet(env, result, object)) {
    env->DeleteLocalRef(object);
    return nullptr;
  }
  return object;
}

bool jni_CRetToJRet(JNIEnv* env, const Ret& result, jobject object) {
  // Words 6 to 13 (driver, SCSI and sense values) have no field on the Java side.
  const IntField fields[] = {
      {"iReturnCode", result.words[Ret::ReturnCode]},       {"iAPIReturnCode", result.words[Ret::ApiReturnCode]},
      {"iIOCTLReturnCode", result.words[Ret::IoctlReturnCode]}, {"iRetryNumber", result.words[Ret::RetryCount]},
      {"iunSignedReturnValue", result.words[Ret::UnsignedValue]},
      {"iSignedReturnValue", result.words[Ret::SignedValue]},
  };
  return setIntFields(env, object, fields);
}

bool jni_setJavaStringBuffer(JNIEnv* env, jobject object, const char* field, const char* text) {
  LocalRef cls(env, classOf(env, object));
  if (!cls) return false;
  jfieldID id = fieldOf(env, cls.asClass(), field, "Ljava/lang/String;");
  if (id == nullptr) return false;
  LocalRef string(env, env->NewStringUTF(text != nullptr ? text : ""));
  if (!string) {
    jni_clearException(env);
    return false;
  }
  env->SetObjectField(object, id, string.get());
  return true;
}

bool jni_setJavaInteger(JNIEnv* env, jobject object, int value) {
  const IntField fields[] = {{"value", value}};
  return setIntFields(env, object, fields);
}

bool jni_JAddrToCAddr(JNIEnv* env, jobject address, Addr* out) {
  static const char* const names[] = {"adapter", "array", "logicalDrive", "channel", "device"};
  jint values[5] = {};
  if (!getIntFields(env, address, names, values)) return false;
  out->adapterID = addressId(values[0]);
  out->arrayID = addressId(values[1]);
  out->logicalDriveID = addressId(values[2]);
  out->channelID = addressId(values[3]);
  out->deviceID = addressId(values[4]);
  return true;
}

bool jni_CAddrToJAddr(JNIEnv* env, const Addr* in, jobject address) {
  const IntField fields[] = {
      {"ulAdapter", static_cast<jint>(in->adapterID)},   {"ulArray", static_cast<jint>(in->arrayID)},
      {"ulLogicalDrive", static_cast<jint>(in->logicalDriveID)}, {"ulPhysChan", static_cast<jint>(in->channelID)},
      {"ulPhysId", static_cast<jint>(in->deviceID)},
  };
  return setIntFields(env, address, fields);
}

int jni_JStringToCString(JNIEnv* env, jstring text, char* buffer, int length) {
  if (length > 0) buffer[0] = '\0';
  if (text == nullptr) return 0;
  const jsize full = env->GetStringUTFLength(text);
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) {
    jni_clearException(env);
    return -1;
  }
  if (length > 0) {
    size_t count = static_cast<size_t>(full);
    if (count > static_cast<size_t>(length) - 1) count = static_cast<size_t>(length) - 1;
    std::memcpy(buffer, chars, count);
    buffer[count] = '\0';
  }
  env->ReleaseStringUTFChars(text, chars);
  return full;
}

bool jni_JAddrCollectionToCAddrCollection(JNIEnv* env, jobject collection, AddrCollection* out) {
  LocalRef cls(env, classOf(env, collection));
  if (!cls) return false;
  jmethodID getAddrCount = methodOf(env, cls.asClass(), "getAddrCount", "()J");
  if (getAddrCount == nullptr) return false;
  const jlong count = env->CallLongMethod(collection, getAddrCount);
  if (jni_clearException(env)) return false;
  jmethodID getAddr = methodOf(env, cls.asClass(), "getAddr", "(I)Lcom/qyr/daplin/corvane/dataproc/jni/TAddr;");
  if (getAddr == nullptr) return false;
  // The index travels as a Java int: a count beyond that cannot be walked.
  if (count > 0x7FFFFFFF) return false;
  for (jlong i = 0; i < count; ++i) {
    LocalRef element(env, callObject(env, collection, getAddr, static_cast<jint>(i)));
    Addr address;
    if (!element || !jni_JAddrToCAddr(env, element.get(), &address)) return false;
    out->addAddr(address);
  }
  return true;
}

int jni_JVectorChunkSpecsToCLogicalDriveSpec(JNIEnv* env, jobjectArray chunks, LogicalDriveSpec& spec,
                                             uint32_t adapterID, ApiParameterWriter* errors) {
  constexpr int kRefused = -2;
  if (chunks == nullptr) return kRefused;
  const jsize count = env->GetArrayLength(chunks);
  for (jsize i = 0; i < count; ++i) {
    LocalRef chunk(env, env->GetObjectArrayElement(chunks, i));
    LocalRef cls(env, classOf(env, chunk.get()));
    if (!cls) return kRefused;
    jfieldID startField = fieldOf(env, cls.asClass(), "startSector", "J");
    if (startField == nullptr) return kRefused;
    jfieldID numField = fieldOf(env, cls.asClass(), "numSector", "J");
    if (numField == nullptr) return kRefused;
    const jlong start = env->GetLongField(chunk.get(), startField);
    const jlong num = env->GetLongField(chunk.get(), numField);
    static const char* const chunkNames[] = {"type", "group"};
    jint chunkValues[2] = {};
    if (!getIntFields(env, chunk.get(), chunkNames, chunkValues)) return kRefused;
    jmethodID getDeviceID =
        methodOf(env, cls.asClass(), "getDeviceID", "()Lcom/qyr/daplin/corvane/dataproc/util/DeviceID;");
    if (getDeviceID == nullptr) return kRefused;
    LocalRef device(env, callObject(env, chunk.get(), getDeviceID));
    static const char* const deviceNames[] = {"adapterID", "channelID", "deviceID"};
    jint deviceValues[3] = {};
    if (!getIntFields(env, device.get(), deviceNames, deviceValues)) return kRefused;

    if (start < 0 || start > 0xFFFFFFFFLL || num < 0 || num > 0xFFFFFFFFLL) {
      if (errors != nullptr) errors->writeBadParam("Chunk sector value does not fit in 32 bits", i);
      return kRefused;
    }
    if (addressId(deviceValues[0]) != adapterID) {
      if (errors != nullptr) errors->writeBadParam("Chunk not on the adapter of the address", deviceValues[0]);
      return kRefused;
    }
    spec.addChunk(static_cast<uint32_t>(deviceValues[1]), static_cast<uint32_t>(deviceValues[2]),
                  static_cast<uint32_t>(start), static_cast<uint32_t>(num), static_cast<uint32_t>(chunkValues[1]),
                  static_cast<EnumChunkType>(chunkValues[0]));
  }
  return count;
}

bool jni_CTaskCollectionToSingleJTProgress(JNIEnv* env, const Addr& address, const TaskCollection& tasks,
                                           jobject progress) {
  if (progress == nullptr) return false;
  for (const TaskDescriptor& task : tasks.tasks) {
    if (tasksMatch(address, task.address)) return jni_CTaskDescriptorToJTProgress(env, address, task, progress);
  }
  return true;
}

bool jni_CTaskDescriptorToJTProgress(JNIEnv* env, const Addr&, const TaskDescriptor& task, jobject progress) {
  const IntField fields[] = {
      {"type", task.taskType},
      {"status", task.taskState},
      {"adapter", static_cast<jint>(task.address.adapterID)},
      {"logicalDrive", static_cast<jint>(task.address.logicalDriveID)},
      {"channel", static_cast<jint>(task.address.channelID)},
      {"device", static_cast<jint>(task.address.deviceID)},
      {"percent", static_cast<jint>(task.percentComplete)},
      {"taskID", static_cast<jint>(task.taskID)},
      {"taskPriority", static_cast<jint>(task.taskPriority)},
  };
  return setIntFields(env, progress, fields);
}
