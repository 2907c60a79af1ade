// What the status window and the fax log show of a fax component, taken
// at one moment, and the texts they make of it: the status window's labels
// and the history entry of a log code. Both are plain functions of the
// figures, so the texts can be checked without a window, a port or a call.
#ifndef QN_FAX_FAX_FIGURES_H
#define QN_FAX_FAX_FIGURES_H

#include <cstdint>
#include <string>

struct TFaxFigures {
  bool IsSender = false;
  int32_t ProgressCode = 0;
  int32_t LastErrorCode = 0;
  int32_t NegotiatedBPS = 0;
  bool FineResolution = false;
  bool WideWidth = false;
  bool ErrorCorrection = false;
  int32_t RemoteHangupCode = 0;
  std::string RemoteStationID;
  int32_t PageCount = 0;
  int32_t PageNumber = 0;
  int32_t BytesSent = 0;
  int32_t PageBytes = 0;
  std::string FaxFile;
  // The far end ended the call out of turn (LastErrorCode is then -6005,
  // as for a cancel), and how far the fax had come: pages confirmed of the
  // pages of the call (the fax's pages when sending, those that arrived
  // when receiving).
  bool RemoteEnded = false;
  int32_t PagesConfirmed = 0;
  int32_t PagesInCall = 0;
  // The rest of how the call ended: the modem or its port went away; the
  // pages had begun to go out (a sender's count is told from then on); the
  // page the far end refused (sender); the page that could not be stored,
  // and the page kept cut off in the file (receiver). 0: none.
  bool PortLost = false;
  bool PagePhase = false;
  int32_t RefusedPage = 0;
  int32_t UnstoredPage = 0;
  int32_t IncompletePage = 0;
  // Receiver, a call that ended well: damaged pages kept in the file beside
  // the pages received, and a far end that hung up without its DCN.
  int32_t RefusedCopies = 0;
  bool EndUnconfirmed = false;
  // Receiver: when the call was answered (a TDateTime; 0: not yet).
  double CallStart = 0;
  // Sender only.
  std::string CoverFile;
  std::string PhoneNumber;
  int32_t DialAttempt = 0;
  int32_t DialRetryWait = 0;  // seconds
};

// The labels of the "Fax Status" window for one status message.
struct TFaxStatusLabels {
  std::string PhoneNumber, FaxFileName, CoverFileName, TotalPages, DialAttempt;
  std::string RemoteID, ConnectBPS, Resolution, Width, ErrorControl;
  std::string CurrentPage, PageLength, BytesTransferred, ElapsedTime, StatusMsg;
  // The meter: shown for a sender with Position 0..100; hidden for a
  // receiver, whose progress label then reads "Page progress: N/A".
  bool ShowMeter = false;
  int32_t MeterPosition = 0;
  std::string ProgressLabel;
};

// Seconds as minutes ":" two-digit seconds, right-aligned in 6 characters
// (75 gives "  1:15").
std::string StatusClock(int32_t seconds);
// The file part of a path, cut to 20 characters and "..." when longer.
std::string StatusFileName(const std::string& path);
// The labels for the figures. elapsedSeconds < 0: the elapsed timer is not
// running ("00:00"); redialSeconds: the countdown's remaining seconds,
// shown after the status text of code 3.
TFaxStatusLabels StatusLabelsOf(const TFaxFigures& figures, int32_t elapsedSeconds, int32_t redialSeconds);

// The blocks a block meter of the given width draws: none while position
// is at or below min (and for an empty range or a pitch below 1, which
// would divide by zero); full when the blocks would pass width - 4, then
// the last partial block is `Remainder` pixels wide.
struct TMeterBlocks {
  int32_t Blocks = 0;
  bool Full = false;
  int32_t Remainder = 0;
  bool operator==(const TMeterBlocks&) const = default;
};
TMeterBlocks MeterBlocksOf(int32_t width, int32_t step, int32_t min, int32_t max, int32_t position);

// What a failed session's figures say went wrong, in words: for a call
// the far end ended, "The other fax machine ended the call: 1 of 2 pages
// received" ("sent" for a sender; "... before any page arrived" when none
// did); the modem or its port gone; a full disk and the page it could not
// store; the page the far end refused; otherwise the text of the error
// code, with the pages sent once pages went out. Damaged pages a receiver
// kept in the file (answered RTN) are named, and a page kept cut off in
// the file is named as incomplete.
std::string FaxFailureText(const TFaxFigures& figures);
// What a session that ended well says: "OK", and for a receiver the
// pages received beside what the file keeps besides them (damaged copies
// the sender was asked to send again) and a far end that hung up without
// confirming the end of the call.
std::string FaxDoneText(const TFaxFigures& figures);
// True for the codes of a disk with no room left (a write that failed for
// want of space, or a file grown past what the system allows).
bool IsDiskFullCode(int32_t code);

// The history entry of a log code, with its line end ("\r\n"), built from
// the figures at the time of the call; dateTime is the current date and
// time as the system writes them. Empty when the code does not belong to
// the component's kind (1-3 sender, 4-7 receiver).
std::string FaxLogEntry(int code, const TFaxFigures& figures, const std::string& dateTime);

#endif  // QN_FAX_FAX_FIGURES_H
