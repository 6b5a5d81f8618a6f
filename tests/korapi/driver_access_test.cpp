/*
 * Follows an adapter name on its way to an open driver channel: the name is parsed, the device
 * node made, the device opened under a lock and the driver's revision checked. The simulated host
 * supplies adapters and injected failures, and the tests then look at the opens, nodes,
 * descriptors and locks that resulted. A bad name has to stop before any of these exist, and a
 * failed open has to give back what it took. File checks use root.file to turn names such as
 * /dev/tuv1 into the paths the tests work with.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <fstream>
#include <string>

#include "apps/korapi/fa_transport.h"
#include "sim_fixture.h"

namespace {

using DriverAccessTest = SimHostTest;

TEST_F(DriverAccessTest, OnlyCanonicalNamesNameAnAdapter) {
  struct Case {
    const char* name;
    int number;
  };
  // The prefix may be in either case, but the number must be 0 to 15 with no leading zero, sign or
  // trailing character. One adapter thus has one number spelling: "tuv3" is accepted and "tuv03"
  // is not.
  const Case cases[] = {{"tuv0", 0},   {"TUV3", 3},   {"Tuv15", 15}, {"tuv16", -1},       {"tuv00", -1},
                        {"tuv03", -1}, {"tuv", -1},   {"ivu3", -1},  {"tuv0;reboot", -1}, {"tuv/0", -1},
                        {"tuv-1", -1}, {"tuv1 ", -1}, {"xtuv1", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(faux_AdapterNumberFromName(c.name), c.number) << c.name;
    EXPECT_EQ(faux_IsAdapterNameValid(c.name), c.number >= 0 ? 1 : 0) << c.name;
  }
  char prefix[8];
  KorUxGetDeviceNamePrefix(prefix);
  EXPECT_STREQ(prefix, "tuv");
  faos_SetOEMType(3);
  EXPECT_EQ(faux_AdapterNumberFromName("ivu3"), 3);
  faos_SetOEMType(2);
  EXPECT_EQ(faux_AdapterNumberFromName("tuv3"), -1) << "no prefix, no valid name";
  // The OEM type belongs to no context and outlives this test, so it goes back to the value under
  // which the tuv names used by the other tests are valid.
  faos_SetOEMType(1);
}

TEST_F(DriverAccessTest, RefusedNamesTouchNothing) {
  host.addAdapter(0);
  KORAPI_CONTEXT context;
  context.access = 1;
  // Adapter 0 exists, so a check that stopped at the valid beginning of "tuv0;reboot" would go on
  // to open it.
  for (const wchar_t* name : {L"tuv0;reboot", L"tuv16", L"ivu0", L"tuv00", L"../tuv0"}) {
    try {
      faos_OpenChannelToAdapter(&context, name);
      // Reached only if nothing was thrown. It records the failure and lets the loop go on to the
      // remaining names.
      ADD_FAILURE() << "accepted";
    } catch (KOR_STATUS status) {
      EXPECT_EQ(status, KOR_STS_UX_INVALID_ADAPTER_TYPE);
    }
  }
  EXPECT_EQ(host.count(sim::SimRequest::Open), 0u);
  EXPECT_TRUE(host.madeNodes().empty());
  struct stat status;
  // lstat has to fail, meaning that no lock file was left under the name as given or under its
  // canonical form.
  EXPECT_NE(::lstat(root.file("/tmp/.tuv00lock").c_str(), &status), 0);
  EXPECT_NE(::lstat(root.file("/tmp/.tuv0lock").c_str(), &status), 0);
}

TEST_F(DriverAccessTest, MakesTheNodeWithMknod) {
  host.addAdapter(2);
  // The node's major number comes from the driver and its minor number is the adapter number, here
  // 231 and 2.
  host.setMajor(231);
  faux_MakeDeviceNode("tuv2");
  const auto nodes = host.madeNodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].path, root.file("/dev/tuv2"));
  EXPECT_EQ(nodes[0].mode, static_cast<mode_t>(S_IFCHR | 0666));
  EXPECT_EQ(major(nodes[0].device), 231u);
  EXPECT_EQ(minor(nodes[0].device), 2u);
  // The checks above read the recorded mknod request and work for any user. Those below need the
  // node on disk, which an ordinary user cannot create.
  if (geteuid() != 0) GTEST_SKIP() << "the rest needs real character nodes";
  struct stat status;
  ASSERT_EQ(::lstat(nodes[0].path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  faux_MakeDeviceNode("tuv2");
  EXPECT_EQ(host.madeNodes().size(), 1u) << "a node with the right major stays";
  // Acts like a driver that came back under another major number: the existing node now points at
  // the wrong driver and must be made anew, not kept.
  host.setMajor(232);
  faux_MakeDeviceNode("tuv2");
  ASSERT_EQ(host.madeNodes().size(), 2u) << "a stale major is replaced";
  ASSERT_EQ(::lstat(nodes[0].path.c_str(), &status), 0);
  EXPECT_EQ(major(status.st_rdev), 232u);
  host.removeAdapter(2);
  faux_MakeDeviceNode("tuv2");
  EXPECT_NE(::lstat(nodes[0].path.c_str(), &status), 0) << "the node of an unlisted adapter is removed";
}

TEST_F(DriverAccessTest, NodesOfOtherKindsAndAnUnloadedDriverAreLeftAlone) {
  const std::string path = root.file("/dev/tuv1");
  { std::ofstream(path) << "not a node"; }
  faux_MakeDeviceNode("tuv1");  // no adapter 1: only a character device would go
  struct stat status;
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  host.addAdapter(1);
  // The adapter is listed, but without a driver there is no major number to use, so no node may
  // appear. The plain file is unlinked first, otherwise the lstat below would still find it.
  host.setDriverLoaded(false);
  ::unlink(path.c_str());
  faux_MakeDeviceNode("tuv1");
  EXPECT_TRUE(host.madeNodes().empty());
  EXPECT_NE(::lstat(path.c_str(), &status), 0);
}

TEST_F(DriverAccessTest, ChannelOpenFailures) {
  host.addAdapter(0);
  // Fails the first open once. The lock is taken before the device is opened, so this failure has
  // to release it.
  host.failRequest(sim::SimRequest::Open, EACCES, 0, 1);
  EXPECT_EQ(openLocal(0, 1), 0u);
  EXPECT_EQ(lastOpenStatus, KOR_STS_UX_AUTH_REQUIRED);
  EXPECT_FALSE(CAdapterLockHandler::instance().holds("tuv0")) << "the lock went with the failure";
  // An adapter that is not listed gives handle 0 with no error status, so only the handle shows
  // the failure. Clearing the status keeps the earlier KOR_STS_UX_AUTH_REQUIRED out of the check.
  lastOpenStatus = KOR_STATUS_SUCCESS;
  EXPECT_EQ(openLocal(5, 1), 0u) << "no adapter 5";
  EXPECT_EQ(lastOpenStatus, KOR_STATUS_SUCCESS);
  EXPECT_FALSE(CAdapterLockHandler::instance().holds("tuv5"));
  // This failure comes later, once the device is open, so both the descriptor and the lock have to
  // be released.
  host.failFib(703, EIO, 0, 1);
  EXPECT_EQ(openLocal(0, 1), 0u);
  EXPECT_EQ(lastOpenStatus, KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(host.openDescriptors(), 0) << "the descriptor went with the failure";
  EXPECT_FALSE(CAdapterLockHandler::instance().holds("tuv0"));
  // The same open now succeeds, which shows that the failures left nothing in the way. The lock is
  // held for as long as the handle is open.
  const KOR_HANDLE handle = openLocal(0, 1);
  ASSERT_NE(handle, 0u);
  EXPECT_TRUE(CAdapterLockHandler::instance().holds("tuv0"));
  close(handle);
  EXPECT_FALSE(CAdapterLockHandler::instance().holds("tuv0"));
  EXPECT_EQ(host.openDescriptors(), 0);
}

TEST_F(DriverAccessTest, DriverRevisionCheck) {
  sim::SimAdapter& adapter = host.addAdapter(0);
  const KOR_HANDLE handle = openLocal(0, 0);
  ASSERT_NE(handle, 0u);
  KORAPI_CONTEXT* context = UtilGetContextFromHandle(handle);
  struct Case {
    bool accepts;
    uint32_t build;
    KOR_STATUS status;
  };
  // Build 2120 is the lowest accepted: 2119 is too old even though the driver itself agrees. When
  // the driver refuses, the result is "too new", although 2500 is above that minimum.
  const Case cases[] = {{true, 2120, KOR_STATUS_SUCCESS},
                        {true, 2119, KOR_STS_MINIPORT_DRV_TOO_OLD},
                        {true, 6850, KOR_STATUS_SUCCESS},
                        {false, 2500, KOR_STS_MINIPORT_DRV_TOO_NEW}};
  for (const Case& c : cases) {
    adapter.driverAccepts = c.accepts;
    adapter.driverBuild = c.build;
    EXPECT_EQ(faos_CheckDriverCompatibility(context), c.status) << c.build;
  }
  // 6850 is the build of the last accepted case; the refused run with 2500 did not put its own
  // build here.
  EXPECT_EQ(korGetU32(context->generalInfo.bytes, 516), 6850u);
  EXPECT_EQ(korGetU32(context->generalInfo.bytes, 508), 6850u);
  EXPECT_EQ(korGetU32(context->generalInfo.bytes, 512), adapter.driverVersion);
  // A request that fails outright is thrown, unlike a version mismatch, which is returned. The
  // error text has to name the request.
  host.failRequest(sim::SimRequest::RevisionCheck, ENOTTY, 0, 1);
  EXPECT_THROW(faos_CheckDriverCompatibility(context), KOR_STATUS);
  EXPECT_NE(errorText479().find("KORCTL_MINIPORT_REV_CHECK"), std::string::npos) << errorText479();
}

TEST_F(DriverAccessTest, PciLocationAndHostFacts) {
  host.addAdapter(0);
  const KOR_HANDLE handle = openLocal(0, 0);
  ASSERT_NE(handle, 0u);
  KORAPI_CONTEXT* context = UtilGetContextFromHandle(handle);
  int16_t bus = 0, slot = 0;
  faos_GetPCIBusAndSlotInfo(context, &bus, &slot);
  EXPECT_EQ(bus, 3);
  EXPECT_EQ(slot, 7);
  // A failed query does not throw. It overwrites both earlier results with -1, so a caller must
  // test for that value.
  host.failRequest(sim::SimRequest::PciLocation, EIO, 0, 1);
  faos_GetPCIBusAndSlotInfo(context, &bus, &slot);
  EXPECT_EQ(bus, -1);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(faos_GetOSType(), 5u);
  // The array starts without a terminator, so a length of at most 3 shows that the call wrote one
  // inside the four characters it was given.
  wchar_t name[4] = {L'x', L'x', L'x', L'x'};
  uint32_t length = 4;
  EXPECT_EQ(faos_GetHostName(name, &length), 1);
  EXPECT_LE(std::wcslen(name), 3u) << "cut to the buffer";
  KOR_TIME time;
  faos_GetTime(1, &time);
  // The real clock allows only range checks: the year is the full number, not an offset from 1900,
  // and months start at 1.
  EXPECT_GE(time.year, 2024);
  EXPECT_GE(time.month, 1);
  EXPECT_LE(time.month, 12);
}

}  // namespace
