#include "engine/blob_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>

#include "engine/engine_error.h"
#include "engine/engine_globals.h"
#include "engine/table_lock.h"

namespace {

uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

struct FakeOwner : TBlobFileOwner {
  std::string DataFileName() const override { return "T.DAT"; }
  int BlobBlockSize() const override { return blockSize; }
  bool IsEncrypted() const override { return encrypted; }
  bool LockForOperation() override { return onCheck ? onCheck() : false; }

  int blockSize = 512;
  bool encrypted = false;
  std::function<bool()> onCheck;  // the change check; none = no change
};

// Counts its writes; once armed, fails the n-th one as a full disk would.
class FailingBlobFile : public TBlobFile {
 public:
  using TBlobFile::TBlobFile;
  void WriteData(const void* buffer, int32_t count) override {
    ++writes;
    if (failAt > 0 && --failAt == 0) EngineError(qeWriteError, FileName());
    TBlobFile::WriteData(buffer, count);
  }
  int writes = 0;
  int failAt = 0;
};

uint16_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EQdbEngineError& e) {
    return static_cast<uint16_t>(e.ErrorCode);
  }
  return 0;
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

class BlobFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    char pattern[] = "/tmp/qnblobXXXXXX";
    dir_ = mkdtemp(pattern);
    name_ = dir_ + "/table";
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    StopEngine();
  }

  template <class File = TBlobFile>
  std::unique_ptr<File> Make(bool exclusive) {
    auto file = std::make_unique<File>(owner_);
    file->SetFileName(name_);
    file->SetExclusive(exclusive);
    return file;
  }
  std::unique_ptr<TBlobFile> Create() {
    auto file = Make(true);
    file->CreateNew();
    return file;
  }
  template <class File = TBlobFile>
  std::unique_ptr<File> Open(bool exclusive = true) {
    auto file = Make<File>(exclusive);
    file->OpenFile();
    return file;
  }
  // Writes what the data file writes at the end of a record change.
  static void Flush(TBlobFile& file) {
    file.FlushBlocks();
    file.WriteHeader(false);
  }

  // Stores a blob as a new record's field and answers its first block.
  static uint32_t Store(TBlobFile& file, uint32_t owner, const std::string& data, uint32_t first = 0) {
    int32_t handle = 0;
    EXPECT_EQ(file.OpenBlob(first, 1, owner, handle), 0);
    EXPECT_EQ(file.TruncateBlob(handle, 0), 0);
    EXPECT_EQ(file.WriteBlob(handle, 0, static_cast<uint32_t>(data.size()), data.data()), 0);
    file.SetBlobOwner(owner);
    file.SaveOpenBlobs();
    uint32_t position = 0;
    EXPECT_EQ(file.CloseBlobHandle(handle, position), 0);
    return position;
  }
  static std::string Load(TBlobFile& file, uint32_t first, uint32_t owner) {
    int32_t handle = 0;
    EXPECT_EQ(file.OpenBlob(first, 1, owner, handle), 0);
    const std::string* data = nullptr;
    EXPECT_EQ(file.BlobData(handle, data), 0);
    std::string copy = data != nullptr ? *data : std::string();
    uint32_t position = 0;
    file.CloseBlobHandle(handle, position);
    return copy;
  }

  // Runs change and the save over the file as it stands, counting the
  // save's writes, and puts the file's bytes back: answers the writes a
  // failure is tried at (the first, one midway, the last).
  std::vector<int> WritesToFail(const std::function<void(FailingBlobFile&)>& change) {
    const std::string before = FileBytes();
    int writes = 0;
    {
      auto file = Open<FailingBlobFile>();
      change(*file);
      file->SaveOpenBlobs();
      writes = file->writes;
    }
    EXPECT_GE(writes, 2);
    std::ofstream(Path(), std::ios::binary) << before;
    return {1, writes / 2 + 1, writes};
  }

  // A new file holding the blobs of records 1 to n, record i's of size(i)
  // random bytes; answers their first blocks.
  std::vector<uint32_t> CreateWithBlobs(int n, const std::function<size_t(int)>& size) {
    std::filesystem::remove(Path());
    auto file = Create();
    std::vector<uint32_t> firsts;
    for (int i = 1; i <= n; ++i)
      firsts.push_back(Store(*file, static_cast<uint32_t>(i), RandomBytes(size(i), static_cast<uint32_t>(i))));
    Flush(*file);
    return firsts;
  }

  std::string Path() const { return name_ + ".BLB"; }
  std::string FileBytes() const {
    std::ifstream in(Path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Patch(size_t at, uint32_t value, int width = 4) const {
    std::fstream f(Path(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<const char*>(&value), width);
  }

  FakeOwner owner_;
  std::string dir_;
  std::string name_;
};

constexpr int D = 512 - 18;

TEST_F(BlobFileTest, RoundTripsAcrossCloseAndReopen) {
  const size_t cacheBytes = static_cast<size_t>(262140 / 512) * D;
  std::mt19937 gen(7);
  std::vector<size_t> sizes = {0, 1, D, D + 1, 5 * D, cacheBytes + 1000};
  for (int i = 0; i < 6; ++i) sizes.push_back(gen() % (3 * D * 40));
  std::vector<std::string> values;
  std::vector<uint32_t> firsts;
  {
    auto file = Create();
    for (size_t i = 0; i < sizes.size(); ++i) {
      values.push_back(RandomBytes(sizes[i], static_cast<uint32_t>(i)));
      firsts.push_back(Store(*file, static_cast<uint32_t>(i + 1), values.back()));
    }
    Flush(*file);
  }
  EXPECT_EQ(firsts[0], 0u);  // an empty blob has no chain
  auto file = Open();
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(Load(*file, firsts[i], static_cast<uint32_t>(i + 1)), values[i]) << "size " << sizes[i];
  }

  // Blocks on disk: exactly D bytes fill one block; D + 1 spill one byte.
  std::string raw = FileBytes();
  EXPECT_EQ(Get32(raw, firsts[2] + 4), 0u);  // next
  EXPECT_EQ(Get32(raw, firsts[2] + 8) & 0xFFFF, static_cast<uint32_t>(D));  // used
  uint32_t second = Get32(raw, firsts[3] + 4);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(Get32(raw, second), firsts[3]);      // previous
  EXPECT_EQ(raw[second + 8], 1);                 // used
  EXPECT_EQ(Get32(raw, second + 10), 4u);        // owner
  EXPECT_EQ(Get32(raw, second + 14), 0u);        // total length only in the first
  EXPECT_EQ(Get32(raw, firsts[3] + 14), static_cast<uint32_t>(D + 1));
}

TEST_F(BlobFileTest, SpansReadBackWhateverTheCacheHolds) {
  // Blobs read with an empty cache, then backwards and around blocks an
  // edit holds dirty in the cache, from a disk file and a memory file,
  // plain and encrypted: each reads back as stored.
  const size_t cacheBytes = static_cast<size_t>(262140 / 512) * D;
  for (bool inMemory : {false, true}) {
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(testing::Message() << "memory " << inMemory << " encrypted " << encrypted);
      owner_.encrypted = encrypted;
      auto file = Make(true);
      file->SetInMemory(inMemory);
      file->CreateNew();
      std::mt19937 gen(11);
      std::vector<std::string> values;
      std::vector<uint32_t> firsts;
      for (uint32_t i = 0; i < 60; ++i) {
        const size_t size = i == 30 ? cacheBytes + 5 * D : gen() % (4 * D);
        values.push_back(RandomBytes(size, i + 100));
        firsts.push_back(Store(*file, i + 1, values.back()));
      }
      Flush(*file);
      file->ResetBlocks();
      for (uint32_t i = 0; i < values.size(); ++i) EXPECT_EQ(Load(*file, firsts[i], i + 1), values[i]) << i;
      file->ResetBlocks();
      for (uint32_t i = static_cast<uint32_t>(values.size()); i-- > 0;) {
        EXPECT_EQ(Load(*file, firsts[i], i + 1), values[i]) << i;
      }
      // Every other blob rewritten and left dirty, then all read.
      file->ResetBlocks();
      for (uint32_t i = 0; i < values.size(); i += 2) {
        if (values[i].empty() || values[i].size() > cacheBytes) continue;
        values[i] = RandomBytes(values[i].size(), i + 500);
        EXPECT_EQ(Store(*file, i + 1, values[i], firsts[i]), firsts[i]);
      }
      for (uint32_t i = 0; i < values.size(); ++i) EXPECT_EQ(Load(*file, firsts[i], i + 1), values[i]) << i;
      Flush(*file);
      file->CloseFile();
      file->OpenFile();
      for (uint32_t i = 0; i < values.size(); ++i) EXPECT_EQ(Load(*file, firsts[i], i + 1), values[i]) << i;
      file->CloseFile();
      if (!inMemory) std::filesystem::remove(Path());
    }
  }
}

