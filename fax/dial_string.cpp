/*
 * Checks text bound for a modem command line, character by character and in either case. An empty
 * number passes.
 */
#include "fax/dial_string.h"

#include <cctype>
#include <cstring>

bool IsDialNumber(const std::string& number) {
  for (char c : number) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isdigit(u)) continue;
    char upper = static_cast<char>(std::toupper(u));
    // strchr also finds the string's terminating zero, so a zero byte skips this search and is
    // refused below.
    if (upper != 0 && std::strchr("ABCD*#+,W@!PT -()./", upper) == nullptr) return false;
    if (upper == 0) return false;
  }
  return true;
}

bool IsDialCommand(const std::string& command) {
  if (command.size() < 3 || command.size() > 4) return false;
  for (size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(command[i])) != "ATD"[i]) return false;
  if (command.size() == 4) {
    char m = static_cast<char>(std::toupper(static_cast<unsigned char>(command[3])));
    return m == 'T' || m == 'P';
  }
  return true;
}
