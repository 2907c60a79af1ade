// The converter and unpacker components: the conversion engine (document
// file to QFX file) and the unpacking engine (QFX page to lines or bitmap)
// behind properties and events. Each keeps its engine data between calls
// and rebuilds it from the current properties before every operation;
// every engine error is raised as the exception of its code.
#ifndef QN_FAX_QC_FAX_CONVERTER_H
#define QN_FAX_QC_FAX_CONVERTER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fax/fax_unpacker.h"
#include "fax/mono_bitmap.h"
#include "fax/qfx_file.h"
#include "platform/core/classes.h"

enum TFaxInputDocumentType { idNone, idText, idTiff, idPcx, idDcx, idBmp, idBitmap, idUser };
enum TFaxCvtOptions { coDoubleWidth, coHalfHeight, coCenterImage, coYield, coYieldOften };
using TFaxCvtOptionSet = TSet<TFaxCvtOptions>;
enum TFaxResolution { frNormal, frHigh };
enum TFaxWidth { fwNormal, fwWide };
enum TFaxFont { ffStandard, ffSmall };

using TFaxStatusEvent =
    std::function<void(TObject* F, bool Starting, bool Ending, int32_t PagesConverted, int32_t LinesConverted,
                       int32_t BytesConverted, int32_t BytesToConvert, bool& Abort)>;
using TFaxOutputLineEvent =
    std::function<void(TObject* F, uint8_t* Data, int32_t Len, bool EndOfPage, bool MorePages)>;
using TFaxOpenFileEvent = std::function<void(TObject* F, const std::string& FName)>;
using TFaxCloseFileEvent = std::function<void(TObject* F)>;
using TFaxReadLineEvent =
    std::function<void(TObject* F, uint8_t* Data, int32_t& Len, bool& EndOfPage, bool& MorePages)>;

class TQcCustomFaxConverter : public TComponent {
 public:
  explicit TQcCustomFaxConverter(TComponent* owner);
  ~TQcCustomFaxConverter() override;
  std::string ClassName() const override { return "TQcCustomFaxConverter"; }

  // Converts DocumentFile into OutFileName. Raises EBadArgument for
  // idNone and idBitmap (before touching any file), and the exception of
  // any error code; on an error no output file is left.
  void ConvertToFile();

  TFaxInputDocumentType InputDocumentType() const { return inputType_; }
  void SetInputDocumentType(TFaxInputDocumentType value) { inputType_ = value; }
  TFaxCvtOptionSet Options() const { return options_; }
  // coYieldOften brings coYield with it.
  void SetOptions(TFaxCvtOptionSet value);
  TFaxResolution Resolution() const { return resolution_; }
  void SetResolution(TFaxResolution value) { resolution_ = value; }
  TFaxWidth Width() const { return width_; }
  void SetWidth(TFaxWidth value) { width_ = value; }
  uint32_t TopMargin() const { return topMargin_; }
  void SetTopMargin(uint32_t value) { topMargin_ = value; }
  uint32_t LeftMargin() const { return leftMargin_; }
  void SetLeftMargin(uint32_t value) { leftMargin_ = value; }
  uint32_t LinesPerPage() const { return linesPerPage_; }
  void SetLinesPerPage(uint32_t value) { linesPerPage_ = value; }
  uint32_t TabStop() const { return tabStop_; }
  void SetTabStop(uint32_t value) { tabStop_ = value; }
  TFaxFont FontType() const { return fontType_; }
  void SetFontType(TFaxFont value) { fontType_ = value; }
  const std::string& FontFile() const { return fontFile_; }
  void SetFontFile(const std::string& value) { fontFile_ = value; }
  const std::string& DocumentFile() const { return documentFile_; }
  // A new name (outside loading) also sets OutFileName to it with the
  // extension ".QFX".
  void SetDocumentFile(const std::string& value);
  const std::string& OutFileName() const { return outFileName_; }
  void SetOutFileName(const std::string& value) { outFileName_ = value; }
  const std::string& DefUserExtension() const { return defUserExtension_; }
  void SetDefUserExtension(const std::string& value) { defUserExtension_ = value; }
  const std::string& StationID() const { return stationID_; }
  void SetStationID(const std::string& value) { stationID_ = value.substr(0, 20); }

  TFaxStatusEvent OnStatus;
  TFaxOutputLineEvent OnOutputLine;
  TFaxOpenFileEvent OnOpenUserFile;
  TFaxCloseFileEvent OnCloseUserFile;
  TFaxReadLineEvent OnReadUserLine;

 protected:
  virtual void FireStatus(bool starting, bool ending, int32_t pages, int32_t lines, int32_t bytesConverted,
                          int32_t bytesToConvert, bool& abort);
  virtual void FireOutputLine(uint8_t* data, int32_t len, bool endOfPage, bool morePages);
  virtual void FireOpenUserFile(const std::string& fileName);
  virtual void FireCloseUserFile();
  // Reading a raster line of the idUser input: OnReadUserLine, or end of
  // page with no more pages without a handler.
  virtual void FireReadUserLine(uint8_t* data, int32_t& len, bool& endOfPage, bool& morePages);

 private:
  void PrepareEngine();
  void FreeEngine();