TEST_F(BlobFileTest, FreedBlocksAreReusedLastFreedFirst) {
  auto file = Create();
  uint32_t first = Store(*file, 1, RandomBytes(5 * D, 1));
  uint32_t append = file->AppendPosition();
  EXPECT_EQ(append, 512u + 5 * 512);

  // Shrinking to one block puts four on the free chain, the chain's last on top.
  EXPECT_EQ(Store(*file, 1, "short", first), first);
  EXPECT_EQ(file->FreeHead(), first + 4 * 512);
  uint32_t reused = Store(*file, 2, "x");
  EXPECT_EQ(reused, first + 4 * 512);
  EXPECT_EQ(Store(*file, 3, RandomBytes(3 * D, 3)), first + 3 * 512);
  EXPECT_EQ(file->FreeHead(), 0u);
  EXPECT_EQ(file->AppendPosition(), append);

  // A length of 0 frees the whole chain.
  EXPECT_EQ(Store(*file, 1, "", first), 0u);
  EXPECT_EQ(file->FreeHead(), first);
  Flush(*file);
  file.reset();
  file = Open();
  EXPECT_EQ(Load(*file, reused, 2), "x");
  EXPECT_EQ(Store(*file, 4, "again"), first);
  EXPECT_EQ(file->AppendPosition(), append);
}

