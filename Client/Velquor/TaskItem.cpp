// The command-link style task item; see TaskItem.h.
#include "TaskItem.h"

#include <windowsx.h>

#include <algorithm>

#include "vqSysUtils.h"

namespace vq {
namespace {

// Draws a clickable item as a window class of its own and turns mouse and keyboard input into a
// WM_COMMAND for the parent. Create makes the window first and then stores the object in
// GWLP_USERDATA, where WindowProc and NeededHeight find it; WM_NCDESTROY clears that slot and
// deletes the object. Input handlers record hover and press in fHot and fPressed and invalidate
// the window, and OnPaint picks the background from them. Measure places the text for both
// painting and the height calculation, so the two agree on wrapping.
constexpr const wchar_t* kClassName = L"VelquorTaskItem";
constexpr COLORREF kDescriptionColour = RGB(0, 102, 204);

// Text drawing flags; DT_EDITCONTROL keeps a partly visible last line out.
constexpr UINT kCaptionFlags = DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX;
constexpr UINT kDescriptionFlags = DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL;

// A negative aHeight asks for the height of the characters without internal leading; -16 at 96 DPI
// is 12 points.
HFONT MakeFont(int aHeight) {
  LOGFONTW font{};
  font.lfHeight = aHeight;
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = CLEARTYPE_QUALITY;
  lstrcpyW(font.lfFaceName, L"Segoe UI");
  return ::CreateFontIndirectW(&font);
}

}  // namespace

void TTaskItem::Register() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  // Create calls this for every item, so a class that already exists must end the call here;
  // registering it twice would fail.
  if (::GetClassInfoExW(::GetModuleHandleW(nullptr), kClassName, &windowClass)) return;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &TTaskItem::WindowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_HAND);
  windowClass.lpszClassName = kClassName;
  if (!::RegisterClassExW(&windowClass)) RaiseOSError(::GetLastError());
}

HWND TTaskItem::Create(HWND aParent, int aId, const TTaskItemContent& aContent,
                       const TTaskItemLook& aLook, int aDpi) {
  Register();
  HWND window = ::CreateWindowExW(
      0, kClassName, aContent.Caption.c_str(), WS_CHILD | WS_TABSTOP, 0, 0, 0, 0, aParent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(aId)), ::GetModuleHandleW(nullptr), nullptr);
  if (!window) RaiseOSError(::GetLastError());
  // Messages sent during CreateWindowExW find no object yet and get default handling; the item's
  // own handling starts once the pointer is stored.
  auto* item = new TTaskItem(window, aContent, aLook, aDpi);
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(item));
  return window;
}

// fDpi must stay declared before the fonts: members are initialised in declaration order, and
// Scale reads it for both heights. At 144 DPI they are -24 and -18.
TTaskItem::TTaskItem(HWND aWindow, const TTaskItemContent& aContent, const TTaskItemLook& aLook,
                     int aDpi)
    : fWindow(aWindow),
      fContent(aContent),
      fLook(aLook),
      fDpi(aDpi),
      fCaptionFont(MakeFont(-Scale(16))),
      fDescriptionFont(MakeFont(-Scale(12))) {}

void TTaskItem::Measure(HDC aDC, int aWidth, RECT& aCaption, RECT& aDescription) const {
  const int spacing = Scale(7);
  // At 96 DPI the text starts at 7 + 32 + 10 = 49, and in an item 300 wide it ends at 293.
  const int textLeft = spacing + Scale(32) + Scale(10);
  const int textRight = aWidth - spacing;
  {
    const TSelectObject font(aDC, fCaptionFont.Get());
    aCaption = RECT{textLeft, spacing, textRight, spacing};
    ::DrawTextW(aDC, fContent.Caption.c_str(), -1, &aCaption, kCaptionFlags | DT_CALCRECT);
    // DT_CALCRECT moves the right edge to fit the text, for a long caption possibly past the item.
    // Putting it back lets painting shorten the caption with an ellipsis.
    aCaption.right = textRight;
  }
  const TSelectObject font(aDC, fDescriptionFont.Get());
  aDescription = RECT{textLeft, aCaption.bottom, textRight, aCaption.bottom};
  ::DrawTextW(aDC, fContent.Description.c_str(), -1, &aDescription,
              kDescriptionFlags | DT_CALCRECT);
  aDescription.right = textRight;
}

int TTaskItem::NeededHeight(HWND aItem, int aWidth) noexcept {
  const auto* item = reinterpret_cast<const TTaskItem*>(::GetWindowLongPtrW(aItem, GWLP_USERDATA));
  if (!item) return 0;
  const HDC dc = ::GetDC(aItem);
  RECT caption;
  RECT description;
  item->Measure(dc, aWidth, caption, description);
  ::ReleaseDC(aItem, dc);
  const int spacing = item->Scale(7);
  const int icon = spacing + item->Scale(32) + spacing;
  const int text = description.bottom + spacing;
  // At 96 DPI the picture needs 7 + 32 + 7 = 46, less than the design height of 57, so the text
  // decides once its bottom plus 7 exceeds 57.
  return std::max({DesignHeight(item->fDpi), icon, text});
}

LRESULT CALLBACK TTaskItem::WindowProc(HWND aWindow, UINT aMessage, WPARAM aWParam,
                                       LPARAM aLParam) noexcept {
  auto* item = reinterpret_cast<TTaskItem*>(::GetWindowLongPtrW(aWindow, GWLP_USERDATA));
  if (!item) return ::DefWindowProcW(aWindow, aMessage, aWParam, aLParam);
  // The slot is cleared before the delete so that no later message can reach the freed object;
  // from there on only the window handle is used.
  if (aMessage == WM_NCDESTROY) {
    ::SetWindowLongPtrW(aWindow, GWLP_USERDATA, 0);
    delete item;
    return ::DefWindowProcW(aWindow, aMessage, aWParam, aLParam);
  }
  try {
    return item->HandleMessage(aMessage, aWParam, aLParam);
  } catch (...) {
    // Nothing the item does raises on purpose; a failure must not cross user32.
    return 0;
  }
}

