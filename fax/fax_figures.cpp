/*
 * Turns the figures of a fax call into what the user reads: status labels, closing messages, log
 * entries and the blocks of a progress meter. The functions keep no state and work from their
 * arguments alone. A failure text is built in layers: WhatWentWrong picks the cause, CountText
 * adds the page counts where they help, and FaxFailureText appends what else the file holds.
 * FaxLogEntry then puts that text in parentheses in its failure entries.
 */
#include "fax/fax_figures.h"

#include <algorithm>
#include <cmath>

#include "fax/fax_session.h"
#include "fax/qc_errors.h"
#include "platform/core/paths.h"

// Minutes are not carried into hours, and the text is padded on the left to six characters: 75
// gives "  1:15", 3725 gives " 62:05". Negative seconds count as 0.
std::string StatusClock(int32_t seconds) {
  if (seconds < 0) seconds = 0;
  std::string twoDigits = std::to_string(seconds % 60);
  if (twoDigits.size() < 2) twoDigits.insert(0, "0");
  std::string text = std::to_string(seconds / 60) + ":" + twoDigits;
  if (text.size() < 6) text.insert(0, 6 - text.size(), ' ');
  return text;
}

std::string StatusFileName(const std::string& path) {
  std::string name = ExtractFileName(path);
  // A name of 21 characters thus becomes 23 long with its dots, while one of 20 is left alone.
  if (name.size() > 20) name = name.substr(0, 20) + "...";
  return name;
}

TFaxStatusLabels StatusLabelsOf(const TFaxFigures& f, int32_t elapsedSeconds, int32_t redialSeconds) {
  TFaxStatusLabels l;
  if (f.IsSender) {
    l.PhoneNumber = f.PhoneNumber;
    l.FaxFileName = StatusFileName(f.FaxFile);
    l.CoverFileName = StatusFileName(f.CoverFile);
    l.DialAttempt = std::to_string(f.DialAttempt);
  } else {
    // A receiver dials nobody and has no cover file, so the phone number and cover name keep their
    // initial values.
    l.FaxFileName = StatusFileName(f.FaxFile);
    l.DialAttempt = "1";
  }
  l.TotalPages = std::to_string(f.PageCount);
  l.RemoteID = f.RemoteStationID;
  l.ConnectBPS = std::to_string(f.NegotiatedBPS);
  l.Resolution = f.FineResolution ? "high" : "standard";
  l.Width = f.WideWidth ? "2048" : "1728";
  l.ErrorControl = f.ErrorCorrection ? "on" : "off";
  l.CurrentPage = f.PageNumber == 0 ? "<cover page>" : std::to_string(f.PageNumber);
  l.PageLength = std::to_string(f.PageBytes);
  l.BytesTransferred = std::to_string(f.BytesSent);
  // A negative elapsed time gets the fixed text; 0 goes through StatusClock and reads "  0:00".
  l.ElapsedTime = elapsedSeconds >= 0 ? StatusClock(elapsedSeconds) : "00:00";
  l.StatusMsg = StatusTextOf(f.ProgressCode);
  // StatusClock's padding separates the message from the time as long as the minutes have fewer
  // than three digits.
  if (f.ProgressCode == fpBusyWait) l.StatusMsg += StatusClock(redialSeconds);
  if (!f.IsSender) {
    l.ShowMeter = false;
    l.ProgressLabel = "Page progress: N/A";
    return l;
  }
  l.ShowMeter = true;
  l.ProgressLabel = "Page progress:";
  // A percentage rounded to the nearest whole number: 1000 of 1500 bytes gives 67. Before the
  // page's size is known PageBytes is 0, and the division must not be made.
  l.MeterPosition = f.PageBytes == 0
                        ? 0
                        : static_cast<int32_t>(std::lround(static_cast<double>(f.BytesSent) / f.PageBytes * 100.0));
  return l;
}

namespace {

std::string PagesText(int32_t count) { return std::to_string(count) + (count == 1 ? " page" : " pages"); }

// "1 of 2 pages sent" / "received"; a receiver, which learns of a page
// only as it comes, says "1 page received" when it refused none.
std::string CountText(const TFaxFigures& f) {
  // The larger count is taken so that the text never claims more pages confirmed than there were,
  // such as "3 of 2 pages".
  const int32_t pages = std::max(f.PagesInCall, f.PagesConfirmed);
  if (!f.IsSender && pages == f.PagesConfirmed && pages > 0) return PagesText(pages) + " received";
  return std::to_string(f.PagesConfirmed) + " of " + PagesText(pages) + (f.IsSender ? " sent" : " received");
}

// The damaged pages a receiver keeps in the file beside the pages received
// (each answered RTN: the sender was asked to send it again).
std::string KeptDamagedText(const TFaxFigures& f) {
  if (f.IsSender || f.RefusedCopies == 0) return std::string();
  return "; the file also keeps " +
         (f.RefusedCopies == 1 ? std::string("1 damaged page") : std::to_string(f.RefusedCopies) + " damaged pages") +
         " the other fax machine was asked to send again";
}

// The first cause that applies is told and the later ones are not looked at, so the order matters:
// a call the other side ended, a lost port, a file that could not be written, a refused page, and
// last the plain text of the error code.
std::string WhatWentWrong(const TFaxFigures& f) {
  if (f.RemoteEnded) {
    // An incomplete page also counts as one that arrived; with one, the count is given instead.
    if (!f.IsSender && f.PagesConfirmed == 0 && f.PagesInCall == 0 && f.IncompletePage == 0)
      return "The other fax machine ended the call before any page arrived";
    return "The other fax machine ended the call: " + CountText(f);
  }
  if (f.PortLost) {
    std::string text = "The modem went away (its port was closed or unplugged)";
    if (f.PagesConfirmed > 0 || f.PagesInCall > 0 || f.PagePhase) text += ": " + CountText(f);
    return text;
  }
  // With code -112, UnstoredPage 3 and two pages confirmed this reads "The disk is full: page 3
  // could not be stored; 2 pages received before it are kept". Another code puts its own text in
  // parentheses.
  if (!f.IsSender && (IsDiskFullCode(f.LastErrorCode) || f.UnstoredPage > 0)) {
    std::string text = IsDiskFullCode(f.LastErrorCode) ? std::string("The disk is full")
                                                       : "The fax file could not be written (" +
                                                             ErrorCodeText(f.LastErrorCode) + ")";
    if (f.UnstoredPage > 0) text += ": page " + std::to_string(f.UnstoredPage) + " could not be stored";
    if (f.PagesConfirmed > 0)
      text += "; " + PagesText(f.PagesConfirmed) + " received before it " + (f.PagesConfirmed == 1 ? "is" : "are") +
              " kept";
    return text;
  }
  if (f.IsSender && f.RefusedPage > 0)
    return "The other fax machine refused page " + std::to_string(f.RefusedPage) + ": " + CountText(f);
  std::string text = ErrorCodeText(f.LastErrorCode);
  if (text.empty()) text = "Error " + std::to_string(f.LastErrorCode);
  // A cancel is told as the user asked for it, nothing added.
  if (f.IsSender && f.PagePhase && f.LastErrorCode != -6005) text += ": " + CountText(f);
  return text;
}

}  // namespace