// Emptying a blob without reading it (a deleted record's) frees its chain
// exactly as opening, truncating and saving it does, and blocks freed in
// file order are taken back from a cold cache as from a warm one: the file
// ends up with the same bytes either way.
TEST_F(BlobFileTest, EmptyingUnreadFreesTheChainAsATruncateDoes) {
  const int records = 120;
  auto sizeOf = [](int i) { return static_cast<size_t>((i * 37) % (4 * D) + 1); };
  std::vector<std::string> results;
  for (bool unread : {false, true}) {
    SCOPED_TRACE(unread ? "emptied unread" : "truncated");
    const std::vector<uint32_t> firsts = CreateWithBlobs(records, sizeOf);
    {
      auto file = Open();
      for (int i = 1; i <= records; i += 2) {
        int32_t handle = 0;
        const uint32_t first = firsts[static_cast<size_t>(i - 1)];
        if (unread) {
          ASSERT_EQ(file->OpenBlobToEmpty(first, 1, static_cast<uint32_t>(i), handle), 0);
        } else {
          ASSERT_EQ(file->OpenBlob(first, 1, static_cast<uint32_t>(i), handle), 0);
          ASSERT_EQ(file->TruncateBlob(handle, 0), 0);
        }
        file->SaveOpenBlobs();
        uint32_t position = 1;
        ASSERT_EQ(file->CloseBlobHandle(handle, position), 0);
        EXPECT_EQ(position, 0u);
      }
      Flush(*file);
    }
    auto file = Open();  // a cold cache: the free chain is read from disk
    const uint32_t append = file->AppendPosition();
    std::vector<uint32_t> added;
    for (int i = 1; i <= records / 2; ++i) {
      const uint32_t owner = static_cast<uint32_t>(records + i);
      added.push_back(Store(*file, owner, RandomBytes(sizeOf(i + 1), owner)));
    }
    EXPECT_EQ(file->AppendPosition(), append);
    Flush(*file);
    for (int i = 1; i <= records / 2; ++i) {
      const uint32_t owner = static_cast<uint32_t>(records + i);
      EXPECT_EQ(Load(*file, added[static_cast<size_t>(i - 1)], owner), RandomBytes(sizeOf(i + 1), owner));
    }
    for (int i = 2; i <= records; i += 2) {
      EXPECT_EQ(Load(*file, firsts[static_cast<size_t>(i - 1)], static_cast<uint32_t>(i)),
                RandomBytes(sizeOf(i), static_cast<uint32_t>(i)));
    }
    file.reset();
    results.push_back(FileBytes());
  }
  EXPECT_TRUE(results[0] == results[1]);
}

