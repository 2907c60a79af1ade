#include "controls/ui/QnNumericEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QMouseEvent>
#include <memory>

#include "platform/core/exceptions.h"
#include "ui_test_support.h"

namespace {

// Keys as a script: '<' Backspace, '>' Delete, '[' Home (caret to 0), any
// other character typed as it is.
void Type(TQnNumericEdit* edit, const std::string& keys) {
  for (char k : keys) {
    switch (k) {
      case '<': TypeKey(edit, Qt::Key_Backspace, "\b"); break;
      case '>': TypeKey(edit, Qt::Key_Delete); break;
      case '[': TypeKey(edit, Qt::Key_Home); break;
      case '-': TypeKey(edit, Qt::Key_Minus, "-"); break;
      case '.': TypeKey(edit, Qt::Key_Period, "."); break;
      default: {
        char text[2] = {k, 0};
        int key = k >= '0' && k <= '9' ? Qt::Key_0 + (k - '0') : Qt::Key_A + (k - 'a');
        TypeKey(edit, key, text);
      }
    }
  }
}

class NumericEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    edit = std::make_unique<TQnNumericEdit>(nullptr, "Amount");
    edit->OnChange = [this](TObject*) { ++changes; };
    edit->OnValidChange = [this](TObject*) { ++validChanges; };
    edit->OnInvalidEntry = [this](TObject*) { ++invalidEntries; };
  }

  TApplication& application = TestApplication();
  TTestPrompts prompts;  // an error box would be a test failure, not a wait
  std::unique_ptr<TQnNumericEdit> edit;
  int changes = 0, validChanges = 0, invalidEntries = 0;
};

TEST_F(NumericEditTest, StartsAsZeroWithTheDisplayMask) {
  EXPECT_EQ(edit->Text(), "0.00");
  EXPECT_EQ(edit->DisplayMask(), "0.00");
  EXPECT_EQ(edit->width(), 73);
  EXPECT_EQ(edit->Alignment(), taRightJustify);
  EXPECT_EQ(edit->Version(), "1.00.08");
  edit->SetVersion("9");
  EXPECT_EQ(edit->Version(), "1.00.08");
}

TEST_F(NumericEditTest, KeySequencesKeepTheFormat) {
  struct Case {
    int decimals;
    double minValue;
    const char* start;
    int caret;
    const char* keys;
    const char* text;
    int wantCaret;
  };
  const Case cases[] = {
      {2, 0, "0.00", 0, "12.5", "12.50", 4},      // digits insert, sep jumps, decimals overtype
      {2, 0, "1.25", 2, "9", "1.95", 3},          // overtype in the decimals
      {2, 0, "12.50", 4, "<", "12.00", 3},        // the next decimal moves left, 0 appended
      {2, 0, "12.50", 3, "<", "12.50", 2},        // after sep: only the caret moves
      {2, 0, "12.50", 2, ">", "12.50", 3},        // Delete on sep: caret behind it
      {2, 0, "7.00", 1, "<", "0.00", 1},          // the last integer digit becomes 0
      {2, -100, "-7.00", 2, "<", "-0.00", 1},
      {2, 0, "5.00", 1, "-", "5.00", 1},          // minus ignored while MinValue >= 0
      {2, -100, "5.00", 1, "-", "-5.00", 2},
      {2, -100, "-5.00", 2, "-", "5.00", 1},
      {2, 0, "0.00", 0, "0", "0.00", 0},          // a 0 at the start is dropped
      {2, 0, "12.34", 5, "9", "12.34", 5},        // at the end only Backspace and sep pass
      {2, 0, "12.34", 5, "<", "12.30", 4},
      {2, 0, "12.34", 1, "x", "12.34", 1},        // letters are dropped
      {2, -100, "-0.00", 0, "3", "-3.00", 2},     // caret skips the minus, the 0 is replaced
      {2, 0, "123.00", 1, ">", "13.00", 1},       // Delete in the integer part
      {0, 0, "0", 0, "12", "12", 2},              // no decimals: digits, no sep
      {0, 0, "12", 2, ".", "12", 2},
      {0, 0, "5", 1, "<", "0", 1},
      {0, -100, "-5", 2, "<", "-0", 1},
      {0, -100, "-0", 2, "7", "-7", 2},
      {0, 0, "120", 3, "<<", "1", 1},
  };
  for (const Case& c : cases) {
    edit->SetDecimals(c.decimals);
    edit->SetMinValue(c.minValue);
    edit->SetMaxValue(c.minValue < 0 ? 100 : 0);
    edit->SetText(c.start);
    edit->SetSelStart(c.caret);
    Type(edit.get(), c.keys);
    EXPECT_EQ(edit->Text(), c.text) << c.start << " + " << c.keys;
    EXPECT_EQ(edit->SelStart(), c.wantCaret) << c.start << " + " << c.keys;
  }
}

