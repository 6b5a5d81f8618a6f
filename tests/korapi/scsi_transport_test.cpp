/*
 * Exercises the SCSI layer that travels inside container FIBs, with a simulated adapter answering.
 * SCSI_sendfib puts a 20-byte prefix before the caller's payload, sends it, and copies the answer
 * back over the payload. The bus and probe functions ask for an enhanced form first and fall back
 * to a basic one, and the task functions start work on a disk. The id functions convert between a
 * packed number and bus, target and LUN, using values held in the context. Requests recorded by
 * the model let the tests check the traffic as well as the results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diskset_scsi_fixture.h"

namespace {

class ScsiTest : public DiskSetScsiTest {
 protected:
  void SetUp() override {
    DiskSetScsiTest::SetUp();
    // The low half of the second value, 0xAB, is what the standard-id tests expect as this
    // adapter's own id.
    handle = open({0, 0x00000004000000ABull, 4, 15});
    ASSERT_NE(handle, 0u);
    context = contextOf(handle);
    // A value unlike the others makes the method word easy to recognise in a sent FIB.
    context->scsiMethod = 0x31;
  }

  // Counts FIBs of the SCSI class alone, since other container commands carry the same header
  // command.
  uint64_t scsiFibs() {
    uint64_t n = 0;
    for (const _FIB& fib : host.receivedFibs())
      if (fib.Header.Command == KOR_FIB_CONTAINER_COMMAND && korGetU32(fib.data, 0) == kScsiClass) ++n;
    return n;
  }

  KOR_HANDLE handle = 0;
  KORAPI_CONTEXT* context = nullptr;
};

TEST_F(ScsiTest, SubCommandFibLayout) {
  scsi.addDevice(0, 1, 4, 2);
  host.resetCounts();
  uint8_t payload[12] = {};
  // The id packs to 1 << 7 | 2 << 4 | 4 = 0xA4.
  const int id = sim::SimScsi::idOf(1, 4, 2);
  ASSERT_EQ(SCSI_sendfib(context, id, KOR_SCSI_CAPACITY, payload, sizeof payload, 0), KOR_STATUS_SUCCESS);
  const std::vector<_FIB> fibs = host.receivedFibs();
  ASSERT_EQ(fibs.size(), 1u);
  const _FIB& fib = fibs[0];
  EXPECT_EQ(fib.Header.Command, KOR_FIB_CONTAINER_COMMAND);
  // The size covers the five prefix words as well as the payload.
  EXPECT_EQ(fib.Header.Size, 20 + 12);
  EXPECT_EQ(korGetU32(fib.data, 0), 3u);
  EXPECT_EQ(korGetU32(fib.data, 4), 9u);
  EXPECT_EQ(korGetU32(fib.data, 8), 0x31u) << "the context's SCSI method";
  EXPECT_EQ(korGetU32(fib.data, 12), static_cast<uint32_t>(id));
  EXPECT_EQ(korGetU32(fib.data, 16), 6u);
  EXPECT_EQ(korGetU32(payload, 0), 0x100000u) << "the answer replaces the request";
}

TEST_F(ScsiTest, PayloadLengthBounds) {
  std::vector<uint8_t> buffer(460, 0);
  struct Case {
    int length;
    KOR_STATUS expected;
    uint64_t sent;
  };
  // 0 and 456 go out (the model refuses them: no such sub-command); 457 and -1 never do.
  const Case cases[] = {{0, KOR_STS_SCSI_BAD_STATUS, 1},
                        {456, KOR_STS_SCSI_BAD_STATUS, 1},
                        {457, KOR_STS_SCSI_PACKET_TOO_LARGE, 0},
                        {-1, KOR_STS_SCSI_PACKET_TOO_LARGE, 0}};
  for (const Case& c : cases) {
    // The throwing call at the end of the previous pass can send a FIB too, so the counts start
    // afresh here.
    host.resetCounts();
    EXPECT_EQ(SCSI_sendfib(context, 0, 99, buffer.data(), c.length, 0), c.expected) << c.length;
    EXPECT_EQ(scsiFibs(), c.sent) << c.length;
    if (c.sent != 0) {
      // The longest payload gives a size of 20 + 456 = 476.
      EXPECT_EQ(host.receivedFibs()[0].Header.Size, 20 + c.length);
    }
    // The last argument picks how a failure is told: 0 returns the status, 1 throws it.
    EXPECT_THROW(SCSI_sendfib(context, 0, 99, buffer.data(), c.length, 1), KOR_STATUS);
  }
}

TEST_F(ScsiTest, RefusedAnswerIsCopiedOverTheRequest) {
  uint8_t payload[8];
  std::memset(payload, 0x42, sizeof payload);
  EXPECT_EQ(SCSI_sendfib(context, 0x1FF, KOR_SCSI_SMART_ERROR_COUNT, payload, sizeof payload, 0),
            KOR_STS_SCSI_BAD_STATUS);
  // After a refusal the payload holds the answer, so a caller that wants to try again has to build
  // the request anew.
  EXPECT_EQ(payload[0], sim::kScsiScribble);
  EXPECT_EQ(payload[7], sim::kScsiScribble);
  try {
    // EXPECT_THROW would check just the type of what is thrown; catching it by hand shows the
    // value as well.
    SCSI_sendfib(context, 0x1FF, KOR_SCSI_SMART_ERROR_COUNT, payload, sizeof payload, 1);
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS status) {
    EXPECT_EQ(status, KOR_STS_SCSI_BAD_STATUS);
  }
  // A failed transport is the transport's status; the buffer is untouched.
  std::memset(payload, 0x42, sizeof payload);
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO);
  EXPECT_EQ(SCSI_sendfib(context, 0x1FF, KOR_SCSI_SMART_ERROR_COUNT, payload, sizeof payload, 0),
            KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(payload[0], 0x42);
}

TEST_F(ScsiTest, MethodWordIsTheCallersWhenGiven) {
  uint8_t payload[12] = {};
  scsi.addDevice(0, 0, 1, 0);
  // The context's method is 0x31, so the 3 in the request has to come from the argument.
  SCSI_sendfibWithMethod(context, 3, sim::SimScsi::idOf(0, 1, 0), KOR_SCSI_CAPACITY, payload, 12, 0);
  ASSERT_EQ(scsi.requests().size(), 1u);
  EXPECT_EQ(scsi.requests()[0].method, 3u);
}

// ---- Device ids ---------------------------------------------------------------------------

TEST_F(ScsiTest, InternalIdPackingTable) {
  struct Case {
    uint32_t kind;
    uint8_t bus, target, lun;
    // Written into the context's general information before the row is tried. 127 lifts this limit
    // so that targets 16 and 17 meet the field width alone.
    uint32_t highest;
    int id;
  };
  // An id is bus << 7 | lun << 4 | target, with 2, 3 and 4 bits for the fields: bus 2, target 5,
  // LUN 3 gives 0x100 + 0x30 + 5 = 0x135. Packed without a check, target 16 would become 0x010,
  // the id of LUN 1 on target 0.
  const Case cases[] = {
      {0, 0, 0, 0, 15, 0x000},
      {0, 0, 1, 0, 15, 0x001},
      {0, 0, 0, 1, 15, 0x010},
      {0, 1, 0, 0, 15, 0x080},
      {0, 3, 15, 7, 15, 0x1FF},
      {2, 3, 15, 7, 15, 0x1FF},  // kind 2 converts like kind 0
      {0, 2, 5, 3, 15, 0x135},
      {1, 0, 0, 0, 15, -1},      // other kinds have no id
      {3, 0, 0, 0, 15, -1},
      {0, 4, 0, 0, 15, -1},      // bus beyond what an id holds
      {0, 0, 0, 8, 15, -1},      // LUN beyond its field
      {0, 0, 16, 0, 127, -1},    // target beyond its field: never another disk's id
      {0, 0, 17, 0, 127, -1},
      {0, 0, 8, 0, 7, -1},       // above the adapter's highest target
      {0, 0, 7, 0, 7, 0x007},
      {0, 255, 255, 255, 255, -1},
  };
  for (const Case& c : cases) {
    korPutU32(context->generalInfo.bytes, kGeneralInfoHighestTarget, c.highest);
    const KOR_STORAGE_DEVICE d = device(c.bus, c.target, c.lun, c.kind);
    EXPECT_EQ(SCSI_GetInternalID(context, &d), c.id)
        << "kind " << c.kind << " " << int(c.bus) << ":" << int(c.target) << ":" << int(c.lun);
  }
}

TEST_F(ScsiTest, StandardIdTable) {
  struct Case {
    int id;
    uint8_t bus, target, lun;
  };
  // The reverse of the packing: 0x135 & 15 is target 5, 0x135 >> 4 & 7 is LUN 3, and 0x135 >> 7 is
  // bus 2. When the bus field is above 3, the three fields come back as 255.
  const Case cases[] = {{0x000, 0, 0, 0}, {0x1FF, 3, 15, 7}, {0x135, 2, 5, 3},
                        {0x080, 1, 0, 0}, {0x200, 255, 255, 255} /* bus field 4 */, {0xFFFF, 255, 255, 255}};
  for (const Case& c : cases) {
    KOR_STORAGE_DEVICE d;
    // Filling the struct first shows that kind and zero are really written and not just left as
    // they were.
    std::memset(&d, 0x77, sizeof d);
    const int adapterId = SCSI_GetStandardID(context, &d, c.id);
    EXPECT_EQ(d.kind, 0u);
    EXPECT_EQ(d.bus, c.bus) << std::hex << c.id;
    EXPECT_EQ(d.target, c.target) << std::hex << c.id;
    EXPECT_EQ(d.lun, c.lun) << std::hex << c.id;
    EXPECT_EQ(d.zero, 0);
    EXPECT_EQ(adapterId, 0xAB) << "a drive of no set belongs to this adapter";
    EXPECT_EQ(d.adapterId, 0xABu);
  }
}

