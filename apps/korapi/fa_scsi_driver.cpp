// SCSI commands to the driver and the configuration data dump.
#include "apps/korapi/fa_scsi_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "apps/korapi/fa_container.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_seam.h"

KOR_STATUS faos_SendScsiCommand(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device, unsigned cdbLength,
                                unsigned char* cdb, unsigned* transferLength, unsigned char* data,
                                unsigned dataLength, KOR_SCSI_DATA_DIR direction, int senseWanted,
                                unsigned* senseLength, unsigned char* sense, unsigned senseSize,
                                unsigned* srbStatus) {
  try {
    return faux_SendScsiCommand(context, device, cdbLength, cdb, transferLength, data, dataLength, direction,
                                senseWanted, senseLength, sense, senseSize, srbStatus);
  } catch (KOR_STATUS status) {
    return status;
  }
}

namespace {

class DumpFile {
 public:
  explicit DumpFile(int fd) : fd_(fd) {}
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;
  ~DumpFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // A failed close may have lost written data.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

// The file holds NVRAM and disk contents: it is made for its owner only, and a link planted at
// its name is not followed. The whole image is built in memory and written in one go.
void faos_MiscDumpConfigData(KORAPI_CONTEXT* context, const char* path) {
  const unsigned slices = CT_GetSliceCount(context);
  // The count is the controller's word: the size is computed where it cannot wrap, and a count
  // no controller has is treated as the allocation failing.
  const unsigned long long total =
      kDumpSliceOffset + static_cast<unsigned long long>(slices) * kDumpSliceSize;
  static_assert(kDumpSliceOffset + static_cast<unsigned long long>(kDumpMaxSlices) * kDumpSliceSize <= UINT32_MAX,
                "the largest dump fits a 32-bit size_t");
  if (slices > kDumpMaxSlices) throw KOR_STS_OUT_OF_MEMORY;
  const size_t size = static_cast<size_t>(total);
  std::unique_ptr<unsigned char[]> image(new (std::nothrow) unsigned char[size]());
  if (!image) throw KOR_STS_OUT_OF_MEMORY;

  if (path == nullptr || path[0] == 0) throw KOR_STS_CONFIG_DUMP_CREATE_FAILED;
  const std::string file = faos_CallerPath(path);
  DumpFile dump(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (dump.fd() < 0) throw KOR_STS_CONFIG_DUMP_CREATE_FAILED;
  // A file that was there keeps its old mode through the open: it is made the owner's alone.
  if (::fchmod(dump.fd(), 0600) != 0) throw KOR_STS_CONFIG_DUMP_CREATE_FAILED;

  korPutU32(image.get(), 0, slices);
  SerialNumberT serial;
  std::memset(&serial, 0, sizeof serial);
  CT_GetSerialNumber(context, &serial);
  std::memcpy(image.get() + kDumpSerialOffset, &serial, sizeof serial);
  {
    std::unique_ptr<char[]> nvram(new (std::nothrow) char[kCtNvramSize]());
    if (!nvram) throw KOR_STS_OUT_OF_MEMORY;
    CT_GetNvram(context, nvram.get());
    std::memcpy(image.get() + kDumpNvramOffset, nvram.get(), kDumpNvramSize);
  }
  for (unsigned i = 0; i < slices; ++i) {
    char* target = reinterpret_cast<char*>(image.get() + kDumpSliceOffset + static_cast<size_t>(i) * kDumpSliceSize);
    if (CT_ReadData(context, target, kDumpSliceSize, i, 0) == 0) throw KOR_STS_CONFIG_DUMP_SLICE_FAILED;
  }

  // A write that stops short, or a close that loses data, leaves a file that is not the dump.
  if (!faos_WriteAll(dump.fd(), image.get(), size) || !dump.close()) {
    std::printf("MSC_DumpConfigData: can't write\n");
    std::fflush(stdout);
    throw KOR_STS_CONFIG_DUMP_WRITE_FAILED;
  }
}
