// The monitor window's remembered position: the six keys of section
// "MainFormFormState" in "Velquor.ini", and the placement read back from them.
#pragma once

#include <windows.h>

#include <string>

namespace vq {

// One saved window state: the normal (restored) rectangle in screen pixels and
// whether the window was maximised. Plain value, freely copied.
struct TFormState {
  int Left = 0;            // left edge of the normal rectangle
  int Top = 0;             // top edge
  int Width = 0;           // width
  int Height = 0;          // height
  bool Maximized = false;  // closed maximised
  bool Saved = false;      // a state has been saved
  int Dpi = 0;             // pixels per inch the size was saved at; 0: not known (96)
};

// The INI file "Velquor.ini" in the user's local application data folder, the
// folder created when missing. Raises EComError when the folder cannot be found.
std::wstring DefaultFormStatePath();

// Reads the state for form aFormName from aPath; every missing key, and every
// value that is not a whole number in range, takes its value from aDefaults.
// Never raises: a missing file gives aDefaults.
TFormState LoadFormState(const std::wstring& aPath, const std::wstring& aFormName,
                         const TFormState& aDefaults);
// Writes all six keys and "Dpi", each reaching the disk at once, "Saved" as 1.
// Raises EOSError when a write fails.
void SaveFormState(const std::wstring& aPath, const std::wstring& aFormName,
                   const TFormState& aState);

// aState's rectangle, moved so that its top-left corner is at (0, 0) when that
// corner lies on no monitor.
RECT OnSomeMonitor(const TFormState& aState);

// aWindow moved so that all of it lies on the work area of the monitor nearest
// to it; its size is kept up to the work area's.
RECT InsideWorkArea(RECT aWindow);

}  // namespace vq
