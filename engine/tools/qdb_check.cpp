// `qdb check`: walks a table's three files and reports every inconsistency
// it finds, one line each.
//
// What a sound table keeps true, and what is checked here:
//   - the data file passes its open checks (version, counts, descriptors,
//     file length) and the index file its tree checks (index_check.h);
//   - every slot's deleted flag is 0 or 1; an active record carries its own
//     slot number in bytes 1 to 4 and a row id above 0 that no other
//     active record has;
//   - the deleted chain runs from the header's head through deleted slots
//     only, never twice through one; with a primary index it holds every
//     deleted slot (without one only the latest deletion is kept);
//   - the index file counts the active records;
//   - every index holds exactly the keys of the active records, each once
//     with its record number (the deleted-records index: one key per slot);
//   - every memo or binary field that has a value leads to a readable chain
//     owned by its record;
//   - every byte the format defines holds a defined value: a field's flag
//     byte is 0 or 1, a null field's data is zero, a String ends within its
//     size; a descriptor's flags are 0 or 1 and its scale copy matches; the
//     blob file header's reserved bytes are zero and its append position
//     lies within the file (the index file's bytes: index_check.h).
#include "engine/blob_file.h"
#include "engine/data_file.h"
#include "engine/engine_error.h"
#include "engine/index_check.h"
#include "engine/index_file.h"
#include "engine/tools/qdb_schema.h"
#include "engine/tools/qdb_tool.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Key bytes, compared as unsigned bytes.
using TKey = std::string;

class TTableCheck {
 public:
  explicit TTableCheck(TDataFile& file) : F(file) {}

  std::vector<std::string> Run() {
    CheckDescriptors();
    const bool definitionsFit = CheckIndexDefinitions();
    CheckBlobHeader();
    ReadSlots();
    CheckRecords();
    CheckFieldBytes();
    CheckDeletedChain();
    const std::vector<std::string> indexProblems = CheckIndexFile(*F.IndexFile());
    for (const std::string& p : indexProblems) FProblems.push_back(p);
    if (F.IndexFile()->RecordCount() != FActive.size()) {
      Report("the index file counts " + std::to_string(F.IndexFile()->RecordCount()) + " records, the data file " +
             std::to_string(FActive.size()));
    }
    // A damaged tree could lead a walk astray; its keys are compared only
    // once the trees themselves are sound, and made from the records only
    // by definitions that fit them.
    if (!definitionsFit) {
      Report("keys not compared with the records: the index file's definitions do not fit the data file's fields");
    } else if (indexProblems.empty()) {
      CheckKeys();
    } else {
      Report("keys not compared with the records: the index file is damaged");
    }
    CheckBlobs();
    return FProblems;
  }

 private:
  void Report(const std::string& text) { FProblems.push_back(text); }
  std::string Record(uint32_t n) const { return "record " + std::to_string(n) + ": "; }
  uint8_t* Slot(uint32_t n) { return &FRecords[static_cast<size_t>(n - 1) * F.RecordBufferSize()]; }

  void ReadSlots() {
    const uint32_t slots = F.RecordSlots();
    const int size = F.RecordSize();
    const int bufferSize = F.RecordBufferSize();
    FRecords.assign(static_cast<size_t>(slots) * bufferSize, 0);
    std::vector<uint8_t> batch;
    const uint32_t perRead = std::max<uint32_t>(1, 1048576 / size);
    for (uint32_t first = 1; first <= slots; first += perRead) {
      const uint32_t count = std::min(perRead, slots - first + 1);
      batch.assign(static_cast<size_t>(count) * size, 0);
      F.ReadRecordSlots(first, count, batch.data(), false);
      for (uint32_t i = 0; i < count; ++i) std::memcpy(Slot(first + i), &batch[static_cast<size_t>(i) * size], size);
    }
  }

