#include "platform/ui/forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include <xcb/xcb.h>

#include "platform/ui/application.h"
#include "platform/ui/canvas.h"
#include "platform/ui/qt_text.h"

TKey VirtualKeyOf(const QKeyEvent& event) {
  int key = event.key();
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<TKey>('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<TKey>('0' + (key - Qt::Key_0));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<TKey>(VK_F1 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
  }
}

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  TShiftState s = 0;
  if (modifiers & Qt::ShiftModifier) s |= 1u << ssShift;
  if (modifiers & Qt::AltModifier) s |= 1u << ssAlt;
  if (modifiers & Qt::ControlModifier) s |= 1u << ssCtrl;
  if (buttons & Qt::LeftButton) s |= 1u << ssLeft;
  if (buttons & Qt::RightButton) s |= 1u << ssRight;
  if (buttons & Qt::MiddleButton) s |= 1u << ssMiddle;
  return s;
}

// ---------------------------------------------------------------------------

TForm::TForm(QWidget* owner) : QDialog(owner), TComponent(nullptr) {
  font_.OnChange = [this] { setFont(ToQFont(font_, 96)); };
  font_.SetName("MS Sans Serif");
  font_.SetSize(8);
  ApplyBorderStyle();
}

TForm::~TForm() {
  if (keyPreview_) qApp->removeEventFilter(this);
  if (OnDestroy) GuardedCall([this] { OnDestroy(this); });
}

void TForm::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}
std::string TForm::Caption() const { return FromQString(windowTitle()); }
void TForm::SetCaption(const std::string& caption) { setWindowTitle(ToQString(caption)); }

void TForm::SetBorderStyle(TFormBorderStyle style) {
  borderStyle_ = style;
  ApplyBorderStyle();
}

void TForm::ApplyBorderStyle() {
  Qt::WindowFlags flags;
  switch (borderStyle_) {
    case bsNone: flags = Qt::Window | Qt::FramelessWindowHint; break;
    case bsDialog:
      flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
              Qt::WindowCloseButtonHint;
      break;
    case bsToolWindow: case bsSizeToolWin:
      flags = Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
      break;
    case bsSingle: case bsSizeable:
      flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
              Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
      break;
  }
  bool visible = isVisible();
  setWindowFlags(flags);
  if (visible) show();
}

void TForm::SetKeyPreview(bool on) {
  if (on == keyPreview_) return;
  keyPreview_ = on;
  // Keys go to the focused control first; the application-wide filter lets
  // the form see those of its own controls before they do.
  if (on)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
}

TWindowState TForm::WindowState() const {
  if (isMinimized()) return wsMinimized;
  if (isMaximized()) return wsMaximized;
  return wsNormal;
}

void TForm::SetWindowState(TWindowState state) {
  Qt::WindowStates s = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
  if (state == wsMinimized) s |= Qt::WindowMinimized;
  if (state == wsMaximized) s |= Qt::WindowMaximized;
  setWindowState(s);
}

void TForm::SetClientSize(int width, int height) { resize(width, height); }

namespace {

// The frame moved onto the work area of the screen that holds most of it
// (the nearest screen when none holds any of it); a frame larger than the
// work area keeps its top left corner on it.
QPoint OnScreen(const QRect& frame) {
  QScreen* best = nullptr;
  long long bestArea = 0, bestDistance = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    const QRect common = area.intersected(frame);
    const long long size = common.isEmpty() ? 0 : static_cast<long long>(common.width()) * common.height();
    const QPoint d = area.center() - frame.center();
    const long long distance = static_cast<long long>(d.x()) * d.x() + static_cast<long long>(d.y()) * d.y();
    if (best == nullptr || size > bestArea || (size == 0 && bestArea == 0 && distance < bestDistance)) {
      best = screen;
      bestArea = size;
      bestDistance = distance;
    }
  }
  if (best == nullptr) return frame.topLeft();
  const QRect area = best->availableGeometry();
  const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
  const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
  return QPoint(x, y);
}

