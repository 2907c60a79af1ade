/*
 * Turns property values into engine settings, runs the conversion and unpacking functions on them,
 * and brings the engine's callbacks back as events. Control goes from a public operation through
 * PrepareEngine into the engine, then out through the lambdas to the Fire methods and the user's
 * handlers. Guarded stands at that last border: an exception becomes an error code on the way into
 * the engine, and RaiseOnError turns the engine's result into an exception again once the engine
 * has returned. Because PrepareEngine releases the data_ of the previous operation, an event
 * handler must not start another operation on the same component.
 */
#include "fax/qc_fax_converter.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "fax/fax_images.h"
#include "fax/fax_text.h"
#include "fax/qc_errors.h"

namespace {

// Runs an event handler, turning what it raises into its code for the
// engine.
template <typename F>
int32_t Guarded(F&& call) {
  try {
    call();
    return 0;
  } catch (const std::exception& e) {
    return ExceptionToCode(e);
  }
}

// Only a dot after the last separator counts as the start of an extension: "a.b\fax" has its dot
// at 1 and its slash at 3, so it comes back whole, while "a.b\fax.qfx" gives "a.b\fax".
std::string WithoutExtension(const std::string& name) {
  const size_t slash = name.find_last_of("\\/:");
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name.substr(0, dot);
  return name;
}

bool SameText(const std::string& a, const std::string& b) {
  // The size test comes first because std::equal reads as many characters from b as a has. The
  // casts matter as well: toupper is undefined for the negative values a plain char can hold.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

// ---- converter ----

TQcCustomFaxConverter::TQcCustomFaxConverter(TComponent* owner) : TComponent(owner) {}

TQcCustomFaxConverter::~TQcCustomFaxConverter() { FreeEngine(); }

void TQcCustomFaxConverter::SetOptions(TFaxCvtOptionSet value) {
  if (value.Contains(coYieldOften)) value.Include(coYield);
  options_ = value;
}

// Setting the same name again returns early, so an OutFileName chosen separately survives. During
// loading only the document name is stored, so the result does not depend on the order in which
// the two properties arrive.
void TQcCustomFaxConverter::SetDocumentFile(const std::string& value) {
  if (value == documentFile_) return;
  documentFile_ = value;
  if (!IsLoading()) outFileName_ = value.empty() ? std::string() : FaxForceExtension(value, "QFX");
}

void TQcCustomFaxConverter::FreeEngine() {
  if (data_ == nullptr) return;
  // Goes by dataType_, the type the data was built for, since inputType_ may have been changed
  // after the last conversion and would then pick the wrong release function.
  switch (dataType_) {
    case idText: DoneTextConverter(data_); break;
    case idTiff:
    case idPcx:
    case idDcx:
    case idBmp:
    case idBitmap: DoneImageConverter(data_); break;
    default: DoneConverterData(data_); break;
  }
  data_ = nullptr;
  dataType_ = idNone;
}

void TQcCustomFaxConverter::PrepareEngine() {
  FreeEngine();
  int32_t result = 0;
  switch (inputType_) {
    case idText: result = InitTextConverter(data_); break;
    case idTiff: result = InitTiffConverter(data_); break;
    case idPcx: result = InitPcxConverter(data_); break;
    case idDcx: result = InitDcxConverter(data_); break;
    case idBmp: result = InitBmpConverter(data_); break;
    case idBitmap: result = InitBitmapConverter(data_); break;
    case idUser:
      // User input has no reader of its own: opening, reading and closing go to the events. A
      // failure while opening or reading is returned to the engine as a code; one while closing is
      // dropped, as that callback returns nothing.
      result = InitConverterData(
          data_, nullptr,
          [this](TFaxConverterData*, uint8_t* raster, int32_t& bytes, bool& endOfPage, bool& morePages) {
            return Guarded([&] { FireReadUserLine(raster, bytes, endOfPage, morePages); });
          },
          [this](TFaxConverterData*, const std::string& name) { return Guarded([&] { FireOpenUserFile(name); }); },
          [this](TFaxConverterData*) { Guarded([&] { FireCloseUserFile(); }); }, defUserExtension_);
      break;
    default: result = -1002; break;
  }
  RaiseOnError(this, result);
  // Recorded only once the init call has succeeded, so that FreeEngine matches the data with its
  // release function.
  dataType_ = inputType_;
  // All 16 option bits are cleared first, so the set that follows leaves just the bits of
  // options_, whatever the init function had switched on.
  SetFaxConverterOptions(data_, 0xFFFF, false);
  SetFaxConverterOptions(data_, static_cast<uint16_t>(options_.Bits()), true);
  // The limits are applied while the values are still unsigned; a margin above 2147483647 would
  // otherwise turn negative in the cast.
  SetFaxConverterMargins(data_, static_cast<int32_t>(std::min<uint32_t>(leftMargin_, kWideWidth)),
                         static_cast<int32_t>(std::min<uint32_t>(topMargin_, 65535)));
  SetFaxConverterResolution(data_, resolution_ == frHigh);
  SetFaxConverterWidth(data_, width_ == fwWide);
  SetFaxConverterStationID(data_, stationID_);
  data_->OtherObj = this;
  // Any nonzero result reports a stop to the engine: the code of an exception from OnStatus comes
  // first, then 1 when the handler set Abort, else 0.
  SetFaxConverterStatusFunc(data_, [this](TFaxConverterData* d, int32_t status, int32_t done, int32_t total) {
    bool abort = false;
    const int32_t code = Guarded(
        [&] { FireStatus(status == csStarting, status == csEnding, d->CurrPage, d->CurrLine, done, total, abort); });
    return code != 0 ? code : (abort ? 1 : 0);
  });
  // Tab stop, page length and font are set for text input only. The limit of 65535 prevents
  // wrapping: 65536 cast straight to 16 bits would become 0.
  if (inputType_ == idText) {
    ::SetTabStop(data_, static_cast<uint16_t>(std::min<uint32_t>(tabStop_, 65535)));
    ::SetLinesPerPage(data_, static_cast<uint16_t>(std::min<uint32_t>(linesPerPage_, 65535)));
    RaiseOnError(this, LoadFaxFont(data_, fontType_ == ffSmall ? kSmallFaxFont : kStandardFaxFont,
                                   resolution_ == frHigh));
  }
}

void TQcCustomFaxConverter::ConvertToFile() {
  // idBitmap has to be refused here, because PrepareEngine accepts it and would go on to a
  // conversion from documentFile_.
  if (inputType_ == idNone || inputType_ == idBitmap) RaiseOnError(this, -1002);
  PrepareEngine();
  RaiseOnError(this, ConvertToQfx(data_, documentFile_, outFileName_));
}

void TQcCustomFaxConverter::FireStatus(bool starting, bool ending, int32_t pages, int32_t lines,
                                       int32_t bytesConverted, int32_t bytesToConvert, bool& abort) {
  // Without a handler abort keeps the false it came in with, so the conversion goes on.
  if (OnStatus) OnStatus(this, starting, ending, pages, lines, bytesConverted, bytesToConvert, abort);
}

void TQcCustomFaxConverter::FireOutputLine(uint8_t* data, int32_t len, bool endOfPage, bool morePages) {
  if (OnOutputLine) OnOutputLine(this, data, len, endOfPage, morePages);
}

void TQcCustomFaxConverter::FireOpenUserFile(const std::string& fileName) {
  if (OnOpenUserFile) OnOpenUserFile(this, fileName);
}

void TQcCustomFaxConverter::FireCloseUserFile() {
  if (OnCloseUserFile) OnCloseUserFile(this);
}

void TQcCustomFaxConverter::FireReadUserLine(uint8_t* data, int32_t& len, bool& endOfPage, bool& morePages) {
  if (OnReadUserLine) {
    OnReadUserLine(this, data, len, endOfPage, morePages);
  } else {
    // Ends the input at the first read; otherwise the flags would stay as the engine passed them.
    endOfPage = true;
    morePages = false;
  }
}

// ---- unpacker ----

TQcCustomFaxUnpacker::TQcCustomFaxUnpacker(TComponent* owner) : TComponent(owner) {}

TQcCustomFaxUnpacker::~TQcCustomFaxUnpacker() { DoneUnpacker(data_); }

void TQcCustomFaxUnpacker::SetOptions(TUnpackerOptionSet value) {
  options_ = value;
  if (data_ == nullptr) return;
  // Acts on the existing engine data, so a handler can change it in the middle of an unpack.
  // PrepareEngine carries over uoYield but not uoAbort, so an abort request does not reach the
  // next operation.
  if (value.Contains(uoYield))
    ::SetUnpackOption(data_, ufYield);
  else
    ClearUnpackOption(data_, ufYield);
  if (value.Contains(uoAbort)) ::SetUnpackOption(data_, ufAbort);
}

void TQcCustomFaxUnpacker::SetInFileName(const std::string& value) {
  // A name differing only in case changes nothing, not even the stored spelling: after "in.qfx",
  // setting "IN.QFX" keeps "in.qfx" and the current OutFileName.
  if (SameText(value, inFileName_)) return;
  inFileName_ = value;
  outFileName_ = WithoutExtension(value);
}

void TQcCustomFaxUnpacker::PrepareEngine() {
  // Every call gets an engine set up by the properties of the moment, but
  // the page index outlives it: it checks by itself that the file is still
  // the one it was built on, and rebuilding it per call would make reading
  // every page of a long fax (the printer, the viewer) walk the page
  // headers again for each page.
  TQfxPageIndex index;
  // The index must be moved out before DoneUnpacker releases the data that holds it; on the first
  // call there is none and it stays empty.
  if (data_ != nullptr) index = std::move(data_->PageIndex);
  DoneUnpacker(data_);
  RaiseOnError(this, InitUnpacker(data_, this,
                                  [this](TUnpackerData*, uint16_t flags, const uint8_t* line, int32_t page,
                                         int32_t length) {
                                    return Guarded([&] {
                                      // The engine hands over page before length, the event takes
                                      // length before page; both are int32_t, so the compiler
                                      // would not notice a swap.
                                      FireOutputLine(flags == ulStarting, flags == ulEnding, line, length, page);
                                    });
                                  }));
  // An exception from OnStatus stops here and the unpack continues, unlike one from OnOutputLine,
  // whose code is returned to the engine.
  data_->Status = [this](TUnpackerData*, const std::string& name, int32_t page, int32_t done, int32_t total) {
    Guarded([&] { FireStatus(name, page, done, total); });
  };
  data_->PageIndex = std::move(index);
  ClearUnpackOption(data_, 0xFFFF);
  if (options_.Contains(uoYield)) ::SetUnpackOption(data_, ufYield);
  if (autoScaleMode_ == asDoubleHeight) ::SetUnpackOption(data_, ufDoubleHeight);
  if (autoScaleMode_ == asHalfWidth) ::SetUnpackOption(data_, ufHalfWidth);
  if (whitespaceCompression_) {
    RaiseOnError(this, ::SetWhitespace(data_, static_cast<int32_t>(std::min<uint32_t>(whitespaceFrom_, 65535)),
                                       static_cast<int32_t>(std::min<uint32_t>(whitespaceTo_, 65535))));
  }
  if (scaling_) {
    // Keeps each factor within 1 to 65535, so no divisor is zero: 70000 becomes 65535.
    auto factor = [](uint32_t v) { return static_cast<int32_t>(std::clamp<uint32_t>(v, 1, 65535)); };
    ::SetScaling(data_, factor(horizMult_), factor(horizDiv_), factor(vertMult_), factor(vertDiv_));
  }
}

int32_t TQcCustomFaxUnpacker::PageCount() {
  PrepareEngine();
  TQfxFileHeader header{};
  // The count is read from the file anew on each call, not taken from the page index.
  RaiseOnError(this, ReadQfxHeader(inFileName_, header));
  return header.PageCount;
}

bool TQcCustomFaxUnpacker::IsHighResolution() {
  PrepareEngine();
  TQfxPageHeader header{};
  // Page 1 speaks for the whole file here; later pages may carry other flags.
  RaiseOnError(this, FindQfxPage(inFileName_, 1, header));
  return (header.ImgFlags & ffHighRes) != 0;
}

bool TQcCustomFaxUnpacker::IsWide() {
  PrepareEngine();
  TQfxPageHeader header{};
  RaiseOnError(this, FindQfxPage(inFileName_, 1, header));
  return (header.ImgFlags & ffHighWidth) != 0;
}

std::unique_ptr<TMonoBitmap> TQcCustomFaxUnpacker::UnpackPageToBitmap(int32_t page) {
  PrepareEngine();
  int32_t width = 0, height = 0;
  std::unique_ptr<TMonoBitmap> bitmap;
  RaiseOnError(this, UnpackPageBitmap(data_, inFileName_, page, true, width, height, bitmap));
  return bitmap;
}

void TQcCustomFaxUnpacker::UnpackPage(int32_t page) {
  PrepareEngine();
  RaiseOnError(this, UnpackPageLines(data_, inFileName_, page));
}

void TQcCustomFaxUnpacker::FireOutputLine(bool starting, bool ending, const uint8_t* data, int32_t len, int32_t page) {
  if (OnOutputLine) OnOutputLine(this, starting, ending, data, len, page);
}

void TQcCustomFaxUnpacker::FireStatus(const std::string& fileName, int32_t page, int32_t bytesUnpacked,
                                      int32_t bytesToUnpack) {
  if (OnStatus) OnStatus(this, fileName, page, bytesUnpacked, bytesToUnpack);
}
