// The fax page codec against libtiff's Group 3 one-dimensional codec, on
// the same rows in memory: a text page (the fax font), a dithered photo
// page and a blank page, 1,728 pixels wide.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "fax/fax_images.h"
#include "fax/fax_text.h"
#include "fax/fax_unpacker.h"
#include "fax/qc_fax_converter.h"
#include "fax/qfx_file.h"

#ifdef QN_BENCH_WITH_LIBTIFF
#include <tiffio.h>
#endif

namespace {

// Times encoding and decoding of the same three raster pages by two codecs, then the reading of
// long files of one-row pages, where the rate of pages per second matters. The page rows are built
// once and shared: encoders take them directly, while decoders first turn them into a coded file
// outside the timed loop. The converter pulls rows from a callback and the unpacker pushes lines
// into one; OurDecode and OurReadEveryPage count those lines and report an error if the count is
// wrong. The libtiff half works on a byte buffer through client callbacks and is built only when
// its macro is defined.
constexpr int kRowBytes = kStandardWidth / 8;
// At 16 rows to a text line, the text page holds 68 whole lines (1,088 rows) and the first 12 rows
// of one more.
constexpr int kRows = 1100;

using TRows = std::vector<std::vector<uint8_t>>;

TRows TextPage() {
  TFaxConverterData* data = nullptr;
  InitTextConverter(data);
  LoadFaxFont(data, kStandardFaxFont, false);
  TRows rows;
  // The sentence has 75 characters. The largest shift, 19, leaves 56 of them, and the whole
  // sentence follows, so 131 are there when 84 are cut out below. The shift makes neighbouring
  // lines differ.
  const std::string words = "The quick brown fox jumps over the lazy dog; 0123456789 (Invoice no. 4711) ";
  for (int line = 0; rows.size() < kRows; ++line) {
    const std::string text = words.substr(static_cast<size_t>(line % 20)) + words;
    for (int row = 1; row <= 16 && rows.size() < kRows; ++row) {
      // Drawing gets a buffer of the longest line plus 8 bytes. It is cut to kRowBytes afterwards,
      // since the encoders copy exactly that many bytes from a row.
      std::vector<uint8_t> raster(kMaxLineBytes + 8, 0);
      if (line % 8 != 7) DrawTextRow(data, text.substr(0, 84), row, raster.data());
      raster.resize(kRowBytes);
      rows.push_back(raster);
    }
  }
  DoneTextConverter(data);
  return rows;
}

TRows PhotoPage() {
  const TDitherMatrix matrix;
  TRows rows;
  for (int y = 0; y < kRows; ++y) {
    std::vector<uint8_t> raster(kRowBytes, 0);
    for (int x = 0; x < kStandardWidth; ++x) {
      // The gray value stays between 128 - 90 - 30 = 8 and 128 + 90 + 30 = 248.
      const double v = 128 + 90 * std::sin(x / 70.0) * std::cos(y / 45.0) + 30 * std::sin((x + y) / 13.0);
      // A set bit is black, so a low v sets more of them. The leftmost pixel is the high bit: x =
      // 10 lands in byte 1 with mask 0x80 >> 2 = 0x20.
      if (matrix.Threshold(x, y) >= static_cast<int>(v)) raster[static_cast<size_t>(x / 8)] |= 0x80 >> (x % 8);
    }
    rows.push_back(raster);
  }
  return rows;
}

TRows BlankPage() { return TRows(kRows, std::vector<uint8_t>(kRowBytes, 0)); }

// The first call builds all three pages, whichever kind is asked for. Callers fetch the page
// before their timed loop, so this cost stays out of the results. The kind must be 0 to 2; the
// returned reference stays valid for the whole run.
const TRows& Page(int kind) {
  static const TRows pages[3] = {TextPage(), PhotoPage(), BlankPage()};
  return pages[kind];
}

// Same order as the pages in Page(), as one benchmark argument indexes both.
const char* const kPageNames[3] = {"text", "photo", "blank"};

// ---- ours ----

void OurEncode(benchmark::State& state) {
  const TRows& rows = Page(static_cast<int>(state.range(0)));
  TFaxConverterData* data = nullptr;
  // The callbacks stay empty because the rows go straight to EncodeRasterLine instead of being
  // pulled by a conversion.
  InitConverterData(data, nullptr, {}, {}, {}, "");
  SetFaxConverterMargins(data, 0, 0);
  std::vector<uint8_t> raster(kMaxLineBytes + 8, 0);
  size_t coded = 0;
  for (auto _ : state) {
    // Starting from zero in each iteration makes the counter the size of one coded page, not the
    // sum over all iterations.
    coded = 0;
    for (const auto& row : rows) {
      // The encoder takes a writable pointer, so it gets a scratch copy and the shared page cannot
      // change under later benchmarks. The copy is part of the measured time.
      std::memcpy(raster.data(), row.data(), kRowBytes);
      coded += static_cast<size_t>(EncodeRasterLine(data, raster.data()));
    }
    benchmark::DoNotOptimize(coded);
  }
  state.SetLabel(kPageNames[state.range(0)]);
  state.counters["coded_bytes"] = static_cast<double>(coded);
  // Throughput counts raw raster bytes, 1,100 * 216 = 237,600 per iteration, so pages that
  // compress differently can still be compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRows * kRowBytes);
  DoneConverterData(data);
}

// A QFX file of the page, made once per page kind.
std::string QfxOf(int kind) {
  // The process id keeps benchmark runs that overlap from writing the same file. The caller
  // removes it.
  const std::string name = "/tmp/qn_bench_fax_" + std::to_string(getpid()) + "_" + std::to_string(kind) + ".qfx";
  const TRows& rows = Page(kind);
  size_t at = 0;
  TFaxConverterData* data = nullptr;
  InitConverterData(data, nullptr,
                    [&](TFaxConverterData*, uint8_t* raster, int32_t& bytes, bool& end, bool&) {
                      // The end is signalled on the call after the last row, without delivering
                      // data, so a page of 1,100 rows takes 1,101 calls.
                      if (at == rows.size()) {
                        end = true;
                        return 0;
                      }
                      std::memcpy(raster, rows[at++].data(), kRowBytes);
                      bytes = kRowBytes;
                      return 0;
                    },
                    {}, {}, "");
  SetFaxConverterMargins(data, 0, 0);
  SetFaxConverterResolution(data, true);
  ConvertToQfx(data, "", name);
  DoneConverterData(data);
  return name;
}

void OurDecode(benchmark::State& state) {
  const std::string file = QfxOf(static_cast<int>(state.range(0)));
  TUnpackerData* data = nullptr;
  size_t lines = 0;
  InitUnpacker(data, nullptr, [&](TUnpackerData*, uint16_t flags, const uint8_t*, int32_t, int32_t) {
    // Calls with other flags are not counted as rows, so a whole page gives exactly kRows.
    if (flags == 0) ++lines;
    return 0;
  });
  ClearUnpackOption(data, ufYield);
  for (auto _ : state) {
    lines = 0;
    UnpackPageLines(data, file, 1);
    benchmark::DoNotOptimize(lines);
  }
  // The count is reset in each iteration, so this checks the last decode.
  if (lines != kRows) state.SkipWithError("the page did not decode whole");
  state.SetLabel(kPageNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRows * kRowBytes);
  DoneUnpacker(data);
  std::remove(file.c_str());
}

BENCHMARK(OurEncode)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(OurDecode)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Long faxes: every page of a file of n one-row pages read in turn with one
// unpacker, as the viewer, the printer and the check before dialling read
// them. The time per page must not grow with n.
constexpr int kFewPages = 1500, kManyPages = 6000;

// Builds the long file without converting thousands of pages: one blank row is converted once,
// then its page header and coded bytes are written again for each page behind a single file
// header.
std::string ManyPagesQfx(int pages) {
  const std::string name = "/tmp/qn_bench_fax_" + std::to_string(getpid()) + "_pages_" + std::to_string(pages) + ".qfx";
  // One blank row, coded as the converter codes it.
  bool given = false;
  TFaxConverterData* data = nullptr;
  InitConverterData(data, nullptr,
                    [&](TFaxConverterData*, uint8_t* raster, int32_t& bytes, bool& end, bool&) {
                      // The first call delivers the row with end still false; the second finds
                      // given set and ends the page.
                      end = given;
                      if (!given) std::memset(raster, 0, kRowBytes), bytes = kRowBytes;
                      given = true;
                      return 0;
                    },
                    {}, {}, "");
  ConvertToQfx(data, "", name);
  DoneConverterData(data);
  TQfxPageHeader page{};
  int64_t at = 0;
  // Fills in the page's header and the offset of its coded data, which the seek and read below
  // depend on.
  FindQfxPageAt(name, 1, page, at);
  std::FILE* f = std::fopen(name.c_str(), "rb");
  std::vector<char> coded(page.ImgLength);
  TQfxFileHeader header{};
  if (f && std::fread(&header, sizeof header, 1, f) == 1 && std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
      std::fread(coded.data(), 1, coded.size(), f) == coded.size()) {
    std::fclose(f);
    // Opening for writing empties the file, so the header and the coded row must already be in
    // memory. Only the page count changes in the file header.
    f = std::fopen(name.c_str(), "wb");
    // The field has 16 bits, so pages may not exceed 65,535.
    header.PageCount = static_cast<uint16_t>(pages);
    std::fwrite(&header, sizeof header, 1, f);
    for (int p = 0; p < pages; ++p) {
      std::fwrite(&page, sizeof page, 1, f);
      std::fwrite(coded.data(), 1, coded.size(), f);
    }
  }
  // Closes the rewritten file or, if reading failed, the one still open for reading.
  if (f) std::fclose(f);
  return name;
}

void OurReadEveryPage(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const std::string file = ManyPagesQfx(pages);
  TUnpackerData* data = nullptr;
  int lines = 0;
  InitUnpacker(data, nullptr, [&](TUnpackerData*, uint16_t flags, const uint8_t*, int32_t, int32_t) {
    if (flags == 0) ++lines;
    return 0;
  });
  data->Flags = 0;  // one line per row, blank ones included; no yielding
  for (auto _ : state) {
    lines = 0;
    // Pages are numbered from 1.
    for (int p = 1; p <= pages; ++p) UnpackPageLines(data, file, p);
    benchmark::DoNotOptimize(lines);
  }
  if (lines != pages) state.SkipWithError("not every page decoded");
  // The library divides this total by the elapsed time, giving pages per second. A steady cost per
  // page shows as the same rate for 1,500 and 6,000 pages.
  state.counters["pages"] = benchmark::Counter(static_cast<double>(pages) * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
  DoneUnpacker(data);
  std::remove(file.c_str());
}

BENCHMARK(OurReadEveryPage)->Arg(kFewPages)->Arg(kManyPages)->Unit(benchmark::kMillisecond);

// The same walk through the unpacker component, as the printer makes it: a
// bitmap asked for each page on its own. The component readies its engine
// per call; its time per page must not grow with n either (within twice
// the reader's above).
void OurReadEveryPageThroughTheComponent(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const std::string file = ManyPagesQfx(pages);
  // Declared before the unpacker, so the owner is destroyed after it.
  TComponent owner(nullptr);
  TQcFaxUnpacker unpacker(&owner);
  unpacker.SetOptions({});  // no yielding, as the reader above
  unpacker.SetAutoScaleMode(asNone);
  unpacker.SetInFileName(file);
  for (auto _ : state) {
    for (int p = 1; p <= pages; ++p) benchmark::DoNotOptimize(unpacker.UnpackPageToBitmap(p));
  }
  state.counters["pages"] = benchmark::Counter(static_cast<double>(pages) * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
  std::remove(file.c_str());
}

BENCHMARK(OurReadEveryPageThroughTheComponent)->Arg(kFewPages)->Arg(kManyPages)->Unit(benchmark::kMillisecond);

#ifdef QN_BENCH_WITH_LIBTIFF
// ---- libtiff, in memory ----

struct TMemory {
  std::vector<uint8_t> bytes;
  // May lie beyond the end of bytes after a seek; reading and writing handle that case.
  toff_t position = 0;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t size) {
  auto* m = static_cast<TMemory*>(h);
  // The inner minimum keeps the subtraction from wrapping. With 100 bytes, a read of 20 at
  // position 90 gives 10, and one at position 120 gives 0.
  const size_t n = std::min<size_t>(static_cast<size_t>(size), m->bytes.size() - std::min<size_t>(m->position, m->bytes.size()));
  std::memcpy(buf, m->bytes.data() + m->position, n);
  m->position += n;
  return static_cast<tsize_t>(n);
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t size) {
  auto* m = static_cast<TMemory*>(h);
  // Grows only when the write passes the end, and any gap is filled with zeros. Writes inside the
  // buffer overwrite in place, which libtiff needs to patch offsets it wrote earlier.
  if (m->position + static_cast<size_t>(size) > m->bytes.size()) m->bytes.resize(m->position + static_cast<size_t>(size));
  std::memcpy(m->bytes.data() + m->position, buf, static_cast<size_t>(size));
  m->position += static_cast<toff_t>(size);
  return size;
}
toff_t MemSeek(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<TMemory*>(h);
  if (whence == SEEK_SET) m->position = offset;
  if (whence == SEEK_CUR) m->position += offset;
  if (whence == SEEK_END) m->position = m->bytes.size() + offset;
  return m->position;
}
// Nothing is released: the buffer belongs to the caller and must outlive TIFFClose to be opened
// again for reading.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<TMemory*>(h)->bytes.size(); }
// Returning 0 refuses memory mapping, so libtiff reads through MemRead.
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

// Rewinds but does not empty the buffer, so a writer that reuses one has to clear it first. The
// memory object must outlive the returned handle.
TIFF* OpenMemory(TMemory& memory, const char* mode) {
  memory.position = 0;
  return TIFFClientOpen("page", mode, &memory, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

void WriteG3(TMemory& memory, const TRows& rows) {
  memory.bytes.clear();
  TIFF* tiff = OpenMemory(memory, "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kStandardWidth);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows.size()));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, 0);  // one-dimensional
  TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // The whole page is one strip.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows.size()));
  std::vector<uint8_t> row(kRowBytes);
  for (size_t y = 0; y < rows.size(); ++y) {
    // TIFFWriteScanline takes a non-const buffer, so the shared page is copied first, as in
    // OurEncode.
    std::memcpy(row.data(), rows[y].data(), kRowBytes);
    TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0);
  }
  TIFFClose(tiff);
}

void LibtiffEncode(benchmark::State& state) {
  const TRows& rows = Page(static_cast<int>(state.range(0)));
  TMemory memory;
  // Clearing a vector keeps its capacity, so this reservation spares the timed loop most of the
  // buffer's growth.
  memory.bytes.reserve(1 << 20);
  for (auto _ : state) {
    WriteG3(memory, rows);
    benchmark::DoNotOptimize(memory.bytes.data());
  }
  state.SetLabel(kPageNames[state.range(0)]);
  // Includes the TIFF header and directory, unlike coded_bytes in OurEncode.
  state.counters["file_bytes"] = static_cast<double>(memory.bytes.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRows * kRowBytes);
}

void LibtiffDecode(benchmark::State& state) {
  TMemory memory;
  WriteG3(memory, Page(static_cast<int>(state.range(0))));
  std::vector<uint8_t> row(kRowBytes);
  for (auto _ : state) {
    // Opening and closing are timed too, as each iteration must parse the directory anew.
    TIFF* tiff = OpenMemory(memory, "r");
    for (uint32_t y = 0; y < kRows; ++y) TIFFReadScanline(tiff, row.data(), y, 0);
    TIFFClose(tiff);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetLabel(kPageNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRows * kRowBytes);
}

BENCHMARK(LibtiffEncode)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibtiffDecode)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The yardstick of OurReadEveryPage: a Group 3 TIFF of n one-row pages (in
// memory), every page's directory read in turn and its row decoded.
void LibtiffReadEveryPage(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  TMemory memory;
  {
    TIFF* tiff = OpenMemory(memory, "w");
    std::vector<uint8_t> row(kRowBytes, 0);
    for (int p = 0; p < pages; ++p) {
      // Writing a directory starts an empty one, so the tags have to be set again for each page.
      TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kStandardWidth);
      TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
      TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
      TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
      TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, 0);
      TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
      TIFFWriteScanline(tiff, row.data(), 0, 0);
      TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
  }
  std::vector<uint8_t> row(kRowBytes);
  int read = 0;
  for (auto _ : state) {
    read = 0;
    TIFF* tiff = OpenMemory(memory, "r");
    do {
      // Opening has already loaded the first directory, so the row is read before moving on.
      // TIFFReadScanline returns 1 on success, and TIFFReadDirectory returns 0 after the last
      // page.
      read += TIFFReadScanline(tiff, row.data(), 0, 0) == 1;
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    benchmark::DoNotOptimize(row.data());
  }
  if (read != pages) state.SkipWithError("not every page decoded");
  state.counters["pages"] = benchmark::Counter(static_cast<double>(pages) * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

BENCHMARK(LibtiffReadEveryPage)->Arg(kFewPages)->Arg(kManyPages)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