LRESULT TTaskItem::HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
  switch (aMessage) {
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_ERASEBKGND:
      // Nonzero tells the system that the background is dealt with; OnPaint covers the whole
      // client area, and erasing first would flicker.
      return 1;
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      ::InvalidateRect(fWindow, nullptr, FALSE);
      break;
    case WM_MOUSEMOVE:
      // Leave tracking ends once WM_MOUSELEAVE is posted, so it is requested again on each entry;
      // fHot keeps further moves inside the item from repeating that.
      if (!fHot) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, fWindow, 0};
        ::TrackMouseEvent(&track);
        SetHot(true);
      }
      return 0;
    case WM_MOUSELEAVE:
      SetHot(false);
      return 0;
    case WM_LBUTTONDOWN:
      fPressed = true;
      ::SetCapture(fWindow);
      ::SetFocus(fWindow);
      ::InvalidateRect(fWindow, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      // The press is saved before it is cleared, because ReleaseCapture sends WM_CAPTURECHANGED,
      // which also resets fPressed.
      const bool wasPressed = fPressed;
      fPressed = false;
      ::ReleaseCapture();
      ::InvalidateRect(fWindow, nullptr, FALSE);
      RECT client;
      ::GetClientRect(fWindow, &client);
      const POINT at{GET_X_LPARAM(aLParam), GET_Y_LPARAM(aLParam)};
      // Releasing outside the item cancels the click. Click comes last because the parent handles
      // it before it returns and may destroy this window, which deletes the object; no member may
      // be touched afterwards.
      if (wasPressed && ::PtInRect(&client, at)) Click();
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Losing the capture to another window ends the press, so a later button release does not
      // count as a click.
      fPressed = false;
      ::InvalidateRect(fWindow, nullptr, FALSE);
      break;
    case WM_GETDLGCODE:
      // Asking for all keys keeps dialog keyboard handling from taking Enter for the default
      // button before WM_KEYDOWN arrives.
      return DLGC_BUTTON | DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
      if (aWParam == VK_RETURN || aWParam == VK_SPACE) {
        Click();
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(fWindow, aMessage, aWParam, aLParam);
}

void TTaskItem::SetHot(bool aHot) {
  fHot = aHot;
  ::InvalidateRect(fWindow, nullptr, FALSE);
}

void TTaskItem::Click() {
  // A disabled window gets no mouse input but can still hold the focus, so key presses have to be
  // stopped here.
  if (!::IsWindowEnabled(fWindow)) return;
  ::SendMessageW(::GetParent(fWindow), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(fWindow), BN_CLICKED),
                 reinterpret_cast<LPARAM>(fWindow));
}

void TTaskItem::OnPaint() {
  PAINTSTRUCT paint;
  const HDC dc = ::BeginPaint(fWindow, &paint);
  RECT client;
  ::GetClientRect(fWindow, &client);
  {
    // Drawn off screen first, so hovering does not flicker.
    const TDcHandle memory(::CreateCompatibleDC(dc));
    const TBitmapHandle bitmap(::CreateCompatibleBitmap(dc, client.right, client.bottom));
    // Locals are destroyed in reverse order: the selection ends before the bitmap is deleted, and
    // the bitmap goes before its device context.
    const TSelectObject selected(memory.Get(), bitmap.Get());

    const bool enabled = ::IsWindowEnabled(fWindow);
    // Disabled wins over pressed, and pressed over hovered.
    const COLORREF back = !enabled   ? fLook.Face
                          : fPressed ? fLook.Pressed
                          : fHot     ? fLook.Hot
                                     : fLook.Face;
    {
      const TBrushHandle brush(::CreateSolidBrush(back));
      ::FillRect(memory.Get(), &client, brush.Get());
    }

    const int spacing = Scale(7);
    DrawMonitorImage(memory.Get(), fContent.Image, spacing, spacing, Scale(32));

    RECT caption;
    RECT description;
    Measure(memory.Get(), client.right, caption, description);
    // The measured bottom may lie below an item that is too short; limiting it to the client area
    // keeps the margin and lets DT_EDITCONTROL drop a line that would be cut.
    description.bottom = client.bottom - spacing;
    ::SetBkMode(memory.Get(), TRANSPARENT);
    {
      const TSelectObject font(memory.Get(), fCaptionFont.Get());
      ::SetTextColor(memory.Get(), enabled ? fContent.CaptionColour : fLook.Disabled);
      ::DrawTextW(memory.Get(), fContent.Caption.c_str(), -1, &caption, kCaptionFlags);
    }
    {
      const TSelectObject font(memory.Get(), fDescriptionFont.Get());
      ::SetTextColor(memory.Get(), enabled ? kDescriptionColour : fLook.Disabled);
      ::DrawTextW(memory.Get(), fContent.Description.c_str(), -1, &description, kDescriptionFlags);
    }

    if (::GetFocus() == fWindow) {
      RECT focus = client;
      ::InflateRect(&focus, -2, -2);
      ::DrawFocusRect(memory.Get(), &focus);
    }
    ::BitBlt(dc, 0, 0, client.right, client.bottom, memory.Get(), 0, 0, SRCCOPY);
  }
  ::EndPaint(fWindow, &paint);
}

}  // namespace vq
