// The driver path of a raw SCSI command: the request block, KORCTL_SEND_RAW_SRB and its reply.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "apps/korapi/fa_messages.h"
#include "apps/korapi/fa_scsi_driver.h"
#include "apps/korapi/faos.h"
#include "apps/korapi/faos_seam.h"

namespace {

int channelFd(const KORAPI_CONTEXT* context) {
  return context->osChannel != nullptr ? context->osChannel->fd : -1;
}

uint32_t srbFlags(KOR_SCSI_DATA_DIR direction) {
  switch (direction) {
    case KOR_SCSI_DATA_IN:
      return kSrbFlagDataIn;
    case KOR_SCSI_DATA_OUT:
      return kSrbFlagDataOut;
    default:
      return 0;
  }
}

KOR_STATUS leave(unsigned char* buffer, KOR_STATUS status) {
  delete[] buffer;
  faux_Trace(KOR_DBG_MISC, 3, "<-faux_SendScsiCommand, status :%d\n", static_cast<int>(status));
  return status;
}

}  // namespace

KOR_STATUS faux_SendScsiCommand(KORAPI_CONTEXT* context, const KOR_STORAGE_DEVICE* device, unsigned cdbLength,
                                unsigned char* cdb, unsigned* transferLength, unsigned char* data,
                                unsigned dataLength, KOR_SCSI_DATA_DIR direction, int senseWanted,
                                unsigned* senseLength, unsigned char* sense, unsigned senseSize,
                                unsigned* srbStatus) {
  faux_Trace(KOR_DBG_MISC, 3, "->faux_SendScsiCommand\n");
  unsigned char* buffer = new (std::nothrow) unsigned char[kSrbBufferSize]();
  if (buffer == nullptr) return KOR_STS_OUT_OF_MEMORY;

  const bool withData = direction != KOR_SCSI_DATA_NONE;
  KOR_RAW_SRB srb = {};
  srb.bus = device->bus;
  srb.target = device->target;
  srb.lun = device->lun;
  srb.flags = srbFlags(direction);
  srb.srbLength = withData ? kSrbLengthData : kSrbLengthNoData;
  srb.cdbLength = cdbLength;
  KOR_STATUS status = KOR_STATUS_SUCCESS;
  if (cdbLength > kSrbMaxCdb || (cdbLength != 0 && cdb == nullptr))
    status = KOR_STS_MISSING_ARGUMENT;
  else if (cdbLength != 0)
    std::memcpy(srb.cdb, cdb, cdbLength);
  if (senseWanted != 0 && (sense == nullptr || senseSize == 0)) status = KOR_STS_MISSING_ARGUMENT;
  if (withData && (data == nullptr || dataLength == 0)) status = KOR_STS_MISSING_ARGUMENT;
  if (withData) {
    srb.dataBufferCount = 1;
    srb.dataLength = dataLength;
  }
  if (status != KOR_STATUS_SUCCESS) return leave(buffer, status);
  std::memcpy(buffer, &srb, srb.srbLength);

  errno = 0;
  if (faos_Seam().ioctl(channelFd(context), KORCTL_SEND_RAW_SRB, buffer, withData ? data : nullptr) != 0) {
    const int err = errno;
    char text[128];
    faux_Trace(KOR_DBG_IOCTL, 1, "-- faux_SendScsiCommand, Failed ioctl:KORCTL_SEND_RAW_SRB, errno=%d:%s\n", err,
               faux_ErrorText(err, text, sizeof text));
    KorFormatDriverError("KORCTL_SEND_RAW_SRB", err);
    return leave(buffer, KOR_STS_UX_IOCTL_FAILED);
  }
  KOR_RAW_SRB_REPLY reply;
  std::memcpy(&reply, buffer + srb.srbLength, sizeof reply);
  if (reply.firmwareStatus != 0) {
    faux_Trace(KOR_DBG_MISC, 2, "-- faux_SendScsiCommand, SCSI command not sent, Firmware Status: %d\n",
               static_cast<int>(reply.firmwareStatus));
    return leave(buffer, KOR_STS_INVALID_PARAMETER);
  }
  // The driver's counts are not trusted beyond what the caller's buffers and the reply hold.
  *transferLength = std::min(reply.dataTransferLength, withData ? dataLength : 0u);
  *srbStatus = reply.srbStatus;
  if (senseWanted != 0) {
    const unsigned copied = std::min({senseSize, reply.senseDataLength, kSrbSenseSize});
    std::memcpy(sense, reply.senseData, copied);
    *senseLength = copied;
  }
  return leave(buffer, KOR_STATUS_SUCCESS);
}
