// Zip archives with one encrypted entry whose 12-byte encryption header the
// test chooses, where zip draws it at random: a test of a wrong password
// then gives the same verdict at every run.
//
// The archive, little-endian, stored (method 0), flag bit 0 (encrypted):
//   local header  "PK\3\4", version 20, flags 1, method 0, time, date, crc,
//                 compressed size (12 + n), size n, name length, extra 0, name
//   data          the 12 header bytes and the n bytes, encrypted
//   directory     "PK\1\2" with the same fields, offset 0
//   end record    "PK\5\6", one entry, the directory's size and offset
// The header's plain last byte is the top byte of the CRC, which a reader
// compares with the last byte the password decrypts it to (some readers
// take the top byte of the entry's DOS time as well).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace encrypted_zip {

inline uint32_t Crc(uint32_t crc, unsigned char b) {
  crc ^= b;
  for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  return crc;
}

inline uint32_t CrcOf(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) crc = Crc(crc, c);
  return ~crc;
}

// The traditional zip encryption's keys, stepped by each plain byte.
struct TKeys {
  explicit TKeys(const std::string& password) {
    for (unsigned char c : password) Update(c);
  }
  unsigned char Stream() const {
    const uint32_t t = (k[2] | 2) & 0xFFFF;
    return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
  }
  void Update(unsigned char plain) {
    k[0] = Crc(k[0], plain);
    k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
    k[2] = Crc(k[2], static_cast<unsigned char>(k[1] >> 24));
  }
  uint32_t k[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

// The entry's time, 12:00:00 (DOS time), and date, 1 January 2025.
inline constexpr uint32_t kTime = 0x6000, kDate = 0x5A21;

// The header's plain byte i (of the first 11) for seed.
inline unsigned char HeaderByte(uint32_t seed, int i) {
  return static_cast<unsigned char>((seed * 2654435761u + static_cast<uint32_t>(i) * 40503u) >> 13);
}

inline void Put(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Writes path: one stored entry name holding data, encrypted with password
// behind a header whose first 11 plain bytes come from seed.
inline void Write(const std::string& path, const std::string& name, const std::string& data,
                  const std::string& password, uint32_t seed) {
  const uint32_t crc = CrcOf(data);
  std::string plain;
  for (int i = 0; i < 11; ++i) plain += static_cast<char>(HeaderByte(seed, i));
  plain += static_cast<char>(crc >> 24);
  plain += data;
  TKeys keys(password);
  std::string secret;
  for (unsigned char c : plain) {
    secret += static_cast<char>(c ^ keys.Stream());
    keys.Update(c);
  }
  auto fields = [&](std::string& out) {
    Put(out, 20, 2);  // version needed
    Put(out, 1, 2);   // encrypted
    Put(out, 0, 2);   // stored
    Put(out, kTime, 2);
    Put(out, kDate, 2);
    Put(out, crc, 4);
    Put(out, static_cast<uint32_t>(secret.size()), 4);
    Put(out, static_cast<uint32_t>(data.size()), 4);
    Put(out, static_cast<uint32_t>(name.size()), 2);
    Put(out, 0, 2);  // extra field
  };
  std::string zip = "PK\3\4";
  fields(zip);
  zip += name + secret;
  const size_t directory = zip.size();
  zip += "PK\1\2";
  Put(zip, 20, 2);  // made by
  fields(zip);
  Put(zip, 0, 2);  // comment
  Put(zip, 0, 2);  // disk
  Put(zip, 0, 2);  // internal attributes
  Put(zip, 0, 4);  // external attributes
  Put(zip, 0, 4);  // local header at 0
  zip += name;
  const size_t directorySize = zip.size() - directory;
  zip += "PK\5\6";
  Put(zip, 0, 2);
  Put(zip, 0, 2);
  Put(zip, 1, 2);
  Put(zip, 1, 2);
  Put(zip, static_cast<uint32_t>(directorySize), 4);
  Put(zip, static_cast<uint32_t>(directory), 4);
  Put(zip, 0, 2);
  std::ofstream(path, std::ios::binary) << zip;
}

// The byte wrong decrypts the last header byte to, in the archive Write
// makes from seed under right; a reader takes the password when it is the
// CRC's top byte (or, in some readers, the time's, kTimeCheck).
inline unsigned char WrongCheck(const std::string& data, const std::string& right, const std::string& wrong,
                                uint32_t seed) {
  TKeys r(right), w(wrong);
  for (int i = 0; i < 11; ++i) {
    const unsigned char plain = HeaderByte(seed, i);
    const auto secret = static_cast<unsigned char>(plain ^ r.Stream());
    r.Update(plain);
    w.Update(static_cast<unsigned char>(secret ^ w.Stream()));
  }
  return static_cast<unsigned char>((CrcOf(data) >> 24) ^ r.Stream() ^ w.Stream());
}

// The first seed (from 0) whose header wrong passes as the right one does.
inline uint32_t SeedWrongPasses(const std::string& data, const std::string& right, const std::string& wrong) {
  uint32_t seed = 0;
  while (WrongCheck(data, right, wrong, seed) != (CrcOf(data) >> 24)) ++seed;
  return seed;
}

// The first seed (from 0) whose header every reader refuses wrong by.
inline uint32_t SeedWrongFails(const std::string& data, const std::string& right, const std::string& wrong) {
  uint32_t seed = 0;
  for (;; ++seed) {
    const unsigned char check = WrongCheck(data, right, wrong, seed);
    if (check != (CrcOf(data) >> 24) && check != (kTime >> 8)) return seed;
  }
}

}  // namespace encrypted_zip
