/*
 * Computes Adler-32 sums of buffers and files, finds the bounds of a group of matching rows in a
 * list, and marks the rows whose contents are identical. CheckGroup drives the checking: it sums
 * each row's file through FileAdler32, which chains Adler32 from block to block, and compares
 * bytes only where two sums agree. GroupOf looks only at neighbours, so the list must already be
 * sorted with matching rows side by side. The outcome lives in each TFileInfo's TrueDup, which
 * StillTrueDup later weighs against the file's present state on disk.
 */
#include "utilities/duplicates.h"

#include <memory>

#include "platform/os/regular_file.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QN_ADLER_SSSE3 1
#endif

namespace {

// The largest prime below 65536, so each reduced half fits in 16 bits.
constexpr uint32_t kBase = 65521;
// The most bytes whose sums cannot overflow 32 bits before reducing.
constexpr size_t kNMax = 5552;

uint32_t Adler32Scalar(uint32_t adler, const unsigned char* p, size_t length) {
  uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  while (length > 0) {
    size_t n = length < kNMax ? length : kNMax;
    length -= n;
    while (n >= 8) {
      s1 += p[0]; s2 += s1; s1 += p[1]; s2 += s1; s1 += p[2]; s2 += s1; s1 += p[3]; s2 += s1;
      s1 += p[4]; s2 += s1; s1 += p[5]; s2 += s1; s1 += p[6]; s2 += s1; s1 += p[7]; s2 += s1;
      p += 8;
      n -= 8;
    }
    while (n--) {
      s1 += *p++;
      s2 += s1;
    }
    s1 %= kBase;
    s2 %= kBase;
  }
  return (s2 << 16) | s1;
}

#ifdef QN_ADLER_SSSE3
// 32 bytes a step: the plain sum of the bytes by SAD against zero, the
// weighted sum (weights 32..1) by multiply-add; the s1 carried into each
// step is added 32 times to s2 at the end of a run of steps.
__attribute__((target("ssse3"))) uint32_t Adler32Ssse3(uint32_t adler, const unsigned char* p,
                                                       size_t length) {
  uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  size_t blocks = length / 32;
  length -= blocks * 32;
  const __m128i tap1 = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
  const __m128i tap2 = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  while (blocks) {
    // 5552 / 32 gives 173 steps, or 5536 bytes, which stays under the overflow bound before the
    // halves are reduced.
    size_t n = kNMax / 32;
    if (n > blocks) n = blocks;
    blocks -= n;
    // Each of the n steps adds the incoming s1 to s2 32 times, so s1 * n is put in here once and
    // the shift by 5 after the loop supplies the factor 32.
    __m128i ps = _mm_set_epi32(0, 0, 0, static_cast<int>(s1 * n));
    __m128i vs2 = _mm_set_epi32(0, 0, 0, static_cast<int>(s2));
    __m128i vs1 = _mm_setzero_si128();
    do {
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      // Must come before this step's bytes enter vs1: they reach s2 through the weights, and only
      // earlier steps' bytes count 32 times.
      ps = _mm_add_epi32(ps, vs1);
      vs1 = _mm_add_epi32(vs1, _mm_sad_epu8(b1, zero));
      // A pair of products is at most 255 * 32 + 255 * 31 = 16065, so the signed 16-bit addition
      // never saturates.
      vs2 = _mm_add_epi32(vs2, _mm_madd_epi16(_mm_maddubs_epi16(b1, tap1), ones));
      vs1 = _mm_add_epi32(vs1, _mm_sad_epu8(b2, zero));
      vs2 = _mm_add_epi32(vs2, _mm_madd_epi16(_mm_maddubs_epi16(b2, tap2), ones));
      p += 32;
    } while (--n);
    vs2 = _mm_add_epi32(vs2, _mm_slli_epi32(ps, 5));
    // Folds the four lanes into the lowest one, which is the lane read out.
    vs1 = _mm_add_epi32(vs1, _mm_shuffle_epi32(vs1, _MM_SHUFFLE(2, 3, 0, 1)));
    vs1 = _mm_add_epi32(vs1, _mm_shuffle_epi32(vs1, _MM_SHUFFLE(1, 0, 3, 2)));
    s1 += static_cast<uint32_t>(_mm_cvtsi128_si32(vs1));
    vs2 = _mm_add_epi32(vs2, _mm_shuffle_epi32(vs2, _MM_SHUFFLE(2, 3, 0, 1)));
    vs2 = _mm_add_epi32(vs2, _mm_shuffle_epi32(vs2, _MM_SHUFFLE(1, 0, 3, 2)));
    s2 = static_cast<uint32_t>(_mm_cvtsi128_si32(vs2));
    s1 %= kBase;
    s2 %= kBase;
  }
  return Adler32Scalar((s2 << 16) | s1, p, length);
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

}  // namespace

uint32_t Adler32Reference(uint32_t adler, const void* buffer, size_t length) {
  if (!buffer) return 1;
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  for (size_t i = 0; i < length; ++i) {
    s1 = (s1 + p[i]) % kBase;
    s2 = (s2 + s1) % kBase;
  }
  return (s2 << 16) | s1;
}

uint32_t Adler32(uint32_t adler, const void* buffer, size_t length) {
  if (!buffer) return 1;
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
#ifdef QN_ADLER_SSSE3
  if (length >= 64 && HasSsse3()) return Adler32Ssse3(adler, p, length);
#endif
  return Adler32Scalar(adler, p, length);
}

uint32_t FileAdler32(const std::string& name) {
  constexpr size_t kBlock = 65536;
  TRegularFileReader reader(name);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlock]);
  uint32_t sum = 0;
  for (;;) {
    size_t n = reader.Read(buffer.get(), kBlock);
    sum = Adler32(sum, buffer.get(), n);
    // A short block is taken as the end of the file. A file of exactly 65,536 bytes needs a second
    // read, whose zero bytes leave the sum as it was.
    if (n < kBlock) return sum;
  }
}

