// The spell checker's windows: the three dialog styles, the word-count
// form, the adapters that let the checker work on the program's edits
// (one-line edits, rich edits, memos) and the boxes it shows, installed for
// every TSpellDlg by UseSpellDialogs().
#ifndef QN_CONTROLS_UI_SPELL_UI_H
#define QN_CONTROLS_UI_SPELL_UI_H

#include <QIcon>
#include <QWidget>
#include <memory>
#include <string>

#include "controls/Spell32.h"

// Installs the Qt dialogs and the boxes (through the program's prompts)
// for the rest of the program's life. Call once the application exists.
void UseSpellDialogs();
// The main window the first style places itself beside (null: none).
QWidget* SpellMainWindow();
void SetSpellMainWindow(QWidget* window);
// The picture of a dialog button by its name (our own drawing).
QIcon SpellGlyph(const std::string& buttonName);
// The text-control view of a widget, or null when it is no text control.
std::unique_ptr<TSpellTextControl> SpellTextControlOf(QWidget* widget);

#endif  // QN_CONTROLS_UI_SPELL_UI_H
