/*
 * Computes SHA-256 through OpenSSL's EVP calls, in one step for bytes in memory and in 64 KiB
 * blocks for a file, whose size therefore does not matter. Both ways end in Hex, and a failure
 * gives an empty string.
 */
#include "platform/os/sha256.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>

namespace {

using TDigest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string Hex(const unsigned char* digest, unsigned length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    // The high half goes first: 0x3f becomes "3f".
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

}  // namespace

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr)) return "";
  return Hex(digest, length);
}

std::string Sha256FileHex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  TDigest ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr)) return "";
  char block[65536];
  while (in) {
    in.read(block, sizeof block);
    // The last read usually comes up short and fails the stream, but gcount still counts bytes
    // that must be hashed.
    if (in.gcount() > 0 && !EVP_DigestUpdate(ctx.get(), block, static_cast<size_t>(in.gcount()))) return "";
  }
  if (in.bad()) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (!EVP_DigestFinal_ex(ctx.get(), digest, &length)) return "";
  return Hex(digest, length);
}
