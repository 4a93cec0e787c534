// The monitor window's remembered position; see FormState.h.
#include "FormState.h"

#include <shlobj.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>

#include "vqSysUtils.h"

namespace vq {
namespace {

std::wstring Section(const std::wstring& aFormName) { return aFormName + L"FormState"; }

// Values beyond this are no screen coordinate or size; they came from a broken
// or hostile file.
constexpr long kLimit = 1000000;

int ReadInt(const std::wstring& aPath, const std::wstring& aSection, const wchar_t* aKey,
            int aDefault) {
  wchar_t text[64] = L"";
  ::GetPrivateProfileStringW(aSection.c_str(), aKey, L"", text, 64, aPath.c_str());
  wchar_t* end = nullptr;
  errno = 0;
  const long value = std::wcstol(text, &end, 10);
  while (end && (*end == L' ' || *end == L'\t')) ++end;
  if (end == text || !end || *end != L'\0' || errno == ERANGE || value > kLimit ||
      value < -kLimit) {
    return aDefault;
  }
  return static_cast<int>(value);
}

void WriteInt(const std::wstring& aPath, const std::wstring& aSection, const wchar_t* aKey,
              int aValue) {
  const std::wstring text = std::to_wstring(aValue);
  if (!::WritePrivateProfileStringW(aSection.c_str(), aKey, text.c_str(), aPath.c_str())) {
    RaiseOSError(::GetLastError());
  }
  // A null write flushes the profile cache, so each key is on disk at once.
  ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, aPath.c_str());
}

}  // namespace

std::wstring DefaultFormStatePath() {
  wchar_t folder[MAX_PATH];
  const HRESULT result =
      ::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder);
  // The whole HRESULT: its facility and severity say as much as its code.
  if (FAILED(result)) throw EComError(result);
  return std::wstring(folder) + L"\\Velquor.ini";
}

TFormState LoadFormState(const std::wstring& aPath, const std::wstring& aFormName,
                         const TFormState& aDefaults) {
  const std::wstring section = Section(aFormName);
  TFormState state;
  state.Left = ReadInt(aPath, section, L"Left", aDefaults.Left);
  state.Top = ReadInt(aPath, section, L"Top", aDefaults.Top);
  state.Width = ReadInt(aPath, section, L"Width", aDefaults.Width);
  state.Height = ReadInt(aPath, section, L"Height", aDefaults.Height);
  state.Maximized = ReadInt(aPath, section, L"Maximized", aDefaults.Maximized) != 0;
  state.Saved = ReadInt(aPath, section, L"Saved", aDefaults.Saved) != 0;
  state.Dpi = ReadInt(aPath, section, L"Dpi", aDefaults.Dpi);
  if (state.Dpi < 48 || state.Dpi > 960) state.Dpi = aDefaults.Dpi;
  return state;
}

void SaveFormState(const std::wstring& aPath, const std::wstring& aFormName,
                   const TFormState& aState) {
  const std::wstring section = Section(aFormName);
  WriteInt(aPath, section, L"Maximized", aState.Maximized ? 1 : 0);
  WriteInt(aPath, section, L"Left", aState.Left);
  WriteInt(aPath, section, L"Top", aState.Top);
  WriteInt(aPath, section, L"Width", aState.Width);
  WriteInt(aPath, section, L"Height", aState.Height);
  if (aState.Dpi > 0) WriteInt(aPath, section, L"Dpi", aState.Dpi);
  WriteInt(aPath, section, L"Saved", 1);
}

RECT OnSomeMonitor(const TFormState& aState) {
  RECT rect{aState.Left, aState.Top, aState.Left + aState.Width, aState.Top + aState.Height};
  if (!::MonitorFromPoint(POINT{rect.left, rect.top}, MONITOR_DEFAULTTONULL)) {
    ::OffsetRect(&rect, -rect.left, -rect.top);
  }
  return rect;
}

}  // namespace vq

namespace vq {

RECT InsideWorkArea(RECT aWindow) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (!::GetMonitorInfoW(::MonitorFromRect(&aWindow, MONITOR_DEFAULTTONEAREST), &monitor)) {
    return aWindow;
  }
  const RECT& work = monitor.rcWork;
  const int width = std::min<int>(aWindow.right - aWindow.left, work.right - work.left);
  const int height = std::min<int>(aWindow.bottom - aWindow.top, work.bottom - work.top);
  const int left = std::clamp<int>(aWindow.left, work.left, work.right - width);
  const int top = std::clamp<int>(aWindow.top, work.top, work.bottom - height);
  return RECT{left, top, left + width, top + height};
}

}  // namespace vq
