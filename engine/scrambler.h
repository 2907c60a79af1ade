// The table scrambler: hides the contents of an encrypted table's files
// from a casual look. It is obfuscation, not encryption: anyone with the
// engine (or these few lines) reads the tables back; the table password
// only decides which sessions the engine lets open a table.
//
// Each byte is XORed with two 8-bit counters, lo starting at the first seed
// and counting up, hi starting at the second and counting down (both modulo
// 256). Every run starts again from the seeds, so a run is its own inverse.
#ifndef QN_ENGINE_SCRAMBLER_H
#define QN_ENGINE_SCRAMBLER_H

#include <cstddef>
#include <cstdint>

struct TScrambleSeeds {
  uint8_t First;
  uint8_t Second;
};

// The two seed pairs are part of the table file format: every table written
// with them can only be read with the same values, so they are constants,
// not settings. Pair A scrambles table contents (records, descriptors, index
// and blob files), pair B the password and the description in the header.
constexpr TScrambleSeeds kContentSeeds{0x5A, 0xC3};   // pair A
constexpr TScrambleSeeds kPasswordSeeds{0x3E, 0x97};  // pair B

// Scrambles or unscrambles (the same call) length bytes in place.
void Scramble(void* buffer, size_t length, uint8_t firstSeed, uint8_t secondSeed);
inline void Scramble(void* buffer, size_t length, TScrambleSeeds seeds) {
  Scramble(buffer, length, seeds.First, seeds.Second);
}

#endif  // QN_ENGINE_SCRAMBLER_H