  void CheckRecords() {
    std::map<uint32_t, uint32_t> rowIds;  // row id -> first active slot
    for (uint32_t n = 1; n <= F.RecordSlots(); ++n) {
      const uint8_t* r = Slot(n);
      if (r[0] > 1) {
        Report(Record(n) + "deleted flag " + std::to_string(r[0]));
        continue;
      }
      if (r[0] == 1) {
        FDeleted.insert(n);
        continue;
      }
      FActive.push_back(n);
      const uint32_t own = le::Get32(r + 1);
      if (own != n) Report(Record(n) + "carries slot number " + std::to_string(own));
      const uint32_t rowId = le::Get32(r + 5);
      if (rowId == 0) Report(Record(n) + "row id 0");
      auto [at, fresh] = rowIds.emplace(rowId, n);
      if (!fresh) Report(Record(n) + "row id " + std::to_string(rowId) + " also belongs to record " + std::to_string(at->second));
    }
  }

  void CheckDescriptors() {
    for (int field = 1; field <= F.StoredFieldCount(); ++field) {
      const TFieldDescriptor& d = F.StoredDescriptor(field);
      const std::string name = "field " + d.FieldName() + ": ";
      if (d.Bytes[92] > 1) Report(name + "required flag " + std::to_string(d.Bytes[92]));
      if (d.Bytes[93] != 0) Report(name + "unused byte 93 is " + std::to_string(d.Bytes[93]));
      if (d.Bytes[247] > 1) Report(name + "computed flag " + std::to_string(d.Bytes[247]));
      const uint8_t type = d.FieldType();
      if ((type == fldString || type == fldBytes || type == fldVarBytes) && d.DeclaredSize() == 0)
        Report(name + "declared size 0 (sizes run from 1 to 250)");
      if (d.ScaleCopy() != d.Scale())
        Report(name + "scale " + std::to_string(d.Scale()) + " but its copy " + std::to_string(d.ScaleCopy()));
    }
  }

  // Each index's definition in the index file against the data file's
  // fields: its fields are fields of the data file, none a blob, and its
  // key is as long as their parts (a flag byte and the field's data each,
  // and a non-unique secondary index's row id): what the table was made
  // with. An index file beside another table's data file fails here.
  bool CheckIndexDefinitions() {
    TIndexFile& idx = *F.IndexFile();
    bool fit = true;
    std::vector<int> indexes;
    if (F.HasPrimaryIndex()) indexes.push_back(0);
    for (int slot = 1; slot <= idx.SecondaryIndexCount(); ++slot) indexes.push_back(slot);
    for (int slot : indexes) {
      const TIndexDescriptor d = idx.DescriptorOf(slot);
      const std::string name = "index " + (slot == 0 ? std::string("Primary") : d.Name) + ": ";
      int length = slot > 0 && !d.Unique ? 4 : 0;
      std::string fields;
      bool known = true;
      for (int i = 0; i < d.FieldCount && i < kMaxKeyFields; ++i) {
        const uint16_t number = d.FieldNumbers[i];
        if (number < 1 || number > F.StoredFieldCount()) {
          Report(name + "its field " + std::to_string(number) + " is not one of the data file's " +
                 std::to_string(F.StoredFieldCount()) + " fields; the index file is not this data file's");
          fit = known = false;
          continue;
        }
        const TFieldDescriptor& field = F.StoredDescriptor(number);
        if (field.FieldType() == fldBlob) {
          Report(name + "its field " + field.FieldName() + " is a blob, which no key holds; the index file is not this data file's");
          fit = known = false;
        }
        length += field.DataSize() + 1;
        fields += (fields.empty() ? "" : ", ") + field.FieldName();
      }
      if (known && length != d.KeyLength) {
        Report(name + "its key is " + std::to_string(d.KeyLength) + " bytes long, but the data file's fields " +
               fields + " make a key of " + std::to_string(length) + "; the index file is not this data file's");
        fit = false;
      }
    }
    return fit;
  }