TEST_F(NumericEditTest, DeletingAWholeSelectionLeavesZeroAndOneChange) {
  for (const char* key : {"<", ">"}) {
    edit->SetText("12.50");
    edit->SelectAll();
    changes = 0;
    Type(edit.get(), key);
    EXPECT_EQ(edit->Text(), "0.00") << key;
    EXPECT_EQ(changes, 1) << key;
    EXPECT_GE(edit->SelStart(), 0);
    EXPECT_LE(edit->SelStart(), 4);
  }
  // A part of the integer digits.
  edit->SetText("123.00");
  edit->SetSelStart(1);
  edit->SetSelLength(2);
  Type(edit.get(), "<");
  EXPECT_EQ(edit->Text(), "1.00");
}

TEST_F(NumericEditTest, PastedDroppedAndMiddleClickedTextGoesThroughTheRules) {
  QApplication::clipboard()->setText("3a4");
  edit->SetSelStart(0);
  TypeKey(edit.get(), Qt::Key_V, "\x16", Qt::ControlModifier);
  EXPECT_EQ(edit->Text(), "34.00");

  edit->SetText("0.00");
  edit->SetAlignment(taLeftJustify);  // the pointed places lie before the text
  edit->resize(120, 24);
  // The middle button pastes the primary selection (the clipboard where the
  // desktop has none) at the point.
  QApplication::clipboard()->setText("5b6");
  if (QApplication::clipboard()->supportsSelection())
    QApplication::clipboard()->setText("5b6", QClipboard::Selection);
  QMouseEvent middle(QEvent::MouseButtonPress, QPointF(2, 10), QPointF(2, 10), Qt::MiddleButton,
                     Qt::MiddleButton, Qt::NoModifier);
  QApplication::sendEvent(edit.get(), &middle);
  EXPECT_EQ(edit->Text(), "56.00");

  edit->SetText("0.00");
  QMimeData mime;
  mime.setText("7x8");
  QDragEnterEvent enter(QPoint(2, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(edit.get(), &enter);
  QDropEvent drop(QPointF(2, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(edit.get(), &drop);
  EXPECT_EQ(edit->Text(), "78.00");

  edit->SetText("12.34");
  edit->SelectAll();
  TypeKey(edit.get(), Qt::Key_X, "\x18", Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "12.34");
  EXPECT_EQ(edit->Text(), "0.00");
}

TEST_F(NumericEditTest, ValueWritesOnlyAChangeAndFiresOnce) {
  edit->SetValue(2.5);
  EXPECT_EQ(edit->Text(), "2.50");
  EXPECT_EQ(changes, 1);
  edit->SetValue(2.5);
  EXPECT_EQ(changes, 1);
  EXPECT_DOUBLE_EQ(edit->Value(), 2.5);
  // While the form loads the write is silent.
  edit->BeginLoading();
  edit->SetValue(3);
  edit->EndLoading();
  EXPECT_EQ(edit->Text(), "3.00");
  EXPECT_EQ(changes, 1);
  edit->SetDecimals(3);
  EXPECT_EQ(edit->Text(), "3.000");
  EXPECT_EQ(changes, 1);
  edit->SetDecimals(12);
  EXPECT_EQ(edit->Decimals(), 9);
}

TEST_F(NumericEditTest, RangeEventsFollowMinAndMax) {
  // Range 0 to 0: valid only while the value is 0; never invalid on exit.
  edit->SetValue(1);
  edit->SetValue(0);
  EXPECT_EQ(validChanges, 1);
  edit->setFocus();
  edit->clearFocus();
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(edit.get(), &out);
  EXPECT_EQ(invalidEntries, 0);

  edit->SetMinValue(1);
  edit->SetMaxValue(10);
  edit->SetValue(5);
  EXPECT_EQ(validChanges, 2);
  edit->SetValue(11);
  EXPECT_EQ(validChanges, 2);
  QApplication::sendEvent(edit.get(), &out);
  EXPECT_EQ(invalidEntries, 1);
  EXPECT_EQ(edit->Text(), "11.00");  // nothing corrected
}

TEST_F(NumericEditTest, ConversionsRaiseInsteadOfWrapping) {
  edit->SetValue(-12.75);
  EXPECT_EQ(edit->AsInteger(), -12);
  EXPECT_EQ(edit->AsCurrency(), Currency::FromRaw(-127500));
  edit->SetAsInteger(7);
  EXPECT_EQ(edit->Text(), "7.00");
  edit->SetAsCurrency(Currency::FromRaw(123456));
  EXPECT_EQ(edit->Text(), "12.35");

  edit->SetText("3000000000.00");
  EXPECT_THROW(edit->AsInteger(), EConvertError);
  edit->SetText("99999999999999999999.00");
  EXPECT_THROW(edit->AsCurrency(), EConvertError);
  EXPECT_DOUBLE_EQ(edit->AsFloat(), 1e20);
  edit->OnValidChange = nullptr;
  edit->SetText("");
  EXPECT_THROW(edit->Value(), EConvertError);
}

TEST_F(NumericEditTest, TypingReportsEachChangeOnce) {
  edit->SetSelStart(0);
  Type(edit.get(), "12.5");  // 1.00, 12.00, (sep moves only), 12.50
  EXPECT_EQ(edit->Text(), "12.50");
  EXPECT_EQ(changes, 3);
  Type(edit.get(), "<<");  // 12.00, then only the caret moves
  EXPECT_EQ(changes, 4);
}

// Whatever is typed, the text keeps its form and the caret stays inside.
TEST_F(NumericEditTest, RandomKeysNeverBreakTheFormat) {
  const std::string keys = "0123456789.-<>[xa";
  unsigned seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int decimals : {0, 2, 3}) {
    edit->SetDecimals(decimals);
    edit->SetMinValue(-1000);
    edit->SetMaxValue(1000);
    edit->SetValue(0);
    for (int i = 0; i < 2000; ++i) {
      if (next() % 10 == 0) {
        int a = static_cast<int>(next() % (edit->Text().size() + 1));
        edit->SetSelStart(a);
        edit->SetSelLength(static_cast<int>(next() % 4));
      } else if (next() % 12 == 0) {
        edit->SetSelStart(static_cast<int>(next() % (edit->Text().size() + 1)));
      }
      // Far beyond what a double holds the value can no longer be read;
      // start again before that.
      if (edit->Text().size() > 40) edit->SetValue(0);
      Type(edit.get(), std::string(1, keys[next() % keys.size()]));
      const std::string t = edit->Text();
      size_t digitsStart = !t.empty() && t[0] == '-' ? 1 : 0;
      size_t sep = t.find('.');
      if (decimals == 0) {
        ASSERT_EQ(sep, std::string::npos) << t;
        sep = t.size();
      } else {
        ASSERT_NE(sep, std::string::npos) << t;
        ASSERT_EQ(t.size() - sep - 1, static_cast<size_t>(decimals)) << t;
      }
      ASSERT_GT(sep, digitsStart) << t;
      for (size_t k = digitsStart; k < t.size(); ++k)
        if (k != sep) {
          ASSERT_TRUE(t[k] >= '0' && t[k] <= '9') << t;
        }
      ASSERT_GE(edit->SelStart(), 0);
      ASSERT_LE(edit->SelStart() + edit->SelLength(), static_cast<int>(t.size()));
      ASSERT_NO_THROW(edit->Value()) << t;
    }
  }
}

}  // namespace
