/*
 * Runs a fax display without a window of its own: decoded pages sit in a table, and page changes,
 * rotation and rescaling go through ShowPage, which decodes the page if needed and recomputes its
 * display size, scroll ranges and mark. Two modes share that table: on demand, where only the
 * current page's bitmap is kept, and whole fax, where pages are decoded up front. Kept bitmaps are
 * already rotated but never scaled; scaling lives only in the display sizes and in the copying of
 * a marked block. Scroll positions and marks are therefore in display pixels, while mouse input
 * arrives in client pixels.
 */
#include "fax/fax_viewer.h"

#include <algorithm>

#include "fax/qc_timing.h"

namespace {
// Pages kept when the whole fax is loaded: beyond this a page decodes on
// demand again, so that a damaged count cannot make the table huge.
constexpr int32_t kMaxPages = 65535;

// Multiplies in 64 bits so that large sizes cannot overflow before the division, and treats a
// divisor below 1 as 1. The result is truncated: 1729 at 1/2 gives 864.
int32_t Scaled(int32_t value, int32_t mult, int32_t div) {
  return static_cast<int32_t>(static_cast<int64_t>(value) * mult / std::max(1, div));
}
}  // namespace

// Only black pixels are carried over, onto a white bitmap whose sides are swapped for quarter
// turns. Rotation 1 is clockwise: in a source 2 wide and 3 high, pixel (1, 0) lands at (2, 1) of a
// bitmap 3 wide and 2 high. Null means that the bitmap could not be created, which the callers
// report as -8.
std::unique_ptr<TMonoBitmap> RotateMonoBitmap(const TMonoBitmap& source, int32_t rotation) {
  const int32_t w = source.Width(), h = source.Height();
  std::unique_ptr<TMonoBitmap> made;
  const bool turn = rotation == 1 || rotation == 3;
  if (TMonoBitmap::Create(turn ? h : w, turn ? w : h, nullptr, 0, made) != 0) return nullptr;
  // White (1) everywhere first, so that the bits past the width stay white.
  for (int32_t y = 0; y < made->Height(); ++y) std::fill(made->Row(y), made->Row(y) + made->BytesPerRow(), 0xFF);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (source.Pixel(x, y)) continue;  // white stays white
      switch (rotation) {
        case 1: made->SetPixel(h - 1 - y, x, false); break;       // row y becomes column h-1-y
        case 2: made->SetPixel(w - 1 - x, h - 1 - y, false); break;
        case 3: made->SetPixel(y, w - 1 - x, false); break;       // row y becomes column y, bottom up
        default: made->SetPixel(x, y, false); break;
      }
    }
  }
  return made;
}

// The line output stays empty because pages are fetched whole, through UnpackPageBitmap.
TViewer::TViewer(TViewerHost* host) : host_(host) { InitUnpacker(unpacker_, nullptr, {}); }

TViewer::~TViewer() { DoneUnpacker(unpacker_); }

// Null has several meanings: no fax is open, the page is blank, or it is not decoded. The pointer
// stays owned by the page table and dies when the page is rotated, dropped or closed, so it must
// not be held across such calls.
const TMonoBitmap* TViewer::PageBitmap() const {
  if (currentPage_ < 1 || currentPage_ > PageCount()) return nullptr;
  return pages_[static_cast<size_t>(currentPage_ - 1)].Bitmap.get();
}

// Gives the page unrotated; callers that store it while a rotation is set must turn it themselves.
// Inversion is requested because the viewer works with white as 1. A blank page succeeds with a
// null bitmap, so success alone does not mean there is something to draw.
int32_t TViewer::DecodePage(int32_t page, std::unique_ptr<TMonoBitmap>& bitmap, int32_t& width, int32_t& height) {
  if (unpacker_ == nullptr) return -8;
  host_->SetBusy(true);
  const int32_t result = UnpackPageBitmap(unpacker_, fileName_, page, true, width, height, bitmap);
  host_->SetBusy(false);
  pageFlags_ = unpacker_->PageHeader.ImgFlags;
  return result;
}