// The decorations the window manager reports around the window on an X
// display (_NET_FRAME_EXTENTS: left, right, top, bottom), read from the
// server itself: the platform's own idea of them can be a guess made while
// the window manager was still taking the window on. None until the window
// manager has framed the window; none to wait for off an X display.
std::optional<QMargins> ReportedExtents(const QWidget& form, bool& onX) {
  // The offscreen platform can answer the X interface with no connection.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  onX = connection != nullptr;
  const QWindow* window = form.windowHandle();
  if (!onX || window == nullptr || window->handle() == nullptr) return std::nullopt;
  struct TFree {
    void operator()(void* reply) const { std::free(reply); }
  };
  static const char kName[] = "_NET_FRAME_EXTENTS";
  const std::unique_ptr<xcb_intern_atom_reply_t, TFree> atom(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr));
  if (!atom) return std::nullopt;
  const std::unique_ptr<xcb_get_property_reply_t, TFree> reply(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, static_cast<xcb_window_t>(window->winId()), atom->atom, XCB_ATOM_CARDINAL, 0, 4),
      nullptr));
  if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
      xcb_get_property_value_length(reply.get()) != 16)
    return std::nullopt;
  const auto* e = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  // Anything larger than a screen is no window manager's decorations.
  for (int i = 0; i < 4; ++i)
    if (e[i] > 4096) return std::nullopt;
  return QMargins(static_cast<int>(e[0]), static_cast<int>(e[2]), static_cast<int>(e[1]), static_cast<int>(e[3]));
}

// The frame's top left corner on the screen, read from the X server, of a
// window the window manager holds in a frame of its own: the client area's
// corner there less the decorations the window manager reports, or, while
// it reports none, that frame window's corner. The platform's record of
// the client area follows the window manager's moves only as their notices
// are read, late on a busy display, while the decorations are read from
// the server: mixed, the two put the frame where it never was. None off an
// X display or when the server cannot answer.
std::optional<QPoint> ReportedFramePlace(const QWidget& form) {
  bool onX = false;
  const std::optional<QMargins> extents = ReportedExtents(form, onX);
  const QWindow* window = form.windowHandle();
  if (!onX || window == nullptr || window->handle() == nullptr) return std::nullopt;
  xcb_connection_t* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  struct TFree {
    void operator()(void* reply) const { std::free(reply); }
  };
  const auto id = static_cast<xcb_window_t>(window->winId());
  const std::unique_ptr<xcb_get_geometry_reply_t, TFree> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
  if (!geometry) return std::nullopt;
  const xcb_window_t root = geometry->root;
  // The window's ancestor just below the root: the window manager's frame
  // when it has one, else the window itself.
  xcb_window_t top = id;
  for (int depth = 0; depth < 16; ++depth) {
    const std::unique_ptr<xcb_query_tree_reply_t, TFree> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, top), nullptr));
    if (!tree) return std::nullopt;
    if (tree->parent == root || tree->parent == XCB_WINDOW_NONE) break;
    top = tree->parent;
  }
  // A window not (or no longer) in a frame of the window manager's has only
  // its client corner, which is no frame's place. The decorations are
  // reported before the window manager takes the window into its frame (an
  // answer to the platform's request for them) and stay after it lets the
  // window go: the corner less them is a place the frame never had then.
  if (top == id) return std::nullopt;
  if (extents) {
    const std::unique_ptr<xcb_translate_coordinates_reply_t, TFree> client(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr));
    if (!client) return std::nullopt;
    return QPoint(client->dst_x - extents->left(), client->dst_y - extents->top());
  }
  const std::unique_ptr<xcb_get_geometry_reply_t, TFree> frame(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, top), nullptr));
  if (!frame) return std::nullopt;
  return QPoint(frame->x, frame->y);
}

TFrameReports frameReports = nullptr;

// The window manager's report of the frame's place: the X server's, or a
// test's stand-in. onX tells whether a window manager's report is what
// counts (false off an X display, where the platform knows the frame).
std::optional<QPoint> FrameReport(const QWidget& form, bool& onX) {
  if (frameReports != nullptr) {
    onX = true;
    return frameReports(form);
  }
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  onX = x11 != nullptr && x11->connection() != nullptr;
  return ReportedFramePlace(form);
}