  void CheckBlobHeader() {
    TBlobFile* blob = F.BlobFile();
    if (!blob) return;
    const auto& h = blob->HeaderImage();
    auto zero = [&](size_t from, size_t to) { return std::all_of(&h[from], &h[to], [](uint8_t b) { return b == 0; }); };
    if (!zero(4, 8) || !zero(18, h.size())) Report("reserved bytes of the blob file header are not 0");
    const int64_t size = blob->FileSize();
    if (static_cast<int64_t>(blob->AppendPosition()) > size)
      Report("the blob file appends at " + std::to_string(blob->AppendPosition()) + ", beyond its end at " +
             std::to_string(size));
  }

  // The flag byte and data of each stored field of each active record.
  void CheckFieldBytes() {
    for (uint32_t n : FActive) {
      const uint8_t* r = Slot(n);
      for (int field = 1; field <= F.StoredFieldCount(); ++field) {
        const TFieldDescriptor& d = F.StoredDescriptor(field);
        if (!d.IsStored()) continue;
        const uint8_t* at = r + d.Offset();
        const uint8_t* data = at + 1;
        const std::string name = Record(n) + d.FieldName() + " ";
        if (at[0] > 1) {
          Report(name + "flag byte " + std::to_string(at[0]));
        } else if (at[0] == 0) {
          if (std::any_of(data, data + d.DataSize(), [](uint8_t b) { return b != 0; }))
            Report(name + "is null but its data is not 0");
        } else if (d.FieldType() == fldString && std::memchr(data, 0, d.DataSize()) == nullptr) {
          Report(name + "text runs past its size");
        }
      }
    }
  }

  void CheckDeletedChain() {
    std::set<uint32_t> chained;
    uint32_t link = F.Header().DeletedHead();
    while (link != 0) {
      if (link > F.RecordSlots()) {
        Report("the deleted chain leads to slot " + std::to_string(link) + ", beyond the last record");
        break;
      }
      if (!FDeleted.count(link)) {
        Report("the deleted chain leads to record " + std::to_string(link) + ", which is not deleted");
        break;
      }
      if (!chained.insert(link).second) {
        Report("the deleted chain runs through record " + std::to_string(link) + " twice");
        break;
      }
      link = le::Get32(Slot(link) + 1);
    }
    if (!F.HasPrimaryIndex()) return;
    for (uint32_t n : FDeleted) {
      if (!chained.count(n)) Report(Record(n) + "deleted but not on the deleted chain");
    }
  }

  // The keys of the slots in index `index`, each with its record number.
  std::multiset<std::pair<TKey, uint32_t>> ExpectedKeys(int index, int length) {
    std::multiset<std::pair<TKey, uint32_t>> keys;
    std::vector<uint8_t> key(kMaxKeyLength);
    auto add = [&](uint32_t n) {
      F.BuildKey(Slot(n), index, key.data());
      keys.emplace(TKey(key.begin(), key.begin() + length), n);
    };
    for (uint32_t n : FActive) add(n);
    if (index == kDeletedIndex) {
      for (uint32_t n : FDeleted) add(n);
    }
    return keys;
  }

  void CheckKeys() {
    TIndexFile& idx = *F.IndexFile();
    std::vector<int> indexes;
    if (F.HasPrimaryIndex()) indexes.push_back(0);
    for (int slot = 1; slot <= idx.SecondaryIndexCount(); ++slot) indexes.push_back(slot);
    if (F.HasPrimaryIndex()) indexes.push_back(kDeletedIndex);
    for (int slot : indexes) {
      const TIndexDescriptor d = idx.DescriptorOf(slot);
      const std::string name = slot == 0 ? "Primary" : d.Name;
      const size_t length = d.KeyLength;
      try {
        std::multiset<std::pair<TKey, uint32_t>> expected = ExpectedKeys(slot, static_cast<int>(length));
        const size_t limit = expected.size();
        std::multiset<std::pair<TKey, uint32_t>> found;
        if (!idx.SelectIndex(slot)) {
          Report("index " + name + " cannot be selected");
          continue;
        }
        idx.First();
        while (const uint8_t* key = idx.CurrentKey()) {
          found.emplace(TKey(key, key + length), idx.CurrentRecord());
          if (found.size() > limit) break;  // more keys than records: reported below
          idx.MoveBy(1);
          if (idx.AtEnd()) break;
        }
        CompareKeys(name, expected, found);
      } catch (const Exception& e) {
        Report("index " + name + ": " + e.Message());
      }
    }
  }