// An exclusive user writes the blocks freed from every other record's
// chain in runs that take the clean cached blocks between them along (also
// while the cache gives up blocks); the file ends up with the bytes a
// shared user's one write per chain leaves.
TEST_F(BlobFileTest, ExclusiveFlushRunsThroughTheBlocksBetween) {
  for (int records : {60, 1500}) {  // the second outgrows the cache of 512 blocks
    SCOPED_TRACE(records);
    std::vector<std::string> results;
    std::vector<int> writes;
    for (bool exclusive : {false, true}) {
      SCOPED_TRACE(exclusive ? "exclusive" : "shared");
      const std::vector<uint32_t> firsts = CreateWithBlobs(records, [](int) { return size_t{2 * D}; });
      {
        auto file = Open<FailingBlobFile>(exclusive);
        for (int i = 1; i <= records; ++i) {
          EXPECT_EQ(Load(*file, firsts[static_cast<size_t>(i - 1)], static_cast<uint32_t>(i)),
                    RandomBytes(2 * D, static_cast<uint32_t>(i)));
        }
        for (int i = 1; i <= records; i += 2) {
          int32_t handle = 0;
          const uint32_t first = firsts[static_cast<size_t>(i - 1)];
          ASSERT_EQ(file->OpenBlobToEmpty(first, 1, static_cast<uint32_t>(i), handle), 0);
          file->SaveOpenBlobs();
          uint32_t position = 0;
          ASSERT_EQ(file->CloseBlobHandle(handle, position), 0);
        }
        Flush(*file);
        writes.push_back(file->writes);
      }
      results.push_back(FileBytes());
    }
    EXPECT_TRUE(results[0] == results[1]);
    EXPECT_LT(writes[1], writes[0] / 4) << "shared " << writes[0] << " writes, exclusive " << writes[1];
  }
}

// A blob of three blocks at 512, 1024, 1536 owned by record 1, beside a
// second blob of twenty blocks that makes the file long enough for a cycle
// to run in.
class DamagedChainTest : public BlobFileTest {
 protected:
  void Build() {
    std::filesystem::remove(Path());
    auto file = Create();
    ASSERT_EQ(Store(*file, 1, RandomBytes(3 * D - 10, 9)), 512u);
    ASSERT_EQ(Store(*file, 2, RandomBytes(20 * D, 10)), 2048u);
    Flush(*file);
  }
};

TEST_F(DamagedChainTest, OpenRaisesCorruptionAndNeverLoops) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    int width;
    uint32_t length;  // a total length to store as well; 0 = keep
    uint16_t code;
  } cases[] = {
      {"block pointing at itself", 1024 + 4, 1024, 4, 0, 8963},
      {"cycle with a length that keeps the walk going", 1024 + 4, 512, 4, 15 * D, 8963},
      {"next off a block boundary", 512 + 4, 1024 + 7, 4, 0, 8963},
      {"next beyond the end", 512 + 4, 512 + 40 * 512, 4, 0, 8963},
      {"next at the append position", 512 + 4, 512 + 23 * 512, 4, 0, 8963},
      {"previous link broken", 1024, 1536, 4, 0, 8963},
      {"length larger than the file", 512 + 14, 0xFFFFFFF0u, 4, 0, 8963},
      {"used count above the block's room", 1024 + 8, 600, 2, 0, 8963},
      {"owner of a later block differs", 1024 + 10, 2, 4, 0, 8963},
      {"first block of another record", 512 + 10, 5, 4, 0, 8963},
      {"chain shorter than its length", 1024 + 4, 0, 4, 0, 8711},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build();
    Patch(c.at, c.value, c.width);
    if (c.length != 0) Patch(512 + 14, c.length);
    // Opening to empty (a deleted record's blob) checks the chain alike.
    for (bool unread : {false, true}) {
      auto file = Open();
      int32_t handle = 0;
      uint16_t answered = 0;
      uint16_t raised = CodeOf([&] {
        answered = unread ? file->OpenBlobToEmpty(512, 1, 1, handle) : file->OpenBlob(512, 1, 1, handle);
      });
      EXPECT_EQ(raised != 0 ? raised : answered, c.code) << (unread ? "emptied unread" : "opened");
      EXPECT_EQ(file->OpenBlobCount(), 0);
    }
  }
}

