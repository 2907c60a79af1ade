// The fax font table compiled into the program (the "FAXFONT" resource):
// bytes 0-4,095 a 12 x 8 font of 16 bytes a character, bytes 4,096-16,383
// a 20 x 16 font of 48 bytes a character; 256 characters each, indexed by
// the Windows-1252 byte; each character its rows top to bottom, each row
// its bytes with the leftmost pixel in the most significant bit, 1 black.
#ifndef QN_FAX_FAX_FONT_DATA_H
#define QN_FAX_FAX_FONT_DATA_H

#include <cstddef>
#include <cstdint>

inline constexpr size_t kFaxFontTableSize = 16384;
extern const uint8_t kFaxFontTable[kFaxFontTableSize];

#endif  // QN_FAX_FAX_FONT_DATA_H
