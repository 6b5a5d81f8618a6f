/*
 * Answers SEND DIAGNOSTIC, REQUEST SENSE and LOG SENSE from a device's self-test record. SEND
 * DIAGNOSTIC starts, aborts or runs a test and changes the record; REQUEST SENSE then reports its
 * running or failed state, and LOG SENSE its log. Nothing here advances a background test's
 * progress or completes it: that takes a change to the record, reached through selfTestOf().
 */
#include "sim/SimSelfTest.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sim/SimRawScsi.h"

namespace sim {

namespace {

constexpr uint8_t kSendDiagnostic = 0x1D, kRequestSense = 0x03, kLogSense = 0x4D;
constexpr uint8_t kSelfTestsPage = 0x10;
// The page always has 20 slots of 20 bytes, 404 bytes with its 4-byte header.
constexpr size_t kEntries = 20, kEntrySize = 20;

// The SCSI status goes in reserved8. With dropSense the SRB status lacks the autosense bit and the
// sense buffer is left alone, so the caller has to ask with REQUEST SENSE. Otherwise byte 7
// announces 10 bytes after the first 8, hence the length of 18.
void checkCondition(KOR_RAW_SRB_REPLY* reply, bool dropSense, uint8_t key, uint8_t asc, uint8_t ascq) {
  reply->reserved8 = kSimScsiCheckCondition;
  if (dropSense) {
    reply->srbStatus = kSimSrbError;
    return;
  }
  uint8_t* s = reply->senseData;
  s[0] = 0x70;
  s[2] = key;
  s[7] = 10;
  s[12] = asc;
  s[13] = ascq;
  reply->senseDataLength = 18;
  reply->srbStatus = kSimSrbError | kSimSrbAutosenseValid;
}

// Data in: the bytes the device has, within what was asked and what the buffer holds; a
// shorter transfer than asked is the driver's underrun.
void dataIn(const uint8_t* bytes, uint32_t size, uint32_t allocation, void* buffer, uint32_t room,
            KOR_RAW_SRB_REPLY* reply) {
  // With 18 bytes of sense, an allocation and room of 252 move 18 and end in underrun; an
  // allocation of 4 moves 4 and succeeds. A zero count skips the copy, so the buffer is not
  // touched.
  const uint32_t n = std::min({size, allocation, room});
  if (n != 0) std::memcpy(buffer, bytes, n);
  reply->dataTransferLength = n;
  reply->srbStatus = n < std::min(allocation, room) ? kSrbCompletionOverUnderrun : kSimSrbSuccess;
}

// Newest first, the order in which LOG SENSE lists the entries.
void logEntry(SimSelfTest& t, uint8_t code, uint8_t result, uint8_t key = 0, uint8_t asc = 0, uint8_t ascq = 0) {
  t.log.insert(t.log.begin(), SimSelfTest::Entry{code, result, t.hours, key, asc, ascq});
}

}  // namespace

// Creating the record also changes the device's behaviour: without one, answerSelfTest() leaves
// SEND DIAGNOSTIC and LOG SENSE to its caller.
SimSelfTest& selfTestOf(SimDevice& device) {
  if (!device.selfTest) device.selfTest = std::make_shared<SimSelfTest>();
  return *device.selfTest;
}

// True means the reply is filled in, even with a check condition; false means the command is not
// handled here and the reply is untouched.
bool answerSelfTest(const SimDevice& device, const KOR_RAW_SRB& srb, void* buffer, uint32_t room,
                    KOR_RAW_SRB_REPLY* reply) {
  // An empty CDB gets an opcode that matches none of the three and so returns false.
  const uint8_t opcode = srb.cdbLength != 0 ? srb.cdb[0] : 0xFF;
  if (opcode != kSendDiagnostic && opcode != kRequestSense && opcode != kLogSense) return false;
  SimSelfTest* test = device.selfTest.get();
  if (test == nullptr) {
    if (opcode != kRequestSense) return false;
    std::array<uint8_t, 18> none{};  // no sense to report
    none[0] = 0x70;
    none[7] = 10;
    dataIn(none.data(), none.size(), srb.cdb[4], buffer, room, reply);
    return true;
  }
  // Recorded before it is decoded, so refused commands are kept too; the length is clamped to the
  // CDB field's size.
  test->cdbs.emplace_back(srb.cdb, srb.cdb + std::min<uint32_t>(srb.cdbLength, kSrbMaxCdb));
  switch (opcode) {
    case kSendDiagnostic: {
      // The self-test code is the top three bits of byte 1: 0x20 is 1, 0x40 is 2, 0x80 is 4.
      const uint8_t code = srb.cdb[1] >> 5;
      if (code == 4) {  // abort the background test
        // Only a running test leaves an aborted entry; an abort with nothing running still
        // succeeds.
        if (test->running) logEntry(*test, test->runningCode, 1);
        test->running = false;
      } else if (code == 1 || code == 2) {
        // A start writes no log entry, but it clears an earlier failure from what REQUEST SENSE
        // reports.
        test->running = true;
        test->runningCode = code;
        test->progress = 0;
        test->lastFailed = false;
      } else if (code == 0 && (srb.cdb[1] & 0x04) != 0) {  // the default test, in the foreground
        if (test->foregroundFails) {
          // The log entry and the sense data carry the same key and codes, so both ways of reading
          // the failure agree.
          logEntry(*test, 0, 4, 0x4, 0x3E, 0x03);
          test->lastFailed = true;
          checkCondition(reply, test->dropSense, 0x4, 0x3E, 0x03);
          return true;
        }
        logEntry(*test, 0, 0);
      } else {
        checkCondition(reply, test->dropSense, 0x5, 0x24, 0x00);
        return true;
      }
      reply->srbStatus = kSimSrbSuccess;
      return true;
    }
    case kRequestSense: {
      std::array<uint8_t, 18> sense{};
      sense[0] = 0x70;
      sense[7] = 10;
      // A running test takes precedence over an earlier failure. Progress is a fraction of 65536,
      // so 0x8000 means half done; bit 0x80 in byte 15 marks it as valid.
      if (test->running) {
        sense[2] = 0x2;
        sense[12] = 0x04;
        sense[13] = 0x09;
        sense[15] = 0x80;
        sense[16] = static_cast<uint8_t>(test->progress >> 8);
        sense[17] = static_cast<uint8_t>(test->progress);
      } else if (test->lastFailed) {
        sense[2] = 0xB;
        sense[12] = 0x3E;
        sense[13] = 0x03;
      }
      dataIn(sense.data(), sense.size(), srb.cdb[4], buffer, room, reply);
      return true;
    }
    default: {  // LOG SENSE
      // Compares the page code alone; the page control bits above it are ignored.
      if ((srb.cdb[2] & 0x3F) != kSelfTestsPage) {
        checkCondition(reply, test->dropSense, 0x5, 0x24, 0x00);
        return true;
      }
      std::array<uint8_t, 4 + kEntries * kEntrySize> page{};
      page[0] = kSelfTestsPage;
      // The length leaves out the 4-byte header: 400 is stored as 01 90.
      page[2] = static_cast<uint8_t>((kEntries * kEntrySize) >> 8);
      page[3] = static_cast<uint8_t>(kEntries * kEntrySize);
      for (size_t k = 0; k < kEntries; ++k) {
        uint8_t* e = page.data() + 4 + k * kEntrySize;
        e[1] = static_cast<uint8_t>(k + 1);
        e[2] = 0x03;
        e[3] = 0x10;
        // An unused slot keeps its number and length with the rest zero, so the page size does not
        // depend on the log.
        if (k >= test->log.size()) continue;
        const SimSelfTest::Entry& entry = test->log[k];
        // Code 2 with result 4 gives 0x44.
        e[4] = static_cast<uint8_t>(entry.code << 5 | (entry.result & 0xF));
        e[6] = static_cast<uint8_t>(entry.timestamp >> 8);
        e[7] = static_cast<uint8_t>(entry.timestamp);
        // All ones stand for no failing address.
        std::memset(e + 8, 0xFF, 8);
        e[16] = entry.key;
        e[17] = entry.asc;
        e[18] = entry.ascq;
      }
      // Big-endian: bytes 01 94 ask for the full 404, and 00 04 for the header alone.
      const uint32_t allocation = static_cast<uint32_t>(srb.cdb[7]) << 8 | srb.cdb[8];
      dataIn(page.data(), static_cast<uint32_t>(page.size()), allocation, buffer, room, reply);
      return true;
    }
  }
}

}  // namespace sim