TEST_F(ScsiTest, StandardIdOfADriveInAnotherAdaptersSet) {
  const KOR_DISK_SET id = diskSet(5, 6);
  // The set's owner is another adapter, and the low half of the owner value, 0xCD, is what comes
  // back as the adapter id.
  sets.addSet(0, &id).owner = 0x00000009000000CDull;
  sets.addDrive(0, 0x135, &id);
  KOR_STORAGE_DEVICE d = {};
  EXPECT_EQ(SCSI_GetStandardID(context, &d, 0x135), 0xCD);
  EXPECT_EQ(d.adapterId, 0xCDu);
  const auto requests = sets.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The drive query carries the packed id at offset 120.
  EXPECT_EQ(korGetU32(requests[0].data.data(), 120), 0x135u);

  // When the drive query cannot run at all, the adapter's own id.
  context->paused = 1;
  // The set still exists, so 0xAB shows a fallback when the query cannot run. The result looks the
  // same as for a drive of no set, and a caller cannot tell the two apart.
  EXPECT_EQ(SCSI_GetStandardID(context, &d, 0x135), 0xAB);
  context->paused = 0;
}

// ---- Bus and probe information -------------------------------------------------------------

TEST_F(ScsiTest, BusInformationFromAnEnhancedAdapter) {
  scsi.adapter(0).busInfoVersion = 3;
  // Byte 100 lies beyond the 32 bytes of the basic form, so the marker shows that the long answer
  // was copied.
  scsi.adapter(0).busRecord[100] = 0x5C;
  EnhancedGetBusInfo_CSS info;
  ASSERT_EQ(SCSI_GetBusInfo(context, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(info.bytes, kBusInfoBusCount), 4u);
  EXPECT_EQ(korGetU32(info.bytes, kBusInfoHighestTarget), 15u);
  EXPECT_EQ(korGetU32(info.bytes, kBusInfoVersion), 3u);
  EXPECT_EQ(info.bytes[100], 0x5C);
  EXPECT_EQ(scsi.count(0, KOR_SCSI_BUS_INFO_ENHANCED), 1u);
  EXPECT_EQ(scsi.count(0, KOR_SCSI_BUS_INFO_BASIC), 0u);
  EXPECT_EQ(scsi.requests()[0].deviceId, 0u);
  EXPECT_EQ(scsi.requests()[0].length, 156u);
}

TEST_F(ScsiTest, BusInformationFromAnOlderAdapter) {
  scsi.adapter(0).enhancedBusInfo = false;  // its refusal scribbles the whole 156 bytes
  scsi.adapter(0).busInfoVersion = 3;
  // Left uninitialised, so the zero tail and the zero version have to come from the call. The
  // refused first request also leaves its scribble behind, which must not reach the caller after
  // the 32-byte answer is taken.
  EnhancedGetBusInfo_CSS info;
  ASSERT_EQ(SCSI_GetBusInfo(context, &info), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(info.bytes, kBusInfoBusCount), 4u);
  // The basic form brings no version, although the model's is set to 3. Version 0 makes the field
  // check of the next test stop at 32 bytes.
  EXPECT_EQ(korGetU32(info.bytes, kBusInfoVersion), 0u);
  for (size_t i = 32; i < sizeof info.bytes; ++i) ASSERT_EQ(info.bytes[i], 0) << "byte " << i;
  EXPECT_EQ(scsi.count(0, KOR_SCSI_BUS_INFO_ENHANCED), 1u);
  EXPECT_EQ(scsi.count(0, KOR_SCSI_BUS_INFO_BASIC), 1u);
  EXPECT_EQ(scsi.requests()[1].length, 32u);

  // And when the basic form is refused as well, its status.
  scsi.adapter(0).refused.insert(KOR_SCSI_BUS_INFO_BASIC);
  EXPECT_EQ(SCSI_GetBusInfo(context, &info), KOR_STS_SCSI_BAD_STATUS);
  EXPECT_EQ(SCSI_GetBusInfo(nullptr, &info), KOR_STS_MISSING_ARGUMENT);
  EXPECT_EQ(SCSI_GetBusInfo(context, nullptr), KOR_STS_MISSING_ARGUMENT);
}

TEST_F(ScsiTest, BusInformationFieldsByVersion) {
  struct Case {
    uint32_t version;
    unsigned offset;
    int supported;
  };
  // The rows put the end of the valid offsets at 32 for version 0, at 37 for version 2 and at 77
  // for versions 3 and 9. Offset 76 is thus present at 3 but not at 2, and 155 is refused at 9
  // although the record has 156 bytes.
  const Case cases[] = {{0, 0, 1},  {0, 31, 1},  {0, 32, 0},  {0, 36, 0}, {1, 32, 0},  {2, 32, 1},
                        {2, 36, 1}, {2, 37, 0},  {3, 37, 1},  {3, 76, 1}, {3, 77, 0},  {9, 76, 1},
                        {9, 77, 0}, {9, 155, 0}, {2, 76, 0},  {0, 1000, 0}};
  EnhancedGetBusInfo_CSS info = {};
  for (const Case& c : cases) {
    korPutU32(info.bytes, kBusInfoVersion, c.version);
    EXPECT_EQ(SCSI_GetBusInfoIsSupported(&info, c.offset), c.supported) << c.version << "@" << c.offset;
  }
  EXPECT_EQ(SCSI_GetBusInfoIsSupported(nullptr, 0), 0);
}

TEST_F(ScsiTest, ProbeInformationEnhancedAndBasic) {
  scsi.addDevice(0, 2, 5, 3);
  const int id = sim::SimScsi::idOf(2, 5, 3);
  EnhancedGetDeviceProbeInfo_CSS probe;
  ASSERT_EQ(SCSI_GetDeviceProbeInfo(context, id, &probe), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(probe.bytes, kProbeInfoBus), 2u);
  EXPECT_EQ(korGetU32(probe.bytes, kProbeInfoTarget), 5u);
  EXPECT_EQ(korGetU32(probe.bytes, kProbeInfoLun), 3u);
  EXPECT_EQ(korGetU32(probe.bytes, kProbeInfoVersion), 2u);
  // The last offset of version 2 is 120, while the version 0 left by the basic form ends with its
  // 108 bytes, as checked further down.
  EXPECT_EQ(SCSI_GetDeviceProbeInfoIsSupported(&probe, 120), 1);
  EXPECT_EQ(SCSI_GetDeviceProbeInfoIsSupported(&probe, 121), 0);
  EXPECT_EQ(scsi.count(0, KOR_SCSI_PROBE_BASIC), 0u);

  // probe still holds the enhanced answer from above, so the zeros from byte 108 on show that the
  // shorter answer leaves no stale fields behind.
  scsi.adapter(0).enhancedProbe = false;
  ASSERT_EQ(SCSI_GetDeviceProbeInfo(context, id, &probe), KOR_STATUS_SUCCESS);
  EXPECT_EQ(korGetU32(probe.bytes, kProbeInfoTarget), 5u);
  EXPECT_EQ(korGetU32(probe.bytes, kProbeInfoVersion), 0u);
  for (size_t i = 108; i < sizeof probe.bytes; ++i) ASSERT_EQ(probe.bytes[i], 0) << "byte " << i;
  EXPECT_EQ(SCSI_GetDeviceProbeInfoIsSupported(&probe, 107), 1);
  EXPECT_EQ(SCSI_GetDeviceProbeInfoIsSupported(&probe, 108), 0);
  EXPECT_EQ(SCSI_GetDeviceProbeInfoIsSupported(nullptr, 0), 0);
  const auto requests = scsi.requests();
  // One request for the first call, then the refused enhanced one and the basic one for the
  // second.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].subCommand, static_cast<uint32_t>(KOR_SCSI_PROBE_BASIC));
  EXPECT_EQ(requests[2].deviceId, static_cast<uint32_t>(id));
  EXPECT_EQ(requests[2].length, 108u);
}

TEST_F(ScsiTest, ProbeOfAnAbsentDeviceOnAnOlderAdapterIsNotFound) {
  scsi.adapter(0).enhancedProbe = false;
  EnhancedGetDeviceProbeInfo_CSS probe;
  // An absent device gives the same status whichever form the adapter speaks, so a caller need not
  // know the form.
  EXPECT_EQ(SCSI_GetDeviceProbeInfo(context, 0x7F, &probe), KOR_STS_NO_SUCH_DEVICE);
  scsi.adapter(0).enhancedProbe = true;
  EXPECT_EQ(SCSI_GetDeviceProbeInfo(context, 0x7F, &probe), KOR_STS_NO_SUCH_DEVICE) << "72 from 11, 72 from 5";
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO);
  // A transport failure keeps its own status and is not taken for an absent device.
  EXPECT_EQ(SCSI_GetDeviceProbeInfo(context, 0x7F, &probe), KOR_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(SCSI_GetDeviceProbeInfo(context, 0x7F, nullptr), KOR_STS_MISSING_ARGUMENT);
}

TEST_F(ScsiTest, DosPartitionBySliceType) {
  auto& containers = host.adapter(0)->containers;
  containers.addDisk(0x010, 1000);
  containers.addDisk(0x011, 1000);
  // Slice type 3 is the one the function reports as a DOS partition; the other slice keeps the
  // type addDisk gave it.
  containers.disks[1].type = 3;
  EXPECT_EQ(SCSI_hasDosPartition(context, 0), 0);
  EXPECT_EQ(SCSI_hasDosPartition(context, 1), 1);
  // Counting from zero shows that a negative slice number gives 0 without a container FIB being
  // sent.
  host.resetCounts();
  EXPECT_EQ(SCSI_hasDosPartition(context, -1), 0);
  EXPECT_EQ(host.fibCount(KOR_FIB_CONTAINER_COMMAND), 0u);
}

// ---- Device tasks -------------------------------------------------------------------------

TEST_F(ScsiTest, VerifyAndZeroStartTasks) {
  // Tasks start on disks the adapter keeps slices of.
  host.adapter(0)->addDeviceById(0x135, true);
  host.adapter(0)->addDeviceById(0x0A1, true);
  SCSI_StartVerify(context, 0x135, 5);
  EXPECT_EQ(SCSI_StartZero(context, 0x0A1), KOR_STATUS_SUCCESS);
  const auto requests = scsi.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.subCommand, static_cast<uint32_t>(KOR_SCSI_START_TASK));
    // The request itself is addressed to device 0; the disk to work on is named at offset 12 of
    // the payload.
    EXPECT_EQ(r.deviceId, 0u);
    EXPECT_EQ(r.length, 40u);
  }
  // Word 0 is the task, 4 for verify and 6 for zero. The word at offset 8 is 1 for the verify
  // although the call passed 5.
  EXPECT_EQ(korGetU32(requests[0].payload.data(), 0), 4u);
  EXPECT_EQ(korGetU32(requests[0].payload.data(), 8), 1u) << "replace";
  EXPECT_EQ(korGetU32(requests[0].payload.data(), 12), 0x135u);
  EXPECT_EQ(korGetU32(requests[1].payload.data(), 0), 6u);
  EXPECT_EQ(korGetU32(requests[1].payload.data(), 8), 0u);
  EXPECT_EQ(korGetU32(requests[1].payload.data(), 12), 0x0A1u);

  scsi.adapter(0).refused.insert(KOR_SCSI_START_TASK);
  try {
    // Verify turns the general refusal into its own status, while zero, tried next, lets it
    // through. Both report by throwing, even though SCSI_StartZero has a return value as well.
    SCSI_StartVerify(context, 0x135, 0);
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS status) {
    EXPECT_EQ(status, KOR_STS_VERIFY_NOT_STARTED);
  }
  try {
    SCSI_StartZero(context, 0x135);
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS status) {
    EXPECT_EQ(status, KOR_STS_SCSI_BAD_STATUS);
  }
  // The task is still refused here, but the transport's status comes out, so the change to a
  // not-started status is limited to the adapter's own refusal.
  host.failFib(KOR_FIB_CONTAINER_COMMAND, EIO);
  try {
    SCSI_StartVerify(context, 0x135, 0);
    ADD_FAILURE() << "no throw";
  } catch (KOR_STATUS status) {
    EXPECT_EQ(status, KOR_STS_UX_IOCTL_FAILED) << "other failures pass unchanged";
  }
}

}  // namespace
