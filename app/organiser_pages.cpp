/*
 * Holds small helpers for the organiser pages: a replaceable way of dialling, address building and
 * opening for web marks, and a length check for searches. The dial hook is one shared function
 * object; while it is empty, DialPhone uses the dialler itself.
 */
#include "app/organiser_pages.h"

#include "platform/ui/application.h"
#include "platform/ui/prompts.h"

namespace {

TPhoneDial& CurrentDial() {
  static TPhoneDial dial;
  return dial;
}

// Whether text begins with prefix, letters compared without case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= text.size()) return false;
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

void DialPhone(TDialer& dialer) {
  if (CurrentDial())
    CurrentDial()(dialer);
  else
    dialer.Dial();
}

// Keeps the earlier hook and puts it back at the end, so nested scopes must end in the reverse
// order of their creation.
TPhoneDialScope::TPhoneDialScope(TPhoneDial dial) : previous_(std::move(CurrentDial())) {
  CurrentDial() = std::move(dial);
}

TPhoneDialScope::~TPhoneDialScope() { CurrentDial() = std::move(previous_); }

TLanguage DialerLanguage(int languageIndex) {
  static const TLanguage byIndex[] = {dlDutch,   dlEnglish,   dlFrench, dlGerman, dlIndonesian,
                                      dlItalian, dlNorwegian, dlSpanish, dlSwedish};
  return languageIndex >= 0 && languageIndex < 9 ? byIndex[languageIndex] : dlEnglish;
}

void ShortTimeDisplay(TDataSet* appointments) {
  // The cast gives null both for a missing field and for one of another type, so either is
  // skipped.
  if (auto* time = dynamic_cast<TDateTimeField*>(appointments->FindField("CalTime"))) time->SetDisplayFormat("t");
}

std::string WebMarkAddress(const std::string& url, const std::string& proxy) {
  std::string address;
  if (StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://") || StartsWithNoCase(url, "ftp://"))
    address = url;
  else if (StartsWithNoCase(url, "ftp."))
    address = "ftp://" + url;
  else
    address = "http://" + url;
  return proxy + address;
}

bool OpenWebAddress(const std::string& address, std::function<void()> noProgram) {
  // The result only says whether the opener started. Its exit code arrives later, so the callback
  // holds its own copy of noProgram, which may be empty.
  return StartWatchedProgram({"xdg-open", address}, [noProgram](int code) {
           if (code == kOpenerFoundNoProgram && noProgram) noProgram();
         }) == 0;
}

bool SearchTermFits(const std::string& term) {
  if (term.size() <= kLongestSearchTerm) return true;
  ShowMessage("The search term is too long: it can have at most " + std::to_string(kLongestSearchTerm) +
              " characters (it has " + std::to_string(term.size()) + ").");
  return false;
}