// The state is cleared before the repaint, so that a host painting at once finds an empty viewer.
// Rotation and scaling are left alone here; OpenFile resets them.
void TViewer::CloseFile() {
  pages_.clear();
  fileName_.clear();
  currentPage_ = 0;
  displayWidth_ = displayHeight_ = 0;
  scrollX_ = scrollY_ = rangeX_ = rangeY_ = 0;
  marked_ = marking_ = false;
  host_->Repaint();
}

int32_t TViewer::OpenFile(const std::string& name) {
  if (name.empty()) {
    CloseFile();
    return 0;
  }
  // Both checks come before CloseFile, so a missing file or one of another format leaves the
  // current fax on display. Failures after that point leave the viewer empty.
  if (!PlainFileExists(name)) return -2;
  if (!IsQfxFile(name)) return -8001;
  CloseFile();
  fileName_ = name;
  TQfxFileHeader header{};
  if (int32_t result = ReadQfxHeader(name, header); result != 0) {
    CloseFile();
    return result;
  }
  try {
    pages_.resize(std::min<int32_t>(header.PageCount, kMaxPages));
  } catch (const std::bad_alloc&) {
    CloseFile();
    return -8;
  }
  // Even on demand the first page is decoded here, so that a damaged one is reported through the
  // result of the open and not later through ViewerError.
  const int32_t decode = loadWholeFax_ ? PageCount() : std::min(1, PageCount());
  for (int32_t page = 1; page <= decode; ++page) {
    TPage& entry = pages_[static_cast<size_t>(page - 1)];
    if (int32_t result = DecodePage(page, entry.Bitmap, entry.Width, entry.Height); result != 0) {
      CloseFile();
      return result;
    }
  }
  currentPage_ = PageCount() > 0 ? 1 : 0;
  rotation_ = 0;
  scaling_ = TViewerScaling{};
  SetScaling(unpacker_, 1, 1, 1, 1);
  ShowPage();
  return 0;
}

// The showing_ flag stops host calls made during the work from starting a second pass. It is
// cleared before PageChanged and ViewerError, so from those the host may move to another page or
// open another fax.
void TViewer::ShowPage() {
  if (showing_ || currentPage_ < 1) return;
  showing_ = true;
  TPage& page = pages_[static_cast<size_t>(currentPage_ - 1)];
  if (!loadWholeFax_ && !page.Bitmap) {
    // Other bitmaps are released before decoding, which keeps memory at one page. The page
    // reference stays valid because the table itself is not resized.
    for (TPage& p : pages_) p.Bitmap.reset();
    int32_t result = DecodePage(currentPage_, page.Bitmap, page.Width, page.Height);
    // A fresh decode is upright and must be turned to the current rotation. A bitmap that was
    // already there skips this, since Rotate has turned it.
    if (result == 0 && rotation_ != 0 && page.Bitmap) {
      page.Bitmap = RotateMonoBitmap(*page.Bitmap, rotation_);
      if (!page.Bitmap) result = -8;
    }
    if (result != 0) {
      showing_ = false;
      CloseFile();
      host_->ViewerError(result);
      return;
    }
  }
  const TMonoBitmap* bitmap = page.Bitmap.get();
  scrollX_ = scrollY_ = 0;
  displayWidth_ = bitmap ? Scaled(bitmap->Width(), scaling_.HMult, scaling_.HDiv) : 0;
  displayHeight_ = bitmap ? Scaled(bitmap->Height(), scaling_.VMult, scaling_.VDiv) : 0;
  marked_ = marking_ = false;
  UpdateRanges();
  host_->Repaint();
  showing_ = false;
  host_->PageChanged(currentPage_);
}