  TFaxInputDocumentType inputType_ = idNone;
  TFaxCvtOptionSet options_{coDoubleWidth, coCenterImage, coYield};
  TFaxResolution resolution_ = frNormal;
  TFaxWidth width_ = fwNormal;
  uint32_t topMargin_ = 0;
  uint32_t leftMargin_ = 50;
  uint32_t linesPerPage_ = 60;
  uint32_t tabStop_ = 4;
  TFaxFont fontType_ = ffStandard;
  std::string fontFile_ = "QCFAX.FNT";
  std::string documentFile_;
  std::string outFileName_;
  std::string defUserExtension_;
  std::string stationID_;
  TFaxConverterData* data_ = nullptr;
  TFaxInputDocumentType dataType_ = idNone;
};

class TQcFaxConverter : public TQcCustomFaxConverter {
 public:
  using TQcCustomFaxConverter::TQcCustomFaxConverter;
  std::string ClassName() const override { return "TQcFaxConverter"; }
};

enum TUnpackerOptions { uoYield, uoAbort };
using TUnpackerOptionSet = TSet<TUnpackerOptions>;
enum TAutoScaleMode { asNone, asDoubleHeight, asHalfWidth };

using TUnpackOutputLineEvent = std::function<void(TObject* Sender, bool Starting, bool Ending, const uint8_t* Data,
                                                  int32_t Len, int32_t PageNum)>;
using TUnpackStatusEvent = std::function<void(TObject* Sender, const std::string& FName, int32_t PageNum,
                                              int32_t BytesUnpacked, int32_t BytesToUnpack)>;

class TQcCustomFaxUnpacker : public TComponent {
 public:
  explicit TQcCustomFaxUnpacker(TComponent* owner);
  ~TQcCustomFaxUnpacker() override;
  std::string ClassName() const override { return "TQcCustomFaxUnpacker"; }

  // The page count of InFileName's header.
  int32_t PageCount();
  // Page 1's flags: fine resolution, 2,048-pixel lines.
  bool IsHighResolution();
  bool IsWide();
  // Page n as a monochrome bitmap, white 1; nullptr for a blank page.
  std::unique_ptr<TMonoBitmap> UnpackPageToBitmap(int32_t page);
  // Page n line by line to OnOutputLine.
  void UnpackPage(int32_t page);

  TUnpackerOptionSet Options() const { return options_; }
  // While engine data exists, uoYield takes effect at once and uoAbort
  // stops the running unpack (without an error).
  void SetOptions(TUnpackerOptionSet value);
  bool WhitespaceCompression() const { return whitespaceCompression_; }
  void SetWhitespaceCompression(bool value) { whitespaceCompression_ = value; }
  uint32_t WhitespaceFrom() const { return whitespaceFrom_; }
  void SetWhitespaceFrom(uint32_t value) { whitespaceFrom_ = value; }
  uint32_t WhitespaceTo() const { return whitespaceTo_; }
  void SetWhitespaceTo(uint32_t value) { whitespaceTo_ = value; }
  bool Scaling() const { return scaling_; }
  void SetScaling(bool value) { scaling_ = value; }
  // Setting 0 is ignored.
  uint32_t HorizMult() const { return horizMult_; }
  void SetHorizMult(uint32_t value) { if (value != 0) horizMult_ = value; }
  uint32_t HorizDiv() const { return horizDiv_; }
  void SetHorizDiv(uint32_t value) { if (value != 0) horizDiv_ = value; }
  uint32_t VertMult() const { return vertMult_; }
  void SetVertMult(uint32_t value) { if (value != 0) vertMult_ = value; }
  uint32_t VertDiv() const { return vertDiv_; }
  void SetVertDiv(uint32_t value) { if (value != 0) vertDiv_ = value; }
  TAutoScaleMode AutoScaleMode() const { return autoScaleMode_; }
  void SetAutoScaleMode(TAutoScaleMode value) { autoScaleMode_ = value; }
  const std::string& InFileName() const { return inFileName_; }
  // A different name (without regard to case) also sets OutFileName to it
  // without its extension.
  void SetInFileName(const std::string& value);
  const std::string& OutFileName() const { return outFileName_; }
  void SetOutFileName(const std::string& value) { outFileName_ = value; }

  TUnpackOutputLineEvent OnOutputLine;
  TUnpackStatusEvent OnStatus;

 protected:
  virtual void FireOutputLine(bool starting, bool ending, const uint8_t* data, int32_t len, int32_t page);
  virtual void FireStatus(const std::string& fileName, int32_t page, int32_t bytesUnpacked, int32_t bytesToUnpack);

 private:
  void PrepareEngine();

  TUnpackerOptionSet options_{uoYield};
  bool whitespaceCompression_ = false;
  uint32_t whitespaceFrom_ = 0;
  uint32_t whitespaceTo_ = 0;
  bool scaling_ = false;
  uint32_t horizMult_ = 1, horizDiv_ = 1, vertMult_ = 1, vertDiv_ = 1;
  TAutoScaleMode autoScaleMode_ = asDoubleHeight;
  std::string inFileName_;
  std::string outFileName_;
  TUnpackerData* data_ = nullptr;
};

class TQcFaxUnpacker : public TQcCustomFaxUnpacker {
 public:
  using TQcCustomFaxUnpacker::TQcCustomFaxUnpacker;
  std::string ClassName() const override { return "TQcFaxUnpacker"; }
};

#endif  // QN_FAX_QC_FAX_CONVERTER_H
