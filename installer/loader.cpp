/*
 * Turns a self-extracting setup program into a running installer: it reads the trailer, unpacks
 * setup.1 into a marked private folder and starts the first member with arguments that name the
 * setup file. RunLoader drives UnpackSetup and LoaderArguments and keeps the marker handle open
 * until the runner returns. The marker ties the rest together: cleanup requires it, and an
 * exclusive open of it shows whether a folder is still in use. The start checks tell a loader run,
 * a damaged setup program and a plain installer apart by arguments, trailer and ELF image length.
 */
#include "installer/loader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "installer/distribution.h"
#include "installer/part_file.h"
#include "installer/qi_compress.h"
#include "installer/qi_routines.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/core/strings.h"
#include "platform/os/pending_renames.h"
#include "platform/os/private_folder.h"
#include "platform/os/registry_store.h"
#include "platform/os/user_dirs.h"

// Only IEInstall from ReadTrailer becomes false; any other exception passes through to the caller.
bool HasSelfExtractorTrailer(const std::string& path) {
  try {
    ReadTrailer(path);
    return true;
  } catch (const IEInstall&) {
    return false;
  }
}

bool IsLoaderStart(const std::string& programFile, const std::vector<std::string>& args) {
  // LoaderArguments gives the child an "-e" argument, so the unpacked installer does not start as
  // a loader again. The match is by prefix: "-Esetup.bin" counts, a lone "-" does not.
  for (const std::string& a : args)
    if (a.size() >= 2 && a[0] == '-' && (a[1] == 'e' || a[1] == 'E')) return false;
  return HasSelfExtractorTrailer(programFile);
}

namespace {

std::string LoaderParent() { return XdgCacheHome() + "/qninstall"; }

}  // namespace

namespace {

// Reads a little-endian number from its top byte down: bytes 34 12 with width 2 give 0x12, then
// 0x1234. The cast stops bytes above 0x7F from sign-extending. The caller keeps at + width within
// b.
uint64_t Get(const std::string& b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// The length of the program image as its ELF headers describe it: the end
// of the last segment or header table; 0 when the file is no ELF file.
// Every offset and count is bounded before use.
uint64_t ProgramImageLength(OSFile& f, int64_t size) {
  std::string h(64, '\0');
  size_t done = 0;
  int64_t pos = 0;
  // A 32-bit ELF header has 52 bytes and a 64-bit one 64, so a shorter read is accepted here and
  // the wide case is checked again below.
  if (f.Seek(0, 0, &pos) != 0 || f.Read(h.data(), h.size(), &done) != 0 || done < 52) return 0;
  if (h.compare(0, 4, "\x7f" "ELF") != 0 || h[5] != 1) return 0;  // little-endian only
  const bool wide = h[4] == 2;
  if (!wide && h[4] != 1) return 0;
  if (wide && done < 64) return 0;
  const uint64_t phoff = wide ? Get(h, 0x20, 8) : Get(h, 0x1C, 4);
  const uint64_t shoff = wide ? Get(h, 0x28, 8) : Get(h, 0x20, 4);
  const uint64_t phentsize = Get(h, wide ? 0x36 : 0x2A, 2), phnum = Get(h, wide ? 0x38 : 0x2C, 2);
  const uint64_t shentsize = Get(h, wide ? 0x3A : 0x2E, 2), shnum = Get(h, wide ? 0x3C : 0x30, 2);
  constexpr uint64_t kLimit = uint64_t{1} << 40;
  // Counts and entry sizes are 16-bit, so a table stays under 2^32 bytes; with offsets capped at
  // 2^40 the sums below cannot wrap.
  if (phoff > kLimit || shoff > kLimit) return 0;
  // Example: shoff 10000 with 30 section headers of 64 bytes gives an end of 11920.
  uint64_t end = std::max<uint64_t>(wide ? 64 : 52, shnum ? shoff + shnum * shentsize : 0);
  if (phnum) end = std::max(end, phoff + phnum * phentsize);
  // When the table runs past the file it cannot be read, but end already includes it and so
  // exceeds the size, which the caller takes as damage.
  if (phentsize < (wide ? 56u : 32u) || phoff + phnum * phentsize > static_cast<uint64_t>(size)) return end;
  std::string p(phentsize, '\0');
  for (uint64_t i = 0; i < phnum; ++i) {
    if (f.Seek(static_cast<int64_t>(phoff + i * phentsize), 0, &pos) != 0 || f.Read(p.data(), p.size(), &done) != 0 ||
        done != p.size())
      return end;
    const uint64_t offset = wide ? Get(p, 8, 8) : Get(p, 4, 4), filesz = wide ? Get(p, 32, 8) : Get(p, 16, 4);
    // Larger values are skipped to keep the sum from wrapping. In a file cut short, a segment can
    // end beyond the real size, which shows up as a mismatch.
    if (offset <= kLimit && filesz <= kLimit) end = std::max(end, offset + filesz);
  }
  return end;
}

}  // namespace

bool IsDamagedLoaderStart(const std::string& programFile, const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a.size() >= 2 && a[0] == '-' && (a[1] == 'e' || a[1] == 'E')) return false;
  if (HasSelfExtractorTrailer(programFile)) return false;
  OSFile f;
  int64_t size = 0;
  if (f.Open(programFile, FileOpenOptions{}) != 0 || f.Size(&size) != 0) return false;
  const uint64_t image = ProgramImageLength(f, size);
  // A length of 0 means the image could not be measured, which does not count as damage. For an
  // image of 5000 bytes, file sizes 4000 and 6000 are both damaged.
  return image != 0 && image != static_cast<uint64_t>(size);
}

