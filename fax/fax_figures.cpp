#include "fax/fax_figures.h"

#include <algorithm>
#include <cmath>

#include "fax/fax_session.h"
#include "fax/qc_errors.h"
#include "platform/core/paths.h"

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
  l.ElapsedTime = elapsedSeconds >= 0 ? StatusClock(elapsedSeconds) : "00:00";
  l.StatusMsg = StatusTextOf(f.ProgressCode);
  if (f.ProgressCode == fpBusyWait) l.StatusMsg += StatusClock(redialSeconds);
  if (!f.IsSender) {
    l.ShowMeter = false;
    l.ProgressLabel = "Page progress: N/A";
    return l;
  }
  l.ShowMeter = true;
  l.ProgressLabel = "Page progress:";
  l.MeterPosition = f.PageBytes == 0
                        ? 0
                        : static_cast<int32_t>(std::lround(static_cast<double>(f.BytesSent) / f.PageBytes * 100.0));
  return l;
}

std::string FaxFailureText(const TFaxFigures& f) {
  if (!f.RemoteEnded) return ErrorCodeText(f.LastErrorCode);
  const int32_t pages = std::max(f.PagesInCall, f.PagesConfirmed);
  return "The other fax machine ended the call: " + std::to_string(f.PagesConfirmed) + " of " +
         std::to_string(pages) + (pages == 1 ? " page " : " pages ") + (f.IsSender ? "sent" : "received");
}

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
      case 4: entry = "Receive " + f.FaxFile + " from " + f.RemoteStationID + " started at " + dateTime; break;
      case 5: entry = "Receive finished OK at " + dateTime + crlf; break;
      case 6: entry = "Receive skipped at " + dateTime + crlf; break;
      case 7: entry = "Receive failed at " + dateTime + crlf + "  (" + FaxFailureText(f) + ")" + crlf; break;
      default: return std::string();
    }
  }
  return entry + crlf;
}

TMeterBlocks MeterBlocksOf(int32_t width, int32_t step, int32_t min, int32_t max, int32_t position) {
  TMeterBlocks m;
  if (position <= min || max <= min || step < 1 || width < 4) return m;
  const int64_t blocks =
      static_cast<int64_t>((width - 3) / step) * (static_cast<int64_t>(position) - min) / (static_cast<int64_t>(max) - min) + 1;
  if (blocks * step > width - 4) {
    m.Full = true;
    m.Blocks = (width - 4) / step;
    m.Remainder = (width - 4) % step;
  } else {
    m.Blocks = static_cast<int32_t>(blocks);
  }
  return m;
}
