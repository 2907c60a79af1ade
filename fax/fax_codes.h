// The one-dimensional Modified Huffman codes of Group 3 facsimile, shared by
// the encoder of QFX pages and the unpacker.
//
// A code is kept with its bits already reversed (first bit in bit 0), since
// QFX data is packed least significant bit first: emitting a code is
// "value << bit position" ORed into the output.
#ifndef QN_FAX_FAX_CODES_H
#define QN_FAX_FAX_CODES_H

#include <cstdint>

struct TFaxCode {
  uint16_t bits;    // reversed: the code's first bit is bit 0
  uint8_t length;   // bits in the code, 2..13
};

// Terminating codes for runs 0..63.
const TFaxCode* WhiteTerminatingCodes();
const TFaxCode* BlackTerminatingCodes();
// Makeup codes for runs 64 x (i + 1), i = 0..39 (64..2560); entries 27..39
// (1792..2560) are the extended codes both colours share.
const TFaxCode* WhiteMakeupCodes();
const TFaxCode* BlackMakeupCodes();

inline constexpr int kFaxMakeupCount = 40;
inline constexpr int kFaxLongestMakeup = 2560;

#endif  // QN_FAX_FAX_CODES_H
