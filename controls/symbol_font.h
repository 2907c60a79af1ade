// The Symbol font's bytes and the Unicode characters they show: Greek
// letters, mathematical operators, arrows, card suits and the pieces of
// large brackets. Documents keep a symbol-charset run's bytes (U+F000 +
// byte, see rich_document.h); the editors show the Unicode equivalents, so
// any font with those characters draws them, and take the bytes back when
// the text is stored.
//
// The mapping is one to one: a byte whose character another byte already
// gives (the sans-serif registered, copyright and trade mark signs) and a
// byte with no Unicode character of its own have no equivalent and stay as
// they are.
#ifndef QN_CONTROLS_SYMBOL_FONT_H
#define QN_CONTROLS_SYMBOL_FONT_H

#include <cstdint>

// The Unicode character the byte shows in the Symbol font; 0 for none.
char16_t SymbolToUnicode(uint8_t byte);
// The byte that shows the character in the Symbol font; -1 for none.
int UnicodeToSymbol(char16_t ch);

#endif  // QN_CONTROLS_SYMBOL_FONT_H
