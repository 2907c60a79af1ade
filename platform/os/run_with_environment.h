// Starting a program with variables added to its environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// As RunProcessAndWait (platform/core/process.h), with each "NAME=value" of
// extra set in the program's environment (replacing a variable of that
// name). Texts are Windows-1252.
uint32_t RunProcessWithEnvironment(const std::vector<std::string>& argv, std::string_view workDir,
                                   const std::vector<std::string>& extra, int* exitCode);
// Whether the variable is set in this program's environment.
bool EnvironmentVariableSet(std::string_view name);
