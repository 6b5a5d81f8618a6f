#pragma once

// A simulated controller in the library's tree, its events raised by the host model and read
// back with "getEvents" through korExecute. The waits take no time and the wall clock stands
// still, so every Date is the one set here.
//
//   host.raiseEvent(0, sim::eventNotify(3));
//   Answer a = getEvents();        // a.code 0, a.out "<eventlog>\n\t<event .../>\n</eventlog>\n"

#include <string>
#include <vector>

#include "impl/KorEvents.h"
#include "sim/SimEvents.h"
#include "system_fixture.h"

class EventLogFixture : public SimulatedHostTest {
 public:
  static constexpr uint64_t kDate = 1700000000;

 protected:
  void SetUp() override {
    SimulatedHostTest::SetUp();
    addController(0, 0xA1, "Kestrel R8");
    host.setWallClock(kDate, true);
    // The open waits for the event thread to report ready: in real time, as a virtual clock
    // would run out the wait before the thread is scheduled.
    Ret built;
    systemConfig(&built);
    ASSERT_EQ(built, Ret(0));
    ASSERT_EQ(controllers().size(), 1u);
    host.setVirtualSleep(true);
  }

  KorAdapterC* node() const { return controllers().at(0); }
  KORAPI_CONTEXT* context() const { return UtilGetContextFromHandle(node()->primaryHandle); }

  // The controller's event thread stops: the driver's gets are then the poll's alone, and the
  // host's clock moves by the poll's own waits.
  void stopEventThread() { ASSERT_EQ(KorAIFStopThreadProcessing(node()->primaryHandle), KOR_STATUS_SUCCESS); }
  // The poll's channel as an earlier poll of this connection left it: events raised now are
  // queued for it.
  void openPollChannel() { ASSERT_NE(AIF_OpenPollChannel(context()), nullptr); }

  struct Answer {
    int code;
    std::string out;
    std::string err;
  };
  // "getEvents" on the controller at `adapterID`, into a caller's block of `outSize` bytes.
  Answer getEvents(size_t outSize = 1 << 16, uint32_t adapterID = 0) {
    std::string command = "<exec method=\"getEvents\" adapterID=\"" + std::to_string(adapterID) + "\"/>";
    std::vector<char> text(command.begin(), command.end());
    std::vector<char> out(outSize);
    std::vector<char> err(4096);
    unsigned long outLength = out.size();
    unsigned long errLength = err.size();
    Answer a;
    a.code = korExecute(text.data(), text.size(), nullptr, 0, out.data(), &outLength, err.data(), &errLength);
    a.out.assign(out.data(), outLength);
    a.err.assign(err.data(), errLength);
    return a;
  }
};

// One event line as the block writes it, dated as the fixture's clock stands.
inline std::string line(const std::string& typeAndCode, const std::string& rest = "") {
  return "\t<event Date=\"" + std::to_string(EventLogFixture::kDate) + "\" " + typeAndCode + rest + "/>\n";
}
inline std::string block(const std::string& lines) { return "<eventlog>\n" + lines + "</eventlog>\n"; }