// How long a placed form looks for its frame: a window manager slowed by a
// busy machine still frames the window within it; without a window manager
// the frame never comes and the place given holds for the window itself.
constexpr int kFrameWaitMs = 30000;
// How often it looks: the window manager's report of the decorations comes
// with no event to the form, so it is looked for.
constexpr int kFrameLookMs = 20;

}  // namespace

void SetFrameReports(TFrameReports reports) { frameReports = reports; }

void TForm::PlaceFrame(int left, int top) {
  wantedFrame_ = QPoint(left, top);
  MoveFrameTo(*wantedFrame_);
  knownFrame_ = OnScreen(QRect(*wantedFrame_, size().grownBy(FrameExtents().value_or(QMargins()))));
  if (Framed()) {
    wantedFrame_.reset();
    return;
  }
  // Until the window manager has framed the window the place is the client
  // area's: the frame would land its decorations' height too high, and the
  // next store would keep that place. The decorations become known when
  // the window manager reports them, which may come before or after the
  // window maps and is activated, or never activated; so the form looks for
  // them until they come and the window shows (mapped, the window manager
  // done with taking it on), and places the frame again then.
  if (frameWatch_ == nullptr) {
    frameWatch_ = new QTimer(this);
    frameWatch_->setInterval(kFrameLookMs);
    connect(frameWatch_, &QTimer::timeout, this, [this] { PlaceWhenFramed(); });
  }
  frameDeadline_.setRemainingTime(kFrameWaitMs);
  frameWatch_->start();
}

void TForm::PlaceWhenFramed() {
  if (wantedFrame_ && Framed()) {
    MoveFrameTo(*wantedFrame_);
  } else if (wantedFrame_ && !frameDeadline_.hasExpired()) {
    return;
  }
  wantedFrame_.reset();
  frameWatch_->stop();
}

std::optional<QMargins> TForm::FrameExtents() const {
  bool onX = false;
  std::optional<QMargins> extents = ReportedExtents(*this, onX);
  // Off X the platform's own frame is all there is to know.
  if (!onX && windowHandle() != nullptr) extents = windowHandle()->frameMargins();
  return extents;
}

bool TForm::Framed() const {
  return windowHandle() != nullptr && windowHandle()->isExposed() && FrameExtents().has_value();
}

QPoint TForm::FramePlace() const {
  // A place still waiting for the window manager's frame is where the frame
  // goes: meanwhile the window stands where the window manager's own
  // placing or the client area's first place put it, which a close then
  // would store.
  if (wantedFrame_) return OnScreen(QRect(*wantedFrame_, size().grownBy(FrameExtents().value_or(QMargins()))));
  if (const std::optional<QPoint> known = KnownFramePlace()) return *known;
  const QMargins extents = FrameExtents().value_or(QMargins());
  return geometry().topLeft() - QPoint(extents.left(), extents.top());
}

std::optional<QPoint> TForm::KnownFramePlace() const {
  if (wantedFrame_) return FramePlace();
  bool onX = false;
  if (const std::optional<QPoint> reported = FrameReport(*this, onX)) {
    knownFrame_ = reported;
    return reported;
  }
  // On X the client area's corner less decorations read at another moment
  // is a place the frame may never have had (a busy window manager reports
  // late, or has let the window go at the close): the last place it
  // reported, or the one asked for, stands.
  if (onX) return knownFrame_;
  if (windowHandle() == nullptr) return knownFrame_;
  const QMargins extents = windowHandle()->frameMargins();
  return geometry().topLeft() - QPoint(extents.left(), extents.top());
}

void TForm::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  // The window manager's moves (the user's drags among them) are kept as
  // they are seen, for a close that finds no report any more.
  bool onX = false;
  if (isVisible())
    if (const std::optional<QPoint> reported = FrameReport(*this, onX)) knownFrame_ = reported;
}

void TForm::MoveFrameTo(QPoint place) {
  const QMargins extents = FrameExtents().value_or(QMargins());
  const QPoint frame = OnScreen(QRect(place, size().grownBy(extents)));
  setGeometry(QRect(frame + QPoint(extents.left(), extents.top()), size()));
}

void TForm::SetColor(TColor color) {
  color_ = color;
  QPalette p = palette();
  p.setColor(QPalette::Window, ToQColor(color));
  setPalette(p);
  setAutoFillBackground(true);
}