TEST_F(DamagedChainTest, SaveOverADamagedChainChangesNothing) {
  struct Case {
    const char* what;
    size_t at;  // 0 = the next link of the free chain's head
    uint32_t value;
    size_t newLength;
  } cases[] = {
      {"cycle met while freeing the tail", 1536 + 4, 1024, D},
      {"next off a block boundary while rewriting", 1024 + 4, 1536 + 3, 5 * D},
      {"other owner in the tail", 1536 + 10, 9, 0},
      {"free chain off a block boundary", 0, 2048 + 700, 30 * D},
      {"free chain left behind runs into the blob's own chain", 0, 512, 4 * D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build();
    auto file = Open();
    Store(*file, 2, "", 2048);  // twenty blocks onto the free chain
    Flush(*file);
    int32_t handle = 0;
    ASSERT_EQ(file->OpenBlob(512, 1, 1, handle), 0);
    size_t at = c.at != 0 ? c.at : file->FreeHead() + 4;
    // Another program damages the file; the cached blocks are dropped.
    Patch(at, c.value);
    const std::string before = FileBytes();
    file->ResetBlocks();
    std::string value = RandomBytes(c.newLength, 11);
    ASSERT_EQ(file->TruncateBlob(handle, 0), 0);
    ASSERT_EQ(file->WriteBlob(handle, 0, static_cast<uint32_t>(value.size()), value.data()), 0);
    const uint32_t freeHead = file->FreeHead(), append = file->AppendPosition();
    EXPECT_EQ(CodeOf([&] { file->SaveOpenBlobs(); }), 8963);
    EXPECT_EQ(file->FreeHead(), freeHead);
    EXPECT_EQ(file->AppendPosition(), append);
    Flush(*file);
    EXPECT_EQ(FileBytes(), before);
    uint32_t first = 0;
    EXPECT_EQ(file->CloseBlobHandle(handle, first), 0);
    EXPECT_EQ(first, 512u);  // the blob still names its old chain
  }
}

// Two fields of a damaged record naming one chain: emptying the record
// frees the chain once, so the free chain stays a list and its blocks are
// handed out once each.
TEST_F(DamagedChainTest, ChainNamedTwiceIsFreedOnce) {
  Build();
  auto file = Open();
  int32_t handle = 0;
  ASSERT_EQ(file->OpenBlobToEmpty(512, 1, 1, handle), 0);
  int32_t second = 0;
  EXPECT_EQ(CodeOf([&] { file->OpenBlobToEmpty(512, 2, 1, second); }), 8963);
  EXPECT_EQ(file->OpenBlobCount(), 1);
  file->SaveOpenBlobs();
  file->CloseAllBlobs();
  Flush(*file);
  const uint32_t append = file->AppendPosition();
  const std::string a = RandomBytes(3 * D, 21), b = RandomBytes(3 * D, 22);
  const uint32_t first = Store(*file, 3, a);
  EXPECT_EQ(file->AppendPosition(), append);  // the three freed blocks
  const uint32_t next = Store(*file, 4, b);
  EXPECT_EQ(file->AppendPosition(), append + 3 * 512);  // and no block twice
  EXPECT_EQ(Load(*file, first, 3), a);
  EXPECT_EQ(Load(*file, next, 4), b);
}

TEST_F(BlobFileTest, FailedWriteTakesEveryBlockBack) {
  // Rewrites a blob that is larger than the cache, so the save itself has to
  // write blocks out; a failure at any of those writes must leave the file
  // byte for byte as before, and the old value readable.
  const std::string oldValue = RandomBytes(300 * D, 1);
  const std::string newValue = RandomBytes(1200 * D + 3, 2);
  uint32_t first = 0;
  {
    auto file = Create();
    Store(*file, 2, RandomBytes(40 * D, 3));
    first = Store(*file, 1, oldValue);
    Store(*file, 2, "", 512);  // forty blocks on the free chain
    Flush(*file);
  }
  const std::string before = FileBytes();
  auto save = [&](FailingBlobFile& file) {
    int32_t handle = 0;
    EXPECT_EQ(file.OpenBlob(first, 1, 1, handle), 0);
    EXPECT_EQ(file.WriteBlob(handle, 0, static_cast<uint32_t>(newValue.size()), newValue.data()), 0);
    file.writes = 0;
    return handle;
  };
  for (int failAt : WritesToFail([&](FailingBlobFile& file) { save(file); })) {
    SCOPED_TRACE(failAt);
    auto file = Open<FailingBlobFile>();
    int32_t handle = save(*file);
    file->failAt = failAt;
    EXPECT_EQ(CodeOf([&] { file->SaveOpenBlobs(); }), 9218);
    Flush(*file);
    EXPECT_EQ(FileBytes(), before);
    uint32_t position = 0;
    file->CloseBlobHandle(handle, position);
    EXPECT_EQ(position, first);
    EXPECT_EQ(Load(*file, first, 1), oldValue);
  }
  // And the same save, undisturbed, goes through.
  auto file = Open();
  EXPECT_EQ(Store(*file, 1, newValue, first), first);
  Flush(*file);
  file.reset();
  file = Open();
  EXPECT_EQ(Load(*file, first, 1), newValue);
}

TEST_F(BlobFileTest, FailedSaveTakesBackBlocksFreedAndRetakenInIt) {
  // One record change empties one field (its blocks go onto the free
  // chain, their links alone changing) and grows another into those very
  // blocks, both larger than the cache so that blocks reach the disk
  // midway. A failure at any write leaves the file byte for byte as before,
  // plain and encrypted.
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    owner_.encrypted = encrypted;
    const std::string emptied = RandomBytes(600 * D, 5);
    const std::string small = RandomBytes(D / 2, 6);
    const std::string grown = RandomBytes(900 * D + 7, 7);
    uint32_t first1 = 0;
    uint32_t first2 = 0;
    {
      auto file = Create();
      first1 = Store(*file, 1, emptied);
      first2 = Store(*file, 1, small);
      Flush(*file);
    }
    const std::string before = FileBytes();
    auto change = [&](FailingBlobFile& file) {
      int32_t h1 = 0;
      int32_t h2 = 0;
      EXPECT_EQ(file.OpenBlob(first1, 1, 1, h1), 0);
      EXPECT_EQ(file.OpenBlob(first2, 2, 1, h2), 0);
      EXPECT_EQ(file.TruncateBlob(h1, 0), 0);
      EXPECT_EQ(file.WriteBlob(h2, 0, static_cast<uint32_t>(grown.size()), grown.data()), 0);
      file.writes = 0;
    };
    for (int failAt : WritesToFail(change)) {
      SCOPED_TRACE(failAt);
      auto file = Open<FailingBlobFile>();
      change(*file);
      file->failAt = failAt;
      EXPECT_EQ(CodeOf([&] { file->SaveOpenBlobs(); }), 9218);
      file->CloseAllBlobs();
      Flush(*file);
      EXPECT_EQ(FileBytes(), before);
      EXPECT_EQ(Load(*file, first1, 1), emptied);
      EXPECT_EQ(Load(*file, first2, 1), small);
    }
  }
}

