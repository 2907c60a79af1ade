// The scrambler of stored account passwords: a text becomes a string of
// hexadecimal digits under a key, and back.
//
// It hides a password from a casual look at the table, nothing more: the
// key lives beside the data, so anyone with the program reads the values
// back. It is obfuscation, not protection. The stored form is kept as it
// always was (existing rows must stay readable):
//
//   r  v1  v2 ... vm     each two capital hex digits; r random, and
//   vi = ((v(i-1) + ci) mod 255) xor k(i)   with v0 = r, keys used cyclically
//
// Unscrambling gives back every text of characters 1 to 255.
#pragma once

#include <string>

#include "platform/core/classes.h"

enum TActionType { atEncryption, atDecryption };

class TqnScrambler : public TComponent {
 public:
  explicit TqnScrambler(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TqnScrambler"; }

  std::string Input;
  std::string Output;
  // Empty: DefaultKey.
  std::string Key;
  TActionType Action = atEncryption;

  // Output := the scrambled (or unscrambled) Input; empty for an empty
  // Input. Unscrambling raises EConvertError for text that is not pairs of
  // hexadecimal digits.
  void Execute();

  // The key used when Key is empty. Stored values depend on it: a value
  // chosen once stays.
  static std::string DefaultKey;
};

// The two directions on their own (REQUIRES: key not empty).
std::string ScrambleText(const std::string& text, const std::string& key, int first);
std::string UnscrambleText(const std::string& hex, const std::string& key);
