// The fax viewer's engine: the pages of a QFX file as monochrome bitmaps
// (white is 1), the current page scaled and rotated in steps of 90
// degrees, scroll positions, page and scroll commands, a marked block
// copied out, all driven by the viewer messages (Perform) or by the
// widget's input. The widget (fax/ui) paints what the engine holds and
// answers the host calls.
#ifndef QN_FAX_FAX_VIEWER_H
#define QN_FAX_FAX_VIEWER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fax/fax_unpacker.h"
#include "fax/mono_bitmap.h"
#include "platform/core/messages.h"

// Viewer messages (wParam, lParam as noted; pointers are passed as lParam).
enum : uint32_t {
  ViewerMsgOpenFile = 32356,        // lParam: const std::string* name
  ViewerMsgSetFGColor = 32357,      // lParam: colour
  ViewerMsgSetBGColor = 32358,      // lParam: colour
  ViewerMsgSetScaling = 32359,      // lParam: const TViewerScaling*
  ViewerMsgSetScrollSteps = 32360,  // wParam: horizontal, lParam: vertical
  ViewerMsgMarkAll = 32361,
  ViewerMsgMarkRect = 32362,        // lParam: const TViewerRect*
  ViewerMsgCopyMarked = 32363,
  ViewerMsgSetDefProc = 32364,
  ViewerMsgSetWhitespace = 32365,   // wParam: From, lParam: To
  ViewerMsgGetPageBitmap = 32366,   // wParam: page, lParam: int32_t[2] width, height
  ViewerMsgGetPageCount = 32367,
  ViewerMsgBeginUpdate = 32368,
  ViewerMsgEndUpdate = 32369,
  ViewerMsgGotoPage = 32370,        // wParam: page
  ViewerMsgGetPage = 32371,
  ViewerMsgSetText = 32372,         // lParam: const std::string* text
  ViewerMsgRotate = 32373,          // wParam: 0..3
  ViewerMsgSetAutoScale = 32374,    // wParam: 2, 4 or 0
  ViewerMsgPageChanged = 32375,
  ViewerMsgGetPageRect = 32376,     // lParam: TViewerRect*
  ViewerMsgLoadWholeFax = 32377,    // wParam: flag
  ViewerMsgSetBusyCursor = 32378,   // wParam: cursor
  ViewerMsgError = 32379,
  ViewerMsgGetPageFlags = 32380,
};

struct TViewerRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;  // inclusive
  bool operator==(const TViewerRect&) const = default;
};
struct TViewerScaling {
  int32_t HMult = 1, HDiv = 1, VMult = 1, VDiv = 1;
};

// What the engine needs of its window.
class TViewerHost {
 public:
  virtual ~TViewerHost() = default;
  virtual void Repaint() = 0;
  virtual void PageChanged(int32_t page) = 0;
  virtual void ViewerError(int32_t code) = 0;
  virtual int32_t ClientWidth() const = 0;
  virtual int32_t ClientHeight() const = 0;
  virtual void SetBusy(bool busy) = 0;
  // Puts the bitmap (white 1) on the clipboard; false when it cannot.
  virtual bool PutOnClipboard(const TMonoBitmap& bitmap) = 0;
};

// Key codes the engine acts on.
inline constexpr int kViewerKeyPrior = 33, kViewerKeyNext = 34, kViewerKeyEnd = 35, kViewerKeyHome = 36,
                     kViewerKeyLeft = 37, kViewerKeyUp = 38, kViewerKeyRight = 39, kViewerKeyDown = 40;

// Bitmap rotations (white is 1; bits past the width white).
std::unique_ptr<TMonoBitmap> RotateMonoBitmap(const TMonoBitmap& source, int32_t rotation);

class TViewer {
 public:
  explicit TViewer(TViewerHost* host);
  ~TViewer();
  TViewer(const TViewer&) = delete;
  TViewer& operator=(const TViewer&) = delete;

  // The message entry; results as the messages give them.
  LRESULT Perform(uint32_t message, WPARAM wParam, LPARAM lParam);

  int32_t OpenFile(const std::string& name);
  void CloseFile();
  int32_t GotoPage(int32_t page);
  int32_t Rotate(int32_t rotation);
  int32_t SetLoadWholeFax(bool on);

  // Input from the widget.
  bool KeyDown(int key, bool control);  // false: not a viewer key
  void ScrollBy(int32_t dx, int32_t dy);
  void ScrollTo(int32_t x, int32_t y);
  void Resized();
  void MouseDown(int32_t x, int32_t y);
  // Extends the mark; true when the pointer is outside the client area
  // (the widget then runs the auto-scroll timer).
  bool MouseMove(int32_t x, int32_t y);
  void MouseUp();
  // One auto-scroll step toward the pointer (client coordinates).
  void AutoScroll(int32_t x, int32_t y);

  // What the widget paints.
  const TMonoBitmap* PageBitmap() const;
  int32_t PageCount() const { return static_cast<int32_t>(pages_.size()); }
  int32_t CurrentPage() const { return currentPage_; }
  int32_t DisplayWidth() const { return displayWidth_; }
  int32_t DisplayHeight() const { return displayHeight_; }
  int32_t ScrollX() const { return scrollX_; }
  int32_t ScrollY() const { return scrollY_; }
  int32_t RangeX() const { return rangeX_; }
  int32_t RangeY() const { return rangeY_; }
  int32_t HorizStep() const { return hStep_; }
  int32_t VertStep() const { return vStep_; }
  bool Marked() const { return marked_; }
  bool Marking() const { return marking_; }
  const TViewerRect& Mark() const { return mark_; }
  const TViewerScaling& Scaling() const { return scaling_; }
  int32_t Rotation() const { return rotation_; }
  uint32_t FGColor() const { return fgColor_; }
  uint32_t BGColor() const { return bgColor_; }
  const std::string& Text() const { return text_; }
  const std::string& FileName() const { return fileName_; }
  bool LoadWholeFax() const { return loadWholeFax_; }
  int32_t BusyCursor() const { return busyCursor_; }

 private:
  struct TPage {
    int32_t Width = 0;
    int32_t Height = 0;
    std::unique_ptr<TMonoBitmap> Bitmap;
  };
  int32_t DecodePage(int32_t page, std::unique_ptr<TMonoBitmap>& bitmap, int32_t& width, int32_t& height);
  void ShowPage();
  void UpdateRanges();
  void ClampScroll();
  void FirstOrLast(bool last);
  int32_t CopyMarked();
  void SetMarkTo(int32_t x, int32_t y);

  TViewerHost* host_;
  TUnpackerData* unpacker_ = nullptr;
  std::vector<TPage> pages_;
  bool loadWholeFax_ = false;
  int32_t busyCursor_ = 0;
  uint32_t fgColor_ = 0x000000;
  uint32_t bgColor_ = 0xFFFFFF;
  int32_t displayWidth_ = 0, displayHeight_ = 0;
  int32_t hStep_ = 8, vStep_ = 8;
  int32_t currentPage_ = 0;
  int32_t scrollX_ = 0, scrollY_ = 0, rangeX_ = 0, rangeY_ = 0;
  TViewerScaling scaling_;
  int32_t rotation_ = 0;
  bool marked_ = false, marking_ = false;
  int32_t anchorX_ = 0, anchorY_ = 0;
  TViewerRect mark_;
  std::string fileName_;
  std::string text_;
  bool updateBlock_ = false;
  bool showing_ = false;
  uint16_t pageFlags_ = 0;
};

#endif  // QN_FAX_FAX_VIEWER_H
