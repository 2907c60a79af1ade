// What may go to a modem as a number to dial. A number is sent inside an AT
// command line, so a character outside the dial characters (a CR, a ";", a
// quote) would let the number run further commands; such a number is
// refused before anything is written.
#ifndef QN_FAX_DIAL_STRING_H
#define QN_FAX_DIAL_STRING_H

#include <string>

// True when every character is a dial character: digits, A-D, "*", "#",
// "+", ",", "W", "@", "!", "P", "T" (either case), space, "-", "(", ")",
// "." and "/".
bool IsDialNumber(const std::string& number);
// True for a dial command "ATD" (either case) followed by at most one "T"
// or "P".
bool IsDialCommand(const std::string& command);

#endif  // QN_FAX_DIAL_STRING_H