TEST_F(BlobFileTest, FullFileRefusesTheWriteBeforeChangingAnything) {
  {
    auto file = Create();
    Flush(*file);
  }
  // An append position just below the size limit (on a block boundary).
  const uint32_t nearEnd = 512 + (2000000000u - 512) / 512 * 512;
  Patch(13, nearEnd);
  const std::string before = FileBytes();
  auto file = Open();
  int32_t handle = 0;
  ASSERT_EQ(file->OpenBlob(0, 1, 1, handle), 0);
  std::string value = RandomBytes(3 * D, 4);
  ASSERT_EQ(file->WriteBlob(handle, 0, static_cast<uint32_t>(value.size()), value.data()), 0);
  EXPECT_EQ(CodeOf([&] { file->SaveOpenBlobs(); }), 9479);
  EXPECT_EQ(file->AppendPosition(), nearEnd);
  Flush(*file);
  EXPECT_EQ(FileBytes(), before);
}

TEST_F(BlobFileTest, EncryptedTableBlobsReadBack) {
  owner_.encrypted = true;
  const std::string text = "Dear customer, " + std::string(3 * D, 'a') + " end of letter";
  uint32_t first = 0;
  {
    auto file = Create();
    first = Store(*file, 1, text);
    Flush(*file);
  }
  std::string raw = FileBytes();
  EXPECT_EQ(raw.find("Dear customer"), std::string::npos);
  EXPECT_NE(raw[8], 3);  // the header is scrambled as well
  auto file = Open();
  EXPECT_EQ(Load(*file, first, 1), text);
}

