// The character sets a font can be asked for (the classic charset numbers
// of ANSI_CHARSET 0 ... OEM_CHARSET 255) and what one byte means in each:
// the set's code page decoded by the C library's converter, the symbol set
// as the font's private-use glyphs U+F020 to U+F0FF.
#ifndef QN_PLATFORM_OS_CHARSETS_H
#define QN_PLATFORM_OS_CHARSETS_H

#include <cstdint>

// The code page of a charset number (1252 for ANSI, DEFAULT and any number
// not known; 10000 for Mac; 0 for the symbol set).
int CodePageOfCharset(int charset);
// The character a byte stands for in the charset, or 0 when it stands for
// none alone (a control byte, a lead byte of a double-byte code page, a
// byte the code page leaves undefined).
char32_t DecodeCharsetByte(int charset, uint8_t byte);

#endif  // QN_PLATFORM_OS_CHARSETS_H
