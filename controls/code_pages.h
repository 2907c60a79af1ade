// Conversion between code page 437 (words inside the spell checker's
// dictionary layer) and code page 1252 (text inside the program), one byte
// for one byte: a converted string has the length of its source.
#ifndef QN_CONTROLS_CODE_PAGES_H
#define QN_CONTROLS_CODE_PAGES_H

#include <string>
#include <string_view>

unsigned char CharTo1252(unsigned char c437);
unsigned char CharTo437(unsigned char c1252);
std::string To1252(std::string_view s437);
std::string To437(std::string_view s1252);

#endif  // QN_CONTROLS_CODE_PAGES_H
