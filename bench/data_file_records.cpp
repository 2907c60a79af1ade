// Record changes and reads of a data file: inserts in shared use (each one
// locked, journaled and written at once), inserts in exclusive use (written
// at close), and a walk over every slot with and without read-ahead.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/data_file.h"
#include "engine/engine_globals.h"

namespace {

// Makes an empty table in a new temporary folder of its own and returns the path of its .DAT file.
// The table is closed again by then, so each benchmark opens it in the mode it measures.
std::string NewTable() {
  StartEngine();
  std::string pattern = (std::filesystem::temp_directory_path() / "qnbenchXXXXXX").string();
  // mkdtemp replaces the six X's in place, hence the writable string and pattern.data().
  std::string path = std::string(mkdtemp(pattern.data())) + "/bench.DAT";
  std::vector<TFieldDescriptor> fields(3);
  const char* names[] = {"Id", "Name", "Amount"};
  const uint8_t types[] = {fldInteger, fldString, fldInteger};
  for (int i = 0; i < 3; ++i) {
    fields[i].SetFieldNumber(static_cast<int16_t>(i + 1));
    fields[i].SetFieldName(names[i]);
    fields[i].SetFieldType(types[i]);
  }
  fields[0].SetSubtype(fldstAutoInc);
  fields[1].SetDeclaredSize(30);
  TDataHeader header;
  header.SetVersion(kDataFileVersion);
  // The record size comes from the field list, so types and declared sizes have to be set before
  // this call.
  header.SetRecordSize(static_cast<uint16_t>(LayoutFields(fields)));
  header.SetNextNewRecord(1);
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  file.DefineTable(header, fields);
  file.CreateNew();
  TIndexDescriptor primary;
  primary.KeyLength = 5;
  primary.Unique = true;
  primary.FieldCount = 1;
  primary.FieldNumbers[0] = 1;
  file.IndexFile()->DefinePrimaryIndex(primary);
  TIndexDescriptor byName;
  byName.Name = "Name";
  byName.KeyLength = 32 + 4;  // flag byte, 31 bytes of text, row id
  byName.FieldCount = 1;
  byName.FieldNumbers[0] = 2;
  file.IndexFile()->AddSecondaryIndex(byName);
  file.CloseFile();
  return path;
}

// Sets fields 2 and 3 only; field 1 is the auto-increment Id. The multiplier scatters the names,
// so the Name index isn't filled in order: i = 1 gives "Name 7919", i = 13 gives 102947 % 100003,
// "Name 2944". Names stay distinct for i below 100003, and the int product fits up to i = 271181.
void Insert(TDataFile& file, int i) {
  std::vector<uint8_t> buffer(file.RecordBufferSize());
  file.InitRecordBuffer(buffer.data());
  std::string name = "Name " + std::to_string(i * 7919 % 100003);
  file.SetField(2, buffer.data(), name.c_str());
  file.SetField(3, buffer.data(), &i);
  file.InsertRecord(buffer.data(), true);
}

// Deletes the whole parent folder, so pass only a path that came from NewTable.
void RemoveTable(const std::string& path) { std::filesystem::remove_all(std::filesystem::path(path).parent_path()); }

void BM_InsertShared(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = NewTable();
    state.ResumeTiming();
    {
      // The inner block destroys the file object while the clock still runs, and before its folder
      // is removed.
      TDataFile file;
      file.SetFileName(path);
      file.OpenFile();
      for (int i = 0; i < count; ++i) Insert(file, i);
    }
    state.PauseTiming();
    RemoveTable(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_InsertShared)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_InsertExclusive(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = NewTable();
    state.ResumeTiming();
    {
      TDataFile file;
      file.SetFileName(path);
      file.SetExclusive(true);
      file.OpenFile();
      for (int i = 0; i < count; ++i) Insert(file, i);
      // The close belongs to the timed part: without it the deferred writes would be missing from
      // the figure.
      file.CloseFile();
    }
    state.PauseTiming();
    RemoveTable(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_InsertExclusive)->Arg(20000)->Unit(benchmark::kMillisecond);

// Every slot fetched in order by a fresh cursor, so each record comes from
// disk: one read per record, or one per read-ahead batch.
void BM_ReadEverySlot(benchmark::State& state) {
  const bool readAhead = state.range(0) != 0;
  // Built on the first call and shared by both arguments and by repeated calls, ahead of the timed
  // loop.
  static const std::string path = [] {
    std::string p = NewTable();
    TDataFile file;
    file.SetFileName(p);
    file.SetExclusive(true);
    file.OpenFile();
    for (int i = 0; i < 20000; ++i) Insert(file, i);
    file.CloseFile();
    return p;
  }();
  for (auto _ : state) {
    TDataFile file;
    file.SetFileName(path);
    file.OpenFile();
    TDataFile::TOperationScope scope(file);
    // Slot numbers start at 1, so the last one is RecordSlots() itself.
    for (uint32_t n = 1; n <= file.RecordSlots(); ++n) {
      TRecord* record = file.FetchRecord(n, readAhead);
      benchmark::DoNotOptimize(record->Buffer()[9]);
      // Each fetch is paired with one Unpin, after the last use of the buffer.
      record->Unpin();
    }
  }
  // Must match the number of rows inserted above.
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_ReadEverySlot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
