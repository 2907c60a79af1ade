// The fax viewer, headless: paging keys, scaling, rotation, the marked
// block on the clipboard, and files it refuses.
#include "fax/ui/qc_fax_viewer.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include "fax/qc_errors.h"
#include "fax_image_support.h"
#include "ui_test_support.h"

namespace {

// The bits of a bitmap, row by row, for comparing pages.
std::vector<uint8_t> Bits(const TMonoBitmap* bitmap) {
  std::vector<uint8_t> bits;
  if (bitmap == nullptr) return bits;
  for (int32_t y = 0; y < bitmap->Height(); ++y)
    for (int32_t x = 0; x < bitmap->Width(); ++x) bits.push_back(bitmap->Pixel(x, y));
  return bits;
}

class QcFaxViewer : public testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    viewer = std::make_unique<TQcFaxViewer>(nullptr, "FaxViewer");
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
  EXPECT_EQ(viewer->Engine().ScrollY(), 8);
  EXPECT_EQ(viewer->Engine().ScrollX(), viewer->Engine().RangeX());
  TypeKey(viewer.get(), Qt::Key_Home, "", Qt::ControlModifier);  // on page 1: to the top left
  EXPECT_EQ(viewer->Engine().ScrollX(), 0);
  EXPECT_EQ(viewer->Engine().ScrollY(), 0);
  EXPECT_EQ(pageChanges, 4);
  EXPECT_THROW(viewer->SetCurrentPage(4), EBadArgument);

  viewer->SetHorizDiv(2);
  viewer->SetVertDiv(2);
  viewer->SetScaling(true);
  EXPECT_EQ(viewer->Engine().DisplayWidth(), 864);
  EXPECT_EQ(viewer->Engine().DisplayHeight(), 550);
  const QImage shot = viewer->grab().toImage();
  shot.save(QString::fromStdString(folder.Path("viewer.png")));
  EXPECT_EQ(shot.pixelColor(viewer->viewport()->x() + 1, viewer->viewport()->y() + 1), QColor(Qt::black));
}

TEST_F(QcFaxViewer, RotationsComeBackToThePage) {
  viewer->SetFileName(MakeQfxPages(folder.Path("r.qfx"), 1, 300));
  const std::vector<uint8_t> original = Bits(viewer->Engine().PageBitmap());
  ASSERT_FALSE(original.empty());
  viewer->SetRotation(1);
  EXPECT_EQ(viewer->Engine().PageBitmap()->Width(), 300);
  EXPECT_EQ(viewer->Engine().PageBitmap()->Height(), 1728);
  // Page 1's left frame column (black) is now the top row.
  EXPECT_FALSE(viewer->Engine().PageBitmap()->Pixel(150, 0));
  viewer->SetRotation(0);  // 270 more
  EXPECT_EQ(Bits(viewer->Engine().PageBitmap()), original);
  viewer->SetRotation(2);
  EXPECT_NE(Bits(viewer->Engine().PageBitmap()), original);
  viewer->SetRotation(0);
  EXPECT_EQ(Bits(viewer->Engine().PageBitmap()), original);
}

TEST_F(QcFaxViewer, MarkedBlockOnTheClipboard) {
  viewer->SetFileName(MakeQfxPages(folder.Path("m.qfx"), 2, 200));
  EXPECT_EQ(viewer->Perform(ViewerMsgCopyMarked, 0, 0), -8051);
  TViewerRect rect{5, 15, 120, 70};
  ASSERT_EQ(viewer->Perform(ViewerMsgMarkRect, 0, reinterpret_cast<LPARAM>(&rect)), 0);
  ASSERT_EQ(viewer->Perform(ViewerMsgCopyMarked, 0, 0), 0);
  const QImage copied = QGuiApplication::clipboard()->image();
  ASSERT_EQ(copied.width(), 116);
  ASSERT_EQ(copied.height(), 56);
  const TMonoBitmap* page = viewer->Engine().PageBitmap();
  int differ = 0;
  for (int y = 0; y < copied.height(); ++y)
    for (int x = 0; x < copied.width(); ++x)
      differ += (copied.pixelColor(x, y) == QColor(Qt::white)) != page->Pixel(5 + x, 15 + y);
  EXPECT_EQ(differ, 0);
}

TEST_F(QcFaxViewer, FilesItRefuses) {
  WriteFileBytes(folder.Path("text.QFX"), "Dear reader, this is a letter and not a fax file at all..............");
  try {
    viewer->SetFileName(folder.Path("text.QFX"));
    ADD_FAILURE();
  } catch (const EQcException& e) {
    EXPECT_EQ(e.ErrorCode, -8001);
  }
  EXPECT_THROW(viewer->SetFileName(folder.Path("")), EInOutError);  // a folder
  EXPECT_EQ(viewer->Perform(ViewerMsgMarkAll, 0, 0), -8050);

  // Page 2 damaged: shown on demand, it empties the viewer with an error.
  const std::string file = MakeQfxPages(folder.Path("d.qfx"), 2, 50);
  std::string bytes = ReadFileBytes(file);
  TQfxPageHeader first;
  std::memcpy(&first, bytes.data() + 64, 16);
  const size_t second = 64 + 16 + first.ImgLength;
  bytes[second + 16] = '\xFF';  // a first record longer than 4,096 bytes
  bytes[second + 17] = '\x7F';
  WriteFileBytes(file, bytes);
  viewer->SetFileName(file);
  EXPECT_EQ(viewer->PageCount(), 2);
  viewer->Perform(ViewerMsgGotoPage, 2, 0);
  EXPECT_EQ(errors, (std::vector<int32_t>{-8001}));
  EXPECT_EQ(viewer->PageCount(), 0);
  EXPECT_EQ(viewer->Engine().PageBitmap(), nullptr);
}

}  // namespace