TEST_F(BlobFileTest, OpenBlobAnswers) {
  auto file = Create();
  uint32_t first = Store(*file, 7, "0123456789");
  int32_t handle = 0;
  ASSERT_EQ(file->OpenBlob(first, 3, 7, handle), 0);
  char out[16];
  uint32_t got = 99;
  struct Case {
    uint32_t offset, count, got;
    uint16_t code;
  } reads[] = {{0, 10, 10, 0}, {7, 10, 3, 8711}, {10, 10, 0, 8711}, {12, 1, 0, 8711}, {4, 0, 0, 0}};
  for (const Case& c : reads) {
    EXPECT_EQ(file->ReadBlob(handle, c.offset, c.count, out, got), c.code) << c.offset;
    EXPECT_EQ(got, c.got) << c.offset;
  }
  EXPECT_EQ(std::string(out + 0, 3), "789");

  // Handles that are not open: every operation answers 10030.
  const std::string* data = nullptr;
  uint32_t size = 0;
  for (int32_t bad : {0, -handle, handle + 1}) {
    EXPECT_EQ(file->ReadBlob(bad, 0, 1, out, got), 10030);
    EXPECT_EQ(file->WriteBlob(bad, 0, 1, out), 10030);
    EXPECT_EQ(file->TruncateBlob(bad, 0), 10030);
    EXPECT_EQ(file->BlobData(bad, data), 10030);
    EXPECT_EQ(file->BlobSize(bad, size), 10030);
    EXPECT_EQ(file->CloseBlobHandle(bad, size), 10030);
  }
  EXPECT_EQ(file->WriteBlob(handle, 2000000000u, 1, out), 10029);

  // Overwriting bytes in place, length unchanged, still writes the chain.
  ASSERT_EQ(file->WriteBlob(handle, 2, 5, "abcde"), 0);
  file->SaveOpenBlobs();
  uint32_t position = 0;
  file->StoreBlobReferences([&](uint16_t field, uint32_t at) {
    EXPECT_EQ(field, 3);
    position = at;
  });
  EXPECT_EQ(position, first);
  EXPECT_EQ(file->CloseBlobHandle(handle, position), 0);
  EXPECT_EQ(Load(*file, first, 7), "01abcde789");

  // Up to 64 open blobs; closing one keeps the others' handles valid.
  std::vector<int32_t> handles(64);
  for (int32_t& h : handles) ASSERT_EQ(file->OpenBlob(0, 1, 0, h), 0);
  int32_t extra = 0;
  EXPECT_EQ(file->OpenBlob(0, 1, 0, extra), 9494);
  ASSERT_EQ(file->CloseBlobHandle(handles[10], position), 0);
  EXPECT_TRUE(file->IsBlobOpen(handles[63]));
  EXPECT_FALSE(file->IsBlobOpen(handles[10]));
  ASSERT_EQ(file->OpenBlob(0, 1, 0, extra), 0);
  EXPECT_NE(extra, handles[10]);

  // Changed blobs of two different records cannot be saved together.
  file->CloseAllBlobs();
  ASSERT_EQ(file->OpenBlob(0, 1, 1, handles[0]), 0);
  ASSERT_EQ(file->OpenBlob(0, 2, 2, handles[1]), 0);
  ASSERT_EQ(file->WriteBlob(handles[0], 0, 1, "a"), 0);
  ASSERT_EQ(file->WriteBlob(handles[1], 0, 1, "b"), 0);
  EXPECT_EQ(CodeOf([&] { file->SaveOpenBlobs(); }), 8963);

  // Blobs opened after those were closed start empty and unchanged.
  file->CloseAllBlobs();
  const uint32_t append = file->AppendPosition();
  for (int32_t& h : handles) {
    ASSERT_EQ(file->OpenBlob(0, 4, 9, h), 0);
    EXPECT_EQ(file->BlobSize(h, size), 0);
    EXPECT_EQ(size, 0u);
  }
  file->StoreBlobReferences([&](uint16_t field, uint32_t at) {
    EXPECT_EQ(field, 4);
    EXPECT_EQ(at, 0u);
  });
  file->SaveOpenBlobs();
  EXPECT_EQ(file->AppendPosition(), append);
}

