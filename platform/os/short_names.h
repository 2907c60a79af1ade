// Short path names. This file system has no separate short (8.3) names:
// the short form of an existing path is the path itself.
#pragma once

#include <string>

// `path` when it names an existing file or folder, else "".
std::string ShortPathName(const std::string& path);
