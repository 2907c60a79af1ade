// The fax viewer widget: shows the pages of a QFX file, scrolled, scaled
// and rotated, with paging keys, a block marked with the mouse (auto-
// scrolling every 50 ms while the pointer is outside) and copied to the
// clipboard, and files dropped on it. The viewer messages stay its command
// entry (Perform); properties send them and raise errors as exceptions.
#ifndef QN_FAX_UI_QC_FAX_VIEWER_H
#define QN_FAX_UI_QC_FAX_VIEWER_H

#include <QAbstractScrollArea>
#include <QImage>
#include <QTimer>
#include <functional>
#include <string>

#include "fax/fax_viewer.h"
#include "fax/qc_fax_converter.h"
#include "platform/core/classes.h"
#include "platform/ui/graphics.h"

enum TViewerBorderStyle { bsNoneBorder, bsSingleBorder };

using TViewerFileDropEvent = std::function<void(TObject* Sender, const std::string& FileName)>;
using TViewerErrorEvent = std::function<void(TObject* Sender, int32_t ErrorCode)>;

class TQcCustomFaxViewer : public QAbstractScrollArea, public TComponent, private TViewerHost {
 public:
  TQcCustomFaxViewer(QWidget* parent, const std::string& name);
  ~TQcCustomFaxViewer() override;
  std::string ClassName() const override { return "TQcCustomFaxViewer"; }

  // The viewer messages (see fax/fax_viewer.h).
  LRESULT Perform(uint32_t message, WPARAM wParam, LPARAM lParam);

  TViewerBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TViewerBorderStyle value);
  TColor FGColor() const { return fgColor_; }
  void SetFGColor(TColor value);
  TColor BGColor() const { return bgColor_; }
  void SetBGColor(TColor value);
  bool Scaling() const { return scaling_; }
  void SetScaling(bool value);
  uint32_t HorizMult() const { return factors_.HMult; }
  void SetHorizMult(uint32_t value);
  uint32_t HorizDiv() const { return factors_.HDiv; }
  void SetHorizDiv(uint32_t value);
  uint32_t VertMult() const { return factors_.VMult; }
  void SetVertMult(uint32_t value);
  uint32_t VertDiv() const { return factors_.VDiv; }
  void SetVertDiv(uint32_t value);
  TAutoScaleMode AutoScaleMode() const { return autoScaleMode_; }
  void SetAutoScaleMode(TAutoScaleMode value);
  bool WhitespaceCompression() const { return whitespaceCompression_; }
  void SetWhitespaceCompression(bool value);
  uint32_t WhitespaceFrom() const { return whitespaceFrom_; }
  void SetWhitespaceFrom(uint32_t value);
  uint32_t WhitespaceTo() const { return whitespaceTo_; }
  void SetWhitespaceTo(uint32_t value);
  uint32_t HorizScroll() const { return engine_.HorizStep(); }
  void SetHorizScroll(uint32_t value);
  uint32_t VertScroll() const { return engine_.VertStep(); }
  void SetVertScroll(uint32_t value);
  bool AcceptDragged() const { return acceptDragged_; }
  void SetAcceptDragged(bool value) { acceptDragged_ = value; }
  bool LoadWholeFax() const { return engine_.LoadWholeFax(); }
  void SetLoadWholeFax(bool value);
  int32_t BusyCursor() const { return engine_.BusyCursor(); }
  void SetBusyCursor(int32_t value) { Perform(ViewerMsgSetBusyCursor, static_cast<WPARAM>(value), 0); }
  const std::string& FileName() const { return fileName_; }
  // Opens the file (rotation 0, factors 1); raises the error's exception.
  void SetFileName(const std::string& value);

  int32_t Rotation() const { return engine_.Rotation(); }
  void SetRotation(int32_t value);
  int32_t CurrentPage() const { return engine_.CurrentPage(); }
  // Raises EBadArgument for 0 or a page beyond PageCount.
  void SetCurrentPage(int32_t value);
  int32_t PageCount() const { return engine_.PageCount(); }
  void BeginUpdate() { Perform(ViewerMsgBeginUpdate, 0, 0); }
  void EndUpdate() { Perform(ViewerMsgEndUpdate, 0, 0); }

  const TViewer& Engine() const { return engine_; }
  // A file dropped on the viewer (the first of a drop): opened, an error
  // reported by OnViewerError, then OnDropFile with its name.
  void OpenDroppedFile(const std::string& name);

  TViewerFileDropEvent OnDropFile;
  TNotifyEvent OnPageChange;
  TViewerErrorEvent OnViewerError;

 protected:
  virtual void FireDropFile(const std::string& fileName);
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // TViewerHost
  void Repaint() override;
  void PageChanged(int32_t page) override;
  void ViewerError(int32_t code) override;
  int32_t ClientWidth() const override;
  int32_t ClientHeight() const override;
  void SetBusy(bool busy) override;
  bool PutOnClipboard(const TMonoBitmap& bitmap) override;

  void SendScaling();
  void SyncScrollBars();
  void Check(int32_t code);

  TViewer engine_;
  TViewerBorderStyle borderStyle_ = bsSingleBorder;
  TColor fgColor_ = clBlack;
  TColor bgColor_ = clWhite;
  bool scaling_ = false;
  TViewerScaling factors_;
  TAutoScaleMode autoScaleMode_ = asDoubleHeight;
  bool whitespaceCompression_ = false;
  uint32_t whitespaceFrom_ = 0;
  uint32_t whitespaceTo_ = 0;
  bool acceptDragged_ = true;
  std::string fileName_;
  QTimer autoScroll_;
  QPoint pointer_;
  bool syncing_ = false;
  // The current page as an image, remade when the page or colours change.
  QImage image_;
  const TMonoBitmap* imageOf_ = nullptr;
  TColor imageColors_[2] = {0, 0};
};

class TQcFaxViewer : public TQcCustomFaxViewer {
 public:
  using TQcCustomFaxViewer::TQcCustomFaxViewer;
  std::string ClassName() const override { return "TQcFaxViewer"; }
};

#endif  // QN_FAX_UI_QC_FAX_VIEWER_H
