// PNG writing: signature, IHDR, one IDAT of stored deflate blocks, IEND.
#include "platform/display/sni/png.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

namespace kel3::display::sni {
namespace {

// A stored deflate block's length field is 16 bits wide, so raw data longer than this is split
// over several blocks.
constexpr size_t kStoredBlockMax = 65535;

// A static local fills the table once, on first use; each entry is its byte value after eight
// shift-and-xor steps.
const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// The default start is all ones, and the register comes back without the final inversion, so
// callers xor the result with all ones themselves, as Chunk does.
uint32_t Crc(const uint8_t* data, size_t size, uint32_t crc = 0xFFFFFFFFU) {
  for (size_t i = 0; i < size; ++i) crc = CrcTable()[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 24));
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

// The CRC covers the type bytes and the data but not the length, which is why start is taken after
// the length is written. An empty IEND adds 12 bytes: length 0, type, CRC.
void Chunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  Put32(out, Crc(out->data() + start, out->size() - start) ^ 0xFFFFFFFFU);
}

// The zlib stream of the raw bytes: header, stored blocks, Adler-32.
std::vector<uint8_t> Zlib(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out = {0x78, 0x01};
  size_t at = 0;
  // do-while, so empty input still writes one final block of length zero. For 70000 bytes this
  // writes blocks of 65535 and 4465, and only the second is marked last.
  do {
    const size_t n = std::min(kStoredBlockMax, raw.size() - at);
    const bool last = at + n == raw.size();
    out.push_back(last ? 1 : 0);
    // LEN is written low byte first, then NLEN, its ones' complement, in the same order.
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(~n));
    out.push_back(static_cast<uint8_t>(~n >> 8));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
               raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  uint32_t a = 1;
  uint32_t b = 0;
  for (const uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  Put32(&out, (b << 16) | a);
  return out;
}

}  // namespace

std::vector<uint8_t> EncodePng(const Image& image) {
  std::vector<uint8_t> png;
  if (!ValidImage(image)) return png;
  // Each row: filter type 0, then R, G, B, A.
  std::vector<uint8_t> raw;
  // Each row is one filter byte plus four bytes a pixel: 16×16 gives 16 × 65 = 1040 bytes.
  raw.reserve(static_cast<size_t>(image.height) * (1 + static_cast<size_t>(image.width) * 4));
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < image.width; ++x) {
      // Pixels are read row by row; alpha moves from the top byte of each ARGB value to the last
      // byte written.
      const uint32_t p = image.argb[static_cast<size_t>(y) * image.width + x];
      raw.push_back(static_cast<uint8_t>(p >> 16));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p));
      raw.push_back(static_cast<uint8_t>(p >> 24));
    }
  }
  png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Put32(&header, static_cast<uint32_t>(image.width));
  Put32(&header, static_cast<uint32_t>(image.height));
  // 8 bits a sample, RGBA, deflate, adaptive filtering (each row says its
  // filter: none here), no interlace.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  Chunk(&png, "IHDR", header);
  Chunk(&png, "IDAT", Zlib(raw));
  // IEND carries no data and closes the file after IHDR and IDAT.
  Chunk(&png, "IEND", {});
  return png;
}

}  // namespace kel3::display::sni