void TViewer::UpdateRanges() {
  // The range is the part of the page that does not fit: 1728 display pixels in a client width of
  // 800 give 928. It is never negative, which the clamp in ClampScroll depends on.
  rangeX_ = std::max(0, displayWidth_ - host_->ClientWidth());
  rangeY_ = std::max(0, displayHeight_ - host_->ClientHeight());
  ClampScroll();
}

void TViewer::ClampScroll() {
  scrollX_ = std::clamp(scrollX_, 0, rangeX_);
  scrollY_ = std::clamp(scrollY_, 0, rangeY_);
}

// Going to the page already shown is allowed and resets its scroll position and mark. A request
// arriving while a page is being shown is dropped, yet answered with 0.
int32_t TViewer::GotoPage(int32_t page) {
  if (page < 1 || page > PageCount()) return -1002;
  if (showing_) return 0;
  currentPage_ = page;
  ShowPage();
  return 0;
}

int32_t TViewer::Rotate(int32_t rotation) {
  rotation &= 3;
  // Stored bitmaps already carry rotation_, so only the difference is applied. From 3 to 1 the
  // remainder is -2, and adding 4 makes it a turn of 2; without that step it would be negative.
  const int32_t turn = ((rotation - rotation_) % 4 + 4) % 4;
  if (turn != 0) {
    for (int32_t i = 0; i < PageCount(); ++i) {
      TPage& page = pages_[static_cast<size_t>(i)];
      if (!page.Bitmap || (!loadWholeFax_ && i + 1 != currentPage_)) continue;
      auto rotated = RotateMonoBitmap(*page.Bitmap, turn);
      if (!rotated) return -8;
      page.Bitmap = std::move(rotated);
    }
  }
  rotation_ = rotation;
  ShowPage();
  return 0;
}

// Switching on fills in the pages that have no bitmap and turns them to the current rotation, so
// that the whole table agrees. Any failure closes the fax. Switching off keeps just the current
// page, so the display needs no new decode.
int32_t TViewer::SetLoadWholeFax(bool on) {
  loadWholeFax_ = on;
  if (on) {
    for (int32_t i = 0; i < PageCount(); ++i) {
      TPage& page = pages_[static_cast<size_t>(i)];
      if (page.Bitmap) continue;
      int32_t result = DecodePage(i + 1, page.Bitmap, page.Width, page.Height);
      if (result == 0 && rotation_ != 0 && page.Bitmap) {
        page.Bitmap = RotateMonoBitmap(*page.Bitmap, rotation_);
        if (!page.Bitmap) result = -8;
      }
      if (result != 0) {
        CloseFile();
        return result;
      }
    }
  } else {
    for (int32_t i = 0; i < PageCount(); ++i)
      if (i + 1 != currentPage_) pages_[static_cast<size_t>(i)].Bitmap.reset();
  }
  return 0;
}

// When the target page is already showing, the command goes to its top left corner instead of
// showing it again, which keeps the mark. With no fax open GotoPage refuses page 1, and nothing
// happens.
void TViewer::FirstOrLast(bool last) {
  const int32_t target = last ? PageCount() : 1;
  if (currentPage_ == target) {
    ScrollTo(0, 0);
  } else {
    GotoPage(target);
  }
}

