// The file-system command FIB and the NVRAM and battery requests; the controller's flash and
// its image files.
#include "apps/korapi/fa_filesys.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/fa_ctcachepar.h"
#include "apps/korapi/fa_fib.h"
#include "apps/korapi/fa_open.h"
#include "apps/korapi/fa_pck.h"
#include "apps/korapi/fa_scsi.h"
#include "apps/korapi/fa_transport.h"
#include "apps/korapi/fa_ufi_state.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_disks.h"
#include "apps/korapi/faos_seam.h"

// Declared with a bare ellipsis, so the compiler checks neither the number nor the types of the
// arguments at the call sites below. A change to an argument list has to be matched by hand, and
// the int result is cast to KOR_STATUS by the caller.
int NetworkNvram(...);
int NetworkNvramEx(...);
int NetworkRemoveFileSystem(...);
int NetworkUpdateFileSystem(...);
int faos_IVUUpdateFileSystem(KORAPI_CONTEXT*, ...);

namespace {

constexpr KOR_STATUS kStsBadOperation = KOR_STS_TASK_BAD_OPERATION;                  // 92
constexpr KOR_STATUS kStsNvramBadResponse = static_cast<KOR_STATUS>(166);
constexpr KOR_STATUS kStsNvramBadCommand = static_cast<KOR_STATUS>(167);
constexpr KOR_STATUS kStsBatteryUpdateFailed = static_cast<KOR_STATUS>(535);
constexpr KOR_STATUS kStsNoBatteryReplacement = static_cast<KOR_STATUS>(601);
constexpr KOR_STATUS kStsNoSoftwareRecondition = static_cast<KOR_STATUS>(602);

// Three access modes count as writable. Entry points here that run in a read-only frame rely on
// this test: nvramBody asks it for operations other than the status, and updateBody when it is to
// write flash.
bool openedReadWrite(const KORAPI_CONTEXT* context) {
  return context->access == KOR_ACC_READ_WRITE || context->access == KOR_ACC_LL_READ_WRITE ||
         context->access == KOR_ACC_UTILITY;
}

// The offset is in bytes from the start of the general information kept in the context, so no
// request goes to the controller.
uint32_t generalWord(const KORAPI_CONTEXT* context, size_t offset) {
  return korGetU32(context->generalInfo.bytes, offset);
}

// The firmware's battery states as the API reports them.
uint32_t batteryState(uint32_t firmware) {
  // The two numberings are rotated against each other: firmware states 1, 2 and 3 come out as 2, 3
  // and 1, and a value outside that range comes out as 0.
  switch (firmware) {
    case 1:
      return 2;
    case 2:
      return 3;
    case 3:
      return 1;
    default:
      return 0;
  }
}

// One NVRAM request; the answer's statuses are checked here, transport failures are thrown.
void sendNvramRequest(KORAPI_CONTEXT* context, uint32_t command, uint8_t (&answer)[kNvramAnswerSize]) {
  uint8_t request[kNvramRequestSize] = {};
  korPutU32(request, 0, kNvramRequestClass);
  korPutU32(request, 4, command);
  // The answer is a reference to an array of fixed size, so sizeof gives the whole array here and
  // not the size of a pointer. A plain pointer parameter would silently break both this clearing
  // and the length passed on the next line.
  std::memset(answer, 0, sizeof answer);
  const KOR_STATUS sent = FS_SendReceiveFib(context, request, sizeof request, answer, sizeof answer);
  if (sent != KOR_STATUS_SUCCESS) throw sent;
  // The answer carries two statuses, and the order of the checks decides which error is thrown:
  // the response first, then the status of the NVRAM command. A caller that gets control back may
  // therefore read the other words of the answer.
  const uint32_t response = korGetU32(answer, kNvramAnswerResponse);
  if (response != 0) {
    UtilPrintDebugFormatted("KorNvram: Bad response Status = %d\n", static_cast<int>(response));
    throw kStsNvramBadResponse;
  }
  const uint32_t commandStatus = korGetU32(answer, kNvramAnswerCommandStatus);
  if (commandStatus != 0) {
    UtilPrintDebugFormatted("KorNvram: Bad NVRAM Command status = %d\n", static_cast<int>(commandStatus));
    throw kStsNvramBadCommand;
  }
}

KOR_STATUS nvramBody(KORAPI_CONTEXT* context, uint32_t operation, KOR_NVRAM_INFO* info) {
  // A remote connection takes the call before the local checks, so the operation number, the
  // record and the access mode are passed on unexamined. The checks that follow hold for a local
  // adapter.
  if (context->connectionKind == 1) return static_cast<KOR_STATUS>(NetworkNvram(context, operation, info));
  if (operation > KOR_NVO_NEW_BATTERY) return kStsBadOperation;
  // The record is the output of the status and the input of the new battery.
  if ((operation == KOR_NVO_GET_STATUS || operation == KOR_NVO_NEW_BATTERY) && info == nullptr)
    return KOR_STS_MISSING_ARGUMENT;
  // Reading the status works on an adapter opened for reading; the other operations change
  // something and need write access.
  if (operation != KOR_NVO_GET_STATUS && !openedReadWrite(context)) return KOR_STS_NOT_OPENED_READ_WRITE;

  const uint32_t options = generalWord(context, kGeneralInfoAdapterOptions);
  switch (operation) {
    case KOR_NVO_GET_STATUS: {
      int orphans = 0;
      // The second argument selects the work: 0 here for a status that releases nothing, 1 in the
      // release operation below. The search runs before the NVRAM request, so a failed search
      // leaves the caller's record untouched.
      const KOR_STATUS searched = CTCACHE_FindOrphanBuffers(context, 0, &orphans);
      if (searched != KOR_STATUS_SUCCESS) return searched;
      uint8_t answer[kNvramAnswerSize];
      sendNvramRequest(context, kNvramCommandStatus, answer);
      const uint32_t state = korGetU32(answer, kNvramAnswerState);
      // Orphan buffers outrank what the firmware reports: with at least one found the state is 2,
      // whatever the answer says. Otherwise 0 to 3 pass through and larger values fold into 4, so
      // a firmware state of 7 is reported as 4.
      info->nvramState = orphans != 0 ? 2u : (state > 3 ? 4u : state);
      info->batteryState = batteryState(korGetU32(answer, kNvramAnswerBattery));
      info->firstValue = korGetU32(answer, kNvramAnswerFirst);
      info->secondValue = korGetU32(answer, kNvramAnswerSecond);
      return KOR_STATUS_SUCCESS;
    }
    case KOR_NVO_RELEASE_ORPHAN_BUFFERS: {
      int orphans = 0;
      return CTCACHE_FindOrphanBuffers(context, 1, &orphans);
    }
    case KOR_NVO_START_BATT_RECONDITION: {
      // For reconditioning the option bit alone is enough to refuse. Replacing the battery, below,
      // is refused when the bit is set and the adapter type matches as well.
      if ((options & kNvramNoBatteryOps) != 0) return kStsNoSoftwareRecondition;
      uint8_t answer[kNvramAnswerSize];
      sendNvramRequest(context, kNvramCommandRecondition, answer);
      return KOR_STATUS_SUCCESS;
    }
    default:
      // Reached with KOR_NVO_NEW_BATTERY, for which the null check at the top has already made
      // sure of the record that is read here.
      if (generalWord(context, kGeneralInfoAdapterType) == kNvramBatteryAdapterType &&
          (options & kNvramNoBatteryOps) != 0)
        return kStsNoBatteryReplacement;
      return NVRAM_NewBattery(context, info->newBattery);
  }
}

}  // namespace

