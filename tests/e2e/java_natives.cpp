// Test natives of com.qyr.daplin.corvane.dataproc.test.SimulatedHost: the simulator's side of
// the test library for a Java session (quenvex_e2e.h says what each does), and the library's
// string-command entry, which no native of CcodeDataProc carries, in the same library object.
#include <jni.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quenvex/quenvex.h"
#include "tests/e2e/quenvex_e2e.h"

#define SIMULATED_NATIVE(type, method) \
  extern "C" __attribute__((visibility("default"))) type JNICALL Java_com_qyr_daplin_corvane_dataproc_test_SimulatedHost_##method

namespace {

// The text of a Java string as modified UTF-8 (empty for null).
std::string text(JNIEnv* env, jstring s) {
  if (s == nullptr) return std::string();
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (chars == nullptr) return std::string();
  std::string out(chars);
  env->ReleaseStringUTFChars(s, chars);
  return out;
}

}  // namespace

SIMULATED_NATIVE(jint, scenario)(JNIEnv* env, jclass, jstring name) {
  if (name == nullptr) return QUENVEX_E2E_UNKNOWN;
  return quenvexE2eScenario(text(env, name).c_str());
}

SIMULATED_NATIVE(jstring, root)(JNIEnv* env, jclass) { return env->NewStringUTF(quenvexE2eRoot()); }

SIMULATED_NATIVE(jint, raiseNotify)(JNIEnv* env, jclass, jint adapter, jint kind, jintArray words) {
  std::vector<unsigned> values;
  if (words != nullptr) {
    const jsize count = env->GetArrayLength(words);
    std::vector<jint> raw(static_cast<size_t>(count));
    env->GetIntArrayRegion(words, 0, count, raw.data());
    values.assign(raw.begin(), raw.end());
  }
  return quenvexE2eRaiseNotify(adapter, static_cast<unsigned>(kind), values.data(),
                               static_cast<unsigned>(values.size()));
}

SIMULATED_NATIVE(jint, removeController)(JNIEnv*, jclass, jint adapter) { return quenvexE2eRemoveController(adapter); }

SIMULATED_NATIVE(jint, addJob)(JNIEnv*, jclass, jint adapter, jint id, jint code, jint object, jint total) {
  return quenvexE2eAddJob(adapter, static_cast<unsigned>(id), static_cast<unsigned>(code), static_cast<unsigned>(object),
                          static_cast<unsigned>(total));
}

SIMULATED_NATIVE(jint, runJob)(JNIEnv*, jclass, jint adapter, jint id, jint perSecond, jint reportEveryMs) {
  return quenvexE2eRunJob(adapter, static_cast<unsigned>(id), static_cast<unsigned>(perSecond),
                          static_cast<unsigned>(reportEveryMs));
}

// {done, status} of the job, or null when there is none.
SIMULATED_NATIVE(jintArray, job)(JNIEnv* env, jclass, jint adapter, jint id) {
  unsigned done = 0;
  unsigned status = 0;
  if (quenvexE2eJob(adapter, static_cast<unsigned>(id), &done, &status) != QUENVEX_E2E_OK) return nullptr;
  jintArray out = env->NewIntArray(2);
  if (out == nullptr) return nullptr;
  const jint values[2] = {static_cast<jint>(done), static_cast<jint>(status)};
  env->SetIntArrayRegion(out, 0, 2, values);
  return out;
}

SIMULATED_NATIVE(jint, advance)(JNIEnv*, jclass, jlong milliseconds) {
  if (milliseconds < 0) return QUENVEX_E2E_FAILED;
  return quenvexE2eAdvance(static_cast<unsigned long>(milliseconds));
}

// The requests received, one a line; null when they cannot be read.
SIMULATED_NATIVE(jstring, requests)(JNIEnv* env, jclass) {
  unsigned long length = 0;
  std::vector<char> block;
  int rc = QUENVEX_E2E_TOO_SMALL;
  // Requests may arrive between the two looks (the event threads poll): ask again.
  while (rc == QUENVEX_E2E_TOO_SMALL) {
    block.resize(length + 4096);
    length = block.size();
    rc = quenvexE2eRequests(block.data(), &length);
  }
  return rc == QUENVEX_E2E_OK ? env->NewStringUTF(block.data()) : nullptr;
}

