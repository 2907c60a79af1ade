// What the organiser pages (contacts, calendar, web marks, reference
// documents) share beyond the main window's own members: the hook through
// which the contacts page dials, the rules that turn a web mark's address
// into what the browser opener is given, and the dialler language of an
// interface language.
#ifndef QN_APP_ORGANISER_PAGES_H
#define QN_APP_ORGANISER_PAGES_H

#include <QWidget>
#include <functional>
#include <string>

#include "fax/ui/qn_dialer.h"
#include "platform/data/db.h"

// Dials with the dialler as the contacts page has set it up. By default
// the dialler's own Dial; a test installs a recording one for the scope
// of a TPhoneDialScope.
using TPhoneDial = std::function<void(TDialer& dialer)>;
void DialPhone(TDialer& dialer);
class TPhoneDialScope {
 public:
  explicit TPhoneDialScope(TPhoneDial dial);
  ~TPhoneDialScope();
  TPhoneDialScope(const TPhoneDialScope&) = delete;
  TPhoneDialScope& operator=(const TPhoneDialScope&) = delete;

 private:
  TPhoneDial previous_;
};

// The dialler's language of the same name as the interface language 0..8
// (Dutch, English, French, German, Indonesian, Italian, Norwegian,
// Spanish, Swedish); English for anything else.
TLanguage DialerLanguage(int languageIndex);

// Runs a page's entry dialog over a new row (no caption) or the current
// row (under the given caption), then refreshes the table so the page's
// grid shows what the dialog posted or cancelled. The dialog is gone
// before the refresh.
template <class TDialog>
void RunEntryDialog(QWidget* owner, TDataSet* table, const char* editCaption = nullptr) {
  {
    TDialog dialog(owner);
    if (editCaption) {
      dialog.SetCaption(editCaption);
      table->Edit();
    } else {
      table->Append();
    }
    dialog.ShowModal();
  }
  table->Refresh();
}

// Shows an appointment dataset's CalTime in the short time format ("t");
// a dataset without that field is left alone.
void ShortTimeDisplay(TDataSet* appointments);

// The address a web mark opens: "http://" and "https://" (in any case)
// and "ftp://" stay as they are, "ftp." gets "ftp://" in front, anything
// else "http://"; then the proxy prefix goes in front with nothing
// between. So no scheme but these reaches the browser opener.
std::string WebMarkAddress(const std::string& url, const std::string& proxy);

// Hands the address to the desktop's browser opener (xdg-open) as its only
// argument, never through a shell, without waiting. Answers false when no
// opener could be started. When the opener ends saying that no program
// opens the address (kOpenerFoundNoProgram), noProgram runs from the event
// loop; what a browser makes of the address is its own affair.
constexpr int kOpenerFoundNoProgram = 3;  // xdg-open: "no method available"
bool OpenWebAddress(const std::string& address, std::function<void()> noProgram);

// The searches look for "%" + term + "%" in a text parameter of at most 254
// characters. Answers whether the term fits; a longer one is refused with a
// plain message, so that the page stays as it was instead of showing the
// engine's error over an empty list.
inline constexpr size_t kLongestSearchTerm = 252;
bool SearchTermFits(const std::string& term);

#endif  // QN_APP_ORGANISER_PAGES_H