KOR_STATUS FS_SendReceiveFib(KORAPI_CONTEXT* context, const void* request, uint32_t requestLength, void* answer,
                             uint32_t answerLength) {
  // Both travel in the FIB's payload: longer ones would run past it.
  if (requestLength > kFsMaxPayload || answerLength > kFsMaxPayload) return KOR_STS_MISSING_ARGUMENT;
  // A null pointer is accepted together with a length of 0, which lets a caller send without data
  // or ignore the answer.
  if ((request == nullptr && requestLength != 0) || (answer == nullptr && answerLength != 0))
    return KOR_STS_MISSING_ARGUMENT;
  // One FIB serves both directions: the request is copied into its payload, and the answer is read
  // from the same bytes after the exchange. korInitFib clears the block first, so the payload
  // behind a short request is zero. The size in the header counts the request bytes without the
  // FIB header.
  _FIB fib;
  korInitFib(&fib, kKorFibFileSystem, static_cast<uint16_t>(requestLength));
  if (requestLength != 0) std::memcpy(fib.data, request, requestLength);
  KorInternalSendReceiveFib(context, &fib, 1);
  // Copies as many bytes as the caller asked for and interprets none of them. Success from this
  // function therefore means that the exchange took place; statuses inside the payload are for the
  // caller to check, as sendNvramRequest does.
  if (answerLength != 0) std::memcpy(answer, fib.data, answerLength);
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS NVRAM_NewBattery(KORAPI_CONTEXT* context, uint16_t value) {
  uint8_t payload[2];
  std::memcpy(payload, &value, sizeof payload);
  // The request carries its own method: the context's word stays as it is, for the callers
  // that read it without the API mutex (the blink workers, KorGetScsiMethod).
  KOR_STATUS sent;
  // A thrown status and a returned one are brought together here, so that callers see one error
  // code for a battery update that failed, whichever way the failure arrived.
  try {
    sent = SCSI_sendfibWithMethod(context, kNewBatteryScsiMethod, 0, kScsiSubNewBattery, payload, sizeof payload, 0);
  } catch (KOR_STATUS thrown) {
    sent = thrown;
  }
  return sent == KOR_STATUS_SUCCESS ? KOR_STATUS_SUCCESS : kStsBatteryUpdateFailed;
}

// The answer comes back in the record that carried the request. Callers read their result from it
// after the call and must fill in the fields again before sending it once more.
void FLASH_SendRequest(KORAPI_CONTEXT* context, flash_request_type* request) {
  SCSI_sendfib(context, kFlashDeviceId, kScsiSubFlash, request, sizeof *request, 1);
}

// ---- Flash image (UFI) files ----------------------------------------------------------------

ufi_header_type fileHeader = {};
// Slot i of imageHeader describes the image whose bytes are in slot i of dataImage during a save,
// and num_images counts the slots in use. Reading a UFI file fills fileHeader, imageHeader and
// build_number too, but leaves dataImage and num_images alone. That sharing is why a save and a
// read must not overlap.
image_header_type imageHeader[kUfiMaxImages] = {};
data_image_type dataImage[kUfiMaxImages] = {};
int32_t num_images = 0;
int32_t build_number = 0;
// Size of part 1 with its headers included, so the image data in it is smaller by the header size.
// Later parts use the chunk size handed to the writer instead. The value has to agree with
// kFirstChunkSizeAtLoad, which UFI_ResetImageState puts back.
int32_t ufiFirstChunkSize = 1000000;

// The position in the table is the image id, so entries can be appended but not reordered or
// removed. Id 26, for example, is "Controller M21 Flash Image". Entry 0 also serves ids beyond the
// table, through UFI_ImageDescription.
const char* const ImageIDDescription[kUfiImageIdCount] = {
    "Unknown Image",
    "Controller M7 and M8 Flash Image",
    "Controller M7 and M8 BIOS Flash Image",
    "Expansion Board Flash Image",
    "Controller M9 Flash Image",
    "Controller M10 to M12 Flash Image",
    "Controller M10 to M12 BIOS Flash Image",
    "Controller M14 Flash Image",
    "Controller M15 Flash Image",
    "Controller M16 Flash Image",
    "Controller M17 Flash Image",
    "Controller M13 Flash Image",
    "Controller M18 Flash Image",
    "Expansion Board Flash Image",
    "Controller M14 A Flash Image",
    "Controller M14 B Flash Image",
    "Controller M14 C Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Controller M19 Flash Image",
    "Controller M19 B Flash Image",
    "Controller M20 Flash Image",
    "Controller M20 B Flash Image",
    "Controller M21 Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "Expansion Board Flash Image",
    "TBD Flash Image",
};

namespace {

constexpr int32_t kFirstChunkSizeAtLoad = 1000000;
// Takes the place of the build number when the main image has no directory, or one cut off before
// its build word. It then goes into the title and into the header of the saved file like a real
// build.
constexpr uint32_t kNoDirectoryBuild = 9999;
constexpr uint32_t kOptionUnknownImagesAsMain = 0x10000;
constexpr int kBiosImageSize = 65536;
constexpr int kTwoImageMainSize = 2097152;
// This is 4.25 MiB. Like the 2 MiB main image it is larger than the 1000000 bytes of part 1 set at
// load, so a save with a chunk size other than 0 spreads over several part files.
constexpr int kOneImageMainSize = 4456448;
constexpr uint64_t kReadChunk = 1 << 20;
// Room for the headers of a file with the full number of images. It sizes the stack buffer for the
// headers of later parts, which is large enough because checkFileHeader has refused files with
// more than kUfiMaxImages images.
constexpr size_t kLargestHeaders = sizeof(ufi_header_type) + sizeof(image_header_type) * kUfiMaxImages;

constexpr KOR_STATUS kStsUfiWriteFailed = static_cast<KOR_STATUS>(586);
constexpr KOR_STATUS kStsFlashDiffers = static_cast<KOR_STATUS>(587);
constexpr KOR_STATUS kStsFlashVerifyFailed = static_cast<KOR_STATUS>(588);
constexpr KOR_STATUS kStsUfiWrongController = static_cast<KOR_STATUS>(590);
constexpr KOR_STATUS kStsUfiBadFile = static_cast<KOR_STATUS>(591);
constexpr KOR_STATUS kStsUfiMissingPart = static_cast<KOR_STATUS>(592);
constexpr KOR_STATUS kStsUfiWrongBuild = static_cast<KOR_STATUS>(593);
constexpr KOR_STATUS kStsUfiWrongPart = static_cast<KOR_STATUS>(594);
constexpr KOR_STATUS kStsUfiFormatError = static_cast<KOR_STATUS>(595);
constexpr KOR_STATUS kStsUfiFileExists = static_cast<KOR_STATUS>(596);
constexpr KOR_STATUS kStsFirmwareTooOld = static_cast<KOR_STATUS>(603);

// The image state is one for the process: one save, or one read of a file and its update, at a
// time. Taken inside the adapter's API mutex, never the other way round.
std::mutex flashMutex;

// Computed in 64 bits, so the comparisons with sizes read from a file do not wrap. The result is
// also the offset of the first image's data.
uint64_t headerSize(uint64_t images) { return sizeof(ufi_header_type) + sizeof(image_header_type) * images; }
// Rounds up to a multiple of 4: 5 becomes 8, while 8 stays 8. Image lengths in the headers stay
// unpadded; the padding shows in the offsets and in the total.
uint64_t padded(uint64_t length) { return (length + 3) & ~uint64_t(3); }

// The 16-bit sum of bytes, eight at a time: the byte lanes of each word are added into four
// 16-bit lanes, which a block of 128 words cannot overflow (128 * 2 * 255 < 65536).
uint32_t sum16(const void* bytes, size_t length, uint32_t start = 0) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
  // Starting from an earlier result lets a sum run over several separate blocks. Only the low 16
  // bits are kept, and addition gives the same remainder in whatever steps it is done: 65530
  // followed by bytes that add up to 10 gives 4, as one pass over both blocks would.
  uint64_t sum = start;
  size_t i = 0;
  while (length - i >= 8) {
    uint64_t lanes = 0;
    const size_t words = std::min<size_t>((length - i) / 8, 128);
    for (size_t w = 0; w < words; ++w, i += 8) {
      uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      // The mask keeps bytes 0, 2, 4 and 6 of the word, and the shifted word supplies the other
      // four. Each 16-bit lane thus grows by two bytes per word. Since bytes are only added up,
      // the order in which the load places them does not matter.
      lanes += (word & kLanes) + ((word >> 8) & kLanes);
    }
    sum += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
  }
  for (; i < length; ++i) sum += p[i];
  return static_cast<uint32_t>(sum & 0xFFFF);
}

// The first marker wholly inside the bytes.
const unsigned char* findDirectory(const unsigned char* bytes, size_t length) {
  if (bytes == nullptr || length < kFlashDirectoryMarkerSize) return nullptr;
  return static_cast<const unsigned char*>(::memmem(bytes, length, kFlashDirectoryMarker, kFlashDirectoryMarkerSize));
}

// A directory's word, when it lies inside the `available` bytes from the directory on.
bool directoryWord(const unsigned char* directory, size_t available, size_t offset, uint32_t* value) {
  // The word must fit whole: with 100 bytes available, offset 96 is read and offset 97 is not. On
  // false the caller's value stays as it was, so callers set it beforehand if they use it
  // regardless.
  if (available < offset + 4) return false;
  *value = korGetU32(directory, offset);
  return true;
}

// The directory's build word, when the image holds a directory whole up to it.
bool directoryBuild(const unsigned char* bytes, size_t length, uint32_t* build) {
  const unsigned char* directory = findDirectory(bytes, length);
  return directory != nullptr &&
         directoryWord(directory, length - static_cast<size_t>(directory - bytes), kFlashDirBuild, build);
}

// Part files: 1 when the data fits part 1 (or is not split), 0 when it cannot be split.
uint64_t partsFor(uint64_t h, uint64_t d, int64_t chunkSize) {
  // Part 1 holds ufiFirstChunkSize minus the headers, and every later part the chunk size minus
  // the headers, because the headers are repeated in each file. With 200 bytes of headers, a chunk
  // size of 1400000 and 4456448 bytes of data, part 1 takes 999800, the remaining 3456648 need
  // three slices of 1399800, and the result is 4.
  const int64_t first = static_cast<int64_t>(ufiFirstChunkSize) - static_cast<int64_t>(h);
  if (chunkSize == 0 || (first > 0 && d <= static_cast<uint64_t>(first))) return 1;
  // A later part has to hold at least one byte beyond its headers, and so does part 1. Without
  // this test the slice below could be zero or wrap round, and the division would fail or give a
  // wrong count.
  if (chunkSize < 0 || static_cast<uint64_t>(chunkSize) <= h || first <= 0) return 0;
  const uint64_t slice = static_cast<uint64_t>(chunkSize) - h;
  return 1 + (d - static_cast<uint64_t>(first) + slice - 1) / slice;
}

// Writes bytes [from, from + count) of the images laid end to end, each padded to 4, from the
// images themselves.
bool writeImageData(int fd, size_t images, uint64_t from, uint64_t count) {
  static const unsigned char kZeros[4] = {};
  uint64_t start = 0;
  for (size_t i = 0; i < images && count != 0; ++i) {
    const uint64_t length = static_cast<uint64_t>(dataImage[i].length), span = padded(length);
    // Skips images that end before the wanted range. Take images of 5 and 10 bytes, which span 8
    // and 12, with from = 6 and count = 4: two zeros of the first image's padding are written,
    // then the first two bytes of the second image. A part boundary may therefore fall inside an
    // image or inside its padding.
    if (from < start + span) {
      uint64_t at = from - start;
      if (at < length) {
        const uint64_t n = std::min(length - at, count);
        if (!faos_WriteAll(fd, dataImage[i].data + at, static_cast<size_t>(n))) return false;
        at += n;
        from += n;
        count -= n;
      }
      if (count != 0 && at < span) {
        const uint64_t n = std::min(span - at, count);
        if (!faos_WriteAll(fd, kZeros, static_cast<size_t>(n))) return false;
        from += n;
        count -= n;
      }
    }
    start += span;
  }
  // A count left over means that the range reached past the last image, which is reported as a
  // failure like a failed write.
  return count == 0;
}

// A part file opened for writing, as root under a caller's name: a link at the name is never
// followed, an existing file is kept unless `overwrite`, and only a regular file is replaced.
KOR_STATUS openPartForWrite(const std::string& path, int overwrite, int* fd) {
  // O_EXCL makes the existence test and the creation one step: the open fails with EEXIST if
  // something, even a link, already has the name. Both ways of creating a part file below use
  // these flags.
  const int create = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  if (overwrite == 0) {
    *fd = ::open(path.c_str(), create, 0644);
    if (*fd >= 0) return KOR_STATUS_SUCCESS;
    return errno == EEXIST ? kStsUfiFileExists : kStsUfiWriteFailed;
  }
  // Two rounds cover a file that appears between the two opens. If the first open finds nothing
  // and the exclusive create then reports EEXIST, the second round opens the newcomer as an
  // existing file. A name that keeps changing ends in a write failure instead of an endless loop.
  for (int attempt = 0; attempt < 2; ++attempt) {
    *fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (*fd >= 0) {
      // The open leaves out O_TRUNC on purpose of order: the descriptor is first shown to be a
      // regular file, and only then is its content dropped. O_NONBLOCK keeps the open from waiting
      // for a reader when the name is a pipe.
      struct stat status;
      if (::fstat(*fd, &status) != 0 || !S_ISREG(status.st_mode) || ::ftruncate(*fd, 0) != 0) {
        ::close(*fd);
        *fd = -1;
        return kStsUfiWriteFailed;
      }
      return KOR_STATUS_SUCCESS;
    }
    if (errno != ENOENT) return kStsUfiWriteFailed;
    *fd = ::open(path.c_str(), create, 0644);
    if (*fd >= 0) return KOR_STATUS_SUCCESS;
    if (errno != EEXIST) return kStsUfiWriteFailed;  // made meanwhile: open it as an existing one
  }
  return kStsUfiWriteFailed;
}

// One part file being read.
class PartFile {
 public:
  PartFile() = default;
  // The object owns its descriptor, and a copy would close the same one twice.
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() { close(); }

  // Part `part` of `baseName`: ".ufi" first, ".UFI" when that name does not exist; 1, 592 when
  // neither exists, 591 when it cannot be opened or is no regular file (`openFailure` traced).
  KOR_STATUS open(const char* baseName, uint32_t part, const char* openFailure) {
    // Lets one object be used for the parts in turn: the previous file is closed before the next
    // name is tried.
    close();
    char name[kUfiNameSize];
    createFilename(name, baseName, static_cast<signed char>(part), 1);
    std::string path = faos_CallerPath(name);
    struct stat status;
    // The upper-case name is tried only when the first one does not exist. Another stat failure,
    // such as a directory that may not be searched, goes on to the open below and ends as 591
    // instead of 592.
    if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) {
      createFilename(name, baseName, static_cast<signed char>(part), 2);
      path = faos_CallerPath(name);
      if (::stat(path.c_str(), &status) != 0) return kStsUfiMissingPart;
    }
    // Not blocking: a pipe planted at the name is refused below instead of waited on.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // The type is taken from the open descriptor and not from the earlier stat, so it describes
    // the file that will be read even if the name has come to mean another one since.
    if (fd_ >= 0 && (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode))) close();
    if (fd_ < 0) {
      UtilPrintDebugFormatted(openFailure, name);
      return kStsUfiBadFile;
    }
    return KOR_STATUS_SUCCESS;
  }
  // The bytes read, 0 at the end of the file, -1 on a read error.
  ssize_t read(void* out, size_t size) {
    for (;;) {
      const ssize_t n = ::read(fd_, out, size);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  // Loops because a read may deliver fewer bytes than asked. False covers both a read error and a
  // file that ends too early; the bytes that did arrive are then already in the caller's buffer.
  bool readFull(void* out, size_t size) {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = read(static_cast<unsigned char*>(out) + done, size - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting the number makes a second close harmless, which matters because createUfiBody
    // closes after each part, open closes again, and the destructor does so once more.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Checks of a UFI image's headers that a file or a caller's buffer may get wrong: 1, else 595.
KOR_STATUS checkFileHeader(const ufi_header_type& header, size_t capacity) {
  if (header.numImages > static_cast<uint32_t>(kUfiMaxImages)) return kStsUfiFormatError;
  if (header.partCount < 1 || header.partCount > static_cast<uint32_t>(kUfiMaxParts)) return kStsUfiFormatError;
  // The header's total must cover at least the headers it announces and must fit the capacity.
  // With kUfiUnsized the limit is the total itself, so the second comparison has no effect and the
  // size of the buffer is the caller's responsibility.
  const uint64_t total = header.totalSize;
  const uint64_t limit = capacity == kUfiUnsized ? total : capacity;
  if (total < headerSize(header.numImages) || total > limit) return kStsUfiFormatError;
  return KOR_STATUS_SUCCESS;
}

KOR_STATUS checkImageHeader(const image_header_type& image, const ufi_header_type& header) {
  // The sum is formed in 64 bits. An offset of 0xFFFFFFF0 with a length of 0x20 gives 0x100000010
  // and is refused, where 32 bits would wrap to 0x10 and pass. The start is also checked, so that
  // an image cannot lie over the headers.
  const uint64_t end = uint64_t(image.offset) + image.length;
  if (image.offset < headerSize(header.numImages) || end > header.totalSize) return kStsUfiFormatError;
  return KOR_STATUS_SUCCESS;
}

// The images being saved: their buffers are freed, and dataImage emptied, however the save ends.
class SavedImages {
 public:
  SavedImages() = default;
  SavedImages(const SavedImages&) = delete;
  SavedImages& operator=(const SavedImages&) = delete;
  ~SavedImages() {
    for (data_image_type& image : dataImage) {
      delete[] image.data;
      std::memset(&image, 0, sizeof image);
    }
  }
  // A buffer for image `index`, or null.
  unsigned char* allocate(int index, uint32_t imageId, int length) {
    data_image_type& image = dataImage[index];
    // A slot that is used again gives up its old buffer first. It is cleared before the
    // allocation, so a failed one leaves an empty slot with length 0 that the destructor can go
    // over like the others.
    delete[] image.data;
    std::memset(&image, 0, sizeof image);
    image.data = new (std::nothrow) unsigned char[static_cast<size_t>(length)];
    if (image.data == nullptr) return nullptr;
    image.imageId = imageId;
    image.length = length;
    return image.data;
  }
};

uint32_t imageIdForSubsystem(uint32_t subsystemId) {
  // Asked for adapter type 14 only, whose variants differ in the subsystem id: 209, 217 and 262
  // give the A, B and C entries of the description table, and other ids the plain entry 7.
  switch (subsystemId) {
    case 209:
      return 14;
    case 217:
      return 15;
    case 262:
      return 16;
    default:
      return 7;
  }
}

// The main image's id of a one-image adapter type, 0 for the other types.
uint32_t oneImageId(uint32_t adapterType, const controller_id_t& ids) {
  switch (adapterType) {
    case 9:
      return 4;
    case 13:
      return 11;
    case 14:
      return imageIdForSubsystem(ids.subsystemId);
    case 15:
      return 8;
    case 16:
      return 9;
    case 17:
      return 10;
    case 18:
      return 12;
    default:
      return 0;
  }
}

controller_id_t readControllerIds(KORAPI_CONTEXT* context) {
  flash_request_type request = {};
  request.selector = kFlashReadPciIds;
  FLASH_SendRequest(context, &request);
  // The four ids come back as 16-bit words in the first 8 bytes of the record that was sent, over
  // the request's own fields. They are read by byte offset, in the order in which controller_id_t
  // is filled.
  const unsigned char* answer = reinterpret_cast<const unsigned char*>(&request);
  return controller_id_t{korGetU16(answer, 0), korGetU16(answer, 2), korGetU16(answer, 4), korGetU16(answer, 6)};
}

int readArea(KORAPI_CONTEXT* context, uint32_t selector, unsigned char* destination, int bytes) {
  flash_request_type request;
  for (int offset = 0; offset < bytes;) {
    // The last piece may be shorter than kFlashPieceSize. The record is cleared and filled anew
    // for each piece, because the answer to the one before was returned in it.
    const int piece = std::min(static_cast<int>(kFlashPieceSize), bytes - offset);
    std::memset(&request, 0, sizeof request);
    request.offset = static_cast<uint32_t>(offset);
    request.length = static_cast<uint32_t>(piece);
    request.selector = selector;
    FLASH_SendRequest(context, &request);
    std::memcpy(destination + offset, request.data, static_cast<size_t>(piece));
    offset += piece;
  }
  return bytes;
}

KOR_STATUS readFlashBody(KORAPI_CONTEXT* context, const char* baseName, int overwrite) {
  char name[kUfiNameSize];
  // The name built here is not used further. The call tests that the base name is usable before
  // the lock is taken and the slow flash read begins.
  if (!createFilename(name, baseName, 1, 1)) return KOR_STS_MISSING_ARGUMENT;
  std::lock_guard<std::mutex> lock(flashMutex);
  const controller_id_t ids = readControllerIds(context);
  UtilPrintDebugFormatted("Reading flash image from controller...");
  const uint32_t adapterType = generalWord(context, kGeneralInfoAdapterType);
  // Declared after the lock and therefore destroyed before it: the buffers are freed and dataImage
  // is emptied while flashMutex is still held, on the error returns too. The object has to live
  // until writeUFIToFile is done, since that reads the images from these buffers.
  SavedImages images;
  switch (adapterType) {
    case 7:
    case 8:
    case 10:
    case 11:
    case 12: {
      const bool early = adapterType == 7 || adapterType == 8;
      // The BIOS goes into slot 0 and the main image into slot 1. The code after the switch relies
      // on that order, as it takes the last slot for the main image and looks for the build number
      // there.
      num_images = 2;
      unsigned char* bios = images.allocate(0, early ? 2 : 6, kBiosImageSize);
      if (bios == nullptr) {
        UtilPrintDebugFormatted("Firmware Save: Error, cannot allocate space for BIOS read (64K)\n");
        return KOR_STS_OUT_OF_MEMORY;
      }
      readBIOS(context, bios, kBiosImageSize);
      unsigned char* main = images.allocate(1, early ? 1 : 5, kTwoImageMainSize);
      if (main == nullptr) {
        UtilPrintDebugFormatted("Firmware Save: Error, cannot allocate space for KERNEL read (2MB)\n");
        return KOR_STS_OUT_OF_MEMORY;
      }
      readFLASH(context, main, kTwoImageMainSize);
      break;
    }
    default: {
      const uint32_t id = oneImageId(adapterType, ids);
      if (id == 0) return KOR_STATUS_SUCCESS;  // nothing of this adapter type is saved
      unsigned char* main = images.allocate(0, id, kOneImageMainSize);
      if (main == nullptr) {
        UtilPrintDebugFormatted("Firmware Save: Error, cannot allocate space for KERNEL read!\n");
        return KOR_STS_OUT_OF_MEMORY;
      }
      readFLASH(context, main, kOneImageMainSize);
      num_images = 1;
      break;
    }
  }
  const data_image_type& main = dataImage[num_images - 1];
  uint32_t build = 0;
  build_number = directoryBuild(main.data, static_cast<size_t>(main.length), &build)
                     ? static_cast<int32_t>(build)
                     : static_cast<int32_t>(kNoDirectoryBuild);
  // Needs num_images, build_number and the filled slots of dataImage, so it comes after all of
  // them. The same chunk size must go to the writer on the next line, because the header records a
  // part count worked out from it.
  createHeader(ids, kUfiSaveChunkSize);
  return writeUFIToFile(baseName, kUfiSaveChunkSize, overwrite);
}

KOR_STATUS createUfiBody(KORAPI_CONTEXT* context, const char* fileName, unsigned char* buffer, size_t capacity) {
  char name[kUfiNameSize];
  if (buffer == nullptr || !createFilename(name, fileName, 1, 1)) return KOR_STS_MISSING_ARGUMENT;
  std::lock_guard<std::mutex> lock(flashMutex);
  PartFile file;
  KOR_STATUS opened = file.open(
      fileName, 1, "\n  Unable to find file %s in current directory.\n  Please try again with different directory\n\n");
  if (opened != KOR_STATUS_SUCCESS) return opened;
  unsigned char first[sizeof(ufi_header_type)];
  if (!file.readFull(first, sizeof first)) return kStsUfiMissingPart;
  // Copied byte by byte instead of read through a cast pointer, so the alignment of the raw bytes
  // does not matter. The caller's buffer is still untouched at this point.
  std::memcpy(&fileHeader, first, sizeof first);
  build_number = static_cast<int32_t>(fileHeader.buildNumber);
  // Nothing of a file whose headers do not fit the buffer and the image table is stored.
  const KOR_STATUS fits = checkFileHeader(fileHeader, capacity);
  if (fits != KOR_STATUS_SUCCESS) {
    UtilPrintDebugFormatted("File Format Error: %u images, %u file chunks, %u bytes\n", fileHeader.numImages,
                            fileHeader.partCount, fileHeader.totalSize);
    return fits;
  }
  const uint32_t images = fileHeader.numImages;
  const uint32_t parts = fileHeader.partCount;
  const uint64_t total = fileHeader.totalSize;
  const size_t h = static_cast<size_t>(headerSize(images));
  std::memcpy(buffer, first, sizeof first);
  for (uint32_t i = 0; i < images; ++i) {
    unsigned char* at = buffer + sizeof(ufi_header_type) + sizeof(image_header_type) * i;
    if (!file.readFull(at, sizeof(image_header_type))) return kStsUfiWrongPart;
    std::memcpy(&imageHeader[i], at, sizeof(image_header_type));
  }
  for (uint32_t i = 0; i < images; ++i) {
    if (checkImageHeader(imageHeader[i], fileHeader) != KOR_STATUS_SUCCESS) {
      UtilPrintDebugFormatted("File Format Error: image %u lies outside the %u bytes\n", i, fileHeader.totalSize);
      return kStsUfiFormatError;
    }
  }
  UtilPrintDebugFormatted("Reading flash image file (Build %4d)\n\n", build_number);

  // Data goes behind the headers of part 1, and the count starts there because the total includes
  // them. The headers of later parts are checked and dropped, so the buffer ends up as one image
  // with a single set of headers.
  uint64_t position = h;
  uint32_t part = 1;
  for (;;) {
    UtilPrintDebugFormatted("Reading flash image file (Build %4d)\n\n", build_number);
    // Straight into the buffer up to the total; one byte more is data past it.
    for (;;) {
      unsigned char beyond;
      const uint64_t room = total - position;
      // When the total has been reached, one byte is asked for into a local variable. Getting it
      // shows that the file is too long without writing beyond the announced size.
      const ssize_t got = room != 0 ? file.read(buffer + position, static_cast<size_t>(std::min(room, kReadChunk)))
                                    : file.read(&beyond, 1);
      if (got < 0) return kStsUfiMissingPart;
      if (got == 0) break;
      if (room == 0) {
        UtilPrintDebugFormatted("File Size Error: Expected %ld bytes of data, found %ld\n", static_cast<long>(total),
                                static_cast<long>(total + 1));
        return kStsUfiFormatError;
      }
      position += static_cast<uint64_t>(got);
    }
    file.close();
    // The part number is raised before the test, so after the loop part - 1 is the number of files
    // read. With three parts it leaves as 4. If the data is complete after the second of three
    // files, the loop stops at 3 and the count check below refuses the set.
    ++part;
    if (part > parts || position == total) break;
    opened = file.open(fileName, part,
                       "\nUnable to find file %s in current directory\n. Please try again with different directory\n");
    if (opened != KOR_STATUS_SUCCESS) return opened;
    unsigned char headers[kLargestHeaders];
    if (!file.readFull(headers, h)) return kStsUfiMissingPart;
    if (std::memcmp(headers, kUfiTitle, kUfiTitleLength) != 0) {
      UtilPrintDebugFormatted(
          "Invalid ZIB data file in current directory\n. Please try again with different directory\n");
      return kStsUfiBadFile;
    }
    const uint32_t partBuild = korGetU32(headers, offsetof(ufi_header_type, buildNumber));
    // The build and the part number tie the files of a set together: a part left over from another
    // save, or one renamed to the wrong number, is refused before its data is read into the
    // buffer.
    if (partBuild != static_cast<uint32_t>(build_number)) {
      UtilPrintDebugFormatted("This file is from build B%4ld, expecting B%4ld.\n", static_cast<long>(partBuild),
                              static_cast<long>(build_number));
      UtilPrintDebugFormatted("Please try again with different directory\n");
      return kStsUfiWrongBuild;
    }
    const uint32_t partNumber = korGetU32(headers, offsetof(ufi_header_type, partNumber));
    if (partNumber != part) {
      UtilPrintDebugFormatted("This file is disk %ld, looking for file on disk %ld.\n", static_cast<long>(partNumber),
                              static_cast<long>(part));
      UtilPrintDebugFormatted("Please try again with different directory\n");
      return kStsUfiWrongPart;
    }
  }

  if (part - 1 != parts) {
    UtilPrintDebugFormatted("File Format Error: Expected %d file chunks, found only %d\n", static_cast<int>(parts),
                            static_cast<int>(part - 1));
    return kStsUfiFormatError;
  }
  if (position != total) {
    UtilPrintDebugFormatted("File Size Error: Expected %ld bytes of data, found %ld\n", static_cast<long>(total),
                            static_cast<long>(position));
    return kStsUfiFormatError;
  }
  // The sum runs over the headers as well, with the checksum and its complement in place. It still
  // matches because writeUFIToFile chooses the two fields so that they add a constant amount to
  // the sum, and because the header in the buffer is that of part 1.
  const uint32_t fileSum = sum16(buffer, static_cast<size_t>(total));
  if (fileSum != fileHeader.checksum) {
    UtilPrintDebugFormatted("Checksum Error: Expected checksum %04X, data checksums to %04X\n", fileHeader.checksum,
                            fileSum);
    return kStsUfiFormatError;
  }
  for (uint32_t i = 0; i < images; ++i) {
    // Offset and length were held against the total by checkImageHeader above, so the range lies
    // inside the buffer. Padding bytes are outside an image's own sum.
    const uint32_t imageSum = sum16(buffer + imageHeader[i].offset, imageHeader[i].length);
    if (imageSum != imageHeader[i].checksum) {
      UtilPrintDebugFormatted("Checksum Error: Image %i checksum %04X expected, %04X found\n", static_cast<int>(i),
                              imageHeader[i].checksum, imageSum);
      return kStsUfiFormatError;
    }
  }

  const unsigned char* directory = findDirectory(buffer, static_cast<size_t>(total));
  // The entry offsets in the directory count from the first image byte, hence the data pointer
  // behind the headers. The directory itself may use whatever remains of the buffer after its
  // marker.
  const unsigned oemFromFile =
      directory != nullptr ? GetOemId(directory, static_cast<size_t>(buffer + total - directory), buffer + h,
                                      static_cast<size_t>(total - h))
                           : 255u;
  // An id of 255 means that the image names no OEM, and the comparison is left out. It is also
  // left out when the adapter's own id cannot be had; only two known ids that differ refuse the
  // file.
  if (oemFromFile != 255) {
    uint32_t oemFromAdapter = 0;
    if (KorGetAdapterOemId(context, &oemFromAdapter) == KOR_STATUS_SUCCESS) {
      UtilPrintDebugFormatted("KorCreateUFIfromFile: OemIdFromFile 0x%02X OemIdFromAdapter: 0x%02X\n", oemFromFile,
                              oemFromAdapter);
      if (oemFromAdapter != oemFromFile) return kStsUfiWrongController;
    }
  }
  return KOR_STATUS_SUCCESS;
}

// The lowest firmware build an adapter type takes, 0 for no limit.
int32_t lowestBuild(uint32_t adapterType) {
  // Asked when flash is to be written and the file matches the controller. A file of build 3000 is
  // thus taken by an adapter of type 9, refused by one of type 8 with its limit of 3061, and taken
  // by type 7, which has no limit.
  switch (adapterType) {
    case 12:
      return 4527;
    case 8:
    case 10:
      return 3061;
    case 9:
    case 13:
    case 14:
      return 2972;
    default:
      return 0;
  }
}

bool isBiosImage(uint32_t id) { return id == 2 || id == 6; }
bool isMainImage(uint32_t id) {
  // These ids are the controller entries of the description table without the two BIOS ones. The
  // gaps, such as 3, 13 and 17 to 21, are expansion boards, which updateBody skips unless an
  // adapter option says otherwise.
  return id == 1 || id == 4 || id == 5 || (id >= 7 && id <= 12) || (id >= 14 && id <= 16) || (id >= 22 && id <= 26);
}

KOR_STATUS updateBody(KORAPI_CONTEXT* context, const unsigned char* buffer, size_t capacity, uint32_t flags) {
  if (buffer == nullptr) return KOR_STS_MISSING_ARGUMENT;
  // Bit 0 alone decides about writing; the comparison runs either way. The full value of flags
  // matters again at the end, where it selects how a difference is reported.
  const bool write = (flags & 1) != 0;
  // Writing flash needs the adapter opened for writing; comparing reads only.
  if (write && !openedReadWrite(context)) return KOR_STS_NOT_OPENED_READ_WRITE;
  std::lock_guard<std::mutex> lock(flashMutex);
  // The headers are taken from the buffer itself, and checked again: what is flashed cannot
  // shift with a save or a read made meanwhile.
  if (capacity != kUfiUnsized && capacity < sizeof(ufi_header_type)) return kStsUfiFormatError;
  ufi_header_type header;
  std::memcpy(&header, buffer, sizeof header);
  if (checkFileHeader(header, capacity) != KOR_STATUS_SUCCESS) return kStsUfiFormatError;
  image_header_type images[kUfiMaxImages];
  for (uint32_t i = 0; i < header.numImages; ++i) {
    std::memcpy(&images[i], buffer + sizeof header + sizeof(image_header_type) * i, sizeof(image_header_type));
    // The length is passed on as an int to flash_chunks and compare_chunks, so larger values are
    // refused here. All headers are checked before the first request to the controller, so a bad
    // entry at the end cannot leave the earlier images written.
    if (checkImageHeader(images[i], header) != KOR_STATUS_SUCCESS || images[i].length > INT32_MAX)
      return kStsUfiFormatError;
  }

  const controller_id_t ids = readControllerIds(context);
  const controller_id_t& file = header.controllerId;
  const bool match = ids.vendorId == file.vendorId && ids.deviceId == file.deviceId &&
                     ids.subsystemVendorId == file.subsystemVendorId && ids.subsystemId == file.subsystemId;
  if (!match) {
    // A mismatch ends a write but not a comparison, which goes on after the warning. All four ids
    // must agree for a match.
    UtilPrintDebugFormatted(write ? "Firmware Update: Error file does not match controller type:\n"
                                  : "Firmware Update: Warning file does not match controller type:\n");
    if (write) return kStsUfiWrongController;
  } else if (write) {
    const int32_t lowest = lowestBuild(generalWord(context, kGeneralInfoAdapterType));
    if (lowest != 0 && static_cast<int32_t>(header.buildNumber) < lowest) return kStsFirmwareTooOld;
  }

  for (uint32_t i = 0; i < header.numImages; ++i) {
    const image_header_type& image = images[i];
    if (write) UtilPrintDebugFormatted("Writing %s: \n", UFI_ImageDescription(image.imageId));
    // The main area is the default, so an unknown id that the option bit lets through is written
    // to and compared with the main area.
    uint32_t start = kFlashStartMain;
    uint32_t readBack = kFlashReadMain;
    if (isBiosImage(image.imageId)) {
      start = kFlashStartBios;
      readBack = kFlashReadBios;
    } else if (!isMainImage(image.imageId)) {
      if ((generalWord(context, kGeneralInfoAdapterOptions) & kOptionUnknownImagesAsMain) == 0) {
        UtilPrintDebugFormatted("Unknown ImageID %d.  Skipping...\n", static_cast<int>(image.imageId));
        continue;
      }
      UtilPrintDebugFormatted("Handling a WEX Controller with ImageID %d!!!\n", static_cast<int>(image.imageId));
    }
    const unsigned char* bytes = buffer + image.offset;
    const int length = static_cast<int>(image.length);
    // The order matters to the protocol: a start request with the full length and the area, then
    // the pieces and the completion from flash_chunks, and after that the reading back. An image
    // that fails the comparison ends the call, with the images before it already written.
    if (write) {
      flash_request_type request = {};
      request.length = image.length;
      request.selector = start;
      FLASH_SendRequest(context, &request);
      flash_chunks(bytes, length, context);
    }
    if (compare_chunks(bytes, length, static_cast<int>(readBack), context) != 0) {
      // With flags 1 a difference means that the write did not take, with 0 that flash and file
      // are not the same. For other values compare_chunks has traced the difference and the loop
      // goes on to the next image.
      if (flags == 1) return kStsFlashVerifyFailed;
      if (flags == 0) return kStsFlashDiffers;
    }
  }
  return KOR_STATUS_SUCCESS;
}

}  // namespace

void UFI_ResetImageState() {
  std::lock_guard<std::mutex> lock(flashMutex);
  std::memset(&fileHeader, 0, sizeof fileHeader);
  std::memset(imageHeader, 0, sizeof imageHeader);
  // Clears the slots without freeing buffers, which fits the state between saves: SavedImages has
  // freed them by then. The lock is not recursive, so this must not be called from code that
  // already holds flashMutex.
  for (data_image_type& image : dataImage) std::memset(&image, 0, sizeof image);
  num_images = 0;
  build_number = 0;
  ufiFirstChunkSize = kFirstChunkSizeAtLoad;
}

const char* UFI_ImageDescription(uint32_t imageId) {
  return ImageIDDescription[imageId < kUfiImageIdCount ? imageId : 0];
}

int createFilename(char* buffer, const char* base, signed char part, int caseFlag) {
  if (buffer == nullptr) return 0;
  buffer[0] = 0;
  if (base == nullptr) return 0;
  size_t stem = strnlen(base, kUfiNameSize);
  // strnlen stops at the size of the name buffer, so reaching it means that the base is too long
  // or not terminated. The buffer was already set to an empty string and stays so on this return.
  if (stem >= kUfiNameSize) return 0;
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // Takes off an extension in either case if at least two characters remain before it, which the
  // test for the part digit needs. "image.ufi" with part 2 gives "image02.ufi"; "a.ufi" is too
  // short for this and gives "a.ufi02.ufi".
  if (stem >= 6 && base[stem - 4] == '.' && lower(base[stem - 3]) == 'u' && lower(base[stem - 2]) == 'f' &&
      lower(base[stem - 1]) == 'i') {
    stem -= 4;
    // A part file's own name gives its base: "fw01.ufi" is "fw".
    if (base[stem - 2] == '0') stem -= 2;
  }
  const int written = std::snprintf(buffer, kUfiNameSize, "%.*s%02d%s", static_cast<int>(stem), base,
                                    static_cast<int>(part), caseFlag == 1 ? ".ufi" : ".UFI");
  // snprintf returns the length the full name would have had. A name that was cut short is
  // refused, since it could be the name of a different file.
  if (written < 0 || static_cast<size_t>(written) >= kUfiNameSize) {
    buffer[0] = 0;
    return 0;
  }
  return 1;
}

unsigned calcChecksum(const unsigned char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return 0;
  return sum16(bytes, static_cast<size_t>(length));
}

const unsigned char* locateFlashDirectory(const unsigned char* bytes, int length) {
  if (length <= 0) return nullptr;
  return findDirectory(bytes, static_cast<size_t>(length));
}

unsigned char GetOemId(const unsigned char* directory, size_t directoryBytes, const unsigned char* data,
                       size_t dataBytes) {
  uint32_t mask = 0;
  if (directory == nullptr || !directoryWord(directory, directoryBytes, kFlashDirEntryMask, &mask)) return 255;
  for (size_t i = 0; i < kFlashDirEntryCount; ++i) {
    // Bit i of the mask says whether entry i is in use, so a mask of 5 leads to entries 0 and 2.
    // An entry that is cut off, of another type or pointing outside the data is passed over, and
    // the first usable one supplies the id.
    if ((mask & (1u << i)) == 0) continue;
    const size_t entry = kFlashDirEntries + kFlashDirEntrySize * i;
    uint32_t type = 0, offset = 0;
    if (!directoryWord(directory, directoryBytes, entry, &type) ||
        !directoryWord(directory, directoryBytes, entry + 4, &offset))
      continue;
    if ((type & 0xF000) != kFlashDirOemEntryType) continue;
    const uint64_t at = uint64_t(offset) + kFlashDirOemByteOffset;
    if (data == nullptr || at >= dataBytes) continue;
    return data[at];
  }
  // 255 is the answer for no id found, and the caller cannot tell it from an id byte that is
  // itself 255.
  return 255;
}

void createHeader(controller_id_t ids, int chunkSize) {
  std::memset(&fileHeader, 0, sizeof fileHeader);
  char title[64];
  std::snprintf(title, sizeof title, "%s B%04d%c", kUfiTitle, static_cast<int>(build_number), '\x1A');
  // At most one byte less than the field is copied, and the header was cleared before, so the
  // title keeps a terminating zero however long it gets.
  std::memcpy(fileHeader.title, title, std::min(std::strlen(title), sizeof fileHeader.title - 1));
  fileHeader.controllerId = ids;
  fileHeader.complement = 0xFFFFFFFFu;
  fileHeader.checksum = 0;
  const int images = std::max(0, std::min(num_images, kUfiMaxImages));
  const uint64_t h = headerSize(static_cast<uint64_t>(images));
  uint64_t d = 0;
  for (int i = 0; i < images; ++i) d += padded(static_cast<uint64_t>(std::max(0, dataImage[i].length)));
  fileHeader.totalSize = static_cast<uint32_t>(h + d);
  fileHeader.partNumber = 1;
  // The count may be 0 when the sizes cannot be split, and the total above is cut to 32 bits.
  // Neither is reported here: writeUFIToFile works out both again in 64 bits and refuses them
  // before a file is opened.
  fileHeader.partCount = static_cast<uint32_t>(std::min<uint64_t>(partsFor(h, d, chunkSize), UINT32_MAX));
  fileHeader.numImages = static_cast<uint32_t>(images);
  fileHeader.buildNumber = static_cast<uint32_t>(build_number);
  uint64_t offset = h;
  for (int i = 0; i < images; ++i) {
    const data_image_type& image = dataImage[i];
    const size_t length = static_cast<size_t>(std::max(0, image.length));
    image_header_type& header = imageHeader[i];
    header.imageId = image.imageId;
    // Offsets count from the start of the joined image, headers included. With images of 65536 and
    // 2097152 bytes the first lies at h and the second at h + 65536, as neither length needs
    // padding.
    header.offset = static_cast<uint32_t>(offset);
    header.length = static_cast<uint32_t>(length);
    header.checksum = image.data != nullptr ? sum16(image.data, length) : 0;
    header.dirBuild = 0;
    const unsigned char* directory = image.data != nullptr ? findDirectory(image.data, length) : nullptr;
    const size_t available = directory != nullptr ? length - static_cast<size_t>(directory - image.data) : 0;
    uint32_t build = 0, recorded = 0;
    if (directory != nullptr && directoryWord(directory, available, kFlashDirBuild, &build)) {
      header.dirBuild = build;
      directoryWord(directory, available, kFlashDirChecksum, &recorded);
      // A difference between the directory's checksum and the computed one is only traced; the
      // header keeps the computed value, which is what a later read compares with. If the
      // directory ends before its checksum word, the comparison is made with 0.
      if (recorded != header.checksum)
        UtilPrintDebugFormatted(" WARNING:Image %s calculates to checksum %04X,\nflash dir contains %04X", image.name,
                                header.checksum, recorded);
    }
    offset += padded(length);
  }
}

int writeUFIHeader(int fd) {
  const size_t images = std::min<size_t>(fileHeader.numImages, kUfiMaxImages);
  // Returns 0 for success and 1 for failure, the reverse of KOR_STATUS, where success is not 0.
  // Every part file begins with the full set of headers, which lets the reader check each part by
  // itself.
  if (!faos_WriteAll(fd, &fileHeader, sizeof fileHeader)) return 1;
  return faos_WriteAll(fd, imageHeader, sizeof(image_header_type) * images) ? 0 : 1;
}

KOR_STATUS writeUFIToFile(const char* baseName, int chunkSize, int overwrite) {
  // Everything that can make a part file wrong is refused before the first one is touched.
  char name[kUfiNameSize];
  // flashMutex is not taken here or in createHeader; readFlashBody holds it around both.
  // createHeader must have run before with the same chunk size, or the part count in the headers
  // will not match the number of files written.
  if (!createFilename(name, baseName, 1, 1)) return KOR_STS_MISSING_ARGUMENT;
  if (num_images < 0 || num_images > kUfiMaxImages || chunkSize < 0) return KOR_STS_MISSING_ARGUMENT;
  const size_t images = static_cast<size_t>(num_images);
  const uint64_t h = headerSize(images);
  uint64_t d = 0;
  for (size_t i = 0; i < images; ++i) {
    if (dataImage[i].length < 0 || (dataImage[i].length > 0 && dataImage[i].data == nullptr))
      return KOR_STS_MISSING_ARGUMENT;
    d += padded(static_cast<uint64_t>(dataImage[i].length));
  }
  const uint64_t parts = partsFor(h, d, chunkSize);
  if (h + d > UINT32_MAX || parts < 1 || parts > static_cast<uint64_t>(kUfiMaxParts)) return KOR_STS_MISSING_ARGUMENT;

  // The file checksum, over the image as part 1 holds it (the padding adds nothing to it).
  fileHeader.checksum = 0;
  fileHeader.complement = 0xFFFFFFFFu;
  fileHeader.partNumber = 1;
  uint32_t sum = sum16(&fileHeader, sizeof fileHeader);
  sum = sum16(imageHeader, sizeof(image_header_type) * images, sum);
  for (size_t i = 0; i < images; ++i) sum = sum16(dataImage[i].data, static_cast<size_t>(dataImage[i].length), sum);
  fileHeader.checksum = sum;
  // The sum was taken with the checksum at 0 and the complement at all ones, which add 4 * 255 =
  // 1020. Afterwards each checksum byte b is matched by 255 - b in the complement, so the two
  // fields still add 1020 and the stored header sums to the same value.
  fileHeader.complement = ~sum;

  // For a split file partsFor has made sure that this is positive. With a chunk size of 0 the
  // value is not used, as the room then covers all the data.
  const uint64_t firstSlice = static_cast<uint64_t>(ufiFirstChunkSize) - h;
  uint64_t done = 0;
  uint32_t part = 1;
  // The body runs at least once, so an image set without data still yields a part 1 with its
  // headers.
  do {
    createFilename(name, baseName, static_cast<signed char>(part), 1);
    fileHeader.partNumber = part;
    int fd = -1;
    const KOR_STATUS opened = openPartForWrite(faos_CallerPath(name), overwrite, &fd);
    if (opened == kStsUfiFileExists) {
      UtilPrintDebugFormatted(
          "Error: File %s already exists and will not be overwritten. Please try again with another "
          "directory.\n",
          name);
      return opened;
    }
    if (opened != KOR_STATUS_SUCCESS) {
      UtilPrintDebugFormatted("Error: Unable to open %s for output\n", name);
      return opened;
    }
    // With 200 bytes of headers, a chunk size of 1400000 and 4456448 bytes of data the slices are
    // 999800, 1399800, 1399800 and 657048. This must follow the same arithmetic as partsFor, whose
    // result is already in the headers as the part count.
    const uint64_t room = chunkSize == 0 ? d - done : part == 1 ? firstSlice : static_cast<uint64_t>(chunkSize) - h;
    const uint64_t slice = std::min(d - done, room);
    bool written = writeUFIHeader(fd) == 0 && writeImageData(fd, images, done, slice);
    // A failed close may have lost what was written.
    written = ::close(fd) == 0 && written;
    // Files written before the failure stay on disk, and so does the incomplete one. A later
    // attempt under the same name therefore needs overwrite.
    if (!written) return kStsUfiWriteFailed;
    done += slice;
    fileHeader.partNumber = ++part;
  } while (done < d);
  return KOR_STATUS_SUCCESS;
}

int readBIOS(KORAPI_CONTEXT* context, unsigned char* destination, int bytes) {
  return readArea(context, kFlashReadBios, destination, bytes);
}

int readFLASH(KORAPI_CONTEXT* context, unsigned char* destination, int bytes) {
  return readArea(context, kFlashReadMain, destination, bytes);
}

int flash_chunks(const unsigned char* image, int length, KORAPI_CONTEXT* context) {
  UtilPrintDebugFormatted("Sending: \n");
  flash_request_type request;
  for (int offset = 0; offset < length;) {
    const int piece = std::min(static_cast<int>(kFlashPieceSize), length - offset);
    std::memset(&request, 0, sizeof request);
    request.offset = static_cast<uint32_t>(offset);
    request.length = static_cast<uint32_t>(piece);
    // The area is not named here: it was set by the start request that updateBody sends
    // beforehand. The offset counts from the start of the image.
    request.selector = kFlashWritePiece;
    std::memcpy(request.data, image + offset, static_cast<size_t>(piece));
    FLASH_SendRequest(context, &request);
    offset += piece;
  }
  // The completion request follows the last piece and carries no data, so it is built in a cleared
  // record.
  std::memset(&request, 0, sizeof request);
  request.selector = kFlashComplete;
  FLASH_SendRequest(context, &request);
  return 0;
}

int compare_chunks(const unsigned char* image, int length, int selector, KORAPI_CONTEXT* context) {
  UtilPrintDebugFormatted("Comparing: \n");
  flash_request_type request;
  for (int offset = 0; offset < length;) {
    const int piece = std::min(static_cast<int>(kFlashPieceSize), length - offset);
    std::memset(&request, 0, sizeof request);
    request.offset = static_cast<uint32_t>(offset);
    request.length = static_cast<uint32_t>(piece);
    request.selector = static_cast<uint32_t>(selector);
    FLASH_SendRequest(context, &request);
    // The comparison covers the bytes of this piece only, since the last one may leave part of the
    // data field unused. The first difference ends the run, and the traced offset is that of the
    // piece, not of the differing byte.
    if (std::memcmp(request.data, image + offset, static_cast<size_t>(piece)) != 0) {
      UtilPrintDebugFormatted("Compare Error in block starting at offset: %d (%#x)\n", offset, offset);
      return -1;
    }
    offset += piece;
  }
  return 0;
}

KOR_STATUS UFI_CreateFromFile(KOR_HANDLE handle, const char* fileName, unsigned char* buffer, size_t capacity) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorCreateUFIfromFile", [&](KORAPI_CONTEXT* context) {
    return createUfiBody(context, fileName, buffer, capacity);
  });
}

