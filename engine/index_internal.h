// Helpers shared by the index file's implementation files; not for callers
// outside the index file.
#ifndef QN_ENGINE_INDEX_INTERNAL_H
#define QN_ENGINE_INDEX_INTERNAL_H

#include <cstdint>
#include <string>

#include "engine/index_file.h"

namespace idx {

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Upper case of a Windows-1252 name, for comparisons without regard to case.
std::string UpperName(std::string_view name);

}  // namespace idx

// A pinned page, released when the holder goes out of scope.
class TPinned {
 public:
  explicit TPinned(TIndexFile* file, TPage* page = nullptr) : file_(file), page_(page) {}
  ~TPinned() { Reset(); }
  TPinned(const TPinned&) = delete;
  TPinned& operator=(const TPinned&) = delete;

  TPage* get() const { return page_; }
  TPage* operator->() const { return page_; }
  TPage& operator*() const { return *page_; }
  explicit operator bool() const { return page_ != nullptr; }
  void Reset(TPage* page = nullptr) {
    if (page_) file_->ReleasePage(page_);
    page_ = page;
  }
  // Gives up the pin without releasing it.
  TPage* Release() {
    TPage* p = page_;
    page_ = nullptr;
    return p;
  }
  // Swaps in a page pointer holder for FetchPage.
  TPage*& Slot() {
    Reset();
    return page_;
  }

 private:
  TIndexFile* file_;
  TPage* page_;
};

// Makes another index current for the page work of one step (the valid set
// reads the deleted-records index) without touching the cursor. The name
// the index file answers stays the selected index's.
class TIndexSwitch {
 public:
  TIndexSwitch(TIndexFile* file, int slot);
  ~TIndexSwitch();
  TIndexSwitch(const TIndexSwitch&) = delete;
  TIndexSwitch& operator=(const TIndexSwitch&) = delete;

 private:
  TIndexFile* file_;
  int index_;
  uint16_t keyLength_;
  uint8_t fieldCount_;
  bool descending_, unique_, caseInsensitive_, binaryKeys_;
  uint8_t compression_;
};

// One key change: undone in the caches and the header unless it reached
// Done (it ended by an exception).
class TKeyOperation {
 public:
  explicit TKeyOperation(TIndexFile* file) : file_(file) { file_->BeginKeyChanges(); }
  ~TKeyOperation() { file_->EndKeyChanges(!done_); }
  TKeyOperation(const TKeyOperation&) = delete;
  TKeyOperation& operator=(const TKeyOperation&) = delete;

  // The change is complete: nothing is taken back.
  void Done() { done_ = true; }

 private:
  TIndexFile* file_;
  bool done_ = false;
};

#endif  // QN_ENGINE_INDEX_INTERNAL_H
