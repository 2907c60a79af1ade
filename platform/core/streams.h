// Streams: a byte sequence with a position. TStream states the contract;
// TMemoryStream keeps the bytes in memory, TStringStream in a string.
// Positions and sizes are 64-bit; Read and Write move at most count bytes
// and return how many they moved; ReadBuffer and WriteBuffer insist on all
// of them.
#ifndef QN_PLATFORM_CORE_STREAMS_H
#define QN_PLATFORM_CORE_STREAMS_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/classes.h"

enum TSeekOrigin { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream : public TObject {
 public:
  std::string ClassName() const override { return "TStream"; }

  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, soFromCurrent); }
  void SetPosition(int64_t position) { Seek(position, soFromBeginning); }
  virtual int64_t Size();
  // The base raises EStreamError: only streams that can change size do.
  virtual void SetSize(int64_t size);

  // Raise EReadError "Stream read error" / EWriteError "Stream write error"
  // when fewer than count bytes move.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Copies count bytes from source's position (count 0: the whole of
  // source, from its start). Returns the bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);

  // The rest of the stream from its position, and a whole text written.
  std::string ReadAllText();
  void WriteText(const std::string& text) { WriteBuffer(text.data(), static_cast<int32_t>(text.size())); }
};

class TMemoryStream : public TStream {
 public:
  std::string ClassName() const override { return "TMemoryStream"; }

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;

  void Clear();
  char* Memory() { return data_.data(); }
  const std::vector<char>& Bytes() const { return data_; }
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);

 private:
  std::vector<char> data_;
  int64_t position_ = 0;
};

class TStringStream : public TStream {
 public:
  explicit TStringStream(std::string data = {}) : data_(std::move(data)) {}
  std::string ClassName() const override { return "TStringStream"; }

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;

  const std::string& DataString() const { return data_; }

 private:
  std::string data_;
  int64_t position_ = 0;
};

// Open modes of TFileStream: one access mode or'ed with one sharing mode,
// or fmCreate (create or truncate, read-write, exclusive).
enum : uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFFFF,
};

// A stream over a file. Raises EFCreateError "Cannot create file %s" or
// EFOpenError "Cannot open file %s" when the file cannot be had; an
// exclusive share mode keeps other handles out while this one is open.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;
  std::string ClassName() const override { return "TFileStream"; }

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  const std::string& FileName() const { return fileName_; }

 private:
  struct Handle;
  std::string fileName_;
  Handle* handle_;
};

#endif  // QN_PLATFORM_CORE_STREAMS_H
