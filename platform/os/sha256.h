// SHA-256 digests, as lower-case hexadecimal text (the form sha256sum
// prints), of bytes in memory or of a file.
#pragma once

#include <string>

std::string Sha256Hex(const std::string& bytes);
// "" when the file cannot be read.
std::string Sha256FileHex(const std::string& path);
