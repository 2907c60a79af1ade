/*
 * Makes and reads one-bit images and QFX pages, so that a test can compare a conversion with a
 * picture pixel by pixel. Decoding runs one way: QfxPageStream cuts a page's coded bytes out of
 * the file, DecodeWithG3topbm writes them to the temporary folder and runs g3topbm, and ReadPbm
 * loads the result. A failure travels along that path as an empty string or an empty image. In the
 * other direction, RawQfxFile wraps given bytes in headers and MakeQfxPages draws rows for the
 * converter.
 */
#include "fax_image_support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fax/qfx_file.h"
#include "platform/core/files.h"

void TTestImage::Set(int x, int y, bool on) {
  uint8_t& byte = bits[static_cast<size_t>(y * Stride() + x / 8)];
  // Pixel 10 of a row is bit 0x20 of byte 1, as 10 / 8 = 1 and 0x80 >> 2 = 0x20. The caller keeps
  // x and y inside the image.
  const uint8_t mask = static_cast<uint8_t>(0x80u >> (x % 8));
  byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

TTestImage TTestImage::Blank(int width, int height) {
  TTestImage image;
  image.width = width;
  image.height = height;
  image.bits.assign(static_cast<size_t>(image.Stride() * height), 0);
  return image;
}

namespace {
// Skips white space and comments of a PBM header; reads one number.
bool ReadNumber(std::istream& in, int& value) {
  for (;;) {
    const int c = in.peek();
    if (c == '#') {
      std::string skip;
      std::getline(in, skip);
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      in.get();
    } else {
      break;
    }
  }
  // The extraction stops right after the last digit, so the white space behind the number is still
  // in the stream.
  return static_cast<bool>(in >> value);
}
}  // namespace

TTestImage ReadPbm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic(2, '\0');
  if (!in.read(magic.data(), 2)) return {};
  int width = 0, height = 0;
  if (!ReadNumber(in, width) || !ReadNumber(in, height) || width <= 0 || height <= 0) return {};
  TTestImage image = TTestImage::Blank(width, height);
  if (magic == "P4") {
    // Takes just the one separator after the height; skipping more could swallow pixel bytes that
    // look like white space, such as 0x20.
    in.get();
    if (!in.read(reinterpret_cast<char*>(image.bits.data()), static_cast<std::streamsize>(image.bits.size())))
      return {};
  } else if (magic == "P1") {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        char c;
        do {
          if (!in.get(c)) return {};
        } while (c != '0' && c != '1');
        image.Set(x, y, c == '1');
      }
  } else {
    return {};
  }
  return image;
}

bool WritePbm(const std::string& path, const TTestImage& image) {
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << image.width << " " << image.height << "\n";
  out.write(reinterpret_cast<const char*>(image.bits.data()), static_cast<std::streamsize>(image.bits.size()));
  return static_cast<bool>(out);
}

bool HaveTool(const std::string& name) { return RunShell("command -v " + name + " >/dev/null 2>&1") == 0; }

int RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  // -1 stands for a shell that could not be started or was ended by a signal; it cannot collide
  // with an exit code, which is 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


TTempFolder::TTempFolder() : path_(CreatePrivateTempDirectory("qnfax")) {}

TTempFolder::~TTempFolder() {
  if (!path_.empty()) RunShell("rm -rf '" + path_ + "'");
}

std::string QfxPageStream(const std::string& qfxFile, int page) {
  const std::string file = ReadFileBytes(qfxFile);
  TQfxPageHeader header{};
  int64_t offset = 0;
  if (FindQfxPageAt(qfxFile, page, header, offset) != 0) return {};
  // substr would quietly return fewer bytes for a page that runs past the end, so that case
  // becomes a failure first.
  if (static_cast<size_t>(offset) + header.ImgLength > file.size()) return {};
  const std::string data = file.substr(static_cast<size_t>(offset), header.ImgLength);
  if (!(header.ImgFlags & ffLengthWords)) return data;
  std::string stream;
  for (size_t at = 0; at + 2 <= data.size();) {
    // A record is a low byte, a high byte and that many data bytes: 03 00 AA BB CC adds three
    // bytes and moves on by five. The casts keep bytes from 0x80 up from turning negative where
    // char is signed.
    const size_t length = static_cast<uint8_t>(data[at]) | (static_cast<size_t>(static_cast<uint8_t>(data[at + 1])) << 8);
    if (at + 2 + length > data.size()) return {};
    stream += data.substr(at + 2, length);
    at += 2 + length;
  }
  return stream;
}

std::string RawQfxFile(const std::string& stream, uint16_t flags) {
  TQfxFileHeader header{};
  std::memcpy(header.Signature, kQfxSignature, sizeof kQfxSignature);
  header.PageCount = 1;
  // The page header is appended straight behind the file header, so this offset has to equal
  // sizeof header.
  header.PageOfs = 64;
  TQfxPageHeader page{};
  page.ImgLength = static_cast<uint32_t>(stream.size());
  page.ImgFlags = flags;
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) +
         std::string(reinterpret_cast<const char*>(&page), sizeof page) + stream;
}

TTestImage RowsFrom(const TTestImage& image, int from) {
  TTestImage rest = TTestImage::Blank(image.width, 0);
  if (from > image.height) return rest;
  rest.height = image.height - from;
  rest.bits.assign(image.bits.begin() + from * image.Stride(), image.bits.end());
  return rest;
}

TTestImage DecodeWithG3topbm(const std::string& qfxFile, int page, const TTempFolder& folder) {
  const std::string stream = QfxPageStream(qfxFile, page);
  if (stream.empty()) return {};
  const std::string g3 = folder.Path("page.g3");
  const std::string pbm = folder.Path("page.pbm");
  if (!WriteFileBytes(g3, stream)) return {};
  // -reversebits makes g3topbm take the lowest bit of each byte first. Calls that share a folder
  // overwrite both files.
  if (RunShell("g3topbm -reversebits '" + g3 + "' > '" + pbm + "' 2>/dev/null") != 0) return {};
  return ReadPbm(pbm);
}

std::string MakeQfxPages(const std::string& file, int pages, int rows, bool normal) {
  int page = 0, line = 0;
  TFaxConverterData* data = nullptr;
  InitConverterData(data, nullptr,
                    [&](TFaxConverterData*, uint8_t* raster, int32_t& bytes, bool& end, bool& more) {
                      // The call after the last row delivers no row but closes the page. With two
                      // pages, page becomes 1 and more is true, then 2 and more is false.
                      if (line == rows) {
                        end = true;
                        line = 0;
                        more = ++page < pages;
                        return 0;
                      }
                      // A frame, and a bar whose place tells the page.
                      if (line < 4 || line >= rows - 4) std::memset(raster, 0xFF, 216);
                      raster[0] |= 0xC0;
                      raster[215] |= 0x03;
                      // The bar covers pixels 80 to 199 on the first page and 240 to 359 on the
                      // second; it stays within the 216-byte row for up to ten pages.
                      if (line >= 20 && line < 60) std::memset(raster + 10 + 20 * page, 0xFF, 15);
                      ++line;
                      bytes = 216;
                      return 0;
                    },
                    {}, {}, "");
  SetFaxConverterMargins(data, 0, 0);
  SetFaxConverterResolution(data, !normal);
  const int32_t result = ConvertToQfx(data, "", file);
  DoneConverterData(data);
  return result == 0 ? file : std::string();
}