KOR_STATUS UFI_UpdateImages(const unsigned char* buffer, size_t capacity, uint32_t flags, KOR_HANDLE handle) {
  // The frame asks for read access only, so that a plain comparison works on an adapter opened for
  // reading. updateBody makes the stricter test when bit 0 of the flags is set.
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorUpdateFlashImages", [&](KORAPI_CONTEXT* context) {
    return updateBody(context, buffer, capacity, flags);
  });
}

extern "C" {

KOR_STATUS KorNvram(KOR_HANDLE handle, uint32_t operation, KOR_NVRAM_INFO* info) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorNvram",
                     [&](KORAPI_CONTEXT* context) { return nvramBody(context, operation, info); });
}

KOR_STATUS KorNvramEx(KOR_HANDLE handle, uint32_t index, uint32_t operation, KOR_NVRAM_INFO* info) {
  // The adapter of the index is asked once this frame has let go of its mutex: never one
  // adapter's mutex inside the other's.
  KOR_HANDLE target = 0;
  // Tells a call already answered over the network from one that merely found its target. In the
  // first case target is still 0, and going on to KorNvram would ask the wrong adapter.
  bool remote = false;
  const KOR_STATUS framed = korApiFrame(handle, KOR_FRAME_READ_ONLY, nullptr, [&](KORAPI_CONTEXT* context) {
    if (index != 0 && context->connectionKind == 1) {
      remote = true;
      uint32_t serial = 0;
      KorGetSerialNumFromIndex(handle, index, &serial);
      return static_cast<KOR_STATUS>(NetworkNvramEx(context, serial, operation, info));
    }
    return KorGetHandleFromIndex(handle, index, &target);
  });
  if (framed != KOR_STATUS_SUCCESS || remote) return framed;
  return KorNvram(target, operation, info);
}

