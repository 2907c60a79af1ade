/*
 * Dials a voice call in one of two ways, chosen by the mode, and reports the outcome as a short
 * text in the caller's string. The direct way asks for confirmation if wanted, opens the COM port,
 * writes the dial command and hangs the modem up once the user has the handset. The telephony way
 * passes the number on and translates the answer, using neither the port, the command, the
 * confirmation nor the language texts.
 */
#include "fax/ui/qn_dialer.h"

#include "fax/dial_string.h"
#include "platform/os/com_ports.h"
#include "platform/os/serial_device.h"
#include "platform/os/telephony.h"
#include "platform/ui/prompts.h"

namespace {

// The dialog texts by language (Windows-1252): confirmation (before and
// after the number), port that cannot be opened (before and after the port
// name), after dialling, dialling failed.
struct TDialerTexts {
  const char* confirmBefore;
  const char* confirmAfter;
  const char* openBefore;
  const char* openAfter;
  const char* dialled;
  const char* failed;
};

// Rows stand in the order of TLanguage, because DialDirect indexes the table with the language
// value. Some German literals are split after an escape since a hex escape takes in every hex
// digit that follows: the "b" after \xFC would become part of it.
const TDialerTexts kTexts[] = {
    {"About to dial the number ", ". Are you sure?", "Unable to open ", "",
     "Pick up phone, wait until number finishes dialing, click OK", "Unable to dial number"},
    {"Weet u zeker dat u nummer ", " wilt kiezen ?", "Kan  ", " niet openen", "Pak de telefoon op",
     "Kan dit nummer niet kiezen"},
    {"Appeler le nombre ", " maintenant ?", "Incapable de ouvrir  ", "", "Prenez le telephone",
     "Incapable de telephoner ce nombre"},
    {"Wollen Sie die Nummer ", " w\xE4hlen ?", "Fehler beim Ansprechen des  ",
     " Ports. Bitte \xFC" "berpr\xFC" "fen Sie, ob das Modem richtig angeschlossen ist und ob keine weitere "
     "Kommunikationssoftware aktiv ist.",
     "Nummer gew\xE4hlt - Bitte nehmen Sie den H\xF6rer ab und klicken dann auf OK",
     "Kann die angegebene Nummer nicht erreichen"},
    {"Telefonear numero ", " actualidad ?", "No poder abierta  ", "", "Escoger telefono",
     "No poder telefonear numero"},
    {"Siap menyambung ke nomor ", ".  Anda yakin ?", "Tidak dapat membuka ", "",
     "Buka sambungan telpon, tunggu hingga selesai melakukan sambungan, dan klik OK",
     "Tidak dapat menyambung ke nomor tersebut"},
    {"Telefonare numero ", " ora ?", "Incapace asprire  ", "", "Prendere telefono", "Incapace telefonata numero"},
    {"Klar til telefon antallet ", " Deg egent ?", "Ikke mulig til \xE5pbne  ", "",
     "Pick opp phone, vente inntil antall slutter dialing, dengang klikke OK", "Ikke mulig til tallskive antall"},
    {"Telefon nummer ", " nu?", "Of\xF6rm\xF6gen \xF6ppen  ", "", "Taga telefon, dr\xF6ja sluta nummers, click OK",
     "Of\xF6rm\xF6gen telefon detta nummer"},
};

// Writes all of text, waiting for the device to take it (at most a few
// seconds in all).
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  // Counts over the whole text and is not reset by progress, so a device that takes a few bytes
  // now and then still runs into the limit.
  int waits = 0;
  while (done < text.size()) {
    int n = SerialWrite(fd, text.data() + done, static_cast<int>(text.size() - done));
    if (n < 0) return false;
    done += static_cast<size_t>(n);
    // Zero bytes taken means the device is full for now, not failed. The first 50 such answers
    // each lead to a wait, the 51st gives up.
    if (n == 0) {
      if (++waits > 50) return false;
      SerialWait(fd, false, true, -1, -1, 100);
    }
  }
  return true;
}

}  // namespace

std::string TDialer::Dial() {
  std::string result;
  Dial(result);
  return result;
}

void TDialer::Dial(std::string& result) {
  if (mode_ == mTapi)
    DialTapi(result);
  else
    DialDirect(result);
}

void TDialer::DialTapi(std::string& result) {
  // A longer number is cut to its first 80 characters.
  std::string number = number_.substr(0, 80);
  switch (tapiRequestMakeCall(number.c_str(), "TDialer", "", "")) {
    case TAPIERR_CONNECTED: result = "TapiConnected"; break;
    case TAPIERR_NOREQUESTRECIPIENT: result = "TapiNotAvailable"; break;
    case TAPIERR_REQUESTQUEUEFULL: result = "TapiFull"; break;
    case TAPIERR_INVALDESTADDRESS: result = "TapiInvalidAddress"; break;
    default: break;
  }
}

void TDialer::DialDirect(std::string& result) {
  // A language outside the enumeration falls back to English, which keeps the index inside the
  // table.
  const TDialerTexts& t = kTexts[language_ >= dlEnglish && language_ <= dlSwedish ? language_ : dlEnglish];
  if (confirm_ &&
      MessageDlg(std::string(t.confirmBefore) + number_ + t.confirmAfter, mtConfirmation, mbYesNo) != mrYes)
    return;
  // The enumeration starts at 0 and port names at 1: dpCOM3 is 2, giving port 3 and "COM3".
  int port = static_cast<int>(comPort_) + 1;
  std::string portName = "COM" + std::to_string(port);
  uint32_t error = 0;
  int fd = SerialOpen(ComDevicePath(port), error);
  if (fd < 0) {
    result = "COMOPENERROR";
    MessageDlg(std::string(t.openBefore) + portName + t.openAfter, mtError, mbOK);
    return;
  }
  // Only dial characters reach the modem: anything else could end the
  // command line and start another.
  bool sent = IsDialCommand(command_) && IsDialNumber(number_) && WriteAll(fd, command_ + number_ + "\r\n");
  // False covers both a refused command or number, where nothing was written, and a write that
  // failed or timed out.
  if (sent) {
    // The box holds the code here while the modem dials and the user picks up the phone. The
    // hang-up must come after it, or the call would be dropped before the handset has the line.
    MessageDlg(t.dialled, mtInformation, mbOK);
    result = "OK";
    WriteAll(fd, "ATH\r\n");
  } else {
    MessageDlg(t.failed, mtError, mbOK);
    result = "DIALERROR";
  }
  SerialClose(fd);
}
