/*
 * Puts archives behind a setup program and records their places in a fixed-size trailer at the
 * very end, from which they are found again. It also writes and reads two build lists: binary
 * records of components, and SHA-256 digests of files as text. AddNetSumsToSetup1 changes the
 * first archive, so it must run before WriteSelfExtractor copies that archive's bytes. Counts,
 * sizes and offsets are stored low byte first through Put32 and Get32. Failures are raised as
 * IEInstall, except that a digest list that can't be read counts as empty.
 */
#include "installer/distribution.h"

#include <cstring>

#include "installer/part_file.h"
#include "installer/qi_compress.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/os/replace_file.h"
#include "platform/os/sha256.h"

namespace {

const char kMarker[] = "\x0eSELFEXTRACTING";  // length byte and 14 characters

void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}
// Each byte goes through uint8_t so that one from 0x80 up doesn't spread its sign over the others.
// A stored value with its top bit set comes out negative, which the checks on offsets and on the
// record count refuse.
int32_t Get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

std::string ReadAll(const std::string& path, bool& ok) {
  OSFile f;
  std::string data;
  ok = f.Open(path, FileOpenOptions{}) == 0;
  if (!ok) return data;
  int64_t size = 0;
  f.Size(&size);
  data.resize(static_cast<size_t>(size));
  size_t done = 0;
  ok = f.Read(data.data(), data.size(), &done) == 0 && done == data.size();
  return data;
}

// Why appending a file failed: the failure code, and whether reading it
// (else writing the file it goes onto) failed.
struct TAppendFailure {
  uint32_t Error = 0;
  bool Reading = false;
};

// Appends the rest of a whole file. Error 0 when every byte it holds was
// appended; a file that gives fewer is a failed read, a short write a full
// disk.
TAppendFailure AppendFile(OSFile& out, OSFile& in) {
  // This is the size of the whole file, compared at the end with the bytes copied, so the source
  // must stand at its beginning when it is passed in.
  int64_t size = 0;
  in.Size(&size);
  std::vector<char> block(65536);
  int64_t copied = 0;
  for (;;) {
    size_t got = 0, put = 0;
    if (const uint32_t error = in.Read(block.data(), block.size(), &got); error != 0) return {error, true};
    if (got == 0) break;
    if (const uint32_t error = out.Write(block.data(), got, &put); error != 0) return {error, false};
    if (put != got) return {ERROR_DISK_FULL, false};
    copied += static_cast<int64_t>(got);
  }
  return {copied == size ? 0u : ERROR_HANDLE_EOF, true};
}

TAppendFailure AppendFile(OSFile& out, const std::string& path) {
  OSFile in;
  if (const uint32_t error = in.Open(path, FileOpenOptions{}); error != 0) return {error, true};
  return AppendFile(out, in);
}

}  // namespace

std::string EncodeTrailer(const TSelfExtractorTrailer& t) {
  std::string b(kTrailerSize, '\0');
  // Bytes 0 to 14 take the marker, byte 15 stays zero and is checked by ReadTrailer, and the four
  // offsets fill 16 to 31. The rest of the trailer stays zero.
  std::memcpy(b.data(), kMarker, 15);
  Put32(b, 16, static_cast<uint32_t>(t.Setup1Start));
  Put32(b, 20, static_cast<uint32_t>(t.Setup1Last));
  Put32(b, 24, static_cast<uint32_t>(t.Files1Start));
  Put32(b, 28, static_cast<uint32_t>(t.Files1Last));
  return b;
}