bool TViewer::KeyDown(int key, bool control) {
  // Keys are swallowed during a drag, so that the page cannot change under the mark being drawn.
  if (marking_) return true;
  if (control) {
    switch (key) {
      case kViewerKeyPrior: ScrollTo(scrollX_, 0); return true;
      case kViewerKeyNext: ScrollTo(scrollX_, rangeY_); return true;
      case kViewerKeyEnd: FirstOrLast(true); return true;
      case kViewerKeyHome: FirstOrLast(false); return true;
      case kViewerKeyLeft: ScrollBy(-10 * hStep_, 0); return true;
      case kViewerKeyRight: ScrollBy(10 * hStep_, 0); return true;
      case kViewerKeyUp: ScrollBy(0, -10 * vStep_); return true;
      case kViewerKeyDown: ScrollBy(0, 10 * vStep_); return true;
      default: return false;
    }
  }
  switch (key) {
    case kViewerKeyPrior:
      if (currentPage_ > 1) GotoPage(currentPage_ - 1);
      return true;
    case kViewerKeyNext:
      if (currentPage_ < PageCount()) GotoPage(currentPage_ + 1);
      return true;
    case kViewerKeyHome: ScrollTo(0, scrollY_); return true;
    case kViewerKeyEnd: ScrollTo(rangeX_, scrollY_); return true;
    case kViewerKeyLeft: ScrollBy(-hStep_, 0); return true;
    case kViewerKeyRight: ScrollBy(hStep_, 0); return true;
    case kViewerKeyUp: ScrollBy(0, -vStep_); return true;
    case kViewerKeyDown: ScrollBy(0, vStep_); return true;
    default: return false;
  }
}

void TViewer::ScrollBy(int32_t dx, int32_t dy) { ScrollTo(scrollX_ + dx, scrollY_ + dy); }

void TViewer::ScrollTo(int32_t x, int32_t y) {
  const int32_t oldX = scrollX_, oldY = scrollY_;
  scrollX_ = x;
  scrollY_ = y;
  ClampScroll();
  // The comparison follows the clamping, so scrolling against an edge causes no repaint.
  if (scrollX_ != oldX || scrollY_ != oldY) host_->Repaint();
}

void TViewer::Resized() {
  UpdateRanges();
  host_->Repaint();
}

// Takes display coordinates and orders them against the anchor, so dragging backwards works:
// anchor 50 and pointer 20 give Left 20 and Right 50. The inner max keeps the clamp bounds valid
// when the display size is 0.
void TViewer::SetMarkTo(int32_t x, int32_t y) {
  x = std::clamp(x, 0, std::max(0, displayWidth_ - 1));
  y = std::clamp(y, 0, std::max(0, displayHeight_ - 1));
  mark_ = TViewerRect{std::min(anchorX_, x), std::min(anchorY_, y), std::max(anchorX_, x), std::max(anchorY_, y)};
}

void TViewer::MouseDown(int32_t x, int32_t y) {
  if (PageBitmap() == nullptr) return;
  // Adding the scroll position turns client into display coordinates, so the anchor stays on the
  // same spot of the page while it scrolls.
  anchorX_ = std::clamp(x + scrollX_, 0, std::max(0, displayWidth_ - 1));
  anchorY_ = std::clamp(y + scrollY_, 0, std::max(0, displayHeight_ - 1));
  marking_ = true;
  marked_ = true;
  mark_ = TViewerRect{anchorX_, anchorY_, anchorX_, anchorY_};
  host_->Repaint();
}

bool TViewer::MouseMove(int32_t x, int32_t y) {
  if (!marking_) return false;
  SetMarkTo(x + scrollX_, y + scrollY_);
  host_->Repaint();
  return x < 0 || y < 0 || x >= host_->ClientWidth() || y >= host_->ClientHeight();
}

void TViewer::AutoScroll(int32_t x, int32_t y) {
  if (!marking_) return;
  // Up to 20 pixels outside the client area moves one step, farther out two: with a step of 8, x =
  // -25 scrolls by -16.
  auto steps = [](int32_t outside) { return outside > 20 ? 2 : 1; };
  int32_t dx = 0, dy = 0;
  if (x < 0) dx = -hStep_ * steps(-x);
  if (x >= host_->ClientWidth()) dx = hStep_ * steps(x - host_->ClientWidth() + 1);
  if (y < 0) dy = -vStep_ * steps(-y);
  if (y >= host_->ClientHeight()) dy = vStep_ * steps(y - host_->ClientHeight() + 1);
  ScrollBy(dx, dy);
  // The mark is extended after scrolling, so that it reaches the part just brought into view. The
  // repaint is needed even at the scroll limit, where the mark may still change.
  SetMarkTo(x + scrollX_, y + scrollY_);
  host_->Repaint();
}

