#pragma once

// The commands every physical device carries: "scsiPassThru" sends one SCSI command to the
// device through the controller's read-only handle. The device and enclosure attachments read
// INQUIRY data and SES pages by the same road (korPassThrough).
//
//   SCSICommand inquiry;
//   inquiry.initInquiry(0);
//   device->getApiMethod("scsiPassThru")   // a KorScsiPassThru
//   korPassThrough(device, inquiry, scratch, &received);   // 0: the answer is in the buffer

#include <cstdint>

#include "core/ApiCommands.h"

class SCSICommand;
class StorObjectC;

class KorScsiPassThru : public ApiScsiPassThru {
 public:
  explicit KorScsiPassThru(StorObjectC* owner);
  int32_t scsiPassThru(SCSICommand& command, ApiParameterWriter& errors) override;
  // The same; *transferred (when given) receives the bytes the device moved, never more than
  // the command's data buffer holds.
  int32_t scsiPassThru(SCSICommand& command, ApiParameterWriter& errors, uint32_t* transferred);
};

// Runs the node's "scsiPassThru" with `command`: its answer (0: done), or -1 when the node has
// none. *received is the bytes of the answer: what the device sent, bounded by the read buffer.
int32_t korPassThrough(StorObjectC* node, SCSICommand& command, ApiParameterWriter& errors, uint32_t* received);
