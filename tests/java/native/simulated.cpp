// Test natives of com.qyr.daplin.corvane.dataproc.test.SimulatedHost: this library carries its
// own copy of the library and of the CcodeDataProc natives, and the simulated controller behind
// the driver seam, so the JVM test can drive a configuration request from Java to simulated
// controllers and back.
#include <jni.h>

#include <memory>
#include <string>

#include "sim/SimControllers.h"

#define SIMULATED_NATIVE(type, method) \
  extern "C" __attribute__((visibility("default"))) type JNICALL Java_com_qyr_daplin_corvane_dataproc_test_SimulatedHost_##method

namespace {

// A host of controllers over a scratch root, with every model the configuration build asks.
struct Simulation {
  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimControllers controllers{host};
};

std::unique_ptr<Simulation> simulation;

}  // namespace

// Controllers 0 to count-1, serial numbers 0x5E7100 + number, installed behind the seam.
SIMULATED_NATIVE(jboolean, install)(JNIEnv*, jclass, jint count) {
  if (simulation || count < 0 || count > 16) return JNI_FALSE;
  try {
    simulation = std::make_unique<Simulation>();
    for (int n = 0; n < count; ++n) simulation->controllers.add(n, 0x5E7100u + static_cast<uint32_t>(n), "Kestrel R8");
    simulation->host.install(simulation->root.path());
  } catch (...) {
    simulation.reset();
    return JNI_FALSE;
  }
  return JNI_TRUE;
}

SIMULATED_NATIVE(void, uninstall)(JNIEnv*, jclass) {
  if (!simulation) return;
  simulation->host.uninstall();
  simulation.reset();
}

// Connections opened and closed per adapter, "o/c" each, separated by blanks.
SIMULATED_NATIVE(jstring, connections)(JNIEnv* env, jclass, jint count) {
  std::string text;
  for (int n = 0; simulation && n < count; ++n) {
    if (n != 0) text += " ";
    text += std::to_string(simulation->host.connectionsOpened(n)) + "/" +
            std::to_string(simulation->host.connectionsClosed(n));
  }
  return env->NewStringUTF(text.c_str());
}