void TViewer::MouseUp() {
  if (!marking_) return;
  marking_ = false;
  // The edges are inclusive, so equal ones mean a single row or column; a plain click thus leaves
  // no mark.
  if (mark_.Right == mark_.Left || mark_.Bottom == mark_.Top) marked_ = false;
  host_->Repaint();
}

// The block has the size seen on screen, not that of the page. Each of its pixels is looked up by
// scaling backwards, with multiplier and divisor swapped: at 1/2, display column 10 reads page
// column 20. The min keeps the lookup inside the page.
int32_t TViewer::CopyMarked() {
  const TMonoBitmap* page = PageBitmap();
  if (page == nullptr) return -8050;
  if (!marked_) return -8051;
  const int32_t w = mark_.Right - mark_.Left + 1, h = mark_.Bottom - mark_.Top + 1;
  std::unique_ptr<TMonoBitmap> block;
  if (int32_t result = TMonoBitmap::Create(w, h, nullptr, 0, block); result != 0) return result;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t sy = std::min(page->Height() - 1, Scaled(mark_.Top + y, scaling_.VDiv, scaling_.VMult));
    for (int32_t x = 0; x < w; ++x) {
      const int32_t sx = std::min(page->Width() - 1, Scaled(mark_.Left + x, scaling_.HDiv, scaling_.HMult));
      if (page->Pixel(sx, sy)) block->SetPixel(x, y, true);
    }
  }
  return host_->PutOnClipboard(*block) ? 0 : -8005;
}

