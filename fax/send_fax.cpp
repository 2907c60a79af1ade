/*
 * Sends faxes over a Class 1, 2 or 2.0 modem as a numbered state machine on the port's trigger
 * events. SendFaxStart prepares the modem; SendFaxHandler then turns each trigger into an event,
 * gathers modem answers through CollectResponse and lets RunState act on the state. Page data
 * flows from the QFX file or cover text through Write into Pending, and from there to the port as
 * room allows. A call runs from state 1, which asks the application for a job, to state 44 on
 * success or 46 on failure; both can lead back to state 1, and state 47 is the end.
 */
#include "fax/send_fax.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fax/dial_string.h"
#include "fax/fax_text.h"
#include "fax/fax_unpacker.h"
#include "fax/modem_commands.h"
#include "platform/core/strings.h"

namespace {

// Blank 1,728-pel scan line: EOL, white makeup 1728, white 0, fill.
constexpr uint8_t kBlankLine[6] = {0x00, 0x80, 0xB2, 0x59, 0x01, 0x00};
// Serves both as the file read unit and as the port room wanted before another block is begun. DLE
// doubling can make a block longer than this; what does not fit then waits in Pending.
constexpr int32_t kBlockSize = 4096;
constexpr uint16_t kOutFreeLevel = 4096;

// T.30 control bytes as a calling station sends them and (without the low
// bit) as it receives them.
constexpr uint8_t kFcfCsi = 0x40, kFcfTsi = 0x42, kFcfFtt = 0x44, kFcfRtn = 0x4C, kFcfDis = 0x80,
                  kFcfDcs = 0x82, kFcfCfr = 0x84, kFcfMcf = 0x8C, kFcfRtp = 0xCC, kFcfDcn = 0xFA;
constexpr uint8_t kSendTsi = 0x43, kSendDcs = 0x83, kSendMps = 0x4F, kSendEop = 0x2F, kSendDcn = 0xFB;

// What woke the current pass. After the first round of a pass the handler goes on with evData, so
// a timeout or output event is acted on once.
enum TSendEvent { evData, evTimeout, evStatus, evOutFree, evOutEmpty };


// Platform error codes are positive and this module's are negative, so 5 becomes -5 and 0 stays
// success.
int32_t FileError(uint32_t error) { return error == 0 ? 0 : -static_cast<int32_t>(error); }

int16_t PortOf(const TSendFaxEngine& e) { return e.Session.Port; }
bool IsClass1(const TSendFaxEngine& e) { return e.Session.FaxClass == fcClass1; }
bool IsClass20(const TSendFaxEngine& e) { return e.Session.FaxClass == fcClass2_0; }
bool SoftwareFlowWanted(const TSendFaxEngine& e) { return (e.Session.Flags & sfSoftwareFlow) != 0; }

// Only notes the code: the handler reports it at its next entry, so codes set one after another
// within a pass overwrite each other.
void SetStatus(TSendFaxEngine& e, uint16_t code) {
  e.Session.StatusCode = code;
  e.StatusChanged = true;
  // From the first page data on, a failure tells how many pages went.
  if (code == fpSendPage) e.Session.PagePhase = true;
}

// The far end took the page (a cover page is no page of the fax): with its
// confirmation (MCF) or with its confirmation and a request to train again
// before the next page (RTP).
void PageConfirmed(TSendFaxEngine& e) {
  SetStatus(e, fpPageOK);
  if (!e.Session.SendingCover) ++e.Session.PagesConfirmed;
}

// The far end would not take the page (RTN, or a Class 2 page status asking
// for it again more often than the resend limit allows).
void PageRefused(TSendFaxEngine& e) {
  SetStatus(e, fpPageError);
  e.Session.RefusedPage = e.Session.SendingCover ? 0 : std::max<int32_t>(e.Session.PageNumber, 1);
}

// Does not unwind anything: the caller must return at once, and state 46 then closes the files,
// hangs up and decides whether the session goes on.
void Fail(TSendFaxEngine& e, int32_t code) {
  ReportFaxError(e, code);
  e.State = 46;
}

// While the cover goes out the fax's first page is still to come, so the answer is yes whatever
// PageNumber says. With PageCount 3, pages 1 and 2 give true and page 3 false; a cover without a
// fax file gives false.
bool MorePages(const TSendFaxEngine& e) {
  return !e.Session.FaxFile.empty() && (e.Session.SendingCover || e.Session.PageNumber < e.Session.PageCount);
}

bool PageIsWide(const TSendFaxEngine& e) { return (e.Modem.PageHeader.ImgFlags & ffHighWidth) != 0; }

// The file pages come from now: a QFX cover while it is sent, else the fax.
OSFile& CurrentFile(TSendFaxEngine& e) {
  // Depends on SendingCover, so that flag must be right before a seek or read. NextPage clears it
  // first, and state 2 turns it off for a moment to reach the fax file.
  return e.Session.SendingCover && e.CoverIsQfx ? e.CoverQfx : e.FaxFile;
}
TQfxFileHeader& CurrentHeader(TSendFaxEngine& e) {
  return e.Session.SendingCover && e.CoverIsQfx ? e.CoverHeader : e.Modem.FileHeader;
}

// A short read comes back as -100, apart from the platform errors, so that callers can turn it
// into -8001 where it means a damaged file.
int32_t ReadExact(OSFile& file, void* buffer, size_t count) {
  size_t done = 0;
  if (uint32_t error = file.Read(buffer, count, &done); error != 0) return FileError(error);
  return done == count ? 0 : -100;  // the file ends early
}

int32_t ReadPageHeader(TSendFaxEngine& e) {
  return ReadExact(CurrentFile(e), &e.Modem.PageHeader, sizeof e.Modem.PageHeader);
}

void CheckResolution(TSendFaxEngine& e) {
  // ResChar is a blank at the start of a call, which keeps the first page from counting as a
  // change. A later change, such as '0' to '1', is reported but does not move the state to 46.
  e.PrevResChar = e.ResChar;
  e.ResChar = (e.Modem.PageHeader.ImgFlags & ffHighRes) ? '1' : '0';
  if (e.PrevResChar != ' ' && e.PrevResChar != e.ResChar) ReportFaxError(e, -8082);
}

void CloseFiles(TSendFaxEngine& e) {
  e.FaxFile.Close();
  e.CoverQfx.Close();
  e.CoverTextOpen = false;
  e.CoverLines.clear();
  e.CoverLine = 0;
}

// Output. Bytes go to the port as far as its buffer has room; the rest
// waits in Pending, in order, for the next output event.
bool FlushPending(TSendFaxEngine& e) {
  // PendingPos moves on only after the port took the bytes, so a refused block is offered again at
  // the next call. False means that something is still held back.
  while (e.PendingPos < e.Pending.size()) {
    int32_t room = OutputRoom(PortOf(e));
    if (room <= 0) return false;
    int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(room), e.Pending.size() - e.PendingPos));
    if (SendBlock(PortOf(e), e.Pending.data() + e.PendingPos, n) < 0) return false;
    e.PendingPos += static_cast<size_t>(n);
  }
  e.Pending.clear();
  e.PendingPos = 0;
  return true;
}

void Write(TSendFaxEngine& e, const std::string& bytes) {
  // Appending before flushing keeps the byte order when older bytes still wait. The result of the
  // flush is not needed here: what remains goes with the next Write or the next output event.
  e.Pending.append(bytes);
  FlushPending(e);
}

// In the modem's data mode DLE ETX ends the data, so a DLE within the data is sent twice and the
// modem drops one. The bytes 10 03 go out as 10 10 03 and are not taken for the end.
std::string Doubled(const uint8_t* bytes, size_t count) {
  std::string out;
  out.reserve(count + count / 8);
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    out += static_cast<char>(b);
    if (b == kDLE) out += static_cast<char>(kDLE);
  }
  return out;
}

int32_t BytesQueued(TSendFaxEngine& e) {
  // Counts both the port's buffer and what is held back in Pending, since both still have to pass
  // down the line.
  return OutputCount(PortOf(e)) + static_cast<int32_t>(e.Pending.size() - e.PendingPos);
}

