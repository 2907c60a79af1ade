// Deterministic records for the benchmarks: the same seed gives the same
// rows on every machine, so that two runs compare like with like.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

inline uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class TRandom {
 public:
  explicit TRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next() { return Mix(state_++ * 0x2545F4914F6CDD1Dull); }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  // Lower-case letters only, so that every program reads the text as it stands.
  std::string Text(int minLength, int maxLength) {
    std::string s(static_cast<size_t>(minLength + Below(maxLength - minLength + 1)), ' ');
    for (char& c : s) c = static_cast<char>('a' + Below(26));
    return s;
  }

 private:
  uint64_t state_;
};

}  // namespace bench