KOR_STATUS KorGetPCIIds(KOR_HANDLE handle, uint16_t* ids) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorGetPCIIds", [&](KORAPI_CONTEXT* context) {
    if (ids == nullptr) return KOR_STS_MISSING_ARGUMENT;
    const controller_id_t read = readControllerIds(context);
    // The caller's array needs room for four entries, which are filled in this fixed order.
    ids[0] = static_cast<uint16_t>(read.vendorId);
    ids[1] = static_cast<uint16_t>(read.deviceId);
    ids[2] = static_cast<uint16_t>(read.subsystemVendorId);
    ids[3] = static_cast<uint16_t>(read.subsystemId);
    return KOR_STATUS_SUCCESS;
  });
}

KOR_STATUS KorReadFlashToFile(KOR_HANDLE handle, const char* baseName, int overwrite) {
  return korApiFrame(handle, KOR_FRAME_READ_ONLY, "KorReadFlashToFile",
                     [&](KORAPI_CONTEXT* context) { return readFlashBody(context, baseName, overwrite); });
}

KOR_STATUS KorCreateUFIfromFile(KOR_HANDLE handle, const char* fileName, unsigned char* buffer) {
  // No capacity comes with this call, so the caller's buffer must have room for the total size
  // given in the file's header.
  return UFI_CreateFromFile(handle, fileName, buffer, kUfiUnsized);
}