std::string UnpackSetup(const std::string& selfExtractor, std::string& folder, OSFile* hold) {
  // Read before anything is created, so a bad trailer leaves no folder behind.
  TSelfExtractorTrailer trailer = ReadTrailer(selfExtractor);
  folder = CreatePrivateFolderIn(LoaderParent(), "setup-");
  if (folder.empty()) {
    // Saved at once, since building the message may change errno.
    const int cause = errno;
    if (cause == ENOSPC || cause == EDQUOT) throw EpcDiskFull(Format("The disk is full: %s", LoaderParent()));
    throw IEInstall("Cannot create a folder in %s: %s", LoaderParent(), std::strerror(cause));
  }
  OSFile marker;
  FileOpenOptions o;
  o.access = FileAccess::ReadWrite;
  o.create = FileCreate::CreateNew;
  // The marker is made before any member is unpacked, so that RemoveLoaderFolder, which refuses
  // unmarked folders, can clear a partly filled one.
  if (const uint32_t error = marker.Open(JoinPath(folder, kLoaderMarker), o); error != 0) {
    const std::string reason = SystemReason(error);
    // No marker exists yet, so the tree is removed directly.
    RemoveFolderTree(folder);
    if (error == ERROR_DISK_FULL) throw EpcDiskFull(Format("The disk is full: %s", LoaderParent()));
    throw IEInstall("Cannot create the file %s: %s", JoinPath(folder, kLoaderMarker), reason);
  }
  // Moving the open handle leaves no gap in which another run could take this folder for an
  // abandoned one.
  if (hold)
    *hold = std::move(marker);
  else
    marker.Close();
  try {
    TQiCompress archive(nullptr);
    archive.SetCompressedFile(selfExtractor);
    archive.Offset = trailer.Setup1Start;
    archive.ExtractDirectory = folder;
    archive.Overwrite = owAlways;
    // setup.1 always holds the installer: without a member it is damaged.
    if (archive.Count() < 1) throw EQiDamaged(Format("The archive %s holds no files", selfExtractor));
    std::string program = JoinPath(folder, SafeMemberName(archive.Headers().Items(0).Data.Path));
    for (int i = 0; i < archive.Count(); ++i) archive.FilesToProcess().Add(archive.Headers().Items(i).Data.Path);
    archive.Extract();
    if (!MakeFileRunnable(program)) {
      const int cause = errno;
      throw IEInstall("Cannot make the file %s runnable: %s", program, std::strerror(cause));
    }
    return program;
  } catch (...) {
    RemoveLoaderFolder(folder);
    throw;
  }
}

