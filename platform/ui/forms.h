// Forms in the classic model over Qt: a caption, a position rule, a border
// style, modal showing that answers a modal result, the close protocol
// (OnCloseQuery may refuse, OnClose chooses what closing does), OnCreate,
// OnShow and OnDestroy, key preview (the form sees keys before the focused
// control and may swallow them), and buttons that close a modal form with
// their modal result. TGradientForm adds the gradient caption strip that
// nearly every form of the program has.
//
// Component names are kept as Qt object names, so that code and tests find
// a control by the name the program gives it (FindChild).
#ifndef QN_PLATFORM_UI_FORMS_H
#define QN_PLATFORM_UI_FORMS_H

#include <QDeadlineTimer>
#include <QDialog>
#include <QMargins>
#include <QPoint>
#include <QPushButton>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/classes.h"
#include "platform/ui/graphics.h"
#include "platform/ui/prompts.h"

// Handlers take the sender first, as the program's handlers expect; forms,
// buttons and timers are components (TNotifyEvent of classes.h), so Sender
// compares with them directly.

enum TShiftFlag { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = uint8_t;  // bits of TShiftFlag
// Key codes are the classic virtual-key numbers (VK_RETURN 13, 'A' 65, ...).
using TKey = uint16_t;
inline constexpr TKey VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17,
                      VK_MENU = 18, VK_ESCAPE = 27, VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34,
                      VK_END = 35, VK_HOME = 36, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39,
                      VK_DOWN = 40, VK_INSERT = 45, VK_DELETE = 46, VK_F1 = 112, VK_F12 = 123,
                      VK_NUMLOCK = 144, VK_CAPITAL = 20;
using TKeyEvent = std::function<void(TObject* Sender, TKey& Key, TShiftState Shift)>;
// Key is the typed character (Windows-1252), 0 once swallowed.
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

class QKeyEvent;
// The classic key code and shift state of a Qt key event (0 for keys that
// have none).
TKey VirtualKeyOf(const QKeyEvent& event);
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons = {});

enum TPosition {
  poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter,
  poMainFormCenter, poOwnerFormCenter
};
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

// Where the window manager's reports of a frame's place come from: the X
// server by default. A test puts its own window manager in place (nullopt:
// no report yet); nullptr restores the X server's.
using TFrameReports = std::optional<QPoint> (*)(const QWidget& form);
void SetFrameReports(TFrameReports reports);

class TForm : public QDialog, public TComponent {
 public:
  // A top-level form; owner (a form, or null for the application) is the
  // window it belongs to and centres on with poOwnerFormCenter.
  explicit TForm(QWidget* owner = nullptr);
  ~TForm() override;

  std::string ClassName() const override { return "TForm"; }
  // The component name, kept as the Qt object name too.
  void SetName(const std::string& name) override;
  std::string Caption() const;
  void SetCaption(const std::string& caption);