// A sender, or a receiver with no damaged copies and a confirmed end, gets the plain text of code
// 0. Otherwise the pages received come first and each irregularity follows after a semicolon.
std::string FaxDoneText(const TFaxFigures& f) {
  std::string text = ErrorCodeText(0);
  if (f.IsSender || (f.RefusedCopies == 0 && !f.EndUnconfirmed)) return text;
  text += ": " + PagesText(f.PagesConfirmed) + " received";
  text += KeptDamagedText(f);
  if (f.EndUnconfirmed)
    text += "; the other fax machine hung up without confirming the end of the call, and may send the fax again";
  return text;
}

bool IsDiskFullCode(int32_t code) { return code == -112 || code == -39; }

std::string FaxFailureText(const TFaxFigures& f) {
  std::string text = WhatWentWrong(f);
  // What the file holds besides the pages told received.
  text += KeptDamagedText(f);
  if (f.IncompletePage > 0)
    text += "; page " + std::to_string(f.IncompletePage) + " is incomplete in the file";
  return text;
}

// Codes 1 to 3 belong to a sender and 4 to 7 to a receiver; a code of the other side, or an
// unknown one, gives an empty string without a line end.
std::string FaxLogEntry(int code, const TFaxFigures& f, const std::string& dateTime) {
  const std::string crlf = "\r\n";
  std::string entry;
  if (f.IsSender) {
    switch (code) {
      case 1: entry = "Transmit " + f.FaxFile + " to " + f.PhoneNumber + " started at " + dateTime; break;
      case 2:
        entry = "Transmit to " + f.RemoteStationID + " finished OK at " + dateTime + " " +
                std::to_string(f.RemoteHangupCode) + crlf;
        break;
      case 3:
        entry = "Transmit failed at " + dateTime + crlf + "  (" + FaxFailureText(f) + ") " +
                std::to_string(f.RemoteHangupCode) + crlf;
        break;
      default: return std::string();
    }
  } else {
    switch (code) {
      // A call that ended before it had a file is logged without one.
      case 4:
        if (!f.FaxFile.empty())
          entry = "Receive " + f.FaxFile + " from " + f.RemoteStationID;
        else
          entry = "Receive call" + (f.RemoteStationID.empty() ? std::string() : " from " + f.RemoteStationID);
        entry += " started at " + dateTime;
        break;
      case 5: entry = "Receive finished OK at " + dateTime + crlf; break;
      case 6: entry = "Receive skipped at " + dateTime + crlf; break;
      case 7: entry = "Receive failed at " + dateTime + crlf + "  (" + FaxFailureText(f) + ")" + crlf; break;
      default: return std::string();
    }
  }
  // Entries that end a call already carry a line end, so this second one leaves a blank line after
  // them. A start entry gets only this one, and the entry that follows stands directly below it.
  return entry + crlf;
}

TMeterBlocks MeterBlocksOf(int32_t width, int32_t step, int32_t min, int32_t max, int32_t position) {
  TMeterBlocks m;
  // Besides an empty meter, this keeps out a zero step or range, which would be divided by below,
  // and a width with no room inside.
  if (position <= min || max <= min || step < 1 || width < 4) return m;
  // The arithmetic is 64-bit because the differences and the product can exceed 32 bits. The added
  // 1 shows a block as soon as there is any progress. With width 103, step 10 and a range of 0 to
  // 100, position 50 gives 10 * 50 / 100 + 1 = 6 blocks.
  const int64_t blocks =
      static_cast<int64_t>((width - 3) / step) * (static_cast<int64_t>(position) - min) / (static_cast<int64_t>(max) - min) + 1;
  // In the same example position 100 gives 11 blocks, or 110 against a room of 99, so the meter is
  // full: 9 whole blocks and a remainder of 9.
  if (blocks * step > width - 4) {
    m.Full = true;
    m.Blocks = (width - 4) / step;
    m.Remainder = (width - 4) % step;
  } else {
    m.Blocks = static_cast<int32_t>(blocks);
  }
  return m;
}
