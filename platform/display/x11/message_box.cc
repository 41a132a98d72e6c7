// The message box on X11: a managed window of its own, centred, with the
// wrapped text and an OK button; Enter, Escape, Space, a click on OK or the
// window's close button end it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/x11/connection.h"
#include "platform/display/x11/drawing.h"
#include "platform/display/x11/error_trap.h"
#include "platform/display/x11/parts.h"

namespace kel3::display::x11 {
namespace {

// Lines of the text: broken at line feeds, then wrapped at blanks to the
// width (a word wider than the line stands alone).
std::vector<std::string> Wrap(const std::string& text, int maxWidth) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string paragraph = text.substr(start, end - start);
    // Texts from resource scripts may break lines with CR LF; the CR would
    // show as a box.
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
    std::string line;
    size_t pos = 0;
    while (pos <= paragraph.size()) {
      size_t blank = paragraph.find(' ', pos);
      if (blank == std::string::npos) blank = paragraph.size();
      const std::string word = paragraph.substr(pos, blank - pos);
      std::string candidate = line;
      if (!candidate.empty()) candidate += ' ';
      candidate += word;
      if (!line.empty() && MeasureText(candidate, false).cx > maxWidth) {
        lines.push_back(line);
        line = word;
      } else {
        line = candidate;
      }
      pos = blank + 1;
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

class Box : public ModalWindow {
 public:
  Box(Display* d, const std::string& text, const std::string& caption, const ThemeColors& colors)
      : d_(d), colors_(colors) {
    // Sizes for 96 dpi, scaled to the display's; the line height is the
    // tallest line's, as a fallback font for another script may be taller.
    const int dpi = DisplayDpi(d);
    margin_ = ScaleToDpi(18, dpi);
    buttonWidth_ = ScaleToDpi(84, dpi);
    buttonHeight_ = std::max(ScaleToDpi(28, dpi),
                             static_cast<int>(MeasureText("OK", true).cy) + ScaleToDpi(8, dpi));
    lines_ = Wrap(text, ScaleToDpi(380, dpi));
    lineHeight_ = MeasureText("Ag", false).cy;
    int textWidth = 0;
    for (const std::string& line : lines_) {
      const SIZE size = MeasureText(line, false);
      textWidth = std::max<int>(textWidth, size.cx);
      lineHeight_ = std::max<int>(lineHeight_, size.cy);
    }
    lineHeight_ += ScaleToDpi(4, dpi);
    width_ = std::max(textWidth + 2 * margin_, buttonWidth_ + 2 * margin_ + ScaleToDpi(120, dpi));
    height_ =
        margin_ + static_cast<int>(lines_.size()) * lineHeight_ + margin_ + buttonHeight_ + margin_;
    const int screen = DefaultScreen(d);
    // A long unbroken word or hundreds of lines (a path, a dumped reply)
    // must not make a window larger than the screen, or past the 16-bit
    // limit X sets on sizes: the text is cut off at the edges instead.
    width_ = std::min(width_,
                      std::max(DisplayWidth(d, screen) - 2 * margin_, buttonWidth_ + 2 * margin_));
    height_ = std::min(
        height_, std::max(DisplayHeight(d, screen) - 2 * margin_, buttonHeight_ + 3 * margin_));
    XSetWindowAttributes wa{};
    wa.background_pixel = Pixel(colors_.face);
    wa.event_mask =
        ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    window_ = XCreateWindow(d, DefaultRootWindow(d), (DisplayWidth(d, screen) - width_) / 2,
                            (DisplayHeight(d, screen) - height_) / 2, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWEventMask, &wa);
    SetTitle(d, window_, caption);
    SetClassHint(d, window_, "kel3-message");
    Atom wmDelete = GetAtoms().wmDelete;
    XSetWMProtocols(d, window_, &wmDelete, 1);
    // A dialog: fixed size, above others.
    XSizeHints* sizes = XAllocSizeHints();
    sizes->flags = PMinSize | PMaxSize;
    sizes->min_width = sizes->max_width = width_;
    sizes->min_height = sizes->max_height = height_;
    XSetWMNormalHints(d, window_, sizes);
    XFree(sizes);
    const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(d, window_, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dialog), 1);
    surface_ = std::make_unique<WindowSurface>(d, window_);
    AddEventHandler(window_, [this](XEvent& e) { OnEvent(e); });
    XMapRaised(d, window_);
    XFlush(d);
  }
  ~Box() override {
    RemoveEventHandler(window_);
    surface_.reset();
    ErrorTrap trap(d_);
    XDestroyWindow(d_, window_);
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  bool done() const override { return done_; }

 private:
  RECT Button() const {
    return RECT{width_ - margin_ - buttonWidth_, height_ - margin_ - buttonHeight_,
                width_ - margin_, height_ - margin_};
  }
  void Draw() {
    int y = margin_;
    for (const std::string& line : lines_) {
      surface_->Text(margin_, y, line, colors_.text, false);
      y += lineHeight_;
    }
    const RECT b = Button();
    surface_->Fill(b, colors_.buttonEdge);
    const RECT inner{b.left + 1, b.top + 1, b.right - 1, b.bottom - 1};
    surface_->Fill(inner, pressed_ ? colors_.buttonPressed : colors_.button);
    const SIZE ok = MeasureText("OK", true);
    surface_->Text(b.left + (buttonWidth_ - ok.cx) / 2, b.top + (buttonHeight_ - ok.cy) / 2, "OK",
                   colors_.text, true);
    XFlush(d_);
  }
  bool InButton(int x, int y) const {
    const RECT b = Button();
    return x >= b.left && x < b.right && y >= b.top && y < b.bottom;
  }
  void OnEvent(XEvent& e) {
    switch (e.type) {
      case Expose:
        if (e.xexpose.count == 0) Draw();
        break;
      case MapNotify: {
        // Without a window manager nobody gives the box the keyboard.
        ErrorTrap trap(d_);
        XSetInputFocus(d_, window_, RevertToParent, CurrentTime);
        break;
      }
      case KeyPress: {
        const KeySym key = XLookupKeysym(&e.xkey, 0);
        if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space) {
          done_ = true;
        }
        break;
      }
      case ButtonPress:
        if (e.xbutton.button == Button1 && InButton(e.xbutton.x, e.xbutton.y)) {
          pressed_ = true;
          Draw();
        }
        break;
      case ButtonRelease:
        if (pressed_ && InButton(e.xbutton.x, e.xbutton.y)) done_ = true;
        pressed_ = false;
        Draw();
        break;
      case ClientMessage:
        if (static_cast<Atom>(e.xclient.data.l[0]) == GetAtoms().wmDelete) done_ = true;
        break;
      default:
        break;
    }
  }

  Display* d_;
  ThemeColors colors_;
  Window window_ = None;
  std::unique_ptr<WindowSurface> surface_;
  std::vector<std::string> lines_;
  int lineHeight_ = 16;
  int width_ = 0;
  int height_ = 0;
  int margin_ = 18;  // sizes at the display's resolution
  int buttonWidth_ = 84;
  int buttonHeight_ = 28;
  bool pressed_ = false;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<ModalWindow> MakeMessageBox(const std::string& text, const std::string& caption,
                                            const ThemeColors& colors) {
  Display* d = GetDisplay();
  if (d == nullptr) return nullptr;
  return std::make_unique<Box>(d, text, caption, colors);
}

}  // namespace kel3::display::x11
