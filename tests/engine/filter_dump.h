// Renders a canonical filter expression as readable text for tests, e.g.
//   AND(EQ(Count#3, 6:5), EQ/ci1/p2(Name#2, 1:'Sm'))
// and checks its structure on the way: header values, every offset inside
// its area, the root at node offset 0, literals NUL-terminated.
#ifndef QN_TESTS_ENGINE_FILTER_DUMP_H
#define QN_TESTS_ENGINE_FILTER_DUMP_H

#include <cstdint>
#include <string>
#include <vector>

// The rendering, or "invalid: " and the reason.
std::string DumpFilterData(const std::vector<uint8_t>& buffer);

#endif  // QN_TESTS_ENGINE_FILTER_DUMP_H
