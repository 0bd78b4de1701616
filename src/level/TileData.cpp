// Tile data as the editor encodes it: CSV text, base64, and base64 of zlib, gzip or zstd data.
// Decompression stops the moment the stream yields more than the cells need, so a small file
// can never make a large allocation.
#include <cstring>
#include <string>
#include <vector>
#ifndef VELTRANE_NO_ZLIB
#include <zlib.h>
#endif
#ifndef VELTRANE_NO_ZSTD
#include <zstd.h>
#endif

#include "Parts.h"

namespace veltrane {
namespace level {

namespace {

// The value of a base64 digit from 0 to 63, or -1 for any other character, padding and white space
// included; the caller deals with those first.
int8_t base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Output grows in steps of this much, up to what the cells need.
// Unused in a build that reads neither zlib nor zstd data.
[[maybe_unused]] constexpr size_t OUTPUT_STEP = size_t{1} << 20;

#if defined(VELTRANE_NO_ZLIB) || defined(VELTRANE_NO_ZSTD)
// Declared noreturn so that the readers below can end in it without returning a value.
[[noreturn]] void unreadable(const std::string& path, const std::string& kind) {
  fail(path, kind +
                 "-compressed tile data cannot be read by this build; save the map with "
                 "uncompressed tile data (CSV or base64)");
}
#endif

// Decompresses in steps into a growing buffer and returns exactly cells * 4 bytes, or fails. A
// problem is noted in a string and raised only after the loop, because fail throws and the stream
// has to be released first.
std::vector<uint8_t> inflated(const std::vector<uint8_t>& input, bool gzip, uint64_t cells,
                              const std::string& path) {
  const char* kind = gzip ? "gzip" : "zlib";
#ifdef VELTRANE_NO_ZLIB
  (void)input;
  (void)cells;
  unreadable(path, kind);
#else
  const uint64_t expected = cells * 4;
  std::vector<uint8_t> out;
  z_stream stream{};
  // 15 is zlib's largest window; adding 16 makes it expect a gzip header and trailer instead of
  // zlib's.
  if (inflateInit2(&stream, gzip ? 15 + 16 : 15) != Z_OK) fail(path, "cannot start zlib");
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  std::string problem;
  for (;;) {
    // One byte of room beyond what is expected tells a longer stream from an exact one.
    const size_t room = static_cast<size_t>(
        std::min<uint64_t>(expected + 1 - out.size(), static_cast<uint64_t>(OUTPUT_STEP)));
    const size_t before = out.size();
    try {
      out.resize(before + room);
    } catch (...) {
      // zlib's state is not freed by unwinding, so it is released by hand before the exception
      // goes on.
      inflateEnd(&stream);
      throw;
    }
    // Set again on each pass, since the resize may have moved the buffer.
    stream.next_out = out.data() + before;
    stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream, Z_NO_FLUSH);
    // Cuts off the part of the room that inflate left unused, so out.size() is the true count of
    // bytes so far.
    out.resize(before + room - stream.avail_out);
    // Tested before the end of the stream, so that a stream ending right on the extra byte is
    // still refused. For 10 cells 40 bytes are expected and the first room is 41; a stream of 41
    // bytes or more fills it and stops here.
    if (out.size() > expected) {
      problem = std::string("the ") + kind + " data decompresses to more than the " +
                std::to_string(expected) + " bytes that " + cellsWord(cells) + " need";
      break;
    }
    if (status == Z_STREAM_END) break;
    // There is always at least one byte of room, so a pass that cannot go on has run out of input
    // before the stream's end.
    if (status == Z_BUF_ERROR || (status == Z_OK && out.size() == before && stream.avail_in == 0)) {
      problem = std::string("the ") + kind + " data is truncated";
      break;
    }
    // Whatever is left is an error, or a stream that asks for a preset dictionary, for which zlib
    // may give no message.
    if (status != Z_OK) {
      problem = std::string("the ") + kind + " data is corrupt" +
                (stream.msg != nullptr ? std::string(" (") + stream.msg + ")" : std::string());
      break;
    }
  }
  inflateEnd(&stream);
  if (!problem.empty()) fail(path, problem);
  // The loop has already refused longer data, so this catches a stream that ended properly but too
  // early.
  if (out.size() != expected) {
    fail(path, std::string("the ") + kind + " data decompresses to " + std::to_string(out.size()) +
                   " bytes, but " + cellsWord(cells) + " need " + std::to_string(expected));
  }
  return out;
#endif
}

// The counterpart of inflated for zstd, with the same extra byte of room and the same delayed
// failure.
std::vector<uint8_t> unzstd(const std::vector<uint8_t>& input, uint64_t cells,
                            const std::string& path) {
#ifdef VELTRANE_NO_ZSTD
  (void)input;
  (void)cells;
  unreadable(path, "zstd");
#else
  const uint64_t expected = cells * 4;
  std::vector<uint8_t> out;
  ZSTD_DStream* stream = ZSTD_createDStream();
  if (stream == nullptr) fail(path, "cannot start zstd");
  // Lives outside the loop because its pos remembers how much input has been used from one pass to
  // the next.
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  std::string problem;
  size_t status = 1;
  for (;;) {
    const size_t room = static_cast<size_t>(
        std::min<uint64_t>(expected + 1 - out.size(), static_cast<uint64_t>(OUTPUT_STEP)));
    const size_t before = out.size();
    try {
      out.resize(before + room);
    } catch (...) {
      ZSTD_freeDStream(stream);
      throw;
    }
    ZSTD_outBuffer outBuffer{out.data() + before, room, 0};
    status = ZSTD_decompressStream(stream, &outBuffer, &in);
    out.resize(before + outBuffer.pos);
    if (ZSTD_isError(status)) {
      problem = std::string("the zstd data is corrupt (") + ZSTD_getErrorName(status) + ")";
      break;
    }
    if (out.size() > expected) {
      problem = "the zstd data decompresses to more than the " + std::to_string(expected) +
                " bytes that " + cellsWord(cells) + " need";
      break;
    }
    // zstd returns 0 when a frame is complete and fully written out. Only then, with all input
    // used, is the data whole; input left over after a complete frame is refused below.
    if (status == 0 && in.pos == in.size) break;
    if (status == 0) {
      problem = "the zstd data holds more than one frame";
      break;
    }
    // Input used up is not enough by itself, as zstd may still hold output to hand over; only a
    // pass that also yields nothing shows that the rest is absent.
    if (in.pos == in.size && out.size() == before) {
      problem = "the zstd data is truncated";
      break;
    }
  }
  ZSTD_freeDStream(stream);
  if (!problem.empty()) fail(path, problem);
  if (out.size() != expected) {
    fail(path, "the zstd data decompresses to " + std::to_string(out.size()) + " bytes, but " +
                   cellsWord(cells) + " need " + std::to_string(expected));
  }
  return out;
#endif
}

}  // namespace

// Collects six bits per digit and gives out a byte whenever eight are there, skipping white space.
// "AQID" has the digits 0, 16, 8 and 3 and gives the bytes 1, 2, 3. Padding may be left out, but
// no digit may follow it.
std::vector<uint8_t> TileData_base64(const std::string& text, const std::string& path) {
  std::vector<uint8_t> out;
  // Never longer than three quarters of the text, so the text's own size bounds it.
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int pending = 0;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int8_t value = base64Value(c);
    if (value < 0 || padding > 0) {
      fail(path, "not valid base64: character " + std::to_string(i) +
                     (value < 0 ? " is not a base64 digit" : " follows the padding"));
    }
    bits = (bits << 6) | static_cast<uint32_t>(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<uint8_t>(bits >> pending));
      // Keeps only the bits not yet given out, so bits never holds more than 12 and cannot
      // overflow.
      bits &= (1u << pending) - 1u;
    }
  }
  // Two or three digits in the last group leave 4 or 2 spare bits, which are dropped; a single
  // digit leaves 6, too few for a byte.
  if (pending >= 6 || padding > 2) fail(path, "not valid base64: it ends in the middle of a byte");
  return out;
}

