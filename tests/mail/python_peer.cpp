/*
 * Lets tests hand files and arguments to a Python script and read back what it prints. Input bytes
 * go to a file in a shared temporary folder, whose path can then be passed as an argument. The
 * command runs through a shell, so the script and its arguments are quoted first.
 */
#include "python_peer.h"

#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/files.h"

bool PythonAvailable() { return access("/usr/bin/python3", X_OK) == 0; }

namespace {

std::string Quote(const std::string& s) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
  // reopens them: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The test's private folder, removed with everything in it at exit.
struct TTempFolder {
  std::string Path = CreatePrivateTempDirectory("qnmailtest");
  ~TTempFolder() {
    std::error_code ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
};

std::string& Folder() {
  static TTempFolder folder;
  return folder.Path;
}

}  // namespace

std::string RunPython(const std::string& script, const std::vector<std::string>& args, int* exitCode) {
  std::string command = "/usr/bin/python3 " + Quote(script);
  for (const auto& a : args) command += " " + Quote(a);
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  // This is the wait status from pclose, not the bare exit code: a script ending with 1 gives 256.
  if (exitCode) *exitCode = status;
  return out;
}

std::string WriteTempFile(const std::string& name, const std::string& bytes) {
  std::string path = Folder() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}


std::string HexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}
