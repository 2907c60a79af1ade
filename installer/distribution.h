// The distribution's files: the 56-byte trailer that makes one
// self-extracting setup program of the loader and two archives, the writer
// of that program, and the remote file list of net distributions.
//
// Trailer, the last 56 bytes of a self-extracting setup program (integers
// little-endian, signed 32-bit):
//
//   0   15  marker: length byte 14 and "SELFEXTRACTING"
//   15  1   zero
//   16  4   first byte of setup.1 (= size of the loader)
//   20  4   last byte of setup.1 (inclusive)
//   24  4   first byte of files.1 (0 when there is none)
//   28  4   last byte of files.1 (0 when there is none)
//   32  24  zero
//
// Remote file list "filelist.lst": a 32-bit count, then per file a 72-byte
// record: 0 size (4), 4 date (IEEE double day count, 8), 12 component name
// (40, zero-terminated: at most 39 characters), 52 file version (20,
// zero-terminated: at most 19 characters).
//
// Checksum list "netsums.lst" (in setup.1 of a net distribution): one line
// per file kept on the server, as sha256sum writes it: 64 lower-case hex
// digits, two spaces, the file name, LF.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "installer/qi_routines.h"

constexpr int kTrailerSize = 56;
constexpr int kFileListRecordSize = 72;

struct TSelfExtractorTrailer {
  int32_t Setup1Start = 0;
  int32_t Setup1Last = 0;
  int32_t Files1Start = 0;
  int32_t Files1Last = 0;
};

std::string EncodeTrailer(const TSelfExtractorTrailer& trailer);
// Raises IEInstall "Could not read the extraction info from the archive
// file %s ..." when the file is short, lacks the marker, or names archives
// that do not lie before the trailer.
TSelfExtractorTrailer ReadTrailer(const std::string& selfExtractor);
// Appends setup.1 and (when it exists) files.1 to setupExe and writes the
// trailer; returns it.
TSelfExtractorTrailer WriteSelfExtractor(const std::string& setupExe, const std::string& setup1,
                                         const std::string& files1);

struct TFileListRecord {
  uint32_t Size = 0;
  double Date = 0;
  std::string Name;     // at most 39 characters
  std::string Version;  // at most 19 characters
};
// Raises IEInstall for a name or version too long to keep its terminator.
void WriteFileList(const std::string& path, const std::vector<TFileListRecord>& records);
// Raises IEInstall when the file cannot be read or its count passes its end.
std::vector<TFileListRecord> ReadFileList(const std::string& path);

// Writes netsums.lst for the files (each listed under its name without
// folder). Raises IEInstall when a file cannot be read or the list written.
void WriteNetSums(const std::string& path, const std::vector<std::string>& files);
// File name -> digest; lines that are not a digest and a name are skipped
// (their file then has no line). A missing file gives an empty list.
std::map<std::string, std::string> ReadNetSums(const std::string& path);
// The build's checksum list of a net distribution: writes "netsums.lst"
// into the build directory for netFiles (filelist.lst and each archive kept
// on the server) and appends it to setup.1, so the installer unpacked from
// setup.1 finds it beside itself.
void AddNetSumsToSetup1(const std::string& setup1, const std::string& buildDirectory,
                        const std::vector<std::string>& netFiles);
