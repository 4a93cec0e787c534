// The command-link style task item: a child window with a 32 x 32 picture, a
// coloured caption on one line and a blue description below it, a highlight
// while hovered or pressed, grey text when disabled, and activation by mouse,
// Enter or Space.
#pragma once

#include <windows.h>

#include <string>

#include "MonitorImages.h"
#include "WinHandles.h"

namespace vq {

// The colours of the window's light, flat look; the main window fills them in
// from its style resource, or leaves the system's own.
struct TTaskItemLook {
  COLORREF Face = ::GetSysColor(COLOR_BTNFACE);       // background
  COLORREF Hot = ::GetSysColor(COLOR_BTNHIGHLIGHT);   // while the mouse is over it
  COLORREF Pressed = ::GetSysColor(COLOR_BTNSHADOW);  // while pressed
  COLORREF Disabled = ::GetSysColor(COLOR_GRAYTEXT);  // text of a disabled item
};

// What one task item shows. Plain value.
struct TTaskItemContent {
  TMonitorImage Image;       // picture at the left
  std::wstring Caption;      // first line, in CaptionColour
  std::wstring Description;  // below, wrapped by words
  COLORREF CaptionColour;    // caption colour while enabled
};

// The task item's window class. The window owns its fonts and its content; its
// parent owns the window. A click reaches the parent as WM_COMMAND with the
// item's control id and BN_CLICKED; a right click as WM_CONTEXTMENU. Window
// thread only.
class TTaskItem {
 public:
  // Registers the window class once per process. Raises EOSError.
  static void Register();
  // Creates an item as a child of aParent with control id aId, hidden. Raises
  // EOSError. The window frees the returned object when it is destroyed.
  static HWND Create(HWND aParent, int aId, const TTaskItemContent& aContent,
                     const TTaskItemLook& aLook, int aDpi);

  // The item's design height at aDpi: 57 pixels at 96 DPI.
  static int DesignHeight(int aDpi) noexcept { return ::MulDiv(57, aDpi, 96); }
  // The height item aItem needs at width aWidth so that its caption and its
  // wrapped description fit whole, measured with the fonts it really draws with
  // (a substitute where Segoe UI is missing); never less than the design height.
  static int NeededHeight(HWND aItem, int aWidth) noexcept;

 private:
  TTaskItem(HWND aWindow, const TTaskItemContent& aContent, const TTaskItemLook& aLook, int aDpi);
  ~TTaskItem() = default;
  static LRESULT CALLBACK WindowProc(HWND aWindow, UINT aMessage, WPARAM aWParam,
                                     LPARAM aLParam) noexcept;
  LRESULT HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam);
  void OnPaint();
  // The caption's and the description's rectangles inside an item aWidth wide,
  // measured on aDC.
  void Measure(HDC aDC, int aWidth, RECT& aCaption, RECT& aDescription) const;
  void Click();
  void SetHot(bool aHot);
  int Scale(int aValue) const noexcept { return ::MulDiv(aValue, fDpi, 96); }

  HWND fWindow;                  // the item's window, not owned (it owns this)
  TTaskItemContent fContent;     // what it shows
  TTaskItemLook fLook;           // colours
  int fDpi;                      // pixels per inch of its monitor at creation
  TFontHandle fCaptionFont;      // Segoe UI, 12 points
  TFontHandle fDescriptionFont;  // Segoe UI, 9 points
  bool fHot = false;             // the mouse is over it
  bool fPressed = false;         // the left button went down on it, not yet up
};

}  // namespace vq
