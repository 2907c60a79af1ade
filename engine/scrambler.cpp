/*
 * XORs a buffer in place with two wrapping byte counters; repeating the call restores it.
 */
#include "engine/scrambler.h"

void Scramble(void* buffer, size_t length, uint8_t firstSeed, uint8_t secondSeed) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint8_t lo = firstSeed;
  uint8_t hi = secondSeed;
  for (size_t i = 0; i < length; ++i) {
    p[i] = static_cast<uint8_t>(p[i] ^ lo ^ hi);
    ++lo;
    --hi;
  }
}
