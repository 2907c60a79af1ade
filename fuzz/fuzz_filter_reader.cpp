// Feeds arbitrary bytes to the filter compiler as a canonical filter
// expression. Every buffer must give either an expression tree or the
// engine's own error (a damaged buffer is 10051, an unknown field the
// table's field error); a read outside the buffer, a loop or any other
// exception is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/engine_error.h"
#include "engine/engine_globals.h"
#include "engine/record_filter.h"
#include "platform/core/strings.h"

namespace {

class FuzzTable : public TFilterTable {
 public:
  void BindFilterColumn(const std::string& name, TExpressionNode& column) override {
    static const struct {
      const char* name;
      uint8_t type;
      uint8_t size;
    } fields[] = {{"Name", fldString, 21}, {"Count", fldInteger, 4}, {"Flag", fldBoolean, 2}};
    for (int i = 0; i < 3; ++i) {
      if (SameText(name, fields[i].name)) {
        column.FieldNo = static_cast<int16_t>(i + 1);
        column.DataType = fields[i].type;
        column.Size = fields[i].size;
        return;
      }
    }
    EngineError(qeInvalidField, "fuzz.DAT", name);
  }
  TFilterRead ReadFilterRecord(uint32_t, const uint8_t*&) override { return TFilterRead::Deleted; }
  void FetchFilterColumn(const uint8_t*, TExpressionNode&) override {}
  void BuildFilterKeyPart(int, const TExpressionNode&, const TExpressionNode&, uint8_t*) override {}
  uint16_t FilterSortId() const override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (StartEngine(), true);
  (void)started;
  FuzzTable table;
  try {
    TExpressionTree tree = CompileFilterExpression(data, size, table, "fuzz.DAT");
    if (!tree) std::abort();
  } catch (const EQdbEngineError& e) {
    if (e.ErrorCode != qeInvalidFilter && e.ErrorCode != qeInvalidField) std::abort();
  }
  return 0;
}
