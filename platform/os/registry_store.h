// The registry stand-in: a tree of keys holding named values, kept as one
// text file per root in $XDG_CONFIG_HOME/qninstall/registry/ (the folder is
// made 0700 on the first write).
//
// File layout (<ROOT>.reg, e.g. HKEY_LOCAL_MACHINE.reg), one entry a line:
//
//   [Software\\Quillion]            a key; text escaped as below, the path's
//                                   separators written as "\\"
//   "Name"=s:text                   a string value of the key above
//   "Count"=i:-42                   a 32-bit integer value, in decimal
//   "Blob"=b:0aff                   binary data, two hex digits a byte
//
// Escapes inside [ ] and " ": "\\", "\"", "\]", and "\xHH" for each byte
// below 0x20 and 0x7F. Empty lines are allowed; anything else makes the file
// damaged. Keys stand in case-insensitive order of their path components,
// so a key's subkeys follow it; names of keys and values are matched
// without regard to case and keep the case they were created with.
//
// Every change takes an flock on <ROOT>.lock, reloads the file, writes the
// whole new tree to <ROOT>.tmp, fsyncs it and renames it over <ROOT>.reg:
// a writer killed at any point leaves the file as it was before or after
// its change, never between. A damaged file is never overwritten: reads see
// an empty tree (callers fall back to their defaults), writes fail with
// ERROR_FILE_CORRUPT.
//
// Texts are Windows-1252. Functions return 0 or a Windows error code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum : uint32_t { ERROR_FILE_CORRUPT = 1392 };

enum class TRegRoot : uint8_t { ClassesRoot, CurrentConfig, CurrentUser, DynData, LocalMachine, Users };

struct TRegValue {
  enum class TKind : uint8_t { String, Integer, Binary };
  TKind kind = TKind::String;
  std::string data;    // String and Binary
  int32_t number = 0;  // Integer
  static TRegValue Text(std::string s) { return {TKind::String, std::move(s), 0}; }
  static TRegValue Int(int32_t n) { return {TKind::Integer, {}, n}; }
  bool operator==(const TRegValue&) const = default;
};

// "HKEY_LOCAL_MACHINE" and so on.
std::string RegRootName(TRegRoot root);
// The folder holding the root files (native path).
std::string RegistryFolder();

// After a change answered an error where the code alone would not say what
// stands in the way (every name beside the root's file that its write takes
// held by files not provably ours): a sentence saying it, naming the file
// and those names (TFileReplacement::Reason); else empty. Per thread, until
// its next change.
const std::string& RegChangeReason();

// A key path's separators are "\" (leading, trailing and doubled ones are
// ignored); the empty path is the root, which always exists.
bool RegKeyExists(TRegRoot root, std::string_view path);
// Creates the key and any missing parents.
uint32_t RegCreateKey(TRegRoot root, std::string_view path);
// ERROR_FILE_NOT_FOUND for a missing key or value.
uint32_t RegQueryValue(TRegRoot root, std::string_view path, std::string_view name, TRegValue* value);
// Creates the key when missing.
uint32_t RegSetValue(TRegRoot root, std::string_view path, std::string_view name, const TRegValue& value);
uint32_t RegDeleteValue(TRegRoot root, std::string_view path, std::string_view name);
// Removes a key without subkeys (ERROR_ACCESS_DENIED when it has some, and
// for the root).
uint32_t RegDeleteKey(TRegRoot root, std::string_view path);
// The names of the key's direct subkeys, in case-insensitive order.
uint32_t RegEnumKeys(TRegRoot root, std::string_view path, std::vector<std::string>* names);
// The names of the key's values, in the order they were created.
uint32_t RegEnumValues(TRegRoot root, std::string_view path, std::vector<std::string>* names);
