// The converter and unpacker components: properties, the engine errors as
// exceptions, and user handlers whose exceptions end a conversion cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "fax/qc_errors.h"
#include "fax/qc_fax_converter.h"
#include "fax_image_support.h"
#include "platform/core/files.h"

namespace {

TEST(QcFaxConverter, Properties) {
  TQcFaxConverter converter(nullptr);
  EXPECT_EQ(converter.Options(), (TFaxCvtOptionSet{coDoubleWidth, coCenterImage, coYield}));
  EXPECT_EQ(converter.LeftMargin(), 50u);
  EXPECT_EQ(converter.LinesPerPage(), 60u);
  EXPECT_EQ(converter.FontFile(), "QCFAX.FNT");
  converter.SetOptions({coYieldOften});
  EXPECT_EQ(converter.Options(), (TFaxCvtOptionSet{coYield, coYieldOften}));
  converter.SetDocumentFile("C:\\Docs\\letter.TXT");
  EXPECT_EQ(converter.OutFileName(), "C:\\Docs\\letter.QFX");
  converter.BeginLoading();
  converter.SetOutFileName("kept.qfx");
  converter.SetDocumentFile("other.txt");
  converter.EndLoading();
  EXPECT_EQ(converter.OutFileName(), "kept.qfx");
  converter.SetStationID("123456789012345678901234");
  EXPECT_EQ(converter.StationID(), "12345678901234567890");

  TQcFaxUnpacker unpacker(nullptr);
  unpacker.SetHorizMult(3);
  unpacker.SetHorizMult(0);
  EXPECT_EQ(unpacker.HorizMult(), 3u);
  unpacker.SetInFileName("/x/Fax0001.qfx");
  EXPECT_EQ(unpacker.OutFileName(), "/x/Fax0001");
  unpacker.SetOutFileName("mine");
  unpacker.SetInFileName("/X/FAX0001.QFX");  // the same name: kept
  EXPECT_EQ(unpacker.OutFileName(), "mine");
}

TEST(QcFaxConverter, ConversionsAndTheirFailures) {
  TTempFolder folder;
  TQcFaxConverter converter(nullptr);
  // A bitmap input cannot come from a file: refused before any file.
  converter.SetInputDocumentType(idBitmap);
  converter.SetDocumentFile(folder.Path("a.txt"));
  EXPECT_THROW(converter.ConvertToFile(), EBadArgument);
  converter.SetInputDocumentType(idNone);
  EXPECT_THROW(converter.ConvertToFile(), EBadArgument);
  EXPECT_FALSE(FileExists(folder.Path("a.QFX")));

  // Text with the small font at fine resolution.
  WriteFileBytes(folder.Path("a.txt"), "Hello\nWorld\n");
  converter.SetInputDocumentType(idText);
  converter.SetFontType(ffSmall);
  converter.SetResolution(frHigh);
  converter.SetStationID("+1 555 0100");
  int starts = 0, ends = 0, pages = 0;
  converter.OnStatus = [&](TObject*, bool starting, bool ending, int32_t p, int32_t, int32_t, int32_t, bool&) {
    starts += starting;
    ends += ending;
    pages = std::max(pages, p);
  };
  converter.ConvertToFile();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(pages, 1);
  TQcFaxUnpacker unpacker(nullptr);
  unpacker.SetInFileName(folder.Path("a.QFX"));
  EXPECT_EQ(unpacker.PageCount(), 1);
  EXPECT_TRUE(unpacker.IsHighResolution());
  EXPECT_FALSE(unpacker.IsWide());
  int lines = 0;
  unpacker.OnOutputLine = [&](TObject*, bool s, bool e, const uint8_t*, int32_t, int32_t) { lines += !s && !e; };
  unpacker.UnpackPage(1);
  EXPECT_EQ(lines, 2 * 16);  // two text lines of the small font, rows doubled
  std::unique_ptr<TMonoBitmap> bitmap = unpacker.UnpackPageToBitmap(1);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->Height(), 32);

  // An abort from OnStatus: EConvertAbort and no output file.
  converter.OnStatus = [](TObject*, bool, bool, int32_t, int32_t l, int32_t, int32_t, bool& abort) { abort = l > 3; };
  EXPECT_THROW(converter.ConvertToFile(), EConvertAbort);
  EXPECT_FALSE(FileExists(folder.Path("a.QFX")));
  converter.OnStatus = nullptr;

  // A user reader: lines from the handler; an exception raised in it
  // becomes its code and the output is deleted.
  converter.SetInputDocumentType(idUser);
  converter.SetDefUserExtension("RAW");
  converter.SetDocumentFile(folder.Path("u"));
  std::string opened;
  int read = 0, closed = 0;
  converter.OnOpenUserFile = [&](TObject*, const std::string& name) { opened = name; };
  converter.OnCloseUserFile = [&](TObject*) { ++closed; };
  converter.OnReadUserLine = [&](TObject*, uint8_t* data, int32_t& len, bool& end, bool& more) {
    if (++read > 5) {
      end = true;
      more = false;
      return;
    }
    std::memset(data, 0xF0, 20);
    len = 20;
  };
  converter.ConvertToFile();
  EXPECT_EQ(opened, folder.Path("u.RAW"));
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(FileExists(folder.Path("u.QFX")));
  read = 0;
  converter.OnReadUserLine = [&](TObject*, uint8_t*, int32_t&, bool&, bool&) {
    if (++read == 3) throw EFaxBadFormat(-8001);
  };
  try {
    converter.ConvertToFile();
    ADD_FAILURE() << "no exception";
  } catch (const EQcException& e) {
    EXPECT_EQ(e.ErrorCode, -8001);
  }
  EXPECT_FALSE(FileExists(folder.Path("u.QFX")));
  EXPECT_EQ(closed, 2);

  // A backslash in the output name ends a folder, as "/" does: the file
  // is made in that folder, and where the folder is not there the file
  // error says so and nothing is made, neither there nor under a name
  // holding the backslash.
  converter.SetInputDocumentType(idText);
  converter.OnStatus = nullptr;
  CreateDirectoryAt(folder.Path("sub"));
  converter.SetDocumentFile(folder.Path("a.txt"));
  converter.SetOutFileName(folder.Path("sub\\made.QFX"));
  converter.ConvertToFile();
  EXPECT_TRUE(FileExists(folder.Path("sub/made.QFX")));
  converter.SetOutFileName(folder.Path("none\\made.QFX"));
  try {
    converter.ConvertToFile();
    ADD_FAILURE() << "made under a folder that is not there";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Path not found");
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder.Path("none"))));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder.Path("none\\made.QFX"))));

  // A missing document: the file error.
  converter.SetInputDocumentType(idTiff);
  converter.SetDocumentFile(folder.Path("none.tif"));
  EXPECT_ANY_THROW(converter.ConvertToFile());
  EXPECT_FALSE(FileExists(folder.Path("none.QFX")));
}

TEST(QcFaxUnpacker, BadSettingsAndFiles) {
  TTempFolder folder;
  TQcFaxUnpacker unpacker(nullptr);
  WriteFileBytes(folder.Path("t.qfx"), "not a fax file, only text that is long enough for a header.........");
  unpacker.SetInFileName(folder.Path("t.qfx"));
  EXPECT_THROW(unpacker.PageCount(), EFaxBadFormat);
  unpacker.SetWhitespaceCompression(true);
  unpacker.SetWhitespaceFrom(2);
  unpacker.SetWhitespaceTo(5);
  EXPECT_THROW(unpacker.PageCount(), EBadArgument);
}

}  // namespace
