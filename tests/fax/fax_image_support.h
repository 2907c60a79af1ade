// Helpers of the fax file tests: one-bit images as netpbm writes them, the
// outside tools that make and read them, and QFX pages taken apart.
#ifndef QN_TESTS_FAX_FAX_IMAGE_SUPPORT_H
#define QN_TESTS_FAX_FAX_IMAGE_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/file_bytes.h"

// A one-bit image: rows of (width + 7) / 8 bytes, leftmost pixel in the
// most significant bit, 1 black.
struct TTestImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bits;
  int Stride() const { return (width + 7) / 8; }
  bool Pixel(int x, int y) const { return (bits[static_cast<size_t>(y * Stride() + x / 8)] >> (7 - x % 8)) & 1; }
  void Set(int x, int y, bool on);
  static TTestImage Blank(int width, int height);
  bool operator==(const TTestImage&) const = default;
};

// The rows of an image from `from` on.
TTestImage RowsFrom(const TTestImage& image, int from);

// Reads a raw (P4) or plain (P1) PBM; an empty image when unreadable.
TTestImage ReadPbm(const std::string& path);
bool WritePbm(const std::string& path, const TTestImage& image);

// True when the program is on the PATH.
bool HaveTool(const std::string& name);
// Runs a shell command; its exit code.
int RunShell(const std::string& command);


// A private folder, removed with everything in it at the end of its scope.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The coded data of page n of a QFX file: for a page of line records, the
// records' bytes concatenated; otherwise the raw stream. Empty on failure.
std::string QfxPageStream(const std::string& qfxFile, int page);
// A QFX file of one page whose data is the raw stream (flag 4 clear).
std::string RawQfxFile(const std::string& stream, uint16_t flags);
// Decodes page n of a QFX file with g3topbm; an empty image on failure.
TTestImage DecodeWithG3topbm(const std::string& qfxFile, int page, const TTempFolder& folder);



// A QFX file of `pages` pages, each `rows` lines of a pattern that differs
// per page (fine resolution unless normal is set).
std::string MakeQfxPages(const std::string& file, int pages, int rows, bool normal = false);

#endif  // QN_TESTS_FAX_FAX_IMAGE_SUPPORT_H