bool SameGroup(const TFileInfo* a, const TFileInfo* b, bool ignoreName) {
  // Paths are left out of the comparison, since they would tell apart two files of equal size and
  // name.
  return CompareFileEntries(a, b, !ignoreName, false) == 0;
}

void GroupOf(const std::vector<TFileInfo*>& list, size_t row, bool ignoreName, size_t& first,
             size_t& last) {
  first = last = row;
  while (first > 0 && SameGroup(list[first - 1], list[row], ignoreName)) --first;
  while (last + 1 < list.size() && SameGroup(list[last + 1], list[row], ignoreName)) ++last;
}

void CheckGroup(const std::vector<TFileInfo*>& list, size_t first, size_t last) {
  auto clearMarks = [&] {
    for (size_t i = first; i <= last; ++i) list[i]->TrueDup = false;
  };
  clearMarks();
  try {
    for (size_t i = first; i <= last; ++i) {
      // Dropped before the read, so that a failure leaves no old sum looking valid.
      list[i]->CheckSumDone = false;
      list[i]->CheckSum = FileAdler32(list[i]->GetFullPath());
      list[i]->CheckSumDone = true;
    }
    // Each row is compared byte for byte with the first row of every class
    // of equal content found so far that has its sum.
    std::vector<size_t> heads;
    // For contents A, B, A, C the heads become rows 0, 1 and 3; row 2 matches head 0 and both get
    // marked, while B and C stay unmarked.
    for (size_t i = first; i <= last; ++i) {
      size_t cls = SIZE_MAX;
      for (size_t h : heads) {
        if (list[h]->CheckSum == list[i]->CheckSum &&
            FilesEqual(list[h]->GetFullPath(), list[i]->GetFullPath())) {
          cls = h;
          break;
        }
      }
      if (cls == SIZE_MAX) heads.push_back(i);
      else list[cls]->TrueDup = list[i]->TrueDup = true;
    }
  } catch (...) {
    // Matches found before the error lose their marks too, so a group is never left half judged.
    clearMarks();
    throw;
  }
}

bool StillTrueDup(const TFileInfo* file) {
  // An unmarked row is answered without touching the disk.
  if (!file->TrueDup) return false;
  TFileState now = FileStateOf(file->GetFullPath());
  return now.Regular && now.Size == file->Size && now.MTime == file->MTime;
}
