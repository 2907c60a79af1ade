/*
 * Checks that a control inserted into a status bar becomes the bar's child and keeps its offset
 * when the bar moves, and that a progress bar limits its position to its maximum. A plain status
 * bar must refuse such a control.
 */
#include "controls/ui/qnStatus.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <memory>

#include "platform/core/exceptions.h"
#include "ui_test_support.h"

namespace {

TEST(QnStatusBarTest, AProgressBarPlacedInsideMovesWithTheBar) {
  TestApplication();
  auto form = std::make_unique<TForm>();
  form->resize(400, 200);
  auto* bar = new TqnStatusBar(form.get(), "MlStatusBar");
  bar->AddPanel("Messages", 120);
  bar->AddPanel("", 100);
  bar->setGeometry(0, 150, 400, 19);
  auto* progress = new TProgressBar(nullptr, "MlProgressBar");
  bar->InsertControl(progress, Bounds(124, 2, 96, 15));
  form->show();
  ASSERT_TRUE(PumpUntil([&] { return progress->isVisible(); }));
  EXPECT_EQ(progress->parentWidget(), bar);
  QPoint before = progress->mapTo(form.get(), QPoint(0, 0));
  // Bounds are relative to the bar, so y is 150 + 2 here and 120 + 2 after the move.
  EXPECT_EQ(before, QPoint(124, 152));
  bar->move(0, 120);
  QPoint after = progress->mapTo(form.get(), QPoint(0, 0));
  EXPECT_EQ(after, QPoint(124, 122));
  progress->SetMax(10);
  progress->SetPosition(12);
  EXPECT_EQ(progress->Position(), 10);

  // The plain status bar holds no controls.
  TStatusBar plain(form.get(), "Plain");
  TProgressBar other(nullptr, "Other");
  EXPECT_THROW(plain.InsertControl(&other, Bounds(0, 0, 10, 10)), EInvalidOperation);
}

}  // namespace
