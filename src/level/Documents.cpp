// The files of a level: the map and the tilesets and templates it names, each read once. Only
// regular files of at most MAX_FILE_SIZE are read, so that a name pointing at a folder, a device
// or a pipe is one clear line rather than a hang; a file naming itself, directly or not, too.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#ifndef VELTRANE_NO_ZLIB
#include <zlib.h>
#endif

#include "Parts.h"

namespace veltrane {
namespace level {

namespace {}  // namespace

std::string Documents_normalised(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  const bool absolute = !path.empty() && path[0] == '/';
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? "/" : "") + parts[i];
  return out.empty() ? std::string(".") : out;
}

namespace {

const char* kindName(documentKind kind) {
  switch (kind) {
    case DOCUMENT_MAP: return "map";
    case DOCUMENT_TILESET: return "tileset";
    case DOCUMENT_TEMPLATE: return "template";
  }
  return "file";
}

// A whole gzipped file, unpacked up to limit bytes.
std::string gunzipped(const std::string& text, uint64_t limit) {
#ifdef VELTRANE_NO_ZLIB
  (void)text;
  (void)limit;
  fail("", "the file is gzip-compressed, which this build cannot read; unpack it first");
#else
  std::string out;
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) fail("", "cannot start zlib");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  std::string problem;
  for (;;) {
    const size_t before = out.size();
    if (before > limit) break;
    // One byte past the limit is room enough to see that the data goes on past it.
    const size_t room =
        static_cast<size_t>(std::min<uint64_t>(uint64_t{1} << 20, limit + 1 - before));
    out.resize(before + room);
    stream.next_out = reinterpret_cast<Bytef*>(&out[before]);
    stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream, Z_NO_FLUSH);
    out.resize(before + room - stream.avail_out);
    if (status == Z_STREAM_END) break;
    if (status == Z_BUF_ERROR || (status == Z_OK && out.size() == before && stream.avail_in == 0)) {
      problem = "the gzip-compressed file is truncated";
      break;
    }
    if (status != Z_OK) {
      problem = "the gzip-compressed file is corrupt";
      break;
    }
  }
  inflateEnd(&stream);
  if (problem.empty() && out.size() > limit)
    problem = "the files of the level unpack to more than 1 GiB together, too large for a level";
  if (!problem.empty()) fail("", problem);
  return out;
#endif
}

}  // namespace

bool Documents_readFile(const std::string& path, std::string* out, std::string* problem) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    *problem = std::string("cannot read the file: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *problem = S_ISDIR(status.st_mode) ? "is a folder, not a file" : "is not a regular file";
    return false;
  }
  if (static_cast<unsigned long long>(status.st_size) > MAX_FILE_SIZE) {
    *problem = "the file is larger than 1 GiB, too large for a level";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *problem = std::string("cannot read the file: ") + std::strerror(errno);
    return false;
  }
  out->clear();
  // On the heap: a small stack (the page's) must not hold the buffer.
  std::vector<char> buffer(65536);
  for (;;) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    if (got > 0 && out->size() + got > MAX_FILE_SIZE) {
      std::fclose(file);
      *problem = "the file is larger than 1 GiB, too large for a level";
      return false;
    }
    out->append(buffer.data(), got);
    if (got < buffer.size()) break;
  }
  const bool failed = std::ferror(file) != 0;
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    *problem = std::string("cannot read the file: ") + std::strerror(readErrno);
    return false;
  }
  return true;
}

namespace {

// What the bytes of a file that is neither XML nor JSON look like, for the error line; empty when
// they may be JSON.
std::string notTextReason(const std::string& text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.size() >= 2 &&
      ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF)))
    return "the file is UTF-16 text; save it as UTF-8";
  // Without a byte order mark, UTF-16 text of ASCII characters has a zero in every other byte.
  if (text.size() >= 2 && ((byte(0) == 0 && byte(1) != 0) || (byte(0) != 0 && byte(1) == 0)))
    return "the file is UTF-16 text; save it as UTF-8";
  if (text.size() >= 2 && byte(0) == 0x1F && byte(1) == 0x8B)
    return "the file is gzip-compressed inside gzip; a level is unpacked only once";
  return std::string();
}

json parseText(const std::string& text, documentKind kind) {
  const std::string reason = notTextReason(text);
  if (!reason.empty()) fail("", reason);
  size_t first = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) first = 3;
  while (first < text.size() && (text[first] == ' ' || text[first] == '\n' || text[first] == '\r' ||
                                 text[first] == '\t')) {
    ++first;
  }
  if (first < text.size() && text[first] == '<') {
    const xmlRoot root = kind == DOCUMENT_MAP       ? XML_MAP
                         : kind == DOCUMENT_TILESET ? XML_TILESET
                                                    : XML_TEMPLATE;
    return TmxReader_parse(text.data(), text.size(), root);
  }
  return TmjReader_parse(text.data(), text.size());
}

}  // namespace

json Documents_parse(Documents* self, const std::string& text, documentKind kind) {
  if (text.size() > MAX_FILE_SIZE - self->bytes)
    fail("", "the files of the level hold more than 1 GiB together, too large for a level");
  self->bytes += text.size();
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0x1F &&
      static_cast<unsigned char>(text[1]) == 0x8B) {
    // One layer of gzip, as the editor's files are shipped; its output counts against the same
    // 1 GiB, so that a file packed many times over cannot grow past it.
    const std::string unpacked = gunzipped(text, MAX_FILE_SIZE - self->bytes);
    self->bytes += unpacked.size();
    return parseText(unpacked, kind);
  }
  return parseText(text, kind);
}

const json& Documents_load(Documents* self, const std::string& path, const std::string& referrer,
                           documentKind kind) {
  const std::string file = Documents_normalised(path);
  for (const std::string& open : self->open) {
    if (open == file) {
      fail(referrer, level::quoted(path) + " refers back to itself (" +
                         std::string(kindName(kind)) + " files naming each other in a cycle)");
    }
  }
  // open holds the map and the chain below it: MAX_REFERENCE_DEPTH files below the map load.
  if (self->open.size() > MAX_REFERENCE_DEPTH) {
    fail(referrer, level::quoted(path) + ": files name each other more than " +
                       std::to_string(MAX_REFERENCE_DEPTH) + " deep below the map");
  }
  for (size_t i = 0; i < self->cachedPaths.size(); ++i) {
    if (self->cachedPaths[i] == file) return *self->cachedTrees[i];
  }
  std::string text;
  std::string problem;
  if (!Documents_readFile(file, &text, &problem)) {
    // Documentation packages ship the editor's files gzipped, under a name the map never says.
    std::string unused;
    if (!Documents_readFile(file + ".gz", &text, &unused)) fail(referrer, path + ": " + problem);
  }
  json tree;
  try {
    tree = Documents_parse(self, text, kind);
  } catch (const Failure& failure) {
    fail(referrer, path + ": " + failure.message);
  }
  self->cachedPaths.push_back(file);
  self->cachedTrees.push_back(std::unique_ptr<json>(new json(std::move(tree))));
  return *self->cachedTrees.back();
}

void Documents_enter(Documents* self, const std::string& path) {
  self->open.push_back(Documents_normalised(path));
}

void Documents_leave(Documents* self) { self->open.pop_back(); }

}  // namespace level
}  // namespace veltrane