SIMULATED_NATIVE(void, resetRequests)(JNIEnv*, jclass) { quenvexE2eResetRequests(); }

// Connections opened and closed per adapter 0 to count-1, "opened/closed" each, separated by
// blanks.
SIMULATED_NATIVE(jstring, connections)(JNIEnv* env, jclass, jint count) {
  std::string out;
  for (jint n = 0; n < count; ++n) {
    unsigned long opened = 0;
    unsigned long closed = 0;
    quenvexE2eConnections(n, &opened, &closed);
    if (n != 0) out += " ";
    out += std::to_string(opened) + "/" + std::to_string(closed);
  }
  return env->NewStringUTF(out.c_str());
}

SIMULATED_NATIVE(jint, openDescriptors)(JNIEnv*, jclass) { return quenvexE2eOpenDescriptors(); }

// korExecute of the library object the natives share: {code, result text, error text}.
SIMULATED_NATIVE(jobjectArray, execute)(JNIEnv* env, jclass, jstring command, jstring params) {
  std::string commandText = text(env, command);
  std::string paramText = text(env, params);
  std::vector<char> commandBlock(commandText.begin(), commandText.end());
  std::vector<char> paramBlock(paramText.begin(), paramText.end());
  commandBlock.push_back(0);
  paramBlock.push_back(0);
  std::vector<char> out(8 << 20);
  std::vector<char> err(64 << 10);
  unsigned long outLength = out.size();
  unsigned long errLength = err.size();
  const int code = korExecute(commandBlock.data(), commandText.size(), params != nullptr ? paramBlock.data() : nullptr,
                              params != nullptr ? paramText.size() : 0, out.data(), &outLength, err.data(), &errLength);
  jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass == nullptr) return nullptr;
  jobjectArray result = env->NewObjectArray(3, stringClass, nullptr);
  env->DeleteLocalRef(stringClass);
  if (result == nullptr) return nullptr;
  const std::string parts[3] = {std::to_string(code), std::string(out.data(), std::min<size_t>(outLength, out.size())),
                                std::string(err.data(), std::min<size_t>(errLength, err.size()))};
  for (jsize i = 0; i < 3; ++i) {
    jstring s = env->NewStringUTF(parts[i].c_str());
    if (s == nullptr) return nullptr;
    env->SetObjectArrayElement(result, i, s);
    env->DeleteLocalRef(s);
  }
  return result;
}

SIMULATED_NATIVE(jint, holdWallClock)(JNIEnv*, jclass, jlong seconds) {
  if (seconds < 0) return QUENVEX_E2E_FAILED;
  return quenvexE2eHoldWallClock(static_cast<unsigned long>(seconds));
}

SIMULATED_NATIVE(jint, writeFirmwareFiles)(JNIEnv* env, jclass, jint adapter, jstring base, jint seed, jlong mainSize) {
  if (base == nullptr || mainSize < 0) return QUENVEX_E2E_FAILED;
  return quenvexE2eWriteFirmwareFiles(adapter, text(env, base).c_str(), static_cast<unsigned>(seed),
                                      static_cast<unsigned long>(mainSize));
}

SIMULATED_NATIVE(jint, fillFlash)(JNIEnv*, jclass, jint adapter, jint seed, jlong mainSize) {
  if (mainSize < 0) return QUENVEX_E2E_FAILED;
  return quenvexE2eFillFlash(adapter, static_cast<unsigned>(seed), static_cast<unsigned long>(mainSize));
}

// {answer, flash transfers completed}: the answer 1 when the flash holds the images of the seed,
// 0 when not, or a code.
SIMULATED_NATIVE(jlongArray, flashHolds)(JNIEnv* env, jclass, jint adapter, jint seed, jlong mainSize) {
  unsigned long committed = 0;
  const int answer = mainSize < 0 ? QUENVEX_E2E_FAILED
                                  : quenvexE2eFlashHolds(adapter, static_cast<unsigned>(seed),
                                                         static_cast<unsigned long>(mainSize), &committed);
  jlongArray out = env->NewLongArray(2);
  if (out == nullptr) return nullptr;
  const jlong values[2] = {answer, static_cast<jlong>(committed)};
  env->SetLongArrayRegion(out, 0, 2, values);
  return out;
}