std::vector<std::string> LoaderArguments(const std::string& program, const std::string& selfExtractor,
                                         const std::vector<std::string>& args) {
  // For /tmp/Setup.bin the child gets "-eSetup.bin", "-s/tmp" and "-c"; "*todisk" in any case adds
  // a single "-f", however often it was given.
  std::vector<std::string> argv = {program, "-e" + ExtractFileName(selfExtractor),
                                   "-s" + ExtractFileDir(selfExtractor), "-c"};
  for (const std::string& a : args)
    if (UpperCase(a) == "*TODISK") {
      argv.push_back("-f");
      break;
    }
  return argv;
}

int RunLoader(const std::string& selfExtractor, const std::vector<std::string>& args, const TProgramRunner& runner) {
  std::string folder;
  // Declared outside the try block so that the marker stays held while the child runs.
  OSFile hold;
  std::string program;
  // Only setup.1 failing its checks makes the setup file damaged: a full
  // disk, a read or a flush that failed would fail a new copy the same way,
  // so each says where and why instead.
  try {
    program = UnpackSetup(selfExtractor, folder, &hold);
  } catch (const EQiDamaged&) {
    throw IEInstall(kDamagedSetupMessage, selfExtractor);
  } catch (const EpcDiskFull&) {
    throw IEInstall(kSetupNoRoomMessage, selfExtractor, LoaderParent());
  } catch (const EQiCompress& e) {
    throw IEInstall(kSetupNotUnpackedMessage, selfExtractor, LoaderParent(), e.Message());
  }
  std::vector<std::string> argv = LoaderArguments(program, selfExtractor, args);
  // The folder stays after the child ends; RemoveEarlierLoaderFolders can collect it once nothing
  // holds it and no RunOnce value names it.
  if (runner) return runner(argv);
  int exitCode = 0;
  if (RunProcessAndWait(argv, folder, &exitCode) != 0) throw IEInstall("Cannot run the program %s", program);
  return exitCode;
}

bool IsLoaderFolder(const std::string& folder) { return FileExists(JoinPath(folder, kLoaderMarker)); }

bool RemoveLoaderFolder(const std::string& folder) {
  return IsLoaderFolder(folder) && RemoveFolderTree(folder);
}

OSFile HoldLoaderFolder(const std::string& folder) {
  OSFile marker;
  if (IsLoaderFolder(folder)) marker.Open(JoinPath(folder, kLoaderMarker), FileOpenOptions{});
  return marker;
}

bool NamedByRunOnce(const std::string& folder) {
  std::vector<std::string> names;
  if (RegEnumValues(TRegRoot::LocalMachine, kRunOnceValuesKey, &names) != 0) return false;
  for (const auto& name : names) {
    TRegValue v;
    if (RegQueryValue(TRegRoot::LocalMachine, kRunOnceValuesKey, name, &v) != 0) continue;
    // The trailing delimiter keeps the folder setup-1 from matching a command that names setup-12.
    if (v.data.find(IncludeTrailingPathDelimiter(folder)) != std::string::npos) return true;
  }
  return false;
}

int RemoveEarlierLoaderFolders(const std::string& keep) {
  std::vector<std::string> entries;
  if (ListDirectory(LoaderParent(), &entries) != 0) return 0;
  int removed = 0;
  for (const auto& name : entries) {
    if (name.rfind("setup-", 0) != 0) continue;
    const std::string folder = JoinPath(LoaderParent(), name);
    // Paths are compared as text, so keep has to be spelled the way LoaderParent() spells it,
    // apart from a trailing delimiter.
    if (folder == ExcludeTrailingPathDelimiter(keep) || !IsLoaderFolder(folder) || NamedByRunOnce(folder)) continue;
    // Held exclusively while it goes: a program that holds the folder
    // refuses this open, and none can start holding it meanwhile.
    OSFile marker;
    FileOpenOptions o;
    o.share = FileShare::Exclusive;
    if (marker.Open(JoinPath(folder, kLoaderMarker), o) != 0) continue;
    if (RemoveFolderTree(folder)) ++removed;
  }
  return removed;
}

void RemoveEmptyLoaderParent() { RemoveDirectoryAt(LoaderParent()); }
