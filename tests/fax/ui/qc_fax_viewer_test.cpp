// The fax viewer, headless: paging keys, scaling, rotation, the marked
// block on the clipboard, and files it refuses.
#include "fax/ui/qc_fax_viewer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>

#include "fax/qc_errors.h"
#include "fax_image_support.h"
#include "ui_test_support.h"

namespace {

// The bits of a bitmap, row by row, for comparing pages.
std::vector<uint8_t> Bits(const TMonoBitmap* bitmap) {
  std::vector<uint8_t> bits;
  // No bitmap gives an empty list, so a test has to check that its reference is not empty, or two
  // missing pages would compare as equal.
  if (bitmap == nullptr) return bits;
  // Only the dots are listed, not the size: a page and its quarter turn give lists of the same
  // length.
  for (int32_t y = 0; y < bitmap->Height(); ++y)
    for (int32_t x = 0; x < bitmap->Width(); ++x) bits.push_back(bitmap->Pixel(x, y));
  return bits;
}

class QcFaxViewer : public testing::Test {
 protected:
  void SetUp() override {
    // Qt needs the application object before the first widget is made.
    TestApplication();
    viewer = std::make_unique<TQcFaxViewer>(nullptr, "FaxViewer");
    // Smaller than a page of 1728 dots by 1100 rows, so there is something to scroll both ways.
    viewer->resize(600, 400);
    viewer->show();
    viewer->OnPageChange = [this](TObject*) { ++pageChanges; };
    viewer->OnViewerError = [this](TObject*, int32_t code) { errors.push_back(code); };
  }
  TTempFolder folder;
  std::unique_ptr<TQcFaxViewer> viewer;
  int pageChanges = 0;
  std::vector<int32_t> errors;
};

TEST_F(QcFaxViewer, PagesKeysAndScaling) {
  viewer->SetFileName(MakeQfxPages(folder.Path("three.qfx"), 3, 1100));
  EXPECT_EQ(viewer->PageCount(), 3);
  EXPECT_EQ(viewer->CurrentPage(), 1);
  EXPECT_EQ(viewer->Engine().DisplayWidth(), 1728);
  EXPECT_EQ(viewer->Engine().DisplayHeight(), 1100);
  TypeKey(viewer.get(), Qt::Key_PageDown);
  EXPECT_EQ(viewer->CurrentPage(), 2);
  TypeKey(viewer.get(), Qt::Key_PageDown);
  TypeKey(viewer.get(), Qt::Key_PageDown);  // on the last page: nothing
  EXPECT_EQ(viewer->CurrentPage(), 3);
  TypeKey(viewer.get(), Qt::Key_Home, "", Qt::ControlModifier);
  EXPECT_EQ(viewer->CurrentPage(), 1);
  TypeKey(viewer.get(), Qt::Key_Down);
  TypeKey(viewer.get(), Qt::Key_End);
  // Down moved the view by 8 rows, and End then went to the right edge without touching the
  // vertical position.
  EXPECT_EQ(viewer->Engine().ScrollY(), 8);
  EXPECT_EQ(viewer->Engine().ScrollX(), viewer->Engine().RangeX());
  TypeKey(viewer.get(), Qt::Key_Home, "", Qt::ControlModifier);  // on page 1: to the top left
  EXPECT_EQ(viewer->Engine().ScrollX(), 0);
  EXPECT_EQ(viewer->Engine().ScrollY(), 0);
  // Opening the file counts as one change, then come pages 2, 3 and 1. The keys that stayed on
  // their page added none.
  EXPECT_EQ(pageChanges, 4);
  // Paging by key stops quietly at the last page, while setting a page that does not exist throws.
  EXPECT_THROW(viewer->SetCurrentPage(4), EBadArgument);

  // Divisors of 2 halve both sides: 1728 by 1100 becomes 864 by 550.
  viewer->SetHorizDiv(2);
  viewer->SetVertDiv(2);
  viewer->SetScaling(true);
  EXPECT_EQ(viewer->Engine().DisplayWidth(), 864);
  EXPECT_EQ(viewer->Engine().DisplayHeight(), 550);
  const QImage shot = viewer->grab().toImage();
  shot.save(QString::fromStdString(folder.Path("viewer.png")));
  // The grab covers the whole widget, so the viewport's offset is added. The view is scrolled to
  // the top left, where the page's black edge shows.
  EXPECT_EQ(shot.pixelColor(viewer->viewport()->x() + 1, viewer->viewport()->y() + 1), QColor(Qt::black));
}

TEST_F(QcFaxViewer, RotationsComeBackToThePage) {
  viewer->SetFileName(MakeQfxPages(folder.Path("r.qfx"), 1, 300));
  // A copy of the dots, which later turns of the viewer's bitmap cannot change.
  const std::vector<uint8_t> original = Bits(viewer->Engine().PageBitmap());
  ASSERT_FALSE(original.empty());
  // Rotation counts quarter turns clockwise: the page of 1728 by 300 becomes 300 by 1728.
  viewer->SetRotation(1);
  EXPECT_EQ(viewer->Engine().PageBitmap()->Width(), 300);
  EXPECT_EQ(viewer->Engine().PageBitmap()->Height(), 1728);
  // Page 1's left frame column (black) is now the top row.
  EXPECT_FALSE(viewer->Engine().PageBitmap()->Pixel(150, 0));
  viewer->SetRotation(0);  // 270 more
  EXPECT_EQ(Bits(viewer->Engine().PageBitmap()), original);
  viewer->SetRotation(2);
  // A half turn keeps the size, so only the order of the dots can differ here; the test page must
  // not look the same upside down.
  EXPECT_NE(Bits(viewer->Engine().PageBitmap()), original);
  viewer->SetRotation(0);
  EXPECT_EQ(Bits(viewer->Engine().PageBitmap()), original);
}

TEST_F(QcFaxViewer, MarkedBlockOnTheClipboard) {
  viewer->SetFileName(MakeQfxPages(folder.Path("m.qfx"), 2, 200));
  // With a page open but nothing marked, copying returns an error code and does not throw.
  EXPECT_EQ(viewer->Perform(ViewerMsgCopyMarked, 0, 0), -8051);
  // Both corners belong to the block, so it measures 120 - 5 + 1 = 116 by 70 - 15 + 1 = 56 dots.
  TViewerRect rect{5, 15, 120, 70};
  // The message carries the rectangle's address, so it has to live until Perform returns.
  ASSERT_EQ(viewer->Perform(ViewerMsgMarkRect, 0, reinterpret_cast<LPARAM>(&rect)), 0);
  ASSERT_EQ(viewer->Perform(ViewerMsgCopyMarked, 0, 0), 0);
  const QImage copied = QGuiApplication::clipboard()->image();
  ASSERT_EQ(copied.width(), 116);
  ASSERT_EQ(copied.height(), 56);
  const TMonoBitmap* page = viewer->Engine().PageBitmap();
  // Counts the dots where the clipboard and the page disagree. A set page bit is white, and dot
  // (0, 0) of the copy is dot (5, 15) of the page. The size checks above stop the test first if
  // the copy has another shape.
  int differ = 0;
  for (int y = 0; y < copied.height(); ++y)
    for (int x = 0; x < copied.width(); ++x)
      differ += (copied.pixelColor(x, y) == QColor(Qt::white)) != page->Pixel(5 + x, 15 + y);
  EXPECT_EQ(differ, 0);
}

TEST_F(QcFaxViewer, FilesItRefuses) {
  WriteFileBytes(folder.Path("text.QFX"), "Dear reader, this is a letter and not a fax file at all..............");
  // Caught by hand because the error code matters as well as the type; without an exception
  // ADD_FAILURE marks the test as failed.
  try {
    viewer->SetFileName(folder.Path("text.QFX"));
    ADD_FAILURE();
  } catch (const EQcException& e) {
    EXPECT_EQ(e.ErrorCode, -8001);
  }
  // An empty name gives the path of the temporary folder itself, which fails as a file error and
  // not as a bad fax.
  EXPECT_THROW(viewer->SetFileName(folder.Path("")), EInOutError);  // a folder
  // No file has been opened yet, so there is no page to mark.
  EXPECT_EQ(viewer->Perform(ViewerMsgMarkAll, 0, 0), -8050);

  // Page 2 damaged: shown on demand, it empties the viewer with an error.
  const std::string file = MakeQfxPages(folder.Path("d.qfx"), 2, 50);
  std::string bytes = ReadFileBytes(file);
  TQfxPageHeader first;
  std::memcpy(&first, bytes.data() + 64, 16);
  // The first page's header sits at 64, behind the file header, and takes 16 bytes; its image
  // follows with ImgLength bytes. The second page's header starts right after that, and its image
  // another 16 bytes on.
  const size_t second = 64 + 16 + first.ImgLength;
  // Taken low byte first, the two bytes make 0x7FFF, or 32767.
  bytes[second + 16] = '\xFF';  // a first record longer than 4,096 bytes
  bytes[second + 17] = '\x7F';
  WriteFileBytes(file, bytes);
  // Opening succeeds and still counts two pages, because the damage shows only when page 2 is
  // decoded.
  viewer->SetFileName(file);
  EXPECT_EQ(viewer->PageCount(), 2);
  viewer->Perform(ViewerMsgGotoPage, 2, 0);
  // Exactly one error: the opens refused above threw and did not go through this handler, while a
  // page that fails on a message is reported here.
  EXPECT_EQ(errors, (std::vector<int32_t>{-8001}));
  EXPECT_EQ(viewer->PageCount(), 0);
  EXPECT_EQ(viewer->Engine().PageBitmap(), nullptr);
}

TEST_F(QcFaxViewer, DragMarkingScrollsAndDropsOpen) {
  viewer->SetFileName(MakeQfxPages(folder.Path("big.qfx"), 1, 1100));
  QWidget* port = viewer->viewport();
  // Sends a mouse event straight to the viewport and returns once it is handled. The last argument
  // is the set of buttons still held after the event, so a release passes none.
  auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), QPointF(port->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(port, &event);
  };
  mouse(QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton);
  // Held below the window: the view scrolls down every 50 ms, the mark grows.
  mouse(QEvent::MouseMove, QPoint(100, port->height() + 30), Qt::LeftButton);
  // No further mouse event is sent: the scrolling runs on a timer, so the event loop has to be
  // pumped for it to move.
  EXPECT_TRUE(PumpUntil([&] { return viewer->Engine().ScrollY() >= 32; }, 2000));
  mouse(QEvent::MouseButtonRelease, QPoint(100, port->height() + 30), Qt::NoButton);
  EXPECT_TRUE(viewer->Engine().Marked());
  // The mark is kept in page rows: the press at y = 10 came before any scrolling, so it stays 10,
  // while the lower end moved with the view, by at least 32 rows.
  EXPECT_EQ(viewer->Engine().Mark().Top, 10);
  EXPECT_GE(viewer->Engine().Mark().Bottom, port->height() + 32 - 1);
  const int scrolled = viewer->Engine().ScrollY();
  // The condition is never true, so this pumps events for the full time.
  PumpUntil([] { return false; }, 20);
  EXPECT_EQ(viewer->Engine().ScrollY(), scrolled);  // released: no more scrolling

  // A file dropped on the viewer is opened and named to the handler.
  const std::string other = MakeQfxPages(folder.Path("other.qfx"), 2, 100);
  std::string dropped;
  viewer->OnDropFile = [&](TObject*, const std::string& name) { dropped = name; };
  // Called directly, without a drag event from Qt.
  viewer->OpenDroppedFile(other);
  EXPECT_EQ(dropped, other);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(viewer->Engine().FileName(), other);
  // The new file's two pages have replaced the single page of the first one.
  EXPECT_EQ(viewer->PageCount(), 2);
}

}  // namespace
