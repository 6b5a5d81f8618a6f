#pragma once

// A simulated host of controllers behind the library's entry points: every controller answers
// the open, its general information, background verification, PCI ids, alarm and battery;
// the test shapes them, then asks through korxGetSystemConfig, korxBuildSystemConfig,
// korxGetControllerCount or korExecute. The library object is finished at the end.
//
//   addController(0, 0xA1, "Kestrel R8");      // "tuv0", serial 0xA1, vendor Kestrel, model R8
//   std::string xml = systemConfig();          // the whole tree, as a caller gets it

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "apps/korapi/fa_context.h"
#include "apps/korapi/fa_enum.h"
#include "apps/korapi/fa_open.h"
#include "apps/korapi/fa_readonly.h"
#include "apps/korapi/faos.h"
#include "core/QuenvexC.h"
#include "core/SystemC.h"
#include "impl/KorAdapterC.h"
#include "quenvex/quenvex.h"
#include "sim/SimControllers.h"
#include "sim/SimHost.h"
#include "support/XmlCheck.h"

class SimulatedHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fauxDbgFileReset();
    host.install(root.path());
  }
  void TearDown() override {
    korFinish();
    host.uninstall();
    fauxDbgFileReset();
    UtilFreeHandleResources();
  }

  // Adapter `number` with a serial number and a type text (the supplementary record's name).
  sim::SimOpenAnswers& addController(int number, uint32_t serial, const char* typeText) {
    return models.add(number, serial, typeText);
  }

  // The configuration document as korxGetSystemConfig gives it; `result` receives its Ret.
  std::string systemConfig(Ret* result = nullptr) {
    std::vector<char> buffer(1 << 20);
    const Ret r = korxGetSystemConfig(buffer.data(), buffer.size());
    if (result != nullptr) *result = r;
    return buffer.data();
  }

  // The active tree's controller nodes, in order.
  std::vector<KorAdapterC*> controllers() const {
    std::vector<KorAdapterC*> out;
    if (gpQuenvex == nullptr || gpQuenvex->getActiveSystem() == nullptr) return out;
    for (StorObjectC* child : gpQuenvex->getActiveSystem()->getChildrenList())
      if (child->isInstanceOf("KorController")) out.push_back(static_cast<KorAdapterC*>(child));
    return out;
  }

  // Another client pauses the controller: an open is refused (301), and an open connection
  // answers 129 once its event thread has the controller's notice (waited for with `open`).
  void pauseController(int number, KOR_HANDLE open = 0) {
    host.adapter(number)->pause();
    if (open == 0) return;
    KOR_GENERAL_INFO info;
    // Up to half a minute: a loaded machine's event thread can be slow to take the notice.
    for (int i = 0; i < 6000; ++i) {
      if (KorGetGeneralInformationEx(open, 0, &info) == KOR_STS_ADAPTER_PAUSED) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the connection never learnt of the pause";
  }

  void resumeController(int number) { host.adapter(number)->resume(); }

  // The Controller elements of a document.
  static std::vector<quenvex_test::XmlElement> controllerElements(const std::string& xml) {
    std::vector<quenvex_test::XmlElement> all;
    std::vector<quenvex_test::XmlElement> out;
    EXPECT_TRUE(quenvex_test::ParsesAsXml(xml, &all));
    for (const auto& e : all)
      if (e.name == "Controller") out.push_back(e);
    return out;
  }

  // Connections opened and closed per adapter since the last resetCounts, as "o/c" texts.
  std::string connections(int adapters) const {
    std::string out;
    for (int n = 0; n < adapters; ++n) {
      if (n != 0) out += " ";
      out += std::to_string(host.connectionsOpened(n)) + "/" + std::to_string(host.connectionsClosed(n));
    }
    return out;
  }

  // The library's error text of the last request, before anything read it back (empty when
  // there was none).
  std::string errorText() const {
    const VStream& s = gpQuenvex->getErrorWriter().stream();
    return s.Data() != nullptr ? std::string(s.Data(), s.Position()) : std::string();
  }

  // A library-level command through the string-command entry; `err` receives its error text.
  int execute(const char* method, std::string* err = nullptr) {
    std::string command = std::string("<exec method=\"") + method + "\"/>";
    std::vector<char> text(command.begin(), command.end());
    std::vector<char> out(1 << 16);
    std::vector<char> errors(4096);
    unsigned long outLength = out.size();
    unsigned long errLength = errors.size();
    const int code = korExecute(text.data(), text.size(), nullptr, 0, out.data(), &outLength, errors.data(),
                                &errLength);
    if (err != nullptr) *err = std::string(errors.data(), errLength);
    return code;
  }

  sim::ScratchRoot root;
  sim::SimHost host;
  sim::SimControllers models{host};
  sim::SimOpen& simOpen = models.open;
  sim::SimTasks& tasks = models.tasks;
  sim::SimVerify& verify = models.verify;
  sim::SimAlarm& alarm = models.alarm;
  sim::SimBattery& battery = models.battery;
  sim::SimFlash& flash = models.flash;
};
