// Feeds arbitrary filter texts to the filter text parser against a small
// fixed field list. Every text must give either a well-formed canonical
// expression or one of the system's exceptions; anything else (a crash, a
// foreign exception, a buffer whose offsets leave it) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/filter_parser.h"
#include "platform/core/exceptions.h"
#include "platform/core/strings.h"

namespace {

class FuzzFields : public TFilterFieldSource {
 public:
  FuzzFields() {
    const struct {
      const char* name;
      TFieldTypeCode type;
      bool filterable;
    } defs[] = {
        {"Name", fldString, true},      {"Count", fldInteger, true}, {"Small", fldSmallInt, true},
        {"Flag", fldBoolean, true},     {"Amount", fldFloat, true},  {"Price", fldBCD, true},
        {"Born", fldDate, true},        {"At", fldTime, true},       {"Stamp", fldTimeStamp, true},
        {"Num", fldWord, true},         {"Notes", fldBlob, false},   {"A B", fldString, true},
    };
    int no = 1;
    for (const auto& d : defs) {
      TFilterField f;
      f.FieldName = d.name;
      f.FieldNo = no++;
      f.EngineType = d.type;
      f.Scale = d.type == fldBCD ? 2 : 0;
      f.Filterable = d.filterable;
      fields_.push_back(f);
    }
  }

  TFilterField FilterFieldByName(const std::string& name) const override {
    for (const TFilterField& f : fields_)
      if (SameText(f.FieldName, name)) return f;
    throw EDatabaseError("Field '" + name + "' not found");
  }

 private:
  std::vector<TFilterField> fields_;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

size_t U16(const std::vector<uint8_t>& b, size_t at) {
  Check(at + 2 <= b.size());
  return b[at] | (b[at + 1] << 8);
}

// Walks the node tree from the root; returns the number of nodes visited.
size_t Walk(const std::vector<uint8_t>& b, size_t literals, size_t offset, int depth) {
  Check(depth < 100000);
  const size_t at = 10 + offset;
  Check(at + 8 <= literals);
  const size_t cls = U16(b, at);
  const size_t sizes[] = {0, 10, 12, 16, 12, 14};
  Check(cls >= 1 && cls <= 5);
  Check(at + sizes[cls] <= literals);
  switch (cls) {
    case 1: return 1 + Walk(b, literals, U16(b, at + 8), depth + 1);
    case 2: return 1 + Walk(b, literals, U16(b, at + 8), depth + 1) + Walk(b, literals, U16(b, at + 10), depth + 1);
    case 3: return 1 + Walk(b, literals, U16(b, at + 12), depth + 1) + Walk(b, literals, U16(b, at + 14), depth + 1);
    case 4: {
      const size_t name = literals + U16(b, at + 10);
      Check(name < b.size());
      bool terminated = false;
      for (size_t i = name; i < b.size() && !terminated; ++i) terminated = b[i] == 0;
      Check(terminated);
      return 1;
    }
    default:
      Check(literals + U16(b, at + 12) + U16(b, at + 10) <= b.size());
      return 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzFields fields;
  if (size < 1) return 0;
  const TFilterExprOptions options = data[0] & 3;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    TExprParser parser(fields, options, text);
    const std::vector<uint8_t>& b = parser.FilterData();
    Check(b.size() >= 10 && static_cast<int>(b.size()) == parser.DataSize());
    Check(U16(b, 0) == 0 && U16(b, 2) == b.size() && U16(b, 4) == 0xFFFF && U16(b, 6) == 10);
    const size_t literals = U16(b, 8);
    Check(literals > 10 && literals <= b.size());
    Walk(b, literals, 0, 0);
  } catch (const Exception&) {
    // The system's own error: the expected answer to a bad text.
  }
  return 0;
}