  void CompareKeys(const std::string& name, const std::multiset<std::pair<TKey, uint32_t>>& expected,
                   const std::multiset<std::pair<TKey, uint32_t>>& found) {
    std::vector<std::pair<TKey, uint32_t>> missing, extra;
    std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(), std::back_inserter(missing));
    std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    for (const auto& [key, n] : missing) Report(Record(n) + "its key is missing from index " + name);
    for (const auto& [key, n] : extra) {
      Report("index " + name + " holds a key for record " + std::to_string(n) + " that no record has");
    }
  }

  void CheckBlobs() {
    if (!F.BlobFile()) return;
    std::vector<uint8_t> buffer(F.RecordBufferSize());
    std::vector<uint8_t> data;
    for (uint32_t n : FActive) {
      for (int field = 1; field <= F.StoredFieldCount(); ++field) {
        const TFieldDescriptor& d = F.StoredDescriptor(field);
        if (d.FieldType() != fldBlob || !d.IsStored()) continue;
        const uint8_t* at = Slot(n) + d.Offset();
        const uint32_t first = le::Get32(at + 1);
        if (at[0] == 0) continue;
        if (first == 0) {
          Report(Record(n) + d.FieldName() + " has a value but no blob");
          continue;
        }
        std::memcpy(buffer.data(), Slot(n), buffer.size());
        std::string failure;
        try {
          uint16_t code = F.OpenBlob(buffer.data(), field);
          uint32_t size = 0;
          if (code == 0) code = F.BlobSize(buffer.data(), field, size);
          if (code == 0) {
            data.resize(size);
            uint32_t read = 0;
            code = F.ReadBlob(buffer.data(), field, 0, size, data.data(), read);
            if (code == 0 && read != size) code = qeEndOfBlob;
          }
          if (code != 0) failure = "engine code " + std::to_string(code);
        } catch (const Exception& e) {
          failure = e.Message();
        }
        try {
          F.CloseBlob(buffer.data(), field);
        } catch (const Exception&) {
          // Reported through the read already.
        }
        if (!failure.empty()) Report(Record(n) + d.FieldName() + " blob unreadable: " + failure);
      }
    }
  }

  TDataFile& F;
  std::vector<uint8_t> FRecords;  // every slot, unscrambled, one record buffer each
  std::vector<uint32_t> FActive;
  std::set<uint32_t> FDeleted;
  std::vector<std::string> FProblems;
};

// Each index the schema declares against the table's index file: one the
// index file lacks (a table whose creation was cut short before its
// indexes were defined keeps no key), or one that keeps equal keys where
// the schema's refuses them, is named.
std::vector<std::string> SchemaIndexDifferences(TDataFile& file, const TSchemaTable& table) {
  std::vector<std::string> differences;
  TIndexFile& idx = *file.IndexFile();
  const std::string where = " the index file " + idx.FileName();
  const TDataFile::TTableDefinition& wanted = table.Definition;
  if (TIndexDescriptor::Decode(wanted.PrimaryIndex.data()).FieldNumbers[0] != 0 && !file.HasPrimaryIndex()) {
    differences.push_back("primary index is missing from" + where);
  }
  for (const TDataFile::TIndexDefinition& d : wanted.SecondaryIndexes) {
    const TIndexDescriptor w = TIndexDescriptor::Decode(d.data());
    const std::string name = Trim(w.Name);
    int found = 0;
    for (int slot = 1; slot <= idx.SecondaryIndexCount() && found == 0; ++slot) {
      if (AnsiSameText(idx.DescriptorOf(slot).Name, name)) found = slot;
    }
    if (found == 0) {
      differences.push_back("index " + name + (w.Unique ? " (unique)" : "") + " is missing from" + where);
    } else if (w.Unique && !idx.DescriptorOf(found).Unique) {
      differences.push_back("index " + name + " is unique in the schema but not in" + where);
    }
  }
  return differences;
}

}  // namespace