  TPosition Position() const { return position_; }
  void SetPosition(TPosition position) { position_ = position; }
  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle style);
  bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool on);
  TWindowState WindowState() const;
  void SetWindowState(TWindowState state);
  void SetClientSize(int width, int height);
  // Places the outer frame (title bar and borders included) with its top
  // left corner at (left, top), the place pos() answers afterwards. A frame
  // that would lie off the screens, or partly off one, comes onto the
  // nearest screen's work area. The window manager's decorations are known
  // only once it has framed the window, so a form placed before that is
  // placed again as soon as they are, whatever the order in which the
  // window manager's answers arrive (looked for up to kFrameWaitMs).
  void PlaceFrame(int left, int top);
  // The outer frame's top left corner, read from the X server with the
  // decorations the window manager reports (the client area's corner while
  // the window has no frame); while a PlaceFrame still waits for the frame,
  // the place it will give the frame.
  QPoint FramePlace() const;
  // The frame's place as far as it is known: on an X display the place the
  // window manager reports, else the last one it reported or the one
  // PlaceFrame asked for, never one made of the client area's corner; none
  // while nothing of it is known (no report yet, nothing asked). Off X the
  // platform's frame.
  std::optional<QPoint> KnownFramePlace() const;
  TFont& Font() { return font_; }
  TColor Color() const { return color_; }
  void SetColor(TColor color);

  // Shows the form modally; answers its modal result (mrCancel when it was
  // closed without one).
  TModalResult ShowModal();
  bool Modal() const { return modal_; }
  TModalResult ModalResult() const { return modalResult_; }
  // A result other than mrNone closes a modal form (through the close
  // protocol, which may refuse and reset it to mrNone).
  void SetModalResult(TModalResult result);
  // The close protocol: OnCloseQuery, then OnClose with the action caHide
  // (caNone keeps the form, caFree frees it later, caMinimize minimises).
  void Close();
  // Moves the focus to the next (or previous) control in tab order.
  void SelectNext(bool forward = true);
  // The control with the given name among the form's descendants.
  template <typename T = QWidget>
  T* FindChild(const std::string& name) const {
    return findChild<T*>(QString::fromLatin1(name.c_str()));
  }

  TNotifyEvent OnCreate;  // run by Created()
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDestroy;  // run from the destructor, after the derived form is gone
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;

 protected:
  // A derived form calls this at the end of its constructor, once its
  // controls exist: it runs OnCreate.
  void Created();
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;
  void accept() override;
  void done(int result) override;

 private:
  // Runs the key handlers; true when the key was swallowed.
  bool PreviewKey(QKeyEvent* event);
  bool CloseQuery();
  void CloseModal();
  void ApplyPosition();
  void ApplyBorderStyle();
  // The decorations the window manager reports around the window; none
  // until it has framed it.
  std::optional<QMargins> FrameExtents() const;
  // True once the window manager has framed and mapped the window: its
  // decorations are known and a place asked for holds.
  bool Framed() const;
  void MoveFrameTo(QPoint place);
  // The placing a frame still waits for: done once the frame is known, or
  // given up at its deadline (no window manager frames the window).
  void PlaceWhenFramed();

  TPosition position_ = poDesigned;
  TFormBorderStyle borderStyle_ = bsSizeable;
  bool keyPreview_ = false;
  bool modal_ = false;
  bool closing_ = false;
  bool shownOnce_ = false;
  bool closeQueued_ = false;
  bool freeAfterModal_ = false;
  TModalResult modalResult_ = mrNone;
  // The frame place asked of PlaceFrame until the frame is known, and the
  // timer that looks for it until frameDeadline_.
  std::optional<QPoint> wantedFrame_;
  // The frame's place the window manager reported last, or the one asked
  // of PlaceFrame since.
  mutable std::optional<QPoint> knownFrame_;
  QTimer* frameWatch_ = nullptr;
  QDeadlineTimer frameDeadline_;
  TFont font_;
  TColor color_ = clBtnFace;
};

// The gradient-caption form: below the native title bar a strip painted in
// a gradient from GradientStartColor to GradientStopColor carries the
// caption in CaptionTextColor (the inactive colours while another window is
// active). The strip sits in the top margin; layouts fill the rest.
class TGradientForm : public TForm {
 public:
  explicit TGradientForm(QWidget* owner = nullptr);

  TColor GradientStartColor = clActiveCaption;
  TColor GradientStopColor = clGradientActiveCaption;
  TColor CaptionTextColor = clCaptionText;
  TColor InactiveStartColor = clInactiveCaption;
  TColor InactiveStopColor = clGradientInactiveCaption;
  TColor InactiveCaptionTextColor = clInactiveCaptionText;
  // Shows or hides the strip (shown by default).
  void SetGradientCaption(bool on);
  bool GradientCaption() const { return gradientCaption_; }
  int CaptionHeight() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void UpdateMargins();
  bool gradientCaption_ = true;
};

// A push button with the classic extras: a modal result that closes its
// modal form, the default button (Enter) and the cancel button (Escape).
class TButton : public QPushButton, public TComponent {
 public:
  TButton(QWidget* parent, const std::string& name, const std::string& caption);
  std::string ClassName() const override { return "TButton"; }
  void SetName(const std::string& name) override;
  TModalResult ModalResult = mrNone;
  void SetDefault(bool on);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool on) { cancel_ = on; }
  void SetCaption(const std::string& caption);
  std::string CaptionText() const;
  TNotifyEvent OnClick;

 private:
  void Clicked();
  bool cancel_ = false;
};

// A timer that runs OnTimer every Interval milliseconds while Enabled and
// Interval > 0 (an interval of 0 keeps it idle).
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner = nullptr);
  std::string ClassName() const override { return "TTimer"; }
  int Interval() const { return interval_; }
  void SetInterval(int ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  TNotifyEvent OnTimer;

 private:
  void Update();
  QTimer timer_;
  int interval_ = 1000;
  bool enabled_ = true;
};

#endif  // QN_PLATFORM_UI_FORMS_H