void TForm::Created() {
  if (OnCreate) GuardedCall([this] { OnCreate(this); });
}

TModalResult TForm::ShowModal() {
  modalResult_ = mrNone;
  modal_ = true;
  freeAfterModal_ = false;
  exec();
  modal_ = false;
  TModalResult result = modalResult_ != mrNone ? modalResult_ : mrCancel;
  modalResult_ = result;
  if (freeAfterModal_) deleteLater();
  return result;
}

void TForm::SetModalResult(TModalResult result) {
  modalResult_ = result;
  // As in a modal loop, the form closes once the handler that set the
  // result has returned; the handler may still take it back.
  if (modal_ && result != mrNone && !closeQueued_) {
    closeQueued_ = true;
    QMetaObject::invokeMethod(this, [this] {
      closeQueued_ = false;
      if (modal_ && modalResult_ != mrNone) CloseModal();
    }, Qt::QueuedConnection);
  }
}

void TForm::CloseModal() {
  TCloseAction action = caNone;
  if (CloseQuery()) {
    action = caHide;
    if (OnClose) GuardedCall([&] { OnClose(this, action); });
  }
  if (action == caNone) {
    modalResult_ = mrNone;
    return;
  }
  if (action == caFree) freeAfterModal_ = true;
  closing_ = true;
  QDialog::done(modalResult_);
  closing_ = false;
}

bool TForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) GuardedCall([&] { OnCloseQuery(this, canClose); });
  return canClose;
}

void TForm::Close() {
  if (modal_) {
    SetModalResult(mrCancel);
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  if (OnClose) GuardedCall([&] { OnClose(this, action); });
  switch (action) {
    case caNone: break;
    case caHide:
      closing_ = true;
      hide();
      closing_ = false;
      break;
    case caMinimize: showMinimized(); break;
    case caFree:
      closing_ = true;
      hide();
      closing_ = false;
      deleteLater();
      break;
  }
}

void TForm::SelectNext(bool forward) { focusNextPrevChild(forward); }

void TForm::ApplyPosition() {
  QWidget* centreOn = nullptr;
  switch (position_) {
    case poMainFormCenter:
      centreOn = Application ? Application->MainForm() : nullptr;
      break;
    case poOwnerFormCenter:
      centreOn = parentWidget() ? parentWidget()->window() : nullptr;
      break;
    case poScreenCenter: case poDesktopCenter: break;
    default: return;
  }
  QRect area;
  if (centreOn && centreOn != this && centreOn->isVisible()) {
    area = centreOn->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  } else {
    return;
  }
  QRect frame = frameGeometry();
  move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void TForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shownOnce_) {
    shownOnce_ = true;
    if (borderStyle_ == bsDialog || borderStyle_ == bsToolWindow) setFixedSize(size());
    ApplyPosition();
  }
  if (OnShow) GuardedCall([this] { OnShow(this); });
}

void TForm::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (OnHide) GuardedCall([this] { OnHide(this); });
}

void TForm::closeEvent(QCloseEvent* event) {
  // The window's close box goes through the close protocol.
  event->ignore();
  if (!closing_) Close();
}

void TForm::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && OnActivate)
    GuardedCall([this] { OnActivate(this); });
}

bool TForm::PreviewKey(QKeyEvent* event) {
  TShiftState shift = ShiftStateOf(event->modifiers());
  TKey key = VirtualKeyOf(*event);
  bool swallowed = false;
  if (event->type() == QEvent::KeyPress) {
    if (OnKeyDown && key) {
      GuardedCall([&] { OnKeyDown(this, key, shift); });
      swallowed = key == 0;
    }
    QString text = event->text();
    if (!swallowed && OnKeyPress && !text.isEmpty()) {
      std::string typed = FromQString(text);
      char ch = typed[0];
      GuardedCall([&] { OnKeyPress(this, ch); });
      swallowed = ch == 0;
    }
  } else if (event->type() == QEvent::KeyRelease && OnKeyUp && key) {
    GuardedCall([&] { OnKeyUp(this, key, shift); });
    swallowed = key == 0;
  }
  return swallowed;
}