LRESULT TViewer::Perform(uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case ViewerMsgOpenFile: return OpenFile(*reinterpret_cast<const std::string*>(lParam));
    case ViewerMsgSetFGColor: fgColor_ = static_cast<uint32_t>(lParam); host_->Repaint(); return 0;
    case ViewerMsgSetBGColor: bgColor_ = static_cast<uint32_t>(lParam); host_->Repaint(); return 0;
    case ViewerMsgSetScaling: {
      TViewerScaling s = *reinterpret_cast<const TViewerScaling*>(lParam);
      // Unusable and equal ratios both become 1/1, so 3/3 does not count as a change. Other ratios
      // are not reduced: 2/4 differs from 1/2 and shows the page again.
      if (s.HMult <= 0 || s.HDiv <= 0 || s.HMult == s.HDiv) s.HMult = s.HDiv = 1;
      if (s.VMult <= 0 || s.VDiv <= 0 || s.VMult == s.VDiv) s.VMult = s.VDiv = 1;
      const bool changed = s.HMult != scaling_.HMult || s.HDiv != scaling_.HDiv || s.VMult != scaling_.VMult ||
                           s.VDiv != scaling_.VDiv;
      scaling_ = s;
      // Between BeginUpdate and EndUpdate the scaling is only stored; EndUpdate then shows the
      // page once.
      if (changed && !updateBlock_ && PageBitmap() != nullptr) ShowPage();
      return 0;
    }
    case ViewerMsgSetScrollSteps:
      // A zero step leaves the old one in place, so either direction can be set alone.
      if (wParam != 0) hStep_ = static_cast<int32_t>(wParam);
      if (lParam > 0) vStep_ = static_cast<int32_t>(lParam);
      return 0;
    case ViewerMsgMarkAll:
      if (PageBitmap() == nullptr) return -8050;
      mark_ = TViewerRect{0, 0, displayWidth_ - 1, displayHeight_ - 1};
      marked_ = true;
      host_->Repaint();
      return 0;
    case ViewerMsgMarkRect: {
      if (PageBitmap() == nullptr) return -8050;
      const TViewerRect& r = *reinterpret_cast<const TViewerRect*>(lParam);
      // The rectangle is in display pixels. Its first corner becomes the anchor, so SetMarkTo can
      // clamp and order the corners as for a drag.
      anchorX_ = std::clamp(r.Left, 0, displayWidth_ - 1);
      anchorY_ = std::clamp(r.Top, 0, displayHeight_ - 1);
      SetMarkTo(r.Right, r.Bottom);
      marked_ = true;
      host_->Repaint();
      return 0;
    }
    case ViewerMsgCopyMarked: return CopyMarked();
    case ViewerMsgSetDefProc: return 0;  // the widget passes what it does not handle to its base
    case ViewerMsgSetWhitespace:
      // Affects later decodes only; bitmaps already kept stay as they are.
      SetWhitespace(unpacker_, static_cast<int32_t>(wParam), static_cast<int32_t>(lParam & 0xFFFF));
      return 0;
    case ViewerMsgGetPageBitmap: {
      // The page's own bitmap when it is kept; otherwise a new one the
      // caller owns.
      const int32_t page = static_cast<int32_t>(wParam);
      // The size pointer may be null. When the answer is 0, for a page out of range, a failed
      // decode or a blank page, the sizes are not written.
      auto* size = reinterpret_cast<int32_t*>(lParam);
      if (page < 1 || page > PageCount()) return 0;
      TPage& entry = pages_[static_cast<size_t>(page - 1)];
      if (entry.Bitmap) {
        if (size) size[0] = entry.Bitmap->Width(), size[1] = entry.Bitmap->Height();
        return reinterpret_cast<LRESULT>(entry.Bitmap.get());
      }
      std::unique_ptr<TMonoBitmap> bitmap;
      int32_t w = 0, h = 0;
      if (DecodePage(page, bitmap, w, h) != 0 || !bitmap) return 0;
      if (size) size[0] = w, size[1] = h;
      return reinterpret_cast<LRESULT>(bitmap.release());
    }
    case ViewerMsgGetPageCount: return PageCount();
    case ViewerMsgBeginUpdate: updateBlock_ = true; return 0;
    case ViewerMsgEndUpdate:
      updateBlock_ = false;
      ShowPage();
      return 0;
    case ViewerMsgGotoPage: return GotoPage(static_cast<int32_t>(wParam));
    case ViewerMsgGetPage: return fileName_.empty() ? 0 : currentPage_;
    case ViewerMsgSetText:
      text_ = lParam != 0 ? *reinterpret_cast<const std::string*>(lParam) : std::string();
      host_->Repaint();
      return 0;
    case ViewerMsgRotate: return Rotate(static_cast<int32_t>(wParam));
    case ViewerMsgSetAutoScale:
      // Both flags are cleared first, so at most one is set afterwards and any other value turns
      // both off. Kept bitmaps do not change until they are decoded again.
      ClearUnpackOption(unpacker_, ufDoubleHeight | ufHalfWidth);
      if (wParam == ufDoubleHeight || wParam == ufHalfWidth) SetUnpackOption(unpacker_, static_cast<uint16_t>(wParam));
      return 0;
    case ViewerMsgGetPageRect: {
      auto* r = reinterpret_cast<TViewerRect*>(lParam);
      // These are the bitmap's own inclusive bounds, after rotation but before scaling. Without a
      // bitmap the rectangle is all zeros.
      const TMonoBitmap* bitmap = PageBitmap();
      *r = bitmap ? TViewerRect{0, 0, bitmap->Width() - 1, bitmap->Height() - 1} : TViewerRect{};
      return 0;
    }
    case ViewerMsgLoadWholeFax: return SetLoadWholeFax(wParam != 0);
    case ViewerMsgSetBusyCursor: busyCursor_ = static_cast<int32_t>(wParam); return 0;
    case ViewerMsgGetPageFlags: return pageFlags_;
    default: return 0;
  }
}
