// Owning handle types for the window side: GDI objects, menus, icons, device
// contexts and kernel handles, each a one-line alias of TUniqueHandle.
#pragma once

#include <windows.h>

#include "ServiceApi.h"

namespace vq {

// Close functions with the shape TUniqueHandle wants; failures are ignored, as
// there is nothing left to do with the handle.
inline void DeleteFontHandle(HFONT aHandle) noexcept { ::DeleteObject(aHandle); }
inline void DeleteBrushHandle(HBRUSH aHandle) noexcept { ::DeleteObject(aHandle); }
inline void DeleteBitmapHandle(HBITMAP aHandle) noexcept { ::DeleteObject(aHandle); }
inline void DeleteDcHandle(HDC aHandle) noexcept { ::DeleteDC(aHandle); }
inline void DestroyMenuHandle(HMENU aHandle) noexcept { ::DestroyMenu(aHandle); }
inline void DestroyIconHandle(HICON aHandle) noexcept { ::DestroyIcon(aHandle); }
inline void CloseKernelHandle(HANDLE aHandle) noexcept { ::CloseHandle(aHandle); }

using TFontHandle = TUniqueHandle<HFONT, &DeleteFontHandle>;
using TBrushHandle = TUniqueHandle<HBRUSH, &DeleteBrushHandle>;
using TBitmapHandle = TUniqueHandle<HBITMAP, &DeleteBitmapHandle>;
using TDcHandle = TUniqueHandle<HDC, &DeleteDcHandle>;
using TMenuHandle = TUniqueHandle<HMENU, &DestroyMenuHandle>;
using TIconHandle = TUniqueHandle<HICON, &DestroyIconHandle>;
// An event, thread or mutex handle (null when absent).
using TKernelHandle = TUniqueHandle<HANDLE, &CloseKernelHandle>;

// Selects an object into a device context and puts the old one back when the
// scope ends. Borrowed DC and object must outlive it.
class TSelectObject {
 public:
  TSelectObject(HDC aDC, HGDIOBJ aObject) noexcept : fDC(aDC), fOld(::SelectObject(aDC, aObject)) {}
  ~TSelectObject() { ::SelectObject(fDC, fOld); }
  TSelectObject(const TSelectObject&) = delete;
  TSelectObject& operator=(const TSelectObject&) = delete;

 private:
  HDC fDC;       // borrowed
  HGDIOBJ fOld;  // what was selected before
};

}  // namespace vq
