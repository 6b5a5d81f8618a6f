#pragma once

// Flash image (UFI) part files made by the tests themselves, from the format alone: what the
// library must write byte for byte, and the raw material of crafted files (change a field,
// reseal the checksum or not, write the parts).
//
//   ufi_test::Ufi ufi = ufi_test::make({{0x1F0A, 0x0410, 0x1F0A, 209}}, 4321, {{2, bios}, {1, main, 4321}});
//   ufi.header.partCount = 3;                       // a crafted count
//   ufi_test::writeParts(dir, "fw", ufi.parts(1454080));

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apps/korapi/fa_fib.h"

namespace ufi_test {

constexpr size_t kFileHeader = 76;
constexpr size_t kImageHeader = 20;
constexpr uint32_t kFirstPart = 1000000;
constexpr uint32_t kSaveChunk = 1454080;

inline uint32_t sum16(const std::vector<uint8_t>& bytes, size_t from = 0, size_t count = SIZE_MAX) {
  uint64_t sum = 0;
  for (size_t i = from; i < bytes.size() && i - from < count; ++i) sum += bytes[i];
  return static_cast<uint32_t>(sum & 0xFFFF);
}

struct Image {
  uint32_t id;
  std::vector<uint8_t> bytes;
  uint32_t dirBuild = 0;
};

struct Header {
  std::string title;  // up to 32 bytes, zero padded
  uint32_t checksum = 0, complement = 0xFFFFFFFFu;
  std::array<uint32_t, 4> ids{};
  uint32_t total = 0, partNumber = 1, partCount = 1, images = 0, build = 0;

  std::vector<uint8_t> bytes(uint32_t part) const {
    std::vector<uint8_t> out(kFileHeader, 0);
    std::memcpy(out.data(), title.data(), std::min<size_t>(title.size(), 32));
    korPutU32(out.data(), 32, checksum);
    korPutU32(out.data(), 36, complement);
    for (size_t i = 0; i < 4; ++i) korPutU32(out.data(), 40 + 4 * i, ids[i]);
    korPutU32(out.data(), 56, total);
    korPutU32(out.data(), 60, part);
    korPutU32(out.data(), 64, partCount);
    korPutU32(out.data(), 68, images);
    korPutU32(out.data(), 72, build);
    return out;
  }
};

struct ImageHeader {
  uint32_t id, offset, length, checksum, dirBuild;
};

inline std::string titleFor(int32_t build) {
  char text[64];
  std::snprintf(text, sizeof text, "Velmora User Flash Image B%04d\x1A", static_cast<int>(build));
  return std::string(text).substr(0, 31);
}

struct Ufi {
  Header header;
  std::vector<ImageHeader> imageHeaders;
  std::vector<uint8_t> data;  // the padded image data

  size_t headerSize() const { return kFileHeader + kImageHeader * imageHeaders.size(); }
  // The headers as part `part` holds them.
  std::vector<uint8_t> headers(uint32_t part) const {
    std::vector<uint8_t> out = header.bytes(part);
    for (const ImageHeader& ih : imageHeaders) {
      uint8_t b[kImageHeader];
      korPutU32(b, 0, ih.id);
      korPutU32(b, 4, ih.offset);
      korPutU32(b, 8, ih.length);
      korPutU32(b, 12, ih.checksum);
      korPutU32(b, 16, ih.dirBuild);
      out.insert(out.end(), b, b + kImageHeader);
    }
    return out;
  }
  // The UFI image as part 1 holds it (a buffer that KorCreateUFIfromFile fills).
  std::vector<uint8_t> whole() const {
    std::vector<uint8_t> out = headers(1);
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
  // The file checksum over the image as part 1 holds it, with the fields as the writer sums them.
  void seal() {
    header.checksum = 0;
    header.complement = 0xFFFFFFFFu;
    const uint32_t sum = sum16(whole());
    header.checksum = sum;
    header.complement = ~sum;
  }
  // The part files: part 1 of `first` bytes, the others of `chunk` (0: one part).
  std::vector<std::vector<uint8_t>> parts(uint32_t chunk, uint32_t first = kFirstPart) const {
    std::vector<std::vector<uint8_t>> out;
    const size_t h = headerSize();
    size_t done = 0;
    uint32_t part = 1;
    do {
      const size_t room = chunk == 0 ? data.size() : (part == 1 ? first : chunk) - h;
      const size_t slice = std::min(room, data.size() - done);
      std::vector<uint8_t> file = headers(part);
      file.insert(file.end(), data.begin() + static_cast<long>(done), data.begin() + static_cast<long>(done + slice));
      out.push_back(std::move(file));
      done += slice;
      ++part;
    } while (done < data.size());
    return out;
  }
};

// A UFI image of `images` as a save would make it with `chunk` (the part count follows from it).
inline Ufi make(const std::array<uint32_t, 4>& ids, int32_t build, const std::vector<Image>& images,
                uint32_t chunk = kSaveChunk) {
  Ufi u;
  u.header.title = titleFor(build);
  u.header.ids = ids;
  u.header.images = static_cast<uint32_t>(images.size());
  u.header.build = static_cast<uint32_t>(build);
  const size_t h = kFileHeader + kImageHeader * images.size();
  size_t offset = h;
  for (const Image& image : images) {
    u.imageHeaders.push_back({image.id, static_cast<uint32_t>(offset), static_cast<uint32_t>(image.bytes.size()),
                              sum16(image.bytes), image.dirBuild});
    u.data.insert(u.data.end(), image.bytes.begin(), image.bytes.end());
    u.data.resize((u.data.size() + 3) & ~size_t(3), 0);
    offset = h + u.data.size();
  }
  u.header.total = static_cast<uint32_t>(h + u.data.size());
  const size_t d = u.data.size();
  if (chunk == 0 || d <= kFirstPart - h)
    u.header.partCount = 1;
  else
    u.header.partCount = static_cast<uint32_t>(1 + (d - (kFirstPart - h) + (chunk - h) - 1) / (chunk - h));
  u.seal();
  return u;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string partName(const std::string& base, uint32_t part, const char* suffix = ".ufi") {
  char text[16];
  std::snprintf(text, sizeof text, "%02u", part);
  return base + text + suffix;
}

// Writes the parts as dir/base01.ufi, dir/base02.ufi ...
inline void writeParts(const std::string& dir, const std::string& base, const std::vector<std::vector<uint8_t>>& parts,
                       const char* suffix = ".ufi") {
  for (size_t k = 0; k < parts.size(); ++k) writeFile(dir + "/" + partName(base, static_cast<uint32_t>(k + 1), suffix), parts[k]);
}

inline bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace ufi_test