KOR_STATUS KorUpdateFlashImages(unsigned char* buffer, unsigned int flags, KOR_HANDLE handle) {
  return UFI_UpdateImages(buffer, kUfiUnsized, flags, handle);
}

}  // extern "C"

// ---- File-system commands -------------------------------------------------------------------

namespace {

// The removal record of the OS layer, freed once whatever way the removal ends.
struct RemovalRecord {
  FAOS_CTR_REMOVE_BASE* record = nullptr;
  RemovalRecord() = default;
  RemovalRecord(const RemovalRecord&) = delete;
  RemovalRecord& operator=(const RemovalRecord&) = delete;
  ~RemovalRecord() { std::free(record); }
};

KOR_STATUS removeFileSystem(KORAPI_CONTEXT* context, uint32_t container) {
  PCK_ContainerIs(context, container, kFileSystemChangeMask, 0);
  RemovalRecord removal;
  removal.record = faos_PrepareCtrForRemoval(context, container, 1, 0);
  // Preparing and completing belong together: once the preparation has returned, both ways out of
  // this block complete the removal, with 1 after a failed clearing and 0 after a successful one.
  // A failure of the completion on the error path is caught and traced, so that it does not hide
  // the first failure.
  try {
    CT_ClearFileSystem(context, container, 1);
  } catch (KOR_STATUS cleared) {
    // The host keeps away from the container; the clearing's failure is the result.
    try {
      faos_CtrRemovalComplete(context, container, 1, removal.record);
    } catch (KOR_STATUS completed) {
      UtilPrintDebugFormatted("KorRemoveFileSystem: removal of container %u not completed, status=%d\n", container,
                              static_cast<int>(completed));
    }
    return cleared;
  }
  // Completed once: a failed completion is the result, and the container is not shown again.
  faos_CtrRemovalComplete(context, container, 0, removal.record);
  return KorExposeCtrToOs(context, container, 0);
}

KOR_STATUS updateFileSystem(KORAPI_CONTEXT* context, uint32_t container,
                            const KOR_FILE_SYSTEM_PARAMETERS* parameters) {
  PCK_ContainerIs(context, container, kFileSystemChangeMask, 0);
  // The order of the checks decides the answer: a container in the wrong state comes first, then
  // maintenance mode. When PCK_HasNoHostDriver gives a value other than 0, no update is made and
  // the call returns success.
  if (context->maintenanceMode != 0) return kStsMaintenanceMode;
  if (PCK_HasNoHostDriver(context) == 0)
    return static_cast<KOR_STATUS>(faos_IVUUpdateFileSystem(context, container, parameters));
  return KOR_STATUS_SUCCESS;
}

// Runs `local` in the RW_PAUSE_OK frame, unless the container belongs to the cluster partner:
// then `forward(partner)` runs once this adapter's frame has let go of its mutex.
template <typename Local, typename Forward>
KOR_STATUS onOwnerOfContainer(KOR_HANDLE handle, const tag_KOR_CONTAINER* container, Local&& local,
                              Forward&& forward) {
  KOR_HANDLE partner = 0;
  const KOR_STATUS framed = korApiFrame(handle, KOR_FRAME_READ_WRITE_PAUSE_OK, nullptr, [&](KORAPI_CONTEXT* context) {
    if (context->paused.load() != 0) return KOR_STS_ADAPTER_PAUSED;
    if (container == nullptr) return KOR_STS_MISSING_ARGUMENT;
    // The ownership test is handed to local as a function, so that local can place it after its
    // own checks; a network connection returns before asking it. When it answers true, local must
    // return at once without touching the container.
    return local(context, [&] {
      const KOR_HANDLE relevant = CTR_GET_RELEVANT_HANDLE(context, container);
      // Both 0 and the adapter's own handle mean that the work is done here. Any other handle is
      // stored in partner, which makes the return below call forward.
      if (relevant == 0 || relevant == handle) return false;
      partner = relevant;
      return true;
    });
  });
  return partner != 0 ? forward(partner) : framed;
}

}  // namespace

