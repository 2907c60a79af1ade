// `qdb dump`: a table's records as tab-separated text, UTF-8, for reading at
// a terminal and for comparing in tests.
//
// The first line holds the field names; then one line per active record in
// slot order. A null field is empty. Texts (String fields, memos) escape
// backslash, tab, line feed and carriage return as \\ \t \n \r, so every
// record keeps to one line. Dates print as yyyy-mm-dd, times as hh:mm:ss
// (with .zzz when the milliseconds are not 0), timestamps as both, BCD
// values with exactly their scale's decimals, Bytes as hexadecimal, and
// binary blobs as <N bytes>. Float and Extended values print as the
// shortest text that reads back as the same double (up to 17 significant
// digits), the number the engine compares, sums and indexes, so a load of
// the dump gives back every value bit for bit.
#include "engine/conversions.h"
#include "engine/data_file.h"
#include "engine/data_file_format.h"
#include "engine/engine_error.h"
#include "engine/index_file.h"
#include "engine/tools/qdb_tool.h"
#include "platform/core/datetime.h"
#include "platform/core/format_settings.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/core/sysutils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Significant digits enough for every double to read back as itself; the
// text holds only as many as the value needs.
constexpr int kRoundTripDigits = 17;

std::string Hex(const uint8_t* bytes, int size) {
  std::string out;
  char two[3];
  for (int i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    out += two;
  }
  return out;
}

TDateTime FromDayAndMs(int64_t day, int64_t ms) {
  const double date = static_cast<double>(day - kDateDelta);
  const double time = static_cast<double>(ms) / kMSecsPerDay;
  return date < 0 ? date - time : date + time;
}

std::string MsText(int64_t ms) {
  std::string text = FormatDateTime("hh:nn:ss", FromDayAndMs(kDateDelta, ms));
  if (ms % 1000 != 0) {
    char part[8];
    std::snprintf(part, sizeof part, ".%03d", static_cast<int>(ms % 1000));
    text += part;
  }
  return text;
}

std::string BcdText(int64_t stored) {
  const int scale = static_cast<int>(std::llabs(stored % 10));
  int64_t digits = stored / 10;
  const bool negative = digits < 0 || (digits == 0 && stored < 0);
  std::string text = std::to_string(digits < 0 ? -digits : digits);
  if (scale > 0) {
    if (static_cast<int>(text.size()) <= scale) text.insert(0, scale + 1 - text.size(), '0');
    text.insert(text.end() - scale, '.');
  }
  if (negative) text.insert(text.begin(), '-');
  return text;
}

// How a dump went: every record and blob read, or else what the damage
// that stopped a read says (reported once, at the end).
struct TDumpState {
  bool Sound = true;
  std::string Note;
};

std::string BlobText(TDataFile& file, const uint8_t* record, int field, const TFieldDescriptor& d, TDumpState& state) {
  std::vector<uint8_t> buffer(record, record + file.RecordBufferSize());
  uint32_t size = 0;
  std::string text, why;
  uint16_t code = 0;
  // A damaged blob file answers with a code or raises; either way the cell
  // says so and the dump goes on with the next one.
  try {
    code = file.OpenBlob(buffer.data(), field);
    if (code == 0) code = file.BlobSize(buffer.data(), field, size);
    if (code == 0) {
      const bool memo = d.Subtype() == fldstMemo || d.Subtype() == fldstFmtMemo;
      if (memo) {
        std::string data(size, '\0');
        uint32_t read = 0;
        code = file.ReadBlob(buffer.data(), field, 0, size, data.data(), read);
        text = Escaped(std::string_view(data).substr(0, read));
      } else {
        text.assign(1, '<').append(std::to_string(size)).append(" bytes>");
      }
    }
  } catch (const EQdbEngineError& e) {
    code = static_cast<uint16_t>(e.ErrorCode);
    why = e.Errors.empty() ? std::string() : e.Errors.front().Message;
  }
  try {
    file.CloseBlob(buffer.data(), field);
  } catch (const EQdbEngineError&) {
  }
  if (code != 0) {
    text = "<unreadable: engine code " + std::to_string(code) + ">";
    state.Sound = false;
    const std::string blobFile = ChangeFileExt(file.FileName(), ".BLB");
    if (why.empty()) {
      TEngineErrorContext context;
      context.DataFileName = blobFile;
      why = ComposeEngineErrorMessage(code, context);
    }
    std::cerr << "qdb: record " << le::Get32(record + 1) << ", field " << Escaped(d.FieldName()) << ": the blob in "
              << blobFile << " cannot be read (engine code " << code << ": " << why << ")\n";
    if (state.Note.empty()) state.Note = DamageNote(code, blobFile);
  }
  return text;
}