std::string DamageNote(int code, const std::string& file) {
  const TFileDamage damage = FileDamageOf(code, file);
  if (!damage.Damaged() || damage.File.empty()) return {};
  const std::string table = FileNameToUtf8(ChangeFileExt(damage.File, ""));
  return "the " + damage.Kind + " file " + FileNameToUtf8(damage.File) + " of the table " + table +
         " is damaged: " + damage.What + "; \"qdb check " + table + "\" shows the damage";
}

std::string DamageNote(const EQdbEngineError& error) {
  std::string note = DamageNote(error.ErrorCode, error.FileName);
  for (size_t i = 0; i < error.Errors.size() && note.empty(); ++i)
    note = DamageNote(error.Errors[i].ErrorCode, error.FileName);
  return note;
}

int CheckTable(TDataFile& file, std::ostream& out, const std::vector<TSchemaTable>* schema) {
  const std::string table = FileNameToUtf8(file.FileName());
  std::vector<std::string> problems;
  try {
    try {
      OpenForReading(file);
    } catch (const Exception&) {
      // A journal that was not the table's own, or not whole, was set aside
      // unapplied: that is reported, and the table is checked as it stands.
      if (file.RecoveredAtOpen() != TJournalFound::Invalid) throw;
      problems.push_back("the journal of an interrupted change did not validate; it was set aside as " +
                         SetAsideJournalName(file.JournalFileName()) + " and not applied");
      OpenForReading(file);
    }
  } catch (const Exception& e) {
    out << table << ": cannot be opened: ";
    const auto* engine = dynamic_cast<const EQdbEngineError*>(&e);
    const TFileDamage damage = engine != nullptr ? FileDamageOf(*engine) : TFileDamage{};
    if (!damage.File.empty()) {
      out << "the " << damage.Kind << " file " << FileNameToUtf8(damage.File) << " is damaged: " << damage.What
          << " (" << FileNameToUtf8(e.Message()) << ")\n";
    } else {
      out << FileNameToUtf8(e.Message()) << "\n";
    }
    return 1;
  }
  if (file.RecoveredAtOpen() == TJournalFound::Applied) {
    out << table << ": a change another program left half-done was taken back before the check\n";
  }
  if (schema != nullptr) {
    const std::string name = ChangeFileExt(ExtractFileName(file.FileName()), "");
    const auto own = std::find_if(schema->begin(), schema->end(),
                                  [&](const TSchemaTable& t) { return AnsiSameText(t.Name, name); });
    if (own == schema->end()) {
      problems.push_back("the schema has no table " + name);
    } else {
      for (std::string& d : SchemaFieldDifferences(file, *own)) problems.push_back("its " + d);
      for (std::string& d : SchemaIndexDifferences(file, *own)) problems.push_back("its " + d);
    }
  }
  try {
    // The three files are compared with each other: no writer may change
    // them between two reads of the check.
    file.LockForReading();
    for (std::string& p : TTableCheck(file).Run()) problems.push_back(std::move(p));
  } catch (const Exception& e) {
    problems.push_back("the check stopped: " + e.Message());
  }
  file.CloseFile();
  for (const std::string& p : problems) out << table << ": " << AnsiToUtf8(p) << "\n";
  if (problems.empty()) {
    out << table << ": no problems found\n";
    return 0;
  }
  out << table << ": " << problems.size() << (problems.size() == 1 ? " problem\n" : " problems\n");
  return 1;
}
