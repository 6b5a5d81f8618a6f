// A user's session: the configuration of a simulated host built through korExecute, the
// controller raising one event of every kind it reports (and one expanded event of each group
// and subtype), then "getEvents" on the controller. The block is the golden file.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "event_fixture.h"

namespace {

using quenvex_test::XmlElement;

// Priority of every expanded event raised here, whether by notification or by report.
constexpr uint32_t kPriority = 3;
// Holds angle brackets, an ampersand and double quotes. The test parses the block and compares the
// attribute with this raw text, so escaping too little or twice would fail.
const char kAdapterText[] = "Battery <80%> & cache \"write-back\"";

// Starts from the plain simulated host, as the test adds disks and a container before it builds
// the configuration. The controller's event thread keeps running beside the poll.
class EventSessionTest : public SimulatedHostTest {
 protected:
  // A library-level or controller command through the string-command entry.
  int execute(const std::string& command, std::string* out = nullptr, std::string* err = nullptr) {
    // korExecute takes a writable pointer and a length, so the command is copied out of the const
    // string and carries no zero byte.
    std::vector<char> text(command.begin(), command.end());
    // One megabyte, as a single block holds all the events; a block too small for them would end
    // the call with -14.
    std::vector<char> o(1 << 20);
    std::vector<char> e(4096);
    unsigned long outLength = o.size();
    unsigned long errLength = e.size();
    const int code = korExecute(text.data(), text.size(), nullptr, 0, o.data(), &outLength, e.data(), &errLength);
    // Both lengths hold the buffer's size going in and the text's size coming out.
    if (out != nullptr) out->assign(o.data(), outLength);
    if (err != nullptr) err->assign(e.data(), errLength);
    return code;
  }
};

// Every record the controller reports, by the AIF that carries it: notifications (kind 1),
// job progress (kind 2) and reports of API clients (kind 3) for the types no notification has.
std::vector<_FIB> everyEvent(uint16_t failedDisk, uint16_t smartDisk, uint32_t containerUid) {
  std::vector<_FIB> aifs;
  aifs.push_back(sim::apiReport(0x1, nullptr));
  aifs.push_back(sim::apiReport(0x2, nullptr));
  aifs.push_back(sim::eventNotify(3));
  aifs.push_back(sim::eventNotify(5, {failedDisk}));
  aifs.push_back(sim::adapterTextNotify(kAdapterText));
  aifs.push_back(sim::eventNotify(4, {0}));
  uint8_t drive[60] = {};
  korPutU32(drive, 0, 0);
  aifs.push_back(sim::apiReport(0x40, drive));
  aifs.push_back(sim::eventNotify(8, {0}));
  aifs.push_back(sim::eventNotify(7, {0, 16}));  // a rebuild starts
  aifs.push_back(sim::apiReport(0x200, nullptr));
  aifs.push_back(sim::eventNotify(11, {0}));
  aifs.push_back(sim::eventNotify(13, {0, 1, 17}));  // enclosure 1: a slot's status changed
  aifs.push_back(sim::eventNotify(14, {0, 1, 2}));   // battery: current state 1, prior state 2
  aifs.push_back(sim::jobProgress({sim::jobRecord(0x51, 2, failedDisk, 101, 1000, 250)}));
  aifs.push_back(sim::jobProgress({sim::jobRecord(0x52, 108, 0, 1, 2000, 2000, 7, 8)}));
  aifs.push_back(sim::apiReport(0x10000, nullptr));
  aifs.push_back(sim::eventNotify(15, {1}));
  aifs.push_back(sim::eventNotify(16, {1}));
  aifs.push_back(sim::eventNotify(18));
  aifs.push_back(sim::eventNotify(13, {0, smartDisk, 23}));  // SMART warning of a disk in an enclosure
  uint8_t container[60] = {};
  aifs.push_back(sim::apiReport(0x200000, container));
  aifs.push_back(sim::eventNotify(20, {13, 0x11, 0x22334455, 0x66, 0x778899AA}));
  aifs.push_back(sim::apiReport(0x800000, nullptr));
  aifs.push_back(sim::apiReport(0x1000000, nullptr));
  aifs.push_back(sim::eventNotify(19, {1}));
  aifs.push_back(sim::eventNotify(21, {0, 41, smartDisk}));
  _FIB flags = sim::eventNotify(22, {0, 0x1 | 0x2 | 0x100, 0, 0, 0, 0x3});
  sim::setAifU16(flags, 40 + 12, 0x0FA0);  // the halfwords the flags name
  sim::setAifU16(flags, 40 + 30, 0xFFFB);
  aifs.push_back(flags);
  aifs.push_back(sim::eventNotify(99, {5}));
  aifs.push_back(sim::eventNotify(7, {0, 9}));  // a container sub-kind the translation does not know

  // Expanded events: what the extended notification yields, then reports for the rest.
  const size_t d = sim::kSimExtendedData;
  // The type numbers passed here are the notification's own and not the record's group and
  // subtype: 0x10004 is a medium error, which the record holds as group 2, subtype 5.
  auto ext = [&](uint32_t type) { return sim::extendedEventNotify(type, kPriority); };
  // Takes the AIF by value and returns the changed copy, so it can wrap ext() directly. Bus,
  // target and LUN fill the bytes d to d + 2; a type's further fields are set from d + 3 on.
  auto device = [&](_FIB aif, uint8_t bus, uint8_t target, uint8_t lun) {
    sim::setAifU8(aif, d, bus);
    sim::setAifU8(aif, d + 1, target);
    sim::setAifU8(aif, d + 2, lun);
    return aif;
  };
  aifs.push_back(ext(0x50000));  // no group
  {
    // The file name has 12 bytes before the line number at d + 12. The translated record keeps 16
    // bytes for it, offsets 20 to 36, so offsets in the AIF and in the record are not
    // interchangeable.
    _FIB fw = ext(0x0);
    sim::setAifText(fw, d, "cache.c");
    sim::setAifU32(fw, d + 12, 1412);
    sim::setAifText(fw, d + 16, "flush took 3 s & <more>");
    aifs.push_back(fw);
  }
  aifs.push_back(ext(0x1));
  aifs.push_back(ext(0x2));
  aifs.push_back(ext(0x10006));
  {
    _FIB generic = device(ext(0x10000), 0, 2, 0);
    sim::setAifText(generic, d + 4, "selection timeout");
    aifs.push_back(generic);
  }
  aifs.push_back(device(ext(0x10001), 1, 0, 0));  // bus 1, inbound
  {
    _FIB nexus = device(ext(0x10002), 1, 3, 0);
    sim::setAifU8(nexus, d + 3, 1);
    aifs.push_back(nexus);
  }
  aifs.push_back(device(ext(0x10003), 0, 1, 0));
  {
    _FIB medium = device(ext(0x10004), 0, 2, 0);
    // The bad-block code is a single byte here, while the record holds it as 32 bits at offset 28.
    // The first and last block follow: 81920 to 81927 is a run of 8 blocks.
    sim::setAifU8(medium, d + 3, 1);
    sim::setAifU32(medium, d + 4, 81920);
    sim::setAifU32(medium, d + 8, 81927);
    aifs.push_back(medium);
  }
  {
    // This one is reported with its record's fields laid out directly. The details land 8 bytes
    // further on in the record: the group at 4 goes to 12, the subtype at 8 to 16, bus and target
    // at 12 and 13 to 20 and 21, and the bad-block code at 20 to 28.
    uint8_t details[320] = {};
    korPutU32(details, 0, kPriority);
    korPutU32(details, 4, 2);
    korPutU32(details, 8, 6);
    details[12] = 0;
    details[13] = 2;
    korPutU32(details, 20, 2);
    aifs.push_back(sim::apiReport(0x10000000, details, sizeof details));  // bad block completing
  }
  {
    _FIB size = device(ext(0x10008), 0, 1, 0);
    sim::setAifU32(size, d + 4, 4096);
    sim::setAifU32(size, d + 8, 512);
    aifs.push_back(size);
  }
  {
    _FIB disabling = ext(0x10009);
    sim::setAifU8(disabling, d, 1);
    sim::setAifU8(disabling, d + 1, 5);
    aifs.push_back(disabling);
  }
  aifs.push_back(device(ext(0x1000A), 0, 3, 0));
  {
    _FIB timeout = ext(0x1000B);
    sim::setAifU8(timeout, d, 1);
    sim::setAifU32(timeout, d + 4, 12);
    aifs.push_back(timeout);
  }
  {
    _FIB sense = device(ext(0x1000C), 0, 2, 0);
    sim::setAifU8(sense, d + 3, 3);
    sim::setAifU8(sense, d + 4, 0x11);
    sim::setAifU8(sense, d + 5, 0x04);
    aifs.push_back(sense);
  }
  {
    _FIB sense = device(ext(0x1000D), 0, 2, 0);
    const uint8_t cdb[12] = {0x28, 0, 0, 1, 0x40, 0, 0, 0, 8, 0, 0, 0};
    for (size_t i = 0; i < sizeof cdb; ++i) sim::setAifU8(sense, d + 3 + i, cdb[i]);
    // The 12 command bytes end at d + 14, so the 32 sense bytes start at d + 15. From the second
    // on, each holds its own index, which makes a shifted or cut copy visible in the golden file.
    for (size_t i = 0; i < 32; ++i) sim::setAifU8(sense, d + 15 + i, static_cast<uint8_t>(i == 0 ? 0x70 : i));
    aifs.push_back(sense);
  }
  {
    _FIB timeout = device(ext(0x1000E), 0, 1, 0);
    const uint8_t cdb[12] = {0x2A, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0};
    for (size_t i = 0; i < sizeof cdb; ++i) sim::setAifU8(timeout, d + 3 + i, cdb[i]);
    aifs.push_back(timeout);
  }
  {
    // Subtype 14 lies one past 13, the last SCSI subtype with a name, and so covers the fallback.
    uint8_t details[320] = {};
    korPutU32(details, 0, kPriority);
    korPutU32(details, 4, 2);
    korPutU32(details, 8, 14);
    aifs.push_back(sim::apiReport(0x10000000, details, sizeof details));
  }
  aifs.push_back(ext(0x20006));
  {
    _FIB generic = ext(0x20000);
    sim::setAifU32(generic, d, 0);
    sim::setAifText(generic, d + 4, "parity rebuilt");
    aifs.push_back(generic);
  }
  {
    _FIB scrub = ext(0x20001);
    sim::setAifU32(scrub, d, 0);
    sim::setAifU32(scrub, d + 4, 17);
    aifs.push_back(scrub);
  }
  {
    _FIB ppi = ext(0x20002);
    sim::setAifU32(ppi, d, 6);
    aifs.push_back(ppi);
  }
  {
    _FIB spare = ext(0x20003);
    sim::setAifU32(spare, d, 1);
    sim::setAifU8(spare, d + 4, 0);
    sim::setAifU8(spare, d + 5, 3);
    sim::setAifU8(spare, d + 6, 0);
    // The test sets this same uid for container 0 of the adapter, so the event refers to a
    // container the host has.
    sim::setAifU32(spare, d + 8, containerUid);
    aifs.push_back(spare);
  }
  {
    _FIB metadata = device(ext(0x20004), 0, 1, 0);
    sim::setAifU32(metadata, d + 4, 2);
    aifs.push_back(metadata);
  }
  aifs.push_back(ext(0x20005));
  aifs.push_back(ext(0x30001));
  {
    _FIB cluster = ext(0x30000);
    sim::setAifU32(cluster, d, 0);
    sim::setAifText(cluster, d + 4, "partner took over");
    aifs.push_back(cluster);
  }
  aifs.push_back(ext(0x40000));
  aifs.push_back(ext(0x70000001));
  {
    _FIB generic = ext(0x70000000);
    sim::setAifText(generic, d, "fan 2 at full speed");
    aifs.push_back(generic);
  }
  // Subtypes and groups no notification yields.
  struct Report {
    uint32_t group;
    uint32_t subtype;
    const char* text;  // at record offset 20 (the enclosure and generic texts)
  };
  // Cluster subtype 2 and enclosure subtype 2 have no name, and 7 is no known group, so these rows
  // cover fallbacks. The enclosure text is the one row here with a text of its own.
  const Report reports[] = {{4, 2, nullptr}, {5, 1, "door open"}, {5, 2, nullptr}, {6, 2, nullptr}, {7, 1, nullptr}};
  for (const Report& r : reports) {
    uint8_t details[320] = {};
    korPutU32(details, 0, kPriority);
    korPutU32(details, 4, r.group);
    korPutU32(details, 8, r.subtype);
    // Copied without its zero byte; the zeroed array around it ends the string.
    if (r.text != nullptr) std::memcpy(details + 12, r.text, std::strlen(r.text));
    aifs.push_back(sim::apiReport(0x10000000, details, sizeof details));
  }
  return aifs;
}

TEST_F(EventSessionTest, EveryEventOfASimulatedHostAsTheEventLog) {
  addController(0, 0xA1, "Kestrel R8");
  sim::SimAdapter& adapter = *host.adapter(0);
  std::vector<sim::SimDevice*> disks = adapter.addDisks(4);
  host.addContainer(sim::kSimRaid5, {disks[0], disks[1], disks[2]});
  adapter.containers.uids[0] = 0xC0DE0000;
  host.setWallClock(EventLogFixture::kDate, true);

  // The configuration is built before sleeps become virtual: opening the controller waits for its
  // event thread, which needs real time to start.
  ASSERT_EQ(execute("<exec method=\"buildConfig\"/>"), 0);
  host.setVirtualSleep(true);
  std::string out;
  std::string err;
  ASSERT_EQ(execute("<exec method=\"getEvents\" adapterID=\"0\"/>", &out, &err), 0) << err;
  EXPECT_EQ(out, "<eventlog>\n</eventlog>\n") << "nothing yet; the poll's channel is open from now on";

  const uint16_t failed = sim::simDeviceId(0, 2, 0);
  const uint16_t smart = sim::simDeviceId(0, 1, 0);
  const std::vector<_FIB> aifs = everyEvent(failed, smart, 0xC0DE0000);
  sim::raiseSequence(host, 0, aifs);
  // Pause and resume each raise an event of their own behind the queued sequence; these are the
  // two added to the element count below.
  adapter.pause();
  adapter.resume();

  ASSERT_EQ(execute("<exec method=\"getEvents\" adapterID=\"0\"/>", &out, &err), 0) << err;
  EXPECT_EQ(err, "");
  // The wall clock stands at kDate, so the Date attributes are the same in each run and the whole
  // block can be compared.
  EXPECT_TRUE(quenvex_test::MatchesGolden(out, "eventlog.xml"));

  std::vector<XmlElement> elements;
  ASSERT_TRUE(quenvex_test::ParsesAsXml(out, &elements)) << "each attribute once per element";
  // everyEvent gives 65 records, 29 plain and 36 expanded; with the pause, the resume and the
  // eventlog element the parser must find 68. A record added to the list changes the golden file
  // as well.
  ASSERT_EQ(elements.size(), aifs.size() + 2 + 1) << "the block, every event, the pause and the resume";
  std::map<std::string, int> types;
  // Element 0 is the eventlog itself.
  for (size_t i = 1; i < elements.size(); ++i) {
    EXPECT_EQ(elements[i].name, "event");
    ++types[elements[i].attribute("eventType")];
  }
  EXPECT_EQ(types.size(), 30u) << "every name of the type table";
  // These are 29 extended notifications and 7 API reports. The map's operator[] adds a missing
  // name with count 0, so the number of types is checked before this lookup.
  EXPECT_EQ(types["KOR_EM_EXPANDED_EVENT"], 36) << "every group and subtype";
  for (const XmlElement& e : elements) {
    if (e.attribute("eventType") == "KOR_EM_ADAPTER_TEXT") {
      EXPECT_EQ(e.attribute("adapterText"), kAdapterText);
    }
  }

  ASSERT_EQ(execute("<exec method=\"getEvents\" adapterID=\"0\"/>", &out, &err), 0);
  EXPECT_EQ(out, "<eventlog>\n</eventlog>\n") << "every event was taken once";
}

}  // namespace