std::string FieldText(TDataFile& file, const uint8_t* record, int field, TDumpState& state) {
  const TFieldDescriptor& d = file.WorkingDescriptor(field);
  uint8_t v[256] = {};
  if (file.GetField(field, record, v)) return "";
  const TFormatSettings& us = UnitedStatesFormatSettings();
  switch (d.FieldType()) {
    case fldString: return Escaped(reinterpret_cast<const char*>(v));
    case fldDate:
      return DateText(FromDayAndMs(static_cast<int32_t>(le::Get32(v)), 0));
    case fldTime: return MsText(static_cast<int32_t>(le::Get32(v)));
    case fldTimeStamp: {
      const double ms = le::GetDouble(v);
      const int64_t day = static_cast<int64_t>(std::floor(ms / kMSecsPerDay));
      const int64_t rest = static_cast<int64_t>(ms - static_cast<double>(day) * kMSecsPerDay);
      return DateText(FromDayAndMs(day, 0)) + " " + MsText(rest);
    }
    case fldBoolean: return BooleanText(le::Get16(v) != 0);
    case fldSmallInt: return std::to_string(static_cast<int16_t>(le::Get16(v)));
    case fldInteger: return std::to_string(static_cast<int32_t>(le::Get32(v)));
    case fldWord: return std::to_string(le::Get16(v));
    case fldLongWord: return std::to_string(le::Get32(v));
    case fldFloat: return FloatToStrF(le::GetDouble(v), ffGeneral, kRoundTripDigits, 0, us);
    case fldExtended: return FloatToStrF(ExtendedToDouble(v), ffGeneral, kRoundTripDigits, 0, us);
    case fldBCD: return BcdText(static_cast<int64_t>(le::Get64(v)));
    case fldBlob: return BlobText(file, record, field, d, state);
    default: return Hex(v, std::min<int>(d.DataSize(), sizeof v));
  }
}

}  // namespace

std::string DateText(double dateTime) { return FormatDateTime("yyyy-mm-dd", dateTime); }

std::string TimeText(double dateTime) {
  // The time of day is the fraction's size on either side of day 0.
  const double fraction = std::fabs(dateTime - std::trunc(dateTime));
  return MsText(std::min<int64_t>(std::llround(fraction * kMSecsPerDay), kMSecsPerDay - 1));
}

std::string TimeStampText(double dateTime) { return DateText(dateTime) + " " + TimeText(dateTime); }

void OpenForReading(TDataFile& file) {
  try {
    file.OpenFile();
  } catch (const EQdbEngineError& e) {
    if (e.ErrorCode != qeAccessDenied || !file.Exclusive() || file.IsOpen()) throw;
    file.SetExclusive(false);
    file.OpenFile();
  }
  // No writer changes the table between two reads of the run.
  file.LockForReading();
}

int DumpTable(TDataFile& file, std::ostream& out) {
  OpenForReading(file);
  // No writer changes the table between two of the records read.
  file.LockForReading();
  std::string line;
  for (int field = 1; field <= file.WorkingFieldCount(); ++field) {
    if (field > 1) line += '\t';
    line += Escaped(file.WorkingDescriptor(field).FieldName());
  }
  out << line << "\n";
  TDumpState state;
  for (uint32_t n = 1; n <= file.RecordSlots(); ++n) {
    TRecord* record = file.FetchRecord(n);
    if (!record) {
      state.Sound = false;
      continue;
    }
    if (!record->Deleted()) {
      line.clear();
      for (int field = 1; field <= file.WorkingFieldCount(); ++field) {
        if (field > 1) line += '\t';
        line += FieldText(file, record->Buffer(), field, state);
      }
      out << line << "\n";
    }
    record->Unpin();
  }
  // The records are read in slot order, without the index; an index file
  // shorter than its header says would fail the next reader along it, and
  // is reported here rather than left for that reader to meet.
  if (TIndexFile* index = file.IndexFile(); index != nullptr && index->FileSize() < index->NextPagePosition()) {
    state.Sound = false;
    state.Note = DamageNote(qeReadError, index->FileName());
  }
  file.CloseFile();
  if (!state.Note.empty()) std::cerr << "qdb: " << state.Note << "\n";
  return state.Sound ? 0 : 1;
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return AnsiToUtf8(out);
}