// Takes every name but zstd and gzip to mean zlib, so the name has to be checked beforehand, as
// TileData_decodeBase64 does.
std::vector<uint8_t> TileData_decompress(const std::vector<uint8_t>& input,
                                         const std::string& compression, uint64_t cells,
                                         const std::string& path) {
  if (compression == "zstd") return unzstd(input, cells, path);
  return inflated(input, compression == "gzip", cells, path);
}

// Gives each id as four bytes, lowest first, so 258 becomes 2, 1, 0, 0. Blank text gives an empty
// result. The number of cells is not checked here, as the function is not told how many to expect.
std::vector<uint8_t> TileData_csv(const std::string& text, const std::string& path) {
  std::vector<uint8_t> out;
  // An id and its comma take at least two characters, so this is enough for any valid text:
  // "1,2,3" has 5 characters and reserves 2 * 4 + 4 = 12 bytes, exactly three cells.
  out.reserve(text.size() / 2 * 4 + 4);
  size_t i = 0;
  size_t cell = 0;
  const size_t size = text.size();
  auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (i < size && isSpace(text[i])) ++i;
  if (i == size) return out;
  for (;;) {
    while (i < size && isSpace(text[i])) ++i;
    uint64_t id = 0;
    const size_t first = i;
    while (i < size && text[i] >= '0' && text[i] <= '9') {
      id = id * 10 + static_cast<uint64_t>(text[i] - '0');
      // Stops at the first digit that takes the id past 32 bits, so a long run of digits cannot
      // overflow the 64-bit sum.
      if (id > 0xFFFFFFFFu) break;
      ++i;
    }
    // No digit at all is also an error, which refuses a minus sign, two commas in a row and a
    // comma at the end.
    if (i == first || id > 0xFFFFFFFFu) {
      fail(index(path, cell), "expected a tile id (an integer from 0 to 4294967295), got " +
                                  level::quoted(text.substr(first, 12)));
    }
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(id >> shift));
    ++cell;
    while (i < size && isSpace(text[i])) ++i;
    if (i == size) break;
    if (text[i] != ',') {
      fail(index(path, cell),
           "expected a comma between tile ids, got " + level::quoted(text.substr(i, 12)));
    }
    ++i;
  }
  return out;
}

std::vector<uint8_t> TileData_decodeBase64(const std::string& text, const std::string& compression,
                                           uint64_t cells, const std::string& path,
                                           const std::string& compressionPath) {
  if (!compression.empty() && compression != "zlib" && compression != "gzip" &&
      compression != "zstd") {
    fail(compressionPath, "unknown compression " + level::quoted(compression) +
                              " (expected zlib, gzip, zstd or none)");
  }
  // Comes before any decoding, and bounds cells so that the products cells * 4 cannot overflow.
  if (cells > static_cast<uint64_t>(LEVEL_MAX_CELLS)) {
    fail(path, "holds " + cellsWord(cells) + ", more than the " + std::to_string(LEVEL_MAX_CELLS) +
                   " cells a level may have");
  }
  std::vector<uint8_t> bytes = TileData_base64(text, path);
  if (compression.empty()) {
    if (bytes.size() != cells * 4) {
      fail(path, "decodes to " + std::to_string(bytes.size()) + " bytes, but " + cellsWord(cells) +
                     " need " + std::to_string(cells * 4));
    }
    return bytes;
  }
  return TileData_decompress(bytes, compression, cells, path);
}

}  // namespace level
}  // namespace veltrane
