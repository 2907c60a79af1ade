/*
 * Implements byte streams over memory, a string and a file behind one interface of Read, Write and
 * Seek. The helpers in TStream are built on those virtual methods, so exact-count transfers,
 * copying and text reading work on each kind of stream. The memory and string streams share
 * ReadAt, WriteAt and SeekTarget and keep a position_ of their own, while the file stream leaves
 * the position to its OSFile. Read and Write report a short transfer by their count; ReadBuffer
 * and WriteBuffer turn it into an exception.
 */
#include "platform/core/streams.h"

#include <algorithm>
#include <cstring>

#include "platform/core/exceptions.h"
#include "platform/core/files.h"

namespace {

// Reading and writing a byte container at a position, shared by the memory
// and string streams (whose containers differ only in type).
template <class Buffer>
int32_t ReadAt(const Buffer& data, int64_t& position, void* buffer, int32_t count) {
  int64_t size = static_cast<int64_t>(data.size());
  // A seek may have left the position beyond the end; that reads as the end of the data.
  if (count <= 0 || position >= size) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - position));
  std::memcpy(buffer, data.data() + position, static_cast<size_t>(n));
  position += n;
  return n;
}

template <class Buffer>
int32_t WriteAt(Buffer& data, int64_t& position, const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int64_t end = position + count;
  // Writing past the end grows the container, and resize fills any gap with zeros: size 3,
  // position 5, count 2 gives size 7 with bytes 3 and 4 zero.
  if (end > static_cast<int64_t>(data.size())) data.resize(static_cast<size_t>(end));
  std::memcpy(data.data() + position, buffer, static_cast<size_t>(count));
  position = end;
  return count;
}

// The position after a seek; a negative result is refused.
int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, TSeekOrigin origin) {
  // From the end, offsets are normally negative: size 10 and offset -4 give 6. A target beyond the
  // size is allowed.
  int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? position : size;
  int64_t target = base + offset;
  if (target < 0) throw EStreamError("Invalid stream position");
  return target;
}

}  // namespace

// Measures by seeking to the end, then puts the position back, so the caller sees it unchanged.
int64_t TStream::Size() {
  int64_t pos = Seek(0, soFromCurrent);
  int64_t size = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* buffer, int32_t count) {
  // On a short read the bytes that did arrive have already been consumed when the exception is
  // raised.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  int64_t left = count;
  // The chunk limits memory use: 150000 bytes go as 61440, 61440 and 27120. The lower bound of 1
  // keeps the buffer non-empty for an empty source.
  std::vector<char> chunk(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(left, 1), 61440)));
  while (left > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= n;
  }
  return count;
}

std::string TStream::ReadAllText() {
  std::string text;
  char chunk[8192];
  for (;;) {
    int32_t n = Read(chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  return ReadAt(data_, position_, buffer, count);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  return WriteAt(data_, position_, buffer, count);
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  // SeekTarget throws before the assignment, so a refused seek leaves the position where it was.
  position_ = SeekTarget(position_, Size(), offset, origin);
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  data_.resize(static_cast<size_t>(size));
  // Shrinking pulls the position back to the new end; growing leaves it alone and adds zero bytes.
  if (position_ > size) position_ = size;
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  int64_t size = stream.Size();
  SetSize(size);
  if (size > 0) stream.ReadBuffer(data_.data(), static_cast<int32_t>(size));
  position_ = 0;
}

// Writes all the bytes whatever position_ is, at the target's current position, which is not
// rewound first.
void TMemoryStream::SaveToStream(TStream& stream) {
  if (!data_.empty()) stream.WriteBuffer(data_.data(), static_cast<int32_t>(data_.size()));
}

int32_t TStringStream::Read(void* buffer, int32_t count) {
  return ReadAt(data_, position_, buffer, count);
}

int32_t TStringStream::Write(const void* buffer, int32_t count) {
  return WriteAt(data_, position_, buffer, count);
}

int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin) {
  position_ = SeekTarget(position_, Size(), offset, origin);
  return position_;
}

void TStringStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  data_.resize(static_cast<size_t>(size));
  if (position_ > size) position_ = size;
}

// Defined here so that the header needs no knowledge of OSFile.
struct TFileStream::Handle {
  OSFile file;
};

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : fileName_(fileName), handle_(new Handle) {
  FileOpenOptions options;
  // fmCreate has all bits set, so it must be compared whole before the masks below pick out access
  // and sharing bits.
  if (mode == fmCreate) {
    options.access = FileAccess::ReadWrite;
    options.share = FileShare::Exclusive;
    options.create = FileCreate::CreateAlways;
  } else {
    options.access = (mode & 0x03) == fmOpenRead ? FileAccess::Read : FileAccess::ReadWrite;
    options.share = (mode & 0xF0) == fmShareExclusive ? FileShare::Exclusive : FileShare::Shared;
    options.create = FileCreate::OpenExisting;
  }
  if (handle_->file.Open(fileName, options) != 0) {
    // The destructor does not run for an object whose constructor throws, so the handle is
    // released here.
    delete handle_;
    if (mode == fmCreate) throw EFCreateError("Cannot create file " + fileName);
    throw EFOpenError("Cannot open file " + fileName);
  }
}

TFileStream::~TFileStream() { delete handle_; }

int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  size_t done = 0;
  // A failed read counts as 0 bytes, which ReadBuffer turns into EReadError.
  if (handle_->file.Read(buffer, static_cast<size_t>(count), &done) != 0) return 0;
  return static_cast<int32_t>(done);
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  size_t done = 0;
  if (handle_->file.Write(buffer, static_cast<size_t>(count), &done) != 0) return static_cast<int32_t>(done);
  return static_cast<int32_t>(done);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t position = 0;
  if (handle_->file.Seek(offset, static_cast<int>(origin), &position) != 0) throw EStreamError("Invalid stream position");
  return position;
}

void TFileStream::SetSize(int64_t size) {
  int64_t keep = Position();
  // The file is cut or extended at its current position, so that has to move to the new size
  // first.
  Seek(size, soFromBeginning);
  if (handle_->file.SetEndOfFile() != 0) throw EWriteError("Stream write error");
  // With the position at 100 and a new size of 40, the stream ends up at 40.
  Seek(keep < size ? keep : size, soFromBeginning);
}