// The room level at which the buffer holds BufferMinimum bytes or fewer:
// waking sooner would find nothing to do, since writing stops above that.
uint16_t OutFreeLevel(TSendFaxEngine& e) {
  // Room plus count gives the buffer's whole size. With a size of 16384 and BufferMinimum 2048 the
  // level is 14336; with a small buffer kOutFreeLevel is the floor. The upper limit is there
  // because the trigger takes a 16-bit level.
  int32_t size = OutputRoom(PortOf(e)) + OutputCount(PortOf(e));
  int32_t level = std::max<int32_t>(kOutFreeLevel, size - e.BufferMinimum);
  return static_cast<uint16_t>(std::min<int32_t>(level, 65535));
}

void ArmOutFree(TSendFaxEngine& e) {
  ArmStatusTrigger(PortOf(e), e.Session.OutFreeTrigger, OutFreeLevel(e), true);
}
void ArmOutEmpty(TSendFaxEngine& e) { ArmStatusTrigger(PortOf(e), e.Session.OutEmptyTrigger, 0, true); }

void DiscardReceived(TSendFaxEngine& e) { DiscardInput(PortOf(e)); }

void SoftwareFlow(TSendFaxEngine& e, bool on) {
  if (!SoftwareFlowWanted(e)) return;
  if (on)
    EnableSoftwareFlow(PortOf(e), 0, 0, 1);
  else
    DisableSoftwareFlow(PortOf(e));
}

// A blank raster of the longest line. SendTextRows takes a new one for each row, so that no dots
// of the row before remain.
std::string Raster() { return std::string(kMaxLineBytes, '\0'); }

// Sends the rows of text in the loaded font, coded at the page's width.
void SendTextRows(TSendFaxEngine& e, const std::string& text) {
  // A line of text becomes FontRows scan lines, each drawn, coded and sent by itself. The font
  // must be loaded first, by SendHeader or OpenCoverFile, and the width set to the page's before
  // the rows are coded.
  TTextReaderData* reader = TextReaderOf(e.Converter);
  SetFaxConverterWidth(e.Converter, PageIsWide(e));
  for (int row = 1; row <= reader->FontRows; ++row) {
    std::string raster = Raster();
    auto* r = reinterpret_cast<uint8_t*>(raster.data());
    DrawTextRow(e.Converter, text, row, r);
    int32_t length = EncodeRasterLine(e.Converter, r);
    SendRasterLine(e, e.Converter->DataLine.data(), static_cast<size_t>(length));
  }
}

