// Path helpers. Paths inside the system are Windows-style texts that may use
// either '\' or '/' as separator; these helpers accept both and keep the
// separator a path already uses. NativePath() turns a path into the form the
// Linux file system takes.
#ifndef QN_PLATFORM_CORE_PATHS_H
#define QN_PLATFORM_CORE_PATHS_H

#include <string>
#include <string_view>

// True for '\' and '/'.
bool IsPathDelimiter(char c);

// The path with one trailing separator ('\' unless the path already uses '/').
// An empty path stays empty.
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);

// The part after the last separator (or drive colon).
std::string ExtractFileName(std::string_view path);
// The folder without trailing separator, and with it.
std::string ExtractFileDir(std::string_view path);
std::string ExtractFilePath(std::string_view path);
// The extension with its dot ("" when the name has none).
std::string ExtractFileExt(std::string_view path);
// The path with its extension replaced; ext includes the dot, "" removes it.
std::string ChangeFileExt(std::string_view path, std::string_view ext);

// dir + separator + name; an empty dir gives name.
std::string JoinPath(std::string_view dir, std::string_view name);

// Every '\' becomes '/'. A leading drive letter ("C:") is kept as part of the
// name; the system never builds one itself.
std::string NativePath(std::string_view path);

#endif  // QN_PLATFORM_CORE_PATHS_H