TEST_F(BlobFileTest, AnotherProgramsChangeRestartsTheRead) {
  // Two handlers on one shared file, as two programs would have them.
  uint32_t first = 0;
  {
    auto file = Create();
    first = Store(*file, 1, RandomBytes(4 * D, 1));
    Flush(*file);
  }
  FakeOwner readerOwner;
  auto reader = std::make_unique<TBlobFile>(readerOwner);
  reader->SetFileName(name_);
  reader->OpenFile();
  readerOwner.onCheck = [&] {
    if (!reader->HeaderChanged()) return false;
    reader->ResetBlocks();
    return true;
  };
  EXPECT_EQ(Load(*reader, first, 1).size(), 4u * D);

  auto writer = Open(false);
  const std::string longer = RandomBytes(9 * D, 2);
  Store(*writer, 1, longer, first);
  Flush(*writer);
  int checks = 0;
  auto check = readerOwner.onCheck;
  readerOwner.onCheck = [&] {
    ++checks;
    return check();
  };
  reader->ResetBlocks();  // as after the reader's own cache turned over
  EXPECT_EQ(Load(*reader, first, 1), longer);
  EXPECT_GE(checks, 2);  // the first check found the change and started again
}

TEST_F(BlobFileTest, LocksCoverTheUserSlotsAndTheRange) {
  Create();
  auto a = Open(false);
  auto b = Open(false);
  ASSERT_TRUE(a->LockUserSlot());
  const uint32_t slotByte = UserSlotByte(a->LockState().UserSlot);
  EXPECT_FALSE(b->LockBytes(kRangeLockFirst, kRangeLockLength, true));
  EXPECT_FALSE(b->LockBytes(slotByte, 1, true));
  ASSERT_TRUE(a->UnlockUserSlot());
  ASSERT_TRUE(a->LockRange());
  EXPECT_FALSE(b->LockBytes(UserSlotByte(1), 1, true));
  ASSERT_TRUE(a->UnlockRange());
  EXPECT_TRUE(b->LockUserSlot());
}

// The cache's position table against a plain map, through inserts, erases
// (which move the entries behind a hole up) and growth, with far more
// positions than slots in play and the table kept small, so that runs of collisions
// wrap around its end.
TEST(BlockPositionsTest, FindsWhatAPlainMapFinds) {
  std::mt19937 gen(7);
  TBlockPositions positions;
  std::map<uint32_t, TBlock*> expected;
  std::vector<std::unique_ptr<TBlock>> blocks;
  for (int i = 0; i < 64; ++i) blocks.push_back(std::make_unique<TBlock>(nullptr, 1));
  for (int step = 0; step < 40000; ++step) {
    // Between 20 and 60 entries: the table stays small and full enough
    // for long runs.
    uint32_t position = 512 + 512 * static_cast<uint32_t>(gen() % 400);
    if (expected.size() < 20 || (expected.size() < 60 && gen() % 2 == 0)) {
      TBlock* block = blocks[gen() % blocks.size()].get();
      positions.Insert(position, block);
      expected[position] = block;
    } else {
      if (gen() % 4 != 0) position = std::next(expected.begin(), static_cast<long>(gen() % expected.size()))->first;
      positions.Erase(position);
      expected.erase(position);
    }
    if (step % 97 == 0 || step > 39000) {
      for (uint32_t at = 512; at < 512 + 512 * 400; at += 512) {
        auto it = expected.find(at);
        ASSERT_EQ(positions.Find(at), it == expected.end() ? nullptr : it->second) << "step " << step << " at " << at;
      }
    }
    if (step == 20000) {
      positions.Clear();
      expected.clear();
    }
  }
}

TEST_F(BlobFileTest, NamesAndVersion) {
  TBlobFile file(owner_);
  struct Case {
    const char* given;
    const char* made;
  } names[] = {{"table", "table.BLB"}, {" t.dat ", "t.BLB"}, {"t.blb", "t.blb"}, {"d.x\\t", "d.x\\t.BLB"}};
  for (const Case& c : names) EXPECT_EQ(file.MakeFileName(c.given), c.made);

  Create();
  Patch(8, 2, 1);
  // A damaged header is reported as the blob file's damage, naming it.
  EXPECT_EQ(CodeOf([&] { Open(); }), 8963);
  try {
    Open();
  } catch (const EQdbEngineError& e) {
    EXPECT_NE(e.Message().find(".BLB"), std::string::npos) << e.Message();
    EXPECT_EQ(e.Message().find("version"), std::string::npos) << e.Message();
  }
  Patch(8, 3, 1);
  Patch(13, 700);  // append position off a block boundary
  EXPECT_EQ(CodeOf([&] { Open(); }), 8963);
}

}  // namespace