void SendTsi(TSendFaxEngine& e) {
  // The frame is not final, because the DCS follows it on the same carrier.
  SendFrame(e, false);
  const std::string& id = e.Session.StationId;
  std::string body(1, static_cast<char>(kSendTsi));
  // The id travels last character first, with its padding in front: "AB" goes out as blanks, then
  // B, then A. HandleSendFrame reverses a received id in the same way.
  body.append(kStationIdLength - std::min(id.size(), kStationIdLength), ' ');
  for (size_t i = std::min(id.size(), kStationIdLength); i > 0; --i) body += id[i - 1];
  Write(e, Doubled(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  EndFrame(e);
}

void SendDcs(TSendFaxEngine& e) {
  TFaxModemData& m = e.Modem;
  bool fine = e.ResChar == '1';
  auto octet2 = static_cast<uint8_t>(0x02 | (fine ? 0x40 : 0) | DcsRateBits(m.ModIndex));
  auto octet3 = static_cast<uint8_t>(DcsScanBase(m.ScanTimeCode, fine) | 0x88 | (PageIsWide(e) ? 0x01 : 0));
  // Taken from ModIndex again here, so that after a step down in speed the training check of state
  // 14 uses the very modulation this frame announces.
  m.ModCode = ModulationCode(m.ModIndex);
  SendFrame(e, true);
  const uint8_t body[] = {kSendDcs, 0x00, octet2, octet3, 0x00};
  Write(e, Doubled(body, sizeof body));
  EndFrame(e);
}

void BusyHandling(TSendFaxEngine& e) {
  TFaxSession& s = e.Session;
  ++s.BusyCount;
  // DialAttempts 0 sets no limit. With 3, the first and second busy answers lead to a redial after
  // RedialWait, and the third gives the number up.
  if (s.DialAttempts != 0 && s.BusyCount >= s.DialAttempts) {
    SendFaxStatus(e, false, false);
    if (s.Flags & sfAbortNoConnect) {
      Fail(e, -8074);
    } else {
      // Giving up without sfAbortNoConnect skips state 46: the failure is logged and state 1 asks
      // for the next job, so one busy number does not end the session.
      CloseFiles(e);
      ReportFaxError(e, -8074);
      SendFaxLog(e, lcTransmitFail);
      e.State = 1;
    }
    return;
  }
  SetStatus(e, fpBusyWait);
  ArmFaxTimeout(e, s.RedialWait);
  e.State = 10;
}

// True for the states that live on modem answers: for these the handler collects a line or frame
// first and treats a timeout itself. The states listed as false get the event directly, either
// because they act without an answer or because they pace the output.
bool InWaitingState(uint8_t state) {
  switch (state) {
    case 1: case 2: case 9: case 10: case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 28:
    case 30: case 38: case 42: case 44: case 45: case 46: case 47:
      return false;
    default:
      return true;
  }
}

// States that need no event: the handler runs them in the same pass. A state left out of this list
// would stand still until some unrelated trigger came.
bool RunsOnAtOnce(uint8_t state) {
  switch (state) {
    case 1: case 2: case 9: case 23: case 24: case 26: case 30: case 38: case 42: case 44: case 45: case 46:
      return true;
    default:
      return false;
  }
}

// States that leave the pass even when input is waiting. State 28 leaves the modem's answer unread
// for its successor, so looping on waiting input there would never end.
bool EndsEntry(uint8_t state) {
  switch (state) {
    case 10: case 21: case 22: case 25: case 27: case 28: case 47:
      return true;
    default:
      return false;
  }
}

// The text cover page, on output free: lines while the buffer has room.
void SendTextCover(TSendFaxEngine& e) {
  // Stops as soon as Pending holds something, so the held-back part stays small. The rows of one
  // text line are written together, however many FontRows there are.
  while (e.CoverLine < e.CoverLines.size() && e.Pending.empty() && OutputRoom(PortOf(e)) > kBlockSize) {
    SendTextRows(e, ExpandHeaderTags(e, e.CoverLines[e.CoverLine++]));
  }
  if (e.CoverLine >= e.CoverLines.size()) {
    // After the last line comes the end-of-page code, followed by zero bytes when it is not longer
    // than the minimum line: 12 bytes with a minimum of 20 get 9 more.
    uint8_t rtc[kEndOfPageLength + 4];
    int32_t length = EncodeEndOfPage(e.Converter, rtc);
    SendPageBlock(e, rtc, static_cast<size_t>(length));
    if (length <= e.Modem.MinLineBytes) Write(e, std::string(static_cast<size_t>(e.Modem.MinLineBytes - length + 1), '\0'));
    // Class 1 ends its data here with DLE ETX. For Class 2 and 2.0 state 28 sends the closing
    // characters once the buffer is empty, since they also depend on the class and on whether
    // pages follow.
    if (IsClass1(e)) {
      Write(e, std::string("\x10\x03", 2));
      SetStatus(e, fpSendPage);
    }
    ArmFaxTimeout(e, e.Modem.DataTimeout);
    ArmOutEmpty(e);
    e.State = 28;
    return;
  }
  ArmFaxTimeout(e, e.Modem.DataTimeout);
  ArmOutFree(e);
}

// QFX page data, on output free.
void SendPageData(TSendFaxEngine& e) {
  TFaxSession& s = e.Session;
  // With ffLengthWords each line in the file has a 16-bit length in front, which must not go down
  // the line; other pages are copied in blocks as they stand.
  bool lines = (e.Modem.PageHeader.ImgFlags & ffLengthWords) != 0;
  for (int block = 0; block < e.MaxSendCount && s.PageBytes < s.PageLength; ++block) {
    // At most MaxSendCount blocks are written in a pass, and fewer once enough is queued to keep
    // the modem fed; the output-free trigger armed below brings the next pass.
    if (!e.Pending.empty() || BytesQueued(e) > e.BufferMinimum || OutputRoom(PortOf(e)) < kBlockSize) break;
    if (lines) {
      std::string line;
      if (int32_t rc = ReadPageLine(e, line); rc != 0) return Fail(e, rc == -100 ? -8001 : rc);
      Write(e, Doubled(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
    } else {
      uint8_t buffer[kBlockSize];
      // The last block is cut to what remains of the page, so the header of a following page is
      // never read as page data.
      size_t want = static_cast<size_t>(std::min<int32_t>(kBlockSize, s.PageLength - s.PageBytes));
      // Page data that ends before its length is a damaged file.
      if (int32_t rc = ReadExact(CurrentFile(e), buffer, want); rc != 0) return Fail(e, rc == -100 ? -8001 : rc);
      SendPageBlock(e, buffer, want);
      // Counts bytes of the file, not bytes sent, because it is held against PageLength; doubled
      // DLEs are left out.
      s.PageBytes += static_cast<int32_t>(want);
    }
  }
  // A page by lines counts its length words too, through ReadPageLine, and ends by the same
  // comparison.
  if (s.PageBytes >= s.PageLength) {
    if (IsClass1(e)) {
      Write(e, std::string("\x10\x03", 2));
      SetStatus(e, fpSendPage);
    }
    e.State = 28;
    ArmFaxTimeout(e, e.Modem.DataTimeout);
    ArmOutEmpty(e);
    return;
  }
  ArmFaxTimeout(e, e.Modem.DataTimeout);
  ArmOutFree(e);
}

// A page-writing state (the text cover's or the page's): once the output
// has room and what was held back has gone, the next block is written.
void WritePageOutput(TSendFaxEngine& e, TSendEvent ev, void (*write)(TSendFaxEngine&)) {
  // The timeout is armed again with each block, so it runs out only when the output has made no
  // progress for DataTimeout.
  if (ev == evTimeout) return Fail(e, -6006);
  if (ev == evData) return DiscardReceived(e);
  if (ev != evOutFree) return;
  // Older bytes must have gone before the writer runs, since both writers do nothing while Pending
  // is filled.
  if (!FlushPending(e)) {
    ArmFaxTimeout(e, e.Modem.DataTimeout);
    return ArmOutFree(e);
  }
  write(e);
}

void SendHeader(TSendFaxEngine& e) {
  bool fine = e.ResChar == '1';
  if (int32_t rc = LoadFaxFont(e.Converter, kSmallFaxFont, fine); rc != 0) return Fail(e, rc);
  // Without a header line the page still starts with the eight blank lines, which also give the
  // modem something to send while the first data is fetched.
  if (e.HeaderLine.empty()) {
    SendBlankLines(e, 8);
    return;
  }
  std::string text = ExpandHeaderTags(e, e.HeaderLine);
  SendBlankLines(e, 8);
  // Drawing and coding text takes time; the fill put in the queue first keeps the line supplied
  // meanwhile.
  PadOutput(e);
  SendTextRows(e, text);
}

// Starts a page over after the remote rejected it (Class 2).
int32_t RewindPage(TSendFaxEngine& e) {
  // State 23 is passed again and sends the header band anew, after which state 24 opens the cover
  // from the beginning. A fax page instead needs the file put back to its header here.
  if (e.Session.SendingCover) {
    // The cover is opened again at its page start.
    e.CoverQfx.Close();
    e.CoverTextOpen = false;
    return 0;
  }
  if (e.Session.FaxFile.empty()) return 0;
  if (int32_t rc = SeekPage(e, e.Session.PageNumber); rc != 0) return rc;
  return ReadPageHeader(e);
}

// The line after a Class 2 "+FCSI:" tag as a remote id.
std::string CalledIdOf(const std::string& line) {
  // Takes what follows the colon, without the opening quote and without trailing characters that
  // are neither letter nor digit: +FCSI:"LAB 12 " gives LAB 12. A line without a colon gives an
  // empty id.
  size_t colon = line.find(':');
  std::string v = Trim(colon == std::string::npos ? std::string() : line.substr(colon + 1));
  if (!v.empty() && v[0] == '"') v.erase(0, 1);
  while (!v.empty() && !std::isalnum(static_cast<unsigned char>(v.back()))) v.pop_back();
  return SafeRemoteId(v.substr(0, kStationIdLength));
}

void RunState(TSendFaxEngine& e, TSendEvent ev, bool cancelled);

}  // namespace

TSendFaxEngine::TSendFaxEngine() { Session.IsSender = true; }

TSendFaxEngine::~TSendFaxEngine() { DoneTextConverter(Converter); }

int32_t CreateSendFaxEngine(std::unique_ptr<TSendFaxEngine>& engine, const std::string& stationId, HWND window) {
  // The caller's pointer is emptied first and filled only after the converter is ready, so a
  // failure code goes with a null engine. The engine belongs to the caller.
  engine.reset();
  std::unique_ptr<TSendFaxEngine> e;
  try {
    e = std::make_unique<TSendFaxEngine>();
  } catch (const std::bad_alloc&) {
    return -8;
  }
  // On failure the half-made engine is destroyed on return, and its destructor calls
  // DoneTextConverter on the converter.
  if (int32_t rc = InitTextConverter(e->Converter); rc != 0) return rc;
  e->Session.StationId = stationId.substr(0, kStationIdLength);
  e->Session.Window = window;
  e->Session.DialAttempts = 3;
  engine = std::move(e);
  return 0;
}

namespace {

int32_t OpenQfx(TSendFaxEngine& e, OSFile& file, const std::string& name, TQfxFileHeader& header) {
  // On success the file stands open just behind its header; when the header is short or its
  // signature wrong, it is closed again.
  file.Close();
  std::string full = name;
  int32_t dot = 0;
  // A name without an extension gets the session's; CheckQfxPages builds its name by the same rule
  // and must keep to it, or it would check another file.
  if (!FindExtension(full, dot)) full += "." + e.Session.FileExt;
  // The session keeps the name in capitals: the file is the one that
  // matches it without regard to case, when only one does; of several,
  // none is taken and the fax file is not found.
  FileOpenOptions options;
  options.storedName = true;
  if (uint32_t error = file.Open(full, options); error != 0)
    return FileError(error == ERROR_NAME_NOT_UNIQUE ? ERROR_FILE_NOT_FOUND : error);
  if (int32_t rc = ReadExact(file, &header, sizeof header); rc != 0) {
    file.Close();
    return rc == -100 ? -8001 : rc;
  }
  if (std::memcmp(header.Signature, kQfxSignature, sizeof kQfxSignature) != 0) {
    file.Close();
    return -8001;
  }
  return 0;
}

// Decodes pages 1..pages of a QFX file before the call: a page whose
// length runs past the file, or whose data decodes to no rows at all, would
// go out as a page holding only the header band and be confirmed as sent.
// 0, or -8001 for a damaged page (file errors as their codes).
int32_t CheckQfxPages(TSendFaxEngine& e, const std::string& name, int32_t pages) {
  std::string full = name;
  int32_t dot = 0;
  if (!FindExtension(full, dot)) full += "." + e.Session.FileExt;
  // The same file OpenQfx found for the name kept in capitals.
  std::string path;
  if (ResolveStoredFileName(full, &path) == 0) full = FileNameFromUtf8(path);
  int32_t rows = 0;
  TUnpackerData* unpacker = nullptr;
  if (int32_t rc = InitUnpacker(unpacker, nullptr, [&rows](TUnpackerData*, uint16_t flags, const uint8_t*, int32_t,
                                                         int32_t) {
        // Only calls with flags 0 count as rows, so a page that decodes without an error but
        // yields none can be told apart below.
        if (flags == 0) ++rows;
        return 0;
      });
      rc != 0)
    return rc;
  // Runs on the port's thread: no yielding to the window loop, one line per row.
  unpacker->Flags = 0;
  int32_t result = 0;
  // Stops at the first bad page. The row count starts at 0 for each page; otherwise the rows of
  // page 1 would hide an empty page 2.
  for (int32_t page = 1; page <= pages && result == 0; ++page) {
    rows = 0;
    result = UnpackPageLines(unpacker, full, page);
    if (result == 0 && rows == 0) result = -8001;
  }
  // Reached after good and bad pages alike, so the unpacker is released in both cases.
  DoneUnpacker(unpacker);
  return result;
}

}  // namespace

int32_t OpenFaxFile(TSendFaxEngine& e, OSFile& file, const std::string& name) {
  // The header is chosen by which file object was passed, not by SendingCover, so each open file
  // keeps the header that belongs to it.
  return OpenQfx(e, file, name, &file == &e.CoverQfx ? e.CoverHeader : e.Modem.FileHeader);
}

// Pages count from 1, and a number outside 1 to PageCount gives -100. On success the file stands
// at the page's header, which is why callers go on with ReadPageHeader.
int32_t SeekPage(TSendFaxEngine& e, int32_t page) {
  TQfxFileHeader& header = CurrentHeader(e);
  OSFile& file = CurrentFile(e);
  if (page <= 0 || page > header.PageCount) return -100;
  int64_t size = 0;
  if (uint32_t error = file.Size(&size); error != 0) return FileError(error);
  int64_t position = 0;
  if (int32_t rc = e.PageIndex.Locate(file, file.NativeName(), header, size, page, position); rc != 0)
    return rc == -8001 ? -100 : rc;  // the file ends early
  if (uint32_t error = file.Seek(position, 0, nullptr); error != 0) return FileError(error);
  return 0;
}

int32_t NextPage(TSendFaxEngine& e) {
  TFaxSession& s = e.Session;
  // After a cover PageNumber stays as it is, still 1 from state 1, so the fax begins with its
  // first page. The flag is cleared before SeekPage, which would otherwise look in the cover file.
  if (s.SendingCover) {
    e.CoverQfx.Close();
    e.CoverTextOpen = false;
    e.CoverLines.clear();
    s.SendingCover = false;
    s.CoverFile.clear();
  } else {
    ++s.PageNumber;
  }
  s.PageBytes = 0;
  if (int32_t rc = SeekPage(e, s.PageNumber); rc != 0) return rc;
  if (int32_t rc = ReadPageHeader(e); rc != 0) return rc;
  // Compares the new page with the one before, so it must follow the reading of the header.
  CheckResolution(e);
  return 0;
}

int32_t OpenCoverFile(TSendFaxEngine& e) {
  TFaxSession& s = e.Session;
  // A QFX cover is sent as page data from its first page, so the header read here replaces the one
  // in Modem.PageHeader until NextPage reads the fax's.
  if (e.CoverIsQfx) {
    if (int32_t rc = OpenFaxFile(e, e.CoverQfx, s.CoverFile); rc != 0) return rc;
    if (int32_t rc = SeekPage(e, 1); rc != 0) return rc;
    return ReadPageHeader(e);
  }
  OSFile text;
  FileOpenOptions options;
  options.storedName = true;  // kept in capitals, as the fax file
  if (uint32_t error = text.Open(s.CoverFile, options); error != 0)
    return FileError(error == ERROR_NAME_NOT_UNIQUE ? ERROR_FILE_NOT_FOUND : error);
  // Cover texts are short; one read takes the whole file (at most 1 MB).
  std::string content;
  char buffer[8192];
  for (;;) {
    size_t done = 0;
    if (uint32_t error = text.Read(buffer, sizeof buffer, &done); error != 0) return FileError(error);
    if (done == 0 || content.size() > (1u << 20)) break;
    content.append(buffer, done);
  }
  e.CoverLines.clear();
  std::string line;
  for (size_t i = 0; i < content.size(); ++i) {
    char c = content[i];
    // CR LF counts as one break, and a lone CR or LF as one too: "A", CR LF, CR LF, "B" gives the
    // lines "A", "" and "B". Empty lines are kept, as they space the cover.
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
      e.CoverLines.push_back(line.substr(0, 255));
      line.clear();
    } else {
      line += c;
    }
  }
  // Text after the last break is a line of its own; a file that ends with a break gets no extra
  // blank line.
  if (!line.empty()) e.CoverLines.push_back(line.substr(0, 255));
  e.CoverLine = 0;
  e.CoverTextOpen = true;
  // The text uses the resolution held in ResChar, which state 2 set from the fax's page or to '0'.
  // A font that does not load is reported, and the cover goes on.
  if (int32_t rc = LoadFaxFont(e.Converter, kStandardFaxFont, e.ResChar == '1'); rc != 0) ReportFaxError(e, rc);
  return 0;
}

int32_t ReadPageLine(TSendFaxEngine& e, std::string& line) {
  OSFile& file = CurrentFile(e);
  uint16_t length = 0;
  if (int32_t rc = ReadExact(file, &length, sizeof length); rc != 0) return rc;
  // A line longer than kMaxLineBytes is cut, and the rest is skipped below so that the next read
  // meets the next length word.
  size_t used = std::min<size_t>(length, kMaxLineBytes);
  line.assign(used, '\0');
  if (int32_t rc = ReadExact(file, line.data(), used); rc != 0) return rc;
  if (used < length) {
    if (uint32_t error = file.Seek(static_cast<int64_t>(length - used), 1, nullptr); error != 0) return FileError(error);
  }
  // Short lines are filled with zero bits up to the receiver's minimum scan time, which the line's
  // own length in the file does not tell.
  if (static_cast<int32_t>(line.size()) < e.Modem.MinLineBytes) line.resize(static_cast<size_t>(e.Modem.MinLineBytes), '\0');
  // Counts what the line takes in the file, its length word included. A line of 30 bytes filled to
  // 40 counts 32, as PageLength knows nothing of the fill.
  e.Session.PageBytes += length + 2;
  return 0;
}

void SendPageBlock(TSendFaxEngine& e, const uint8_t* bytes, size_t count) { Write(e, Doubled(bytes, count)); }

void SendRasterLine(TSendFaxEngine& e, const uint8_t* bytes, size_t count) {
  std::string out = Doubled(bytes, count);
  size_t minimum = static_cast<size_t>(std::max<int32_t>(0, e.Modem.MinLineBytes));
  // The minimum is held against the length before doubling, since a second DLE never reaches the
  // line. Ten bytes with one DLE and a minimum of 20 become 21 for the modem and 20 on the line.
  if (count < minimum) out.append(minimum - count, '\0');
  Write(e, out);
  e.Session.PageBytes += static_cast<int32_t>(std::max(count, minimum));
}

void SendBlankLines(TSendFaxEngine& e, int count) {
  std::string line;
  // The constant line fits the normal width only; for a wide page an empty raster is coded at that
  // width instead.
  if (PageIsWide(e)) {
    SetFaxConverterWidth(e.Converter, true);
    std::string raster = Raster();
    int32_t length = EncodeRasterLine(e.Converter, reinterpret_cast<uint8_t*>(raster.data()));
    line = Doubled(e.Converter->DataLine.data(), static_cast<size_t>(length));
  } else {
    line = Doubled(kBlankLine, sizeof kBlankLine);
  }
  // Adds fill for the receiver's minimum scan time: with a minimum of 20, 15 zero bytes join the 6
  // of the line. Below 7 the line is long enough by itself.
  if (e.Modem.MinLineBytes >= 7) line.append(static_cast<size_t>(e.Modem.MinLineBytes - 5), '\0');
  std::string out;
  for (int i = 0; i < count; ++i) out += line;
  Write(e, out);
}

void PadOutput(TSendFaxEngine& e) {
  int32_t used = BytesQueued(e);
  // Fills the queue to one byte above BufferMinimum: with 500 bytes queued and a minimum of 2048,
  // 1549 zeros are added. Zero bits ahead of an EOL are fill in T.4 coding and leave no mark on
  // the page.
  if (used <= e.BufferMinimum) Write(e, std::string(static_cast<size_t>(e.BufferMinimum - used + 1), '\0'));
}

void SendFrame(TSendFaxEngine& e, bool final) {
  DelayMs(20);
  // Address byte, then the control byte, whose 0x10 bit marks the last frame before the line turns
  // round. The caller writes the frame's contents next and closes with EndFrame.
  Write(e, std::string("\xFF", 1) + static_cast<char>(final ? 0x13 : 0x03));
}

void EndFrame(TSendFaxEngine& e) { Write(e, std::string("\x10\x03", 2)); }

void SendControlFrame(TSendFaxEngine& e, uint8_t fcf) {
  SendFrame(e, true);
  Write(e, Doubled(&fcf, 1));
  EndFrame(e);
}

int32_t HandleSendFrame(TSendFaxEngine& e, bool& needSlower, bool& final) {
  TFaxModemData& m = e.Modem;
  // Copied because ResetResponse makes the collector ready for the next answer before the frame is
  // read. The bytes are address, control, frame type and then the contents.
  const std::string frame = m.Response;
  needSlower = false;
  final = false;
  ResetResponse(e);
  if (frame.size() < 3) return 0;
  auto at = [&](size_t i) { return static_cast<uint8_t>(frame[i]); };
  final = (at(1) & 0x10) != 0;
  // Type and final mark stay in the modem data, since the states act only when the OK after the
  // frame arrives.
  m.LastFrameType = at(2);
  m.LastFrameFinal = final;
  // The low bit tells the direction of a frame, so it is masked off and a type matches either way.
  switch (at(2) & 0xFE) {
    case kFcfCsi:
    case kFcfTsi: {
      if (frame.size() < 3 + kStationIdLength) return 0;  // too short for an id
      // Reads the id backwards, from byte 3 + kStationIdLength - 1 down to byte 3, which restores
      // its order and leaves out whatever follows it in the frame.
      std::string id(frame.rbegin() + static_cast<std::ptrdiff_t>(frame.size() - 3 - kStationIdLength),
                     frame.rend() - 3);
      e.Session.RemoteId = SafeRemoteId(Trim(id));
      SetStatus(e, fpGotRemoteID);
      return 0;
    }
    case kFcfFtt:
      needSlower = true;
      return 0;
    case kFcfDis: {
      if (frame.size() < 6) return 0;
      ReadDisCapabilities(e, at(4), at(5));
      // Looks from index 6 downwards for a modulation that both ends have and that is within
      // DesiredBPS; index 1 is taken when none fits.
      int chosen = 1;
      for (int i = 6; i >= 1; --i) {
        if (m.ModSupported[i] && m.RemoteMod[i] && ModulationBitRate(i) <= m.DesiredBPS) {
          chosen = i;
          break;
        }
      }
      m.ModIndex = static_cast<uint16_t>(chosen);
      m.ModCode = ModulationCode(chosen);
      m.BitRate = ModulationBitRate(chosen);
      m.FineRes = e.ResChar == '1';
      m.Wide = PageIsWide(e);
      m.ErrorCorrection = false;
      m.MinLineBytes = MinimumLineBytes(m.ScanTimeCode, m.FineRes, m.BitRate);
      // The pages are already coded and cannot be converted here, so a receiver lacking their
      // resolution or width ends the call.
      if ((m.FineRes && !m.RemoteFine) || (m.Wide && !m.RemoteWide)) return -8070;
      SetStatus(e, fpSessionParams);
      return 0;
    }
    case kFcfDcs:
      if (frame.size() >= 6) ReadDcsParameters(e, at(4), at(5));
      SetStatus(e, fpSessionParams);
      return 0;
    case kFcfCfr:
      // Only remembered: state 17 starts the page when the OK comes and the final mark is set as
      // well.
      m.CfrReceived = true;
      return 0;
    case kFcfDcn:
      e.Session.RemoteEnded = true;
      return -6005;
    default:
      return 0;
  }
}

// True means that a line or frame was completed and the state should run. It may also have changed
// the state: after a Fail, state 46 runs in the same pass.
bool CollectResponse(TSendFaxEngine& e) {
  TCollected got = CollectModemInput(e);
  if (got == ccNone) return false;
  if (got == ccLine) {
    uint8_t s = e.State;
    // The states left out here judge these answers themselves: 34 repeats the page command after
    // ERROR, 43 reads ERROR as a refused page, and 40 and 43 record the hang-up code.
    if (IsError(e) && s != 31 && s != 34 && s != 43) {
      Fail(e, -8071);
    } else if (IsHangup(e) && s != 40 && s != 43) {
      e.Modem.HangupCode = HangupCodeOf(e);
      Fail(e, -8071);
    }
    return true;
  }
  bool slower = false, final = false;
  int32_t rc = HandleSendFrame(e, slower, final);
  if (rc == -6005 || rc == -8070) {
    Fail(e, rc);
  } else if (slower) {
    // The receiver failed the training check. The next lower speed starts again at state 13 with a
    // new DCS, leaving out the TSI; when there is no lower speed the call fails.
    if (LowerModulation(e)) {
      SendFrameCommand(e, "AT+FTH=3");
      e.State = 13;
    } else {
      Fail(e, -8072);
    }
  }
  return true;
}

void SendFaxStart(TFaxEngine& engine) {
  auto& e = static_cast<TSendFaxEngine&>(engine);
  TFaxSession& s = e.Session;
  TFaxModemData& m = e.Modem;
  // A blank means that no page has set a resolution yet; CheckResolution relies on it.
  e.ResChar = ' ';
  e.State = 1;
  SetStatus(e, fpInitModem);
  SendFaxStatus(e, true, false);
  s.PageBytes = 0;
  s.PageNumber = 1;
  s.PageLength = 0;
  s.RemoteId.clear();
  s.FaxFile.clear();
  s.CoverFile.clear();
  s.PhoneNumber.clear();
  s.BusyCount = 0;
  e.Pending.clear();
  e.PendingPos = 0;
  ChangeLineRate(s.Port, 19200);
  DriveModemLines(s.Port, true, true);
  if (s.FaxClass == fcUnknown) s.FaxClass = fcDetect;
  // Detection has to settle the class before the modem is initialised and before the Class 2
  // command strings, which differ between 2 and 2.0, are built.
  if (s.FaxClass == fcDetect) {
    ChooseFaxClass(e);
    if (s.FaxClass == fcUnknown) return ReportFaxError(e, -8071);
  }
  if (!m.ModemInitialised && !InitializeModem(e)) return ReportFaxError(e, -8071);
  if (s.FaxClass == fcClass2 || s.FaxClass == fcClass2_0) BuildClass2Commands(e, s.FaxClass == fcClass2_0);
  UseNormalBaud(e);
  if (s.FaxClass == fcClass1) ProbeModulations(e, true);
  e.LineLost = false;  // the session's hang-up trigger reports the loss
  // Set last: each early return above leaves the session not in progress.
  s.InProgress = true;
}

void SendFaxHandler(uint32_t, uint16_t message, uint16_t wParam, int32_t lParam) {
  // The port number is the high word of lParam. The cast below then drops messages for ports whose
  // engine is not a sender.
  auto port = static_cast<int16_t>(static_cast<uint32_t>(lParam) >> 16);
  auto* e = dynamic_cast<TSendFaxEngine*>(FaxEngineOfPort(port));
  if (e == nullptr || RunPendingStart(*e, message, wParam)) return;
  if (e->State == 47) return;
  TFaxSession& s = e->Session;
  // Holds for the whole pass, so that state 46 ends the session whatever the flags say.
  bool cancelled = message == FaxMsgCancel || TakeFaxCancel(*e);
  TSendEvent ev = evData;
  if (!cancelled) {
    if (message == MsgTriggerAvail) {
      // A trigger number of 0 or less is not armed, hence the test beside each comparison below; a
      // status message that matches none is ignored.
      ev = evData;
    } else if (message == MsgTriggerStatus && wParam == s.HangUpTrigger && s.HangUpTrigger > 0) {
      // The line is gone: nothing more can be sent or answered on it.
      e->LineLost = true;
      s.PortLost = true;
      Fail(*e, -6006);
    } else if (wParam == s.TimeoutTrigger && s.TimeoutTrigger > 0) {
      ev = evTimeout;
    } else if (wParam == s.StatusTrigger && s.StatusTrigger > 0) {
      ev = evStatus;
    } else if (wParam == s.OutFreeTrigger && s.OutFreeTrigger > 0) {
      ev = evOutFree;
    } else if (wParam == s.OutEmptyTrigger && s.OutEmptyTrigger > 0) {
      ev = evOutEmpty;
    } else {
      return;
    }
  }
  if (cancelled) {
    SetStatus(*e, fpCancel);
    Fail(*e, -6005);
  }
  bool skipAction = false;
  // The status timer is started again after each report. A pass woken by that timer alone skips
  // the state action, because the state has received no event.
  if (!cancelled && (ev == evStatus || e->StatusChanged)) {
    e->StatusChanged = false;
    SendFaxStatus(*e, false, false);
    ArmTimerTrigger(port, s.StatusTrigger, SecondsToTicks(s.StatusInterval), true);
    skipAction = ev == evStatus;
  }
  for (;;) {
    if (!skipAction) {
      bool run = true;
      if (!cancelled && !e->LineLost && InWaitingState(e->State)) {
        if (ev == evData) {
          run = CollectResponse(*e);
        } else if (ev == evTimeout) {
          // The receiver did not answer the end-of-page frame in time. A character sent during a
          // receive command makes the modem break it off, and state 30 then sends the frame again.
          if (e->State == 34) {
            SendChar(port, ' ');
            e->State = 30;
          } else if (e->State == 37) {
            HangUp(*e);
            e->State = 44;
          } else {
            Fail(*e, -6006);
          }
        } else {
          run = false;
        }
      }
      if (!run) break;
      RunState(*e, ev, cancelled);
    }
    skipAction = false;
    if (e->State == 47) break;
    if (RunsOnAtOnce(e->State)) {
      // The next state must not see the timeout or output event that its predecessor has used.
      ev = evData;
      continue;
    }
    if (EndsEntry(e->State)) break;
    // An answer may have come in while the state ran, and is handled in this pass; otherwise the
    // next trigger continues.
    if (!InputWaiting(port)) break;
    ev = evData;
  }
}

namespace {

void RunState(TSendFaxEngine& e, TSendEvent ev, bool cancelled) {
  TFaxSession& s = e.Session;
  TFaxModemData& m = e.Modem;
  int16_t port = s.Port;
  // A call may ring while the modem is set up to dial: the ring (or the
  // caller's number) is no answer to the set-up command, whose answer
  // still follows.
  if (e.State >= 3 && e.State <= 8 && ev == evData && IsUnsolicitedLine(m.Response)) return;
  switch (e.State) {
    case 1: {
      // The application fills in the job through the engine pointer. A low reply byte of 1
      // together with a phone number means a call; anything else ends the session through state
      // 45.
      LRESULT reply = SendFaxMessage(e, FaxMsgNextFile, 0, reinterpret_cast<LPARAM>(&e));
      if ((reply & 0xFF) != 1 || s.PhoneNumber.empty()) {
        e.State = 45;
        return;
      }
      ClearCallFigures(e);
      SendFaxLog(e, lcTransmitStart);
      s.BusyCount = 0;
      s.CoverCount = 0;
      s.SendingCover = false;
      e.CoverIsQfx = false;
      e.PageResendCount = 0;
      s.PageNumber = 1;
      s.PageLength = 0;
      e.ResChar = ' ';
      e.Pending.clear();
      e.PendingPos = 0;
      CloseFiles(e);
      // The number and prefix go into an AT command line: a character
      // outside the dial characters could end it and start another.
      if (!IsDialNumber(s.PhoneNumber) || !IsDialNumber(m.DialPrefix)) return Fail(e, -1002);
      if (!s.FaxFile.empty()) {
        if (int32_t rc = OpenFaxFile(e, e.FaxFile, s.FaxFile); rc != 0) return Fail(e, rc);
        s.PageCount = m.FileHeader.PageCount;
        // Done before dialling, so a damaged file costs no call and no page goes out from it.
        if (int32_t rc = CheckQfxPages(e, s.FaxFile, s.PageCount); rc != 0) return Fail(e, rc);
      } else if (s.CoverFile.empty()) {
        return Fail(e, -6010);
      }
      SoftwareFlow(e, false);
      e.State = 2;
      return;
    }
    case 2: {
      s.StationId = UpperCase(SafeStationId(s.StationId));
      if (!s.CoverFile.empty()) {
        s.CoverCount = 1;
        s.SendingCover = true;
        e.CoverIsQfx = UpperCase(s.CoverFile).find("." + UpperCase(s.FileExt)) != std::string::npos;
        if (e.CoverIsQfx) {
          if (int32_t rc = CheckQfxPages(e, s.CoverFile, 1); rc != 0) return Fail(e, rc);
        }
      }
      if (!s.FaxFile.empty()) {
        // Even when a cover goes first, the fax's first page header is needed now: its resolution
        // and width go into the capabilities command and into the cover text.
        bool cover = s.SendingCover;
        s.SendingCover = false;  // the fax file's page, not the cover's
        int32_t rc = SeekPage(e, s.PageNumber);
        if (rc == 0) rc = ReadPageHeader(e);
        s.SendingCover = cover;
        if (rc != 0) return Fail(e, rc);
        CheckResolution(e);
      } else {
        // A cover without a fax: a text cover uses normal resolution and width. A QFX cover is
        // opened just for its header and closed again, as state 24 opens it once the line is up.
        e.ResChar = '0';
        m.PageHeader = TQfxPageHeader{};
        if (e.CoverIsQfx) {
          if (OpenCoverFile(e) == 0) e.ResChar = (m.PageHeader.ImgFlags & ffHighRes) ? '1' : '0';
          e.CoverQfx.Close();
        }
      }
      SetStatus(e, fpInitModem);
      if (IsClass1(e)) {
        SendModemCommand(e, "AT+FCLASS=1");
        e.State = 3;
      } else {
        SendModemCommand(e, m.ClassCmd);
        e.State = 4;
      }
      return;
    }
    case 3:
      if (IsOK(e)) e.State = 9;
      else Fail(e, -8073);
      return;
    case 4:
      if (!IsOK(e)) return Fail(e, -8073);
      SendModemCommand(e, m.LocalIdCmd + "=\"" + s.StationId + "\"");
      // Class 2.0 passes through states 5 and 6 for flow control and reports; Class 2 goes
      // straight to its capabilities.
      e.State = IsClass20(e) ? 5 : 7;
      return;
    case 5:
      if (!IsOK(e)) return Fail(e, -8073);
      SendModemCommand(e, "AT+FLO=2");
      e.State = 6;
      return;
    case 6:
      if (!IsOK(e)) return Fail(e, -8073);
      SendModemCommand(e, "AT+FNR=1,1,1,0");
      e.State = 7;
      return;
    case 7:
      if (!IsOK(e)) return Fail(e, -8073);
      SendModemCommand(e, m.CapabilitiesCmd + "=" + e.ResChar + "," + Class2RateDigit(m.DesiredBPS) + "," +
                              (PageIsWide(e) ? "1" : "0") + ",2,0," + m.DesiredECM + ",0,0");
      e.State = 8;
      return;
    case 8:
      if (IsOK(e)) e.State = 9;
      else Fail(e, -8073);
      return;
    case 9:
      SendModemCommand(e, std::string("ATD") + (m.ToneDial ? "T" : "P") + m.DialPrefix + s.PhoneNumber);
      ArmFaxTimeout(e, m.DialWait);
      SetStatus(e, fpDialing);
      e.State = IsClass1(e) ? 11 : 19;
      return;
    case 10:
      // The redial wait is over. A pass of the status timer does not get here, since the handler
      // skips the action for it.
      e.State = 9;
      return;
    case 11:
      if (IsConnect(e)) return;
      if (IsOK(e)) {
        // The OK closes one received frame. Unless that frame was marked final, the receiver is
        // still sending, and another receive command fetches the next; after the final one it is
        // our turn to send.
        if (m.LastFrameFinal) {
          DelayMs(200);
          SendFrameCommand(e, "AT+FTH=3");
          m.LastFrameFinal = false;
          e.State = 12;
        } else {
          SendFrameCommand(e, "AT+FRH=3");
        }
      } else if (ResponseHas(e, "BUSY") || ResponseHas(e, "ANSWER")) {
        BusyHandling(e);
      } else if (ResponseHas(e, "VOICE")) {
        Fail(e, -8075);
      } else if (ResponseHas(e, "NO DIAL")) {
        Fail(e, -8077);
      } else if (IsNoCarrier(e)) {
        Fail(e, -8078);
      }
      return;
    case 12:
      if (IsConnect(e)) {
        // After a frame that is not final the modem gives another CONNECT for the next one, which
        // state 13 uses for the DCS.
        SendTsi(e);
        e.State = 13;
      }
      return;
    case 13:
      if (IsConnect(e)) {
        SendDcs(e);
        e.State = 14;
      }
      return;
    case 14:
      if (IsOK(e)) {
        SendFrameCommand(e, "AT+FTM=" + m.ModCode);
        e.State = 15;
      }
      return;
    case 15:
      if (IsConnect(e)) {
        SoftwareFlow(e, true);
        // The training check: about 1.5 s of zero bits, as T.30 asks. At 9600 bit/s this gives 96
        // * 18 = 1728 bytes, or 1.44 s.
        size_t zeros = static_cast<size_t>(std::min<int32_t>(m.BitRate / 100 * 18, 8192));
        Write(e, std::string(zeros, '\0') + std::string("\x10\x03", 2));
        e.State = 16;
      }
      return;
    case 16:
      if (IsOK(e)) {
        SoftwareFlow(e, false);
        DelayMs(200);
        SendFrameCommand(e, "AT+FRH=3");
        // Cleared before listening, so that the confirmation of an earlier check cannot pass for
        // this one.
        m.CfrReceived = false;
        e.State = 17;
      }
      return;
    case 17:
      if (!IsOK(e)) return;
      if (m.LastFrameFinal && m.CfrReceived) {
        DelayMs(200);
        SendFrameCommand(e, "AT+FTM=" + PageModulationCode(m.ModCode));
        m.LastFrameFinal = false;
        e.State = 18;
      } else if (m.LastFrameFinal) {
        DelayMs(200);
        SendFrameCommand(e, "AT+FTH=3");
        e.State = 13;
      } else {
        SendFrameCommand(e, "AT+FRH=3");
      }
      return;
    case 18:
      if (IsConnect(e)) {
        e.InDataPhase = true;
        ArmFaxTimeout(e, 18);
        e.State = 21;
      }
      return;
    case 19:
      if (ResponseHas(e, m.ConnectTag.c_str())) {
        ArmFaxTimeout(e, SecondsToTicks(10));
        e.State = 20;
      } else if (ResponseHas(e, "BUSY") || ResponseHas(e, "ANSWER")) {
        BusyHandling(e);
      } else if (ResponseHas(e, "VOICE")) {
        Fail(e, -8075);
      } else if (ResponseHas(e, "NO DIAL")) {
        Fail(e, -8077);
      } else if (IsNoCarrier(e)) {
        // The modem gave the call up: no report will follow.
        Fail(e, -8078);
      }
      return;
    case 20:
      if (ResponseHas(e, m.RemoteCapsTag.c_str())) {
        ReadClass2Values(e, m.Response);
        // The same condition as for the Class 1 DIS: pages the receiver cannot take end the call
        // before data is sent.
        if ((PageIsWide(e) && !m.RemoteWide) || (e.ResChar == '1' && !m.RemoteFine)) return Fail(e, -8070);
        SetStatus(e, fpSessionParams);
      } else if (ResponseHas(e, m.CalledIdTag.c_str())) {
        s.RemoteId = CalledIdOf(m.Response);
        SetStatus(e, fpGotRemoteID);
      } else if (ResponseHas(e, m.SessionParamsTag.c_str())) {
        ReadClass2Values(e, m.Response);
        SetStatus(e, fpSessionParams);
      } else if (IsConnect(e)) {
        e.InDataPhase = true;
        // Class 2.0 starts sending on the first output-free event; the other classes first give
        // the modem a chance to send XON in state 21.
        if (IsClass20(e)) {
          ArmOutFree(e);
          ArmFaxTimeout(e, m.DataTimeout);
          e.State = 22;
        } else {
          ArmFaxTimeout(e, 18);
          e.State = 21;
        }
      } else if (IsOK(e)) {
        SendModemCommand(e, "AT+FDT");
        ArmFaxTimeout(e, 546);
        StartTickTimer(m.ResponseTimer, 546);
      }
      return;
    case 21:
      // XON is a single raw character, not a line, so it is read here instead of through the
      // collector. Without one the timeout starts the page just the same.
      if (ev == evData) {
        uint8_t c = 0;
        if (ReadInputChar(port, c) != 0 || c != kXON) return;
      } else if (ev != evTimeout) {
        return;
      }
      ArmOutFree(e);
      ArmFaxTimeout(e, m.DataTimeout);
      e.State = 22;
      return;
    case 22:
      if (ev == evTimeout) return Fail(e, -6006);
      if (ev == evData) return DiscardReceived(e);
      if (ev != evOutFree) return;
      SetStatus(e, fpSendPage);
      SoftwareFlow(e, true);
      e.State = 23;
      return;
    case 23:
      SendHeader(e);
      // SendHeader returns nothing, so a font that failed to load shows only in the state; going
      // on would overwrite the failure.
      if (e.State == 46) return;
      PadOutput(e);
      // The header band is the same for both kinds of page; after it a cover has to be opened,
      // while a fax page is ready from its header.
      e.State = s.SendingCover ? 24 : 26;
      return;
    case 24:
      s.PageBytes = 0;
      if (int32_t rc = OpenCoverFile(e); rc != 0) return Fail(e, rc);
      if (e.CoverIsQfx) {
        e.State = 26;
        return;
      }
      ArmFaxTimeout(e, m.DataTimeout);
      ArmOutFree(e);
      SetStatus(e, fpSendPage);
      e.State = 25;
      return;
    case 25:
      return WritePageOutput(e, ev, SendTextCover);
    case 26:
      s.PageBytes = 0;
      // Checked before the call; a file changed since may hold any length.
      if (m.PageHeader.ImgLength == 0 || m.PageHeader.ImgLength > static_cast<uint32_t>(INT32_MAX))
        return Fail(e, -8001);
      s.PageLength = static_cast<int32_t>(m.PageHeader.ImgLength);
      ArmFaxTimeout(e, m.DataTimeout);
      ArmOutFree(e);
      e.State = 27;
      return;
    case 27:
      return WritePageOutput(e, ev, SendPageData);
    case 28:
      if (ev == evTimeout) return Fail(e, -6006);
      // The modem's answer to the end of the data may come before the
      // buffer is seen empty: it is kept for the next state.
      if (ev == evData) return;
      if (ev != evOutEmpty) return;
      // Data still held back or in the buffer when the event comes means another wait. Closing
      // early would put the end mark in the middle of the page.
      if (!FlushPending(e) || OutputCount(port) > 0) {
        ArmFaxTimeout(e, m.DataTimeout);
        return ArmOutEmpty(e);
      }
      SoftwareFlow(e, false);
      SetStatus(e, fpSendPage);
      // From here state 46 need not end a data phase before it hangs up.
      e.InDataPhase = false;
      if (IsClass1(e)) {
        e.State = 29;
      } else if (IsClass20(e)) {
        // Class 2.0 closes the page with DLE and one character: a comma when another page follows,
        // a full stop after the last.
        Write(e, std::string(1, static_cast<char>(kDLE)) + (MorePages(e) ? "," : "."));
        e.State = 38;
      } else {
        Write(e, std::string("\x10\x03", 2));
        e.State = 38;
      }
      return;
    case 29:
      if (IsOK(e)) {
        e.PostPageTries = 0;
        SetStatus(e, fpSendPageStatus);
        e.State = 30;
      }
      return;
    case 30:
      // Three tries are made in all: the fourth entry fails. State 29 sets the count back for each
      // page.
      if (++e.PostPageTries >= 4) return Fail(e, -6006);
      DelayMs(500);
      SendFrameCommand(e, "AT+FTH=3");
      e.State = 31;
      return;
    case 31:
      if (IsConnect(e)) {
        SendControlFrame(e, MorePages(e) ? kSendMps : kSendEop);
        e.State = 32;
      }
      return;
    case 32:
      if (IsOK(e)) {
        DelayMs(200);
        SendFrameCommand(e, "AT+FRH=3");
        ArmFaxTimeout(e, 54);
        e.PageFrameConnected = false;
        e.State = 34;
      }
      return;
    case 34:
      if (IsConnect(e)) {
        e.PageFrameConnected = true;
      } else if (IsError(e)) {
        e.State = 30;
      } else if (IsOK(e)) {
        // A frame that is not final has no verdict yet, so the receiver is heard again.
        if (!m.LastFrameFinal) {
          SendFrameCommand(e, "AT+FRH=3");
          return;
        }
        m.LastFrameFinal = false;
        switch (m.LastFrameType & 0xFE) {
          // After a plain confirmation the next page follows at once at the agreed speed. NextPage
          // comes before the command, so a page that cannot be read fails before its carrier is
          // started.
          case kFcfMcf:
            PageConfirmed(e);
            if (MorePages(e)) {
              if (int32_t rc = NextPage(e); rc != 0) return Fail(e, rc);
              SendFrameCommand(e, "AT+FTM=" + PageModulationCode(m.ModCode));
              e.State = 18;
            } else {
              SendFrameCommand(e, "AT+FTH=3");
              e.State = 35;
            }
            break;
          // The page counts as taken, but the receiver wants new training: the next page goes
          // through the DCS of state 13 first.
          case kFcfRtp:
            PageConfirmed(e);
            if (MorePages(e)) {
              if (int32_t rc = NextPage(e); rc != 0) return Fail(e, rc);
              SendFrameCommand(e, "AT+FTH=3");
              e.State = 13;
            } else {
              SendFrameCommand(e, "AT+FTH=3");
              e.State = 35;
            }
            break;
          case kFcfRtn:
            PageRefused(e);
            Fail(e, -8079);
            break;
          // Any other final frame leaves the state as it is; the timer then has the end-of-page
          // frame repeated.
          default:
            break;
        }
      }
      return;
    case 35:
      if (IsConnect(e)) {
        SendControlFrame(e, kSendDcn);
        e.State = 36;
      }
      return;
    case 36:
      if (IsOK(e)) {
        SendModemCommand(e, "ATH");
        ArmFaxTimeout(e, 26);
        e.State = 37;
      }
      return;
    case 37:
      if (IsOK(e)) e.State = 44;
      return;
    case 38:
      // Clears what was collected before the page ended; the verdict itself is still unread in the
      // port, as state 28 left it there.
      ResetResponse(e);
      ArmFaxTimeout(e, m.DataTimeout);
      SetStatus(e, fpSendPageStatus);
      e.State = IsClass20(e) ? 43 : 39;
      return;
    case 39:
      if (!IsOK(e)) return Fail(e, -8079);
      // Tells the receiver what comes next: 0 for another page, 2 for the end of the fax.
      SendModemCommand(e, MorePages(e) ? "AT+FET=0" : "AT+FET=2");
      ArmFaxTimeout(e, m.DataTimeout);
      e.State = 40;
      return;
    case 40:
      if (IsHangup(e)) {
        m.HangupCode = HangupCodeOf(e);
        ResetResponse(e);
      } else if (ResponseHas(e, m.PageStatusTag.c_str())) {
        size_t colon = m.Response.find(':');
        std::string v = colon == std::string::npos ? std::string() : Trim(m.Response.substr(colon + 1));
        char c = v.empty() ? '\0' : v[0];
        // Statuses 1 and 3 count the page as taken, 2 has it sent again, and 4 and 5 end the call.
        // After 1 or 3 the state stays until the OK moves it on.
        if (c == '1' || c == '3') {
          PageConfirmed(e);
        } else if (c == '2') {
          SetStatus(e, fpPageError);
          e.State = 41;
        } else if (c == '4' || c == '5') {
          Fail(e, -6005);
        } else {
          Fail(e, -8080);
        }
      } else if (IsOK(e)) {
        e.State = 42;
      } else {
        Fail(e, -8080);
      }
      return;
    case 41:
      // Class 2.0 comes here after asking for the page status: its report
      // precedes the OK and was already judged by the ERROR.
      if (ResponseHas(e, m.PageStatusTag.c_str())) return;
      if (!IsOK(e)) return Fail(e, -8079);
      // The count runs over the whole call and not per page. With a limit of 2, the third refusal,
      // on whichever page, ends the call.
      if (++e.PageResendCount > e.PageResendLimit) {
        SendString(port, "AT+FKS\r");
        PageRefused(e);
        return Fail(e, -8079);
      }
      SendModemCommand(e, "AT+FDT");
      if (int32_t rc = RewindPage(e); rc != 0) return Fail(e, rc);
      e.State = 20;
      return;
    case 42:
      if (MorePages(e)) {
        if (int32_t rc = NextPage(e); rc != 0) return Fail(e, rc);
        SendModemCommand(e, "AT+FDT");
        e.State = 20;
      } else {
        e.State = 44;
      }
      return;
    case 43:
      // Class 2.0 gives its verdict on the page as the result code itself: OK for taken, ERROR for
      // refused. After ERROR the page status is asked for, and state 41 passes over that report
      // and waits for its OK.
      if (IsOK(e)) {
        PageConfirmed(e);
        e.State = 42;
      } else if (IsError(e)) {
        SendModemCommand(e, "AT+FPS?");
        SetStatus(e, fpPageError);
        e.State = 41;
      } else if (IsHangup(e)) {
        m.HangupCode = HangupCodeOf(e);
      } else {
        Fail(e, -8080);
      }
      return;
    case 44:
      CloseFiles(e);
      e.PageResendCount = 0;
      s.SendingCover = false;
      SetStatus(e, fpFinished);
      SendFaxLog(e, lcTransmitOk);
      UseInitBaud(e);
      // The session goes on: state 1 asks the application for the next fax, with the modem still
      // initialised.
      e.State = 1;
      return;
    case 45:
      SendFaxStatus(e, false, true);
      FinishFaxSession(e);
      // Written after FinishFaxSession, so the engine must outlive that call. The next session
      // initialises the modem afresh.
      m.ModemInitialised = false;
      e.State = 47;
      return;
    case 46: {
      CloseFiles(e);
      // A modem still taking page data would read the hang-up command as
      // data: what waits is dropped and the data phase ended first.
      e.Pending.clear();
      e.PendingPos = 0;
      if (e.LineLost) {
        // No modem answers on a dead line: the session ends without the
        // hang-up dialogue, whatever the flags say.
        DiscardOutput(port);
        e.InDataPhase = false;
      } else if (e.InDataPhase) {
        DiscardOutput(port);
        SendString(port, std::string("\x10\x03", 2));
        e.InDataPhase = false;
      }
      SendFaxLog(e, lcTransmitFail);
      if (!e.LineLost) HangUp(e);
      UseInitBaud(e);
      // Without one of these reasons the failure ends this call alone, and state 1 asks for the
      // next job.
      if ((s.Flags & (sfExitOnError | sfAbortNoConnect)) != 0 || cancelled || e.LineLost) {
        // What the window shows last says why the call ended: a cancel only
        // when the user asked for one; the far end's disconnect, the page it
        // refused, or the call's failure otherwise.
        if (cancelled)
          SetStatus(e, fpCancel);
        else if (s.RemoteEnded)
          SetStatus(e, fpRemoteEnded);
        else if (s.RefusedPage > 0)
          SetStatus(e, fpPageError);
        else
          SetStatus(e, fpFailed);
        SendFaxStatus(e, false, true);
        FinishFaxSession(e);
        m.ModemInitialised = false;
        e.State = 47;
      } else {
        e.State = 1;
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace
