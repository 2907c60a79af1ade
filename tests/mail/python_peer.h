// Runs /usr/bin/python3 as an independent reader and writer of the same
// formats. Tests skip when it is absent.
#pragma once

#include <string>
#include <vector>

#include "tests/common/file_bytes.h"

bool PythonAvailable();
// Runs the script with the arguments; its standard output. exitCode gets
// the status.
std::string RunPython(const std::string& script, const std::vector<std::string>& args, int* exitCode = nullptr);
// A file of these bytes in a fresh private folder; its path.
std::string WriteTempFile(const std::string& name, const std::string& bytes);
std::string HexOf(const std::string& bytes);
std::string FromHex(const std::string& hex);
