#pragma once

// The process-wide flash image state that a flash save, a read of an image file and the update
// after it share: one of them at a time in the process, under the flash mutex of fa_filesys.
// Tests look into it, and put it back as it stood at load between cases.

#include <cstdint>

#include "apps/korapi/fa_filesys.h"

extern ufi_header_type fileHeader;
extern image_header_type imageHeader[kUfiMaxImages];
extern data_image_type dataImage[kUfiMaxImages];
extern int32_t num_images;
extern int32_t build_number;
extern int32_t ufiFirstChunkSize;
extern const char* const ImageIDDescription[kUfiImageIdCount];

void UFI_ResetImageState();