extern "C" {

KOR_STATUS KorRemoveFileSystem(KOR_HANDLE handle, const tag_KOR_CONTAINER* container) {
  return onOwnerOfContainer(
      handle, container,
      [&](KORAPI_CONTEXT* context, auto&& toPartner) {
        if (context->connectionKind == 1)
          return static_cast<KOR_STATUS>(NetworkRemoveFileSystem(context, container));
        // This success is a placeholder: toPartner has set the partner, and the result of the
        // forwarded call is what the caller receives.
        if (toPartner()) return KOR_STATUS_SUCCESS;
        return removeFileSystem(context, container->containerNumber);
      },
      [&](KOR_HANDLE partner) { return KorRemoveFileSystem(partner, container); });
}

KOR_STATUS KorUpdateFileSystem(KOR_HANDLE handle, const tag_KOR_CONTAINER* container,
                               const KOR_FILE_SYSTEM_PARAMETERS* parameters) {
  return onOwnerOfContainer(
      handle, container,
      [&](KORAPI_CONTEXT* context, auto&& toPartner) {
        if (context->connectionKind == 1)
          return static_cast<KOR_STATUS>(NetworkUpdateFileSystem(context, container, parameters));
        // Kinds other than 0 and 1 are refused before the container's owner is looked up, so
        // nothing is forwarded to the partner for them.
        if (context->connectionKind != 0) return kStsUnknownConnectionKind;
        if (toPartner()) return KOR_STATUS_SUCCESS;
        return updateFileSystem(context, container->containerNumber, parameters);
      },
      [&](KOR_HANDLE partner) { return KorUpdateFileSystem(partner, container, parameters); });
}

}  // extern "C"
