// The main window's language switcher as stored with the window: nine
// languages (language index 0 Dutch .. 8 Swedish), English as the fall-back
// for empty texts, Arial for every language, and the word list of
// app/lang/MnForm.words, built into the program.
#ifndef QN_APP_MNFORMLANG_H
#define QN_APP_MNFORMLANG_H

#include <string_view>

class TComponent;
class TMultiLang;

// The word list file as built into the program (UTF-8).
std::string_view MnFormWordsText();

// Creates form's switcher "MultiLang" (owned by form), reads its stored
// settings and words, and ends its loading: the form then shows the start
// language. Raises EWordListError when the built-in list is unreadable.
TMultiLang* CreateMnFormLanguages(TComponent& form);

#endif  // QN_APP_MNFORMLANG_H
