// The fax receiving state machine: waits for calls on a Class 1, Class 2
// or Class 2.0 fax modem, answers after AnswerOnRing rings, receives the
// pages into a QFX file (fax/qfx_file.h) and goes back to waiting, or ends
// after one fax. It runs as the session's dispatcher handler (a pass per
// trigger event, fax/fax_session.h) on the modem layer of
// fax/modem_commands.h; the application decides through FaxMsgAccept whether
// a call is taken and through FaxMsgName what the file is called, unless
// the component answers those itself on the port thread (AcceptUnasked,
// NameFile).
//
// A received file is written as it arrives: the 64-byte file header first
// (page count 0), then per page a 16-byte page header whose length is 0
// until the page is closed, then the page's coded data as the line carried
// it (Class 2 data mirrored back into file bit order). Closing a page
// rewrites both headers in place, so a call that breaks off leaves a file
// that holds every page closed so far, the broken page included.
#ifndef QN_FAX_RECEIVE_FAX_H
#define QN_FAX_RECEIVE_FAX_H

#include <cstdint>
#include <functional>
#include <string>

#include "fax/fax_session.h"
#include "fax/modem_commands.h"
#include "platform/core/files.h"

// Follows a page's coded bits (the order they went down the line) and
// notices the return to control: six EOLs with no line between them.
struct TPageEndWatch {
  int Zeros = 0;         // zero bits since the last one bit
  int EolRun = 0;        // EOLs in a row with no line coded between them
  bool Clean = false;    // nothing coded since the last EOL
  bool TagNext = false;  // a two-dimensional page's tag bit may come next
  bool Ended = false;    // the page's end has been seen
  bool Noise = false;    // something coded came after the end
  void Reset() { *this = TPageEndWatch{}; }
  // Takes one byte (first bit in the low bit); true when it holds anything
  // coded after the page's end (the byte and all that follows are noise).
  bool Take(uint8_t byte);
};

// Document status: what the next page start does.
inline constexpr uint8_t dsOther0 = 0, dsOther1 = 1, dsContinue = 2, dsNewFile = 3, dsEnd = 4;

struct TReceiveFaxEngine : TFaxEngine {
  TReceiveFaxEngine() { Session.PageNumber = 1; }

  bool OneFax = false;
  bool ConstantStatus = false;
  bool FirstStatusSent = false;
  uint8_t PrevChar = 255;  // 255: none; a DLE waiting for its partner otherwise
  uint8_t DocStatus = dsNewFile;
  uint8_t State = 1;
  uint8_t InitialState = 1;

  // The file being received (open while Session.FaxFile is not empty).
  OSFile File;
  int64_t PageStart = 0;     // where the current page's header lies
  bool PageOpen = false;     // a page header was written and not yet closed
  bool CallChecked = false;  // the application was asked about this call
  bool HungUp = false;       // ReceiverHangUp ran for this call
  // The call was answered, and its start (or its refusal) is in the log:
  // a call that was answered ends in the log whatever becomes of it.
  bool Answered = false;
  bool InLog = false;
  TCollected Collected = ccNone;  // what the collector completed last
  // The session's hang-up trigger fired: the far side of the line is gone.
  bool LineLost = false;
  // Class 1, after a page: the modem's answer to the last receive command
  // was NO CARRIER. One more such answer, an ERROR or silence means the
  // far end has hung up; a frame means the call goes on.
  bool CarrierLost = false;
  // Class 1: a training check was refused as its data ended, and the
  // modem's NO CARRIER that ends the check's carrier is still to come. That
  // line reports the carrier we were receiving, not the far end leaving.
  bool CheckCarrierEnding = false;
  // Class 1: the answer to the page (MCF or RTN) is still to go out with
  // the next CONNECT. It goes once, however many CONNECTs the modem gives.
  bool AnswerDue = false;
  // The page's return to control: the modem goes on handing over what its
  // demodulator makes of the line after the six EOLs, and that is no part
  // of the page.
  TPageEndWatch PageEnd;
  // Answers given on the port thread, set before the session starts by a
  // component whose application left them to it: every call is taken, and
  // NameFile names the file. The window is asked otherwise; a call waits
  // for the window only where the application decides.
  bool AcceptUnasked = false;
  std::function<std::string()> NameFile;
};

// What the receiver asks of a check and a page before confirming them.
// The training check must hold a run of zero bytes at least this long in
// milliseconds at the check's bit rate (T.30 sends 1.5 s of zeros; a run
// of 1 s leaves room for the start of the carrier), besides fewer than a
// tenth of its bytes being non-zero.
inline constexpr int32_t kTrainingZeroRunMs = 1000;
// A page is answered RTN (train again, send again) when more than this
// many rows in a thousand are damaged, or this many damaged rows come in a
// series: a band of the page lost.
inline constexpr int32_t kBadRowsPerThousand = 10;
inline constexpr int32_t kBadRowRun = 8;
// Decodes page n of the received file: false when its damaged rows call
// for RTN by the limits above (a page that cannot be read at all, or holds
// no sound row, included). The counts of sound and damaged rows go to the
// pointers given.
bool ReceivedPageGood(const std::string& fileName, int32_t page, int32_t* soundRows = nullptr,
                      int32_t* badRows = nullptr);

// The start routine for StartFaxSession: class, init strings, class setup.
void ReceiveFaxStart(TFaxEngine& engine);
// The dispatcher handler (also called directly with FaxMsgCancel).
void ReceiveFaxHandler(uint32_t value, uint16_t message, uint16_t wParam, int32_t lParam);

// The receiver's collector: a completed line or frame (true), with the
// receiver's rules for "ERROR", hang-up reports and frames applied.
bool CollectReceiveResponse(TReceiveFaxEngine& engine);
// Asks the application for a name and creates the file (never over an
// existing one: -6012). False with the session's last error set on failure.
bool CreateReceivedFile(TReceiveFaxEngine& engine);
// Counts the page, rewrites the file header and the page's header; the
// file position is kept. 0 or a file error code.
int32_t ClosePage(TReceiveFaxEngine& engine);
// Page data of one data event (at most 10000 characters).
enum TPageRead { prMore, prComplete, prError };
TPageRead ReadPageData(TReceiveFaxEngine& engine);
void ReceiverHangUp(TReceiveFaxEngine& engine);

#endif  // QN_FAX_RECEIVE_FAX_H
