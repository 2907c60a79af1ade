/*
 * Splits, joins and rewrites path texts without touching the file system. The splitting functions
 * and ChangeFileExt rest on LastDelimiter, so they agree on where the name begins, and
 * ExtractFilePath followed by ExtractFileName gives back the whole path.
 */
#include "platform/core/paths.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Index of the last separator or drive colon, or npos. A drive colon is the
// second character after a letter ("C:"); any other colon belongs to a name,
// which on Linux may hold one ("Minutes 10:30.txt").
size_t LastDelimiter(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsPathDelimiter(path[i - 1])) return i - 1;
  }
  // Reached only without a separator: "C:\a" gives 2 from the loop, "C:a" gives 1 here.
  if (path.size() >= 2 && path[1] == ':' && IsAsciiLetter(path[0])) return 1;
  return std::string_view::npos;
}

// The first separator decides, so "a\b/c" goes on with '\'; a path with none gets '/'.
char PreferredDelimiter(std::string_view path) {
  for (char c : path) {
    if (c == '/') return '/';
    if (c == '\\') return '\\';
  }
  return '/';
}

}  // namespace

bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string result(path);
  if (!result.empty() && !IsPathDelimiter(result.back()))
    result += PreferredDelimiter(path);
  return result;
}

// Strips every trailing separator but never the last character left, so "a//" becomes "a" and "/"
// stays.
std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string result(path);
  while (result.size() > 1 && IsPathDelimiter(result.back())) result.pop_back();
  return result;
}

std::string ExtractFileName(std::string_view path) {
  size_t pos = LastDelimiter(path);
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string ExtractFilePath(std::string_view path) {
  size_t pos = LastDelimiter(path);
  return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string ExtractFileDir(std::string_view path) {
  size_t pos = LastDelimiter(path);
  if (pos == std::string_view::npos) return std::string();
  // Keep the root separator ("/" or "\") and a drive colon.
  if (pos == 0 || path[pos] == ':') return std::string(path.substr(0, pos + 1));
  return std::string(path.substr(0, pos));
}

std::string ExtractFileExt(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t delim = LastDelimiter(path);
  if (dot == std::string_view::npos) return std::string();
  // A dot before the last separator belongs to a folder: "d.x/name" has its dot at 1 and its
  // separator at 3, so no extension.
  if (delim != std::string_view::npos && dot < delim) return std::string();
  return std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  size_t dot = path.rfind('.');
  size_t delim = LastDelimiter(path);
  std::string result(path);
  // With ext ".txt", "a.doc" becomes "a.txt", while "d.x/name" is not cut and becomes
  // "d.x/name.txt".
  if (dot != std::string_view::npos && (delim == std::string_view::npos || dot > delim))
    result.resize(dot);
  result += ext;
  return result;
}

// A name that starts with a separator is not treated as a full path: "a" and "/b" give "a//b".
std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return IncludeTrailingPathDelimiter(dir) + std::string(name);
}

std::string NativePath(std::string_view path) {
  std::string result(path);
  for (char& c : result)
    if (c == '\\') c = '/';
  return result;
}