bool TForm::eventFilter(QObject* watched, QEvent* event) {
  if (keyPreview_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only the first delivery, to the focused control of this form; a key
    // that its control passes on to the parents is not seen twice.
    if (widget && widget != this && widget->window() == this &&
        widget == QApplication::focusWidget())
      return PreviewKey(static_cast<QKeyEvent*>(event));
  }
  return QDialog::eventFilter(watched, event);
}

void TForm::keyPressEvent(QKeyEvent* event) {
  if (QApplication::focusWidget() == this || focusWidget() == nullptr) {
    if (PreviewKey(event)) return;
  }
  QDialog::keyPressEvent(event);
}

void TForm::reject() {
  // Escape presses the cancel button; without one it does nothing.
  for (TButton* b : findChildren<TButton*>())
    if (b->Cancel() && b->isVisible() && b->isEnabled()) {
      b->click();
      return;
    }
}

void TForm::accept() {
  if (modal_)
    SetModalResult(mrOk);
  else
    Close();
}

void TForm::done(int result) {
  if (closing_ || !modal_) {
    QDialog::done(result);
    return;
  }
  SetModalResult(result == QDialog::Accepted ? mrOk : (result ? result : mrCancel));
}

// ---------------------------------------------------------------------------

TGradientForm::TGradientForm(QWidget* owner) : TForm(owner) { UpdateMargins(); }

void TGradientForm::SetGradientCaption(bool on) {
  gradientCaption_ = on;
  UpdateMargins();
  update();
}

int TGradientForm::CaptionHeight() const {
  QFont bold = font();
  bold.setBold(true);
  return QFontMetrics(bold).height() + 8;
}

void TGradientForm::UpdateMargins() {
  setContentsMargins(0, gradientCaption_ ? CaptionHeight() : 0, 0, 0);
}

void TGradientForm::paintEvent(QPaintEvent* event) {
  TForm::paintEvent(event);
  if (!gradientCaption_) return;
  bool active = isActiveWindow();
  QRect strip(0, 0, width(), CaptionHeight());
  QLinearGradient gradient(strip.topLeft(), strip.topRight());
  gradient.setColorAt(0, ToQColor(active ? GradientStartColor : InactiveStartColor));
  gradient.setColorAt(1, ToQColor(active ? GradientStopColor : InactiveStopColor));
  QPainter painter(this);
  painter.fillRect(strip, gradient);
  QFont bold = font();
  bold.setBold(true);
  painter.setFont(bold);
  painter.setPen(ToQColor(active ? CaptionTextColor : InactiveCaptionTextColor));
  painter.drawText(strip.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   windowTitle());
}

void TGradientForm::changeEvent(QEvent* event) {
  TForm::changeEvent(event);
  switch (event->type()) {
    case QEvent::FontChange: UpdateMargins(); [[fallthrough]];
    case QEvent::ActivationChange: case QEvent::WindowTitleChange: update(); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------

TButton::TButton(QWidget* parent, const std::string& name, const std::string& caption)
    : QPushButton(parent), TComponent(nullptr) {
  SetName(name);
  SetCaption(caption);
  setAutoDefault(false);
  QObject::connect(this, &QPushButton::clicked, this, [this] { Clicked(); });
}

void TButton::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

void TButton::SetDefault(bool on) {
  setDefault(on);
  setAutoDefault(on);
}

void TButton::SetCaption(const std::string& caption) { setText(ToQString(caption)); }
std::string TButton::CaptionText() const { return FromQString(text()); }

void TButton::Clicked() {
  // The modal result is set before the handler runs, which may take it back.
  if (ModalResult != mrNone)
    if (auto* form = dynamic_cast<TForm*>(window())) form->SetModalResult(ModalResult);
  if (OnClick) GuardedCall([this] { OnClick(this); });
}

// ---------------------------------------------------------------------------

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
    if (OnTimer) GuardedCall([this] { OnTimer(this); });
  });
  Update();
}

void TTimer::SetInterval(int ms) {
  interval_ = ms < 0 ? 0 : ms;
  Update();
}

void TTimer::SetEnabled(bool on) {
  enabled_ = on;
  Update();
}

void TTimer::Update() {
  if (enabled_ && interval_ > 0)
    timer_.start(interval_);
  else
    timer_.stop();
}