TSelfExtractorTrailer ReadTrailer(const std::string& selfExtractor) {
  auto fail = [&] {
    return IEInstall(
        "Could not read the extraction info from the archive file %s when trying to find the correct offset into "
        "the self extracting file",
        selfExtractor);
  };
  OSFile f;
  if (f.Open(selfExtractor, FileOpenOptions{}) != 0) throw fail();
  int64_t size = 0, pos = 0;
  f.Size(&size);
  if (size < kTrailerSize) throw fail();
  std::string b(kTrailerSize, '\0');
  size_t done = 0;
  if (f.Seek(size - kTrailerSize, 0, &pos) != 0 || f.Read(b.data(), b.size(), &done) != 0 || done != b.size())
    throw fail();
  // Any file ends in 56 bytes: only a marked trailer whose archives lie
  // before it is taken as one.
  if (std::memcmp(b.data(), kMarker, 15) != 0 || b[15] != 0) throw fail();
  TSelfExtractorTrailer t{Get32(b, 16), Get32(b, 20), Get32(b, 24), Get32(b, 28)};
  // The trailer's first byte lies at this offset, and the Last fields name an archive's last byte,
  // not the one after it. In a file of 1056 bytes with a 56-byte trailer, 999 is the highest Last
  // accepted.
  int64_t end = size - kTrailerSize;
  if (t.Setup1Start < 0 || t.Setup1Last < t.Setup1Start || t.Setup1Last >= end) throw fail();
  // Two zeros mean there is no second archive. They can't be a real place, since that archive must
  // start after Setup1Last, which is at least 0.
  bool noFiles = t.Files1Start == 0 && t.Files1Last == 0;
  if (!noFiles && (t.Files1Start <= t.Setup1Last || t.Files1Last < t.Files1Start || t.Files1Last >= end))
    throw fail();
  return t;
}

// Copies the program, setup1 and, if present, files1 into the part file, noting where each archive
// begins and ends, then adds the trailer and commits. With a program of 1000 bytes, a setup1 of
// 200 and a files1 of 50, the trailer holds 1000, 1199, 1200 and 1249.
TSelfExtractorTrailer WriteSelfExtractor(const std::string& setupExe, const std::string& setup1,
                                         const std::string& files1) {
  // The program with its archives is built beside it and takes its name
  // only when whole: a missing archive, a full disk or a kill leaves the
  // program as it was.
  OSFile program;
  if (const uint32_t error = program.Open(setupExe, FileOpenOptions{}); error != 0)
    throw IEInstall("Cannot open the file %s: %s", ShownPath(setupExe), ReasonNotOpened(setupExe, error));
  TPartFile part = PartOfOneFile(setupExe);
  OSFile& out = part.File();
  // Says which file failed and why: the one read (the program or an
  // archive), or the new program on a disk that filled up.
  const auto failed = [&](const std::string& read, const TAppendFailure& f) {
    if (f.Reading) {
      const std::string reason =
          f.Error == ERROR_HANDLE_EOF ? "it grew shorter while it was read" : ReasonNotOpened(read, f.Error);
      if (read == setupExe) return IEInstall("Cannot read the file %s: %s", ShownPath(setupExe), reason);
      return IEInstall("Cannot create the self-extracting exe because %s could not be loaded onto %s: %s", read,
                       setupExe, reason);
    }
    if (f.Error == ERROR_DISK_FULL)
      return IEInstall("The disk is full: %s could not be written; it stays as it was", ShownPath(setupExe));
    return IEInstall("Cannot write the file %s: %s", ShownPath(setupExe), SystemReason(f.Error));
  };
  if (const TAppendFailure f = AppendFile(out, program); f.Error != 0) throw failed(setupExe, f);
  int64_t pos = 0;
  // A seek by zero from the current position moves nothing and just reports the offset reached.
  out.Seek(0, 1, &pos);
  TSelfExtractorTrailer t;
  // The trailer keeps offsets in signed 32 bits, 0x7FFFFFFF at most. Testing the end of each
  // archive covers its start as well, which can't lie further on.
  auto check = [](int64_t p) {
    if (p > 0x7FFFFFFF) throw IEInstall("The self-extracting file would grow past 2 GB");
  };
  t.Setup1Start = static_cast<int32_t>(pos);
  if (const TAppendFailure f = AppendFile(out, setup1); f.Error != 0) throw failed(setup1, f);
  out.Seek(0, 1, &pos);
  check(pos);
  t.Setup1Last = static_cast<int32_t>(pos - 1);
  if (FileExists(files1)) {
    t.Files1Start = static_cast<int32_t>(pos);
    if (const TAppendFailure f = AppendFile(out, files1); f.Error != 0) throw failed(files1, f);
    out.Seek(0, 1, &pos);
    check(pos);
    t.Files1Last = static_cast<int32_t>(pos - 1);
  }
  std::string trailer = EncodeTrailer(t);
  size_t done = 0;
  uint32_t error = out.Write(trailer.data(), trailer.size(), &done);
  if (error == 0 && done != trailer.size()) error = ERROR_DISK_FULL;
  // Flushed before the commit, so that a write error that shows up late still leaves the old
  // program in place.
  if (error == 0) error = out.Flush();
  if (error != 0) throw failed(setupExe, {error, false});
  program.Close();
  part.Commit();
  return t;
}

