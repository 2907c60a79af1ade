/*
 * Turns a binary filter buffer into text by walking its node tree from the root, throwing at the
 * first inconsistency it meets. Run checks the ten header bytes and sets lit_, the boundary that
 * the range checks of both areas rest on, so it has to come before Node. Node recurses through
 * child offsets and takes names and constants from the literal area. DumpFilterData turns an
 * exception into the "invalid: " text, so a bad buffer shows up as a plain string mismatch in a
 * test.
 */
#include "filter_dump.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace {

class Dumper {
 public:
  explicit Dumper(const std::vector<uint8_t>& b) : b_(b) {}

  std::string Run() {
    if (b_.size() < 10) throw std::runtime_error("short header");
    if (U16(0) != 0) throw std::runtime_error("version");
    // The stored size has 16 bits, so a buffer above 65535 bytes cannot pass.
    if (U16(2) != b_.size()) throw std::runtime_error("total size");
    if (U16(4) != 0xFFFF) throw std::runtime_error("node count");
    if (U16(6) != 10) throw std::runtime_error("node area start");
    lit_ = U16(8);
    if (lit_ < 10 || lit_ > b_.size()) throw std::runtime_error("literal area start");
    return Node(0, 0);
  }

 private:
  size_t U16(size_t at) const {
    if (at + 2 > b_.size()) throw std::runtime_error("read past end");
    // Low byte first: the bytes 71, 0 read as 71.
    return b_[at] | (b_[at + 1] << 8);
  }
  uint32_t U32(size_t at) const { return static_cast<uint32_t>(U16(at) | (U16(at + 2) << 16)); }

  size_t NodeAt(size_t offset, size_t size) const {
    // Node offsets count from byte 10, the end of the header: offset 12 with size 12 needs 10 + 12
    // + 12 = 34 to be at most lit_, and gives position 22.
    if (10 + offset + size > lit_) throw std::runtime_error("node outside the node area");
    return 10 + offset;
  }
  size_t LiteralAt(size_t offset, size_t size) const {
    if (lit_ + offset + size > b_.size()) throw std::runtime_error("literal outside the buffer");
    return lit_ + offset;
  }

  static const char* OpName(uint32_t op) {
    static const char* names[] = {"?", "ISBLANK", "NOTBLANK", "EQ", "NE", "GT", "LT",
                                  "GE", "LE", "NOT", "AND", "OR"};
    return op < 12 ? names[op] : "?";
  }

  std::string Node(size_t offset, int depth) {
    // A child offset may point back at an ancestor; the depth limit ends such a loop with an error
    // instead of a stack overflow.
    if (depth > 10000) throw std::runtime_error("cycle");
    // Eight bytes cover just class and operator; each case calls NodeAt again with the full size
    // of its class before reading further.
    const size_t at = NodeAt(offset, 8);
    const uint32_t cls = U32(at);
    const uint32_t op = U32(at + 4);
    std::ostringstream out;
    switch (cls) {
      case 1:
        NodeAt(offset, 10);
        out << OpName(op) << "(" << Node(U16(at + 8), depth + 1) << ")";
        break;
      case 2:
        NodeAt(offset, 12);
        out << OpName(op) << "(" << Node(U16(at + 8), depth + 1) << ", " << Node(U16(at + 10), depth + 1)
            << ")";
        break;
      case 3:
        NodeAt(offset, 16);
        out << OpName(op) << "/ci" << U16(at + 8) << "/p" << U16(at + 10) << "("
            << Node(U16(at + 12), depth + 1) << ", " << Node(U16(at + 14), depth + 1) << ")";
        break;
      case 4: {
        NodeAt(offset, 12);
        if (op != 13) throw std::runtime_error("field operator");
        out << Text(U16(at + 10)) << "#" << U16(at + 8);
        break;
      }
      case 5: {
        NodeAt(offset, 14);
        if (op != 14) throw std::runtime_error("constant operator");
        out << Constant(U16(at + 8), U16(at + 10), U16(at + 12));
        break;
      }
      default:
        throw std::runtime_error("node class");
    }
    return out.str();
  }

  std::string Text(size_t offset) const {
    // Size 0 because the length is unknown until the NUL is found; the loop does its own end
    // check.
    const size_t at = LiteralAt(offset, 0);
    std::string s;
    for (size_t i = at;; ++i) {
      if (i >= b_.size()) throw std::runtime_error("literal without NUL");
      if (b_[i] == 0) break;
      s += static_cast<char>(b_[i]);
    }
    return s;
  }

  template <typename T>
  T Value(size_t at) const {
    T v;
    // Constants can lie at odd positions, so the bytes are copied rather than read through a cast
    // pointer.
    std::memcpy(&v, &b_[at], sizeof v);
    return v;
  }

  std::string Constant(size_t type, size_t size, size_t offset) const {
    const size_t at = LiteralAt(offset, size);
    std::ostringstream out;
    out << type << ":";
    auto need = [&](size_t n) {
      if (size != n) throw std::runtime_error("constant size");
    };
    switch (type) {
      case 1:
        // The size counts the NUL, so 'Sm' has size 3. Comparing with the length of Text also
        // refuses a NUL inside the string.
        if (size == 0 || b_[at + size - 1] != 0 || Text(offset).size() != size - 1)
          throw std::runtime_error("string constant");
        out << "'" << Text(offset) << "'";
        break;
      case 4: case 12: need(2); out << Value<uint16_t>(at); break;
      case 5: need(2); out << Value<int16_t>(at); break;
      case 2: case 6: case 10: need(4); out << Value<int32_t>(at); break;
      // With the default precision of 6, a time stamp such as 63082497600000 would lose digits;
      // 1.5 still prints as 1.5.
      case 7: case 11: need(8); out.precision(17); out << Value<double>(at); break;
      case 8: need(18); out << Value<int64_t>(at); break;
      default: throw std::runtime_error("constant type");
    }
    return out.str();
  }

  const std::vector<uint8_t>& b_;
  size_t lit_ = 0;
};

}  // namespace

std::string DumpFilterData(const std::vector<uint8_t>& buffer) {
  try {
    return Dumper(buffer).Run();
  } catch (const std::exception& e) {
    return std::string("invalid: ") + e.what();
  }
}