void WriteFileList(const std::string& path, const std::vector<TFileListRecord>& records) {
  std::string b(4, '\0');
  Put32(b, 0, static_cast<uint32_t>(records.size()));
  for (const auto& r : records) {
    // A name has 40 bytes and a version 20; the limits of 39 and 19 leave a closing zero in each.
    if (r.Name.size() > 39) throw IEInstall("The component name %s is longer than 39 characters", r.Name);
    if (r.Version.size() > 19) throw IEInstall("The file version %s is longer than 19 characters", r.Version);
    std::string rec(kFileListRecordSize, '\0');
    Put32(rec, 0, r.Size);
    std::memcpy(&rec[4], &r.Date, 8);
    std::memcpy(&rec[12], r.Name.data(), r.Name.size());
    std::memcpy(&rec[52], r.Version.data(), r.Version.size());
    b += rec;
  }
  // Written whole or not at all: the list a build keeps never ends cut.
  if (WriteFileReplacing(path, b) != 0) throw IEInstall("Cannot create the file %s", path);
}

std::vector<TFileListRecord> ReadFileList(const std::string& path) {
  bool ok = false;
  std::string b = ReadAll(path, ok);
  if (!ok || b.size() < 4) throw IEInstall("Cannot open the file %s", path);
  int32_t count = Get32(b, 0);
  // Dividing the room by the record size can't overflow as a multiplied count might, and it makes
  // sure that every record read below lies inside b. Bytes after the last counted record are
  // ignored.
  if (count < 0 || static_cast<size_t>(count) > (b.size() - 4) / kFileListRecordSize)
    throw IEInstall("The file list %s is damaged", path);
  std::vector<TFileListRecord> out;
  for (int32_t i = 0; i < count; ++i) {
    size_t at = 4 + static_cast<size_t>(i) * kFileListRecordSize;
    TFileListRecord r;
    r.Size = static_cast<uint32_t>(Get32(b, at));
    std::memcpy(&r.Date, &b[at + 4], 8);
    // The length is capped at the field's size, so a field filled without a closing zero doesn't
    // run into the next one.
    r.Name = std::string(b.c_str() + at + 12, strnlen(b.c_str() + at + 12, 40));
    r.Version = std::string(b.c_str() + at + 52, strnlen(b.c_str() + at + 52, 20));
    out.push_back(r);
  }
  return out;
}

void WriteNetSums(const std::string& path, const std::vector<std::string>& files) {
  std::string text;
  for (const std::string& file : files) {
    std::string digest = Sha256FileHex(ResolveFileName(file));
    if (digest.empty()) throw IEInstall("Cannot open the file %s", file);
    // The folder is dropped, so two files with one name give two lines, of which ReadNetSums keeps
    // the later.
    text += digest + "  " + ExtractFileName(file) + "\n";
  }
  if (WriteFileReplacing(path, text) != 0) throw IEInstall("Cannot create the file %s", path);
}

// A line needs at least 67 characters: 64 of digest, 2 of separator and 1 of name. Shorter lines,
// and those whose digest isn't hexadecimal, are skipped without an error. Digests come back in
// lower case, so they can be compared as plain text.
std::map<std::string, std::string> ReadNetSums(const std::string& path) {
  std::map<std::string, std::string> sums;
  bool ok = false;
  std::string text = ReadAll(path, ok);
  if (!ok) return sums;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "<digest>  <name>" or, for a binary-mode line, "<digest> *<name>".
    if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) continue;
    std::string digest = line.substr(0, 64);
    bool hex = true;
    for (char& c : digest) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
    if (hex) sums[line.substr(66)] = digest;
  }
  return sums;
}

void AddNetSumsToSetup1(const std::string& setup1, const std::string& buildDirectory,
                        const std::vector<std::string>& netFiles) {
  const std::string list = AddTrailingBackslash(buildDirectory) + "netsums.lst";
  // The list has to be on disk before the archive is given its path; it stays in the build
  // directory afterwards.
  WriteNetSums(list, netFiles);
  TQiCompress archive(nullptr);
  archive.SetCompressedFile(setup1);
  archive.FilesToProcess().Add(list);
  archive.Add(true, 0);
}
