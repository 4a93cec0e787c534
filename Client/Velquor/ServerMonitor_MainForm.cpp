// The server monitor's window; see ServerMonitor_MainForm.h.
#include "ServerMonitor_MainForm.h"

#include <shellapi.h>
#include <shobjidl.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "StartAtSignIn.h"
#include "vqSysUtils.h"

namespace vq {
namespace {

constexpr const wchar_t* kClassName = kMainFormClass;
constexpr const wchar_t* kServiceDisplayName = L"Wendrix Database Application Server";
constexpr const wchar_t* kFormName = L"MainForm";
constexpr UINT_PTR kStatusTimerId = 1;
constexpr UINT kStatusIntervalMs = 1000;
constexpr COLORREF kDarkGreen = RGB(0, 110, 18);
constexpr COLORREF kRed = RGB(255, 0, 0);
// Days between 1 January 1601 (file times) and 30 December 1899 (date-times).
constexpr double kFileTimeEpochDays = 109205.0;
// The client identifier under which the system remembers the install dialog's folder.
constexpr GUID kInstallDialogClient = {
    0x12432E05, 0x70A4, 0x496B, {0xA0, 0x8F, 0x94, 0xDA, 0xE2, 0x89, 0x92, 0xB5}};

const TTaskItemContent kItems[4] = {
    {TMonitorImage::miHelp, L"Checking Status", L"Please wait ... checking serivice status",
     kDarkGreen},
    {TMonitorImage::miCircledPlay, L"Service Running", L"Wendrix Database Application Server",
     kDarkGreen},
    {TMonitorImage::miPrivate, L"Service Stopped", L"Wendrix Database Application Server", kRed},
    {TMonitorImage::miNoEntry, L"Service Not Installed", L"Click to install this service", kRed},
};
const int kItemIds[4] = {kIdServiceStatus, kIdServiceStarted, kIdServiceStopped,
                         kIdServiceNotInstalled};

constexpr TMonitorImage kTrayImages[4] = {TMonitorImage::miHelp, TMonitorImage::miCircledPlay,
                                          TMonitorImage::miPrivate, TMonitorImage::miNoEntry};

// A small icon of aSize pixels with aImage and a real alpha channel, so that it
// sits on a taskbar of any colour without a box around it. The picture is drawn
// once on black and once on white: where the two differ it lets the background
// through, which gives each pixel's alpha and its own colour.
TIconHandle MakeTrayIcon(TMonitorImage aImage, int aSize) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), aSize, -aSize, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  const HDC screen = ::GetDC(nullptr);
  void* bits[3] = {};
  TBitmapHandle onBlack(::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits[0], nullptr, 0));
  TBitmapHandle onWhite(::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits[1], nullptr, 0));
  TBitmapHandle colour(::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits[2], nullptr, 0));
  ::ReleaseDC(nullptr, screen);
  if (!onBlack || !onWhite || !colour) return TIconHandle();
  const HBITMAP drawn[2] = {onBlack.Get(), onWhite.Get()};
  const int stock[2] = {BLACK_BRUSH, WHITE_BRUSH};
  for (int i = 0; i < 2; ++i) {
    const TDcHandle memory(::CreateCompatibleDC(nullptr));
    const TSelectObject selected(memory.Get(), drawn[i]);
    RECT all{0, 0, aSize, aSize};
    ::FillRect(memory.Get(), &all, static_cast<HBRUSH>(::GetStockObject(stock[i])));
    DrawMonitorImage(memory.Get(), aImage, 0, 0, aSize);
  }
  ::GdiFlush();
  const auto* black = static_cast<const std::uint32_t*>(bits[0]);
  const auto* white = static_cast<const std::uint32_t*>(bits[1]);
  auto* out = static_cast<std::uint32_t*>(bits[2]);
  for (int i = 0; i < aSize * aSize; ++i) {
    int spread = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      spread += static_cast<int>((white[i] >> shift) & 0xFF) -
                static_cast<int>((black[i] >> shift) & 0xFF);
    }
    const int alpha = std::clamp(255 - spread / 3, 0, 255);
    std::uint32_t pixel = static_cast<std::uint32_t>(alpha) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
      const int onBlackChannel = static_cast<int>((black[i] >> shift) & 0xFF);
      const int straight = alpha ? std::min(255, onBlackChannel * 255 / alpha) : 0;
      pixel |= static_cast<std::uint32_t>(straight) << shift;
    }
    out[i] = pixel;
  }
  // The mask matters only to a shell that ignores alpha: see-through where alpha is 0.
  const TBitmapHandle mask(::CreateBitmap(aSize, aSize, 1, 1, nullptr));
  {
    const TDcHandle memory(::CreateCompatibleDC(nullptr));
    const TSelectObject selected(memory.Get(), mask.Get());
    ::PatBlt(memory.Get(), 0, 0, aSize, aSize, BLACKNESS);
    for (int y = 0; y < aSize; ++y) {
      for (int x = 0; x < aSize; ++x) {
        if ((out[y * aSize + x] >> 24) == 0) ::SetPixel(memory.Get(), x, y, RGB(255, 255, 255));
      }
    }
  }
  ICONINFO iconInfo{TRUE, 0, 0, mask.Get(), colour.Get()};
  return TIconHandle(::CreateIconIndirect(&iconInfo));
}

// The small icon size the shell uses at aDpi.
int SmallIconSize(int aDpi) {
  using TGetMetricForDpi = int(WINAPI*)(int, UINT);
  const auto forDpi = reinterpret_cast<TGetMetricForDpi>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  if (forDpi) {
    const int size = forDpi(SM_CXSMICON, static_cast<UINT>(aDpi));
    if (size > 0) return size;
  }
  const HDC screen = ::GetDC(nullptr);
  const int systemDpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return ::MulDiv(::GetSystemMetrics(SM_CXSMICON), aDpi, systemDpi > 0 ? systemDpi : 96);
}

// The monitor's DPI, from the window where the system knows it (Windows 10).
int WindowDpi(HWND aWindow) {
  using TGetDpiForWindow = UINT(WINAPI*)(HWND);
  const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  const auto getDpi = reinterpret_cast<TGetDpiForWindow>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "GetDpiForWindow")));
  if (getDpi && aWindow) {
    const UINT dpi = getDpi(aWindow);
    if (dpi) return static_cast<int>(dpi);
  }
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi ? dpi : 96;
}

// Releases a COM interface when the scope ends.
template <typename T>
struct TComRelease {
  T* Interface = nullptr;
  ~TComRelease() {
    if (Interface) Interface->Release();
  }
};

}  // namespace

bool LoadClearDayLook(HMODULE aModule, TTaskItemLook& aLook) noexcept {
  const HRSRC resource = ::FindResourceW(aModule, L"WINDOWSCLEARDAY", L"VCLSTYLE");
  if (!resource) return false;
  const HGLOBAL loaded = ::LoadResource(aModule, resource);
  const auto* data = static_cast<const char*>(::LockResource(loaded));
  if (!data) return false;
  const std::string_view text(data, ::SizeofResource(aModule, resource));
  // Lines "Name=#RRGGBB"; anything else is ignored.
  TTaskItemLook look = aLook;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = line.find("=#");
    if (equals == std::string_view::npos || line.size() < equals + 8) continue;
    const unsigned long rgb =
        std::strtoul(std::string(line.substr(equals + 2, 6)).c_str(), nullptr, 16);
    const COLORREF colour = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    const std::string_view name = line.substr(0, equals);
    if (name == "Face") look.Face = colour;
    if (name == "Hot") look.Hot = colour;
    if (name == "Pressed") look.Pressed = colour;
    if (name == "Disabled") look.Disabled = colour;
  }
  aLook = look;
  return true;
}

TMainForm::TMainForm(std::wstring aIniPath, std::wstring aServiceName)
    : fIniPath(std::move(aIniPath)),
      fServiceName(aServiceName),
      fMonitor(*this, std::move(aServiceName)) {
  LoadClearDayLook(::GetModuleHandleW(nullptr), fLook);
}

TMainForm::~TMainForm() {
  fWatcher.reset();
  if (fWindow) {
    if (fTrayAdded) {
      NOTIFYICONDATAW data{};
      data.cbSize = sizeof(data);
      data.hWnd = fWindow;
      data.uID = 1;
      ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
    ::SetWindowLongPtrW(fWindow, GWLP_USERDATA, 0);
    ::DestroyWindow(fWindow);
  }
}

int TMainForm::MonitorDpi(HWND aWindow) { return WindowDpi(aWindow); }

HWND TMainForm::Item(TDisplayState aState) const noexcept {
  return fItems[static_cast<int>(aState)];
}

void TMainForm::Create() {
  fFaceBrush.Reset(::CreateSolidBrush(fLook.Face));
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  if (!::GetClassInfoExW(::GetModuleHandleW(nullptr), kClassName, &windowClass)) {
    windowClass.lpfnWndProc = &TMainForm::WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), L"MAINICON");
    windowClass.lpszClassName = kClassName;
    if (!::RegisterClassExW(&windowClass)) RaiseOSError(::GetLastError());
  }

  constexpr DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  constexpr DWORD exStyle = WS_EX_TOOLWINDOW | WS_EX_APPWINDOW;
  fWindow =
      ::CreateWindowExW(exStyle, kClassName, kMainFormCaption, style, CW_USEDEFAULT, CW_USEDEFAULT,
                        100, 100, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
  if (!fWindow) RaiseOSError(::GetLastError());
  fDpi = MonitorDpi(fWindow);

  MakeItemsAndIcons();

  fStoppedMenu.Reset(::CreatePopupMenu());
  ::AppendMenuW(fStoppedMenu.Get(), MF_STRING, kIdStartService1, L"Start Service");
  ::AppendMenuW(fStoppedMenu.Get(), MF_STRING, kIdConfigureServer1, L"Configure Server");
  ::AppendMenuW(fStoppedMenu.Get(), MF_STRING, kIdUninstallService1, L"Uninstall Service");
  ::SetMenuDefaultItem(fStoppedMenu.Get(), kIdStartService1, FALSE);
  fStartedMenu.Reset(::CreatePopupMenu());
  ::AppendMenuW(fStartedMenu.Get(), MF_STRING, kIdServiceStarted, L"Stop Service");
  ::AppendMenuW(fStartedMenu.Get(), MF_STRING, kIdRestartService, L"Restart Service");
  ::SetMenuDefaultItem(fStartedMenu.Get(), kIdServiceStarted, FALSE);

  const HMENU systemMenu = ::GetSystemMenu(fWindow, FALSE);
  ::AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(systemMenu, MF_STRING, kIdCheckNow, L"Check now");

  // Client area: 281 wide and one task item high plus its margins, the item as
  // high as its texts need with the font really used; centred on the primary
  // monitor's work area unless a saved position exists.
  RECT frame{0, 0, Scale(281), ContentHeight()};
  ::AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT work;
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  int left = work.left + (work.right - work.left - width) / 2;
  int top = work.top + (work.bottom - work.top - height) / 2;
  const TFormState saved = LoadFormState(fIniPath, kFormName, TFormState{});
  if (saved.Saved) {
    left = saved.Left;
    top = saved.Top;
  }
  ::SetWindowPos(fWindow, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  LayOut();

  fMonitor.FormCreate();
  try {
    fWatcher = std::make_unique<TServiceWatcher>(fWindow, kMsgServiceChanged, fServiceName);
  } catch (const std::exception&) {
    // Without the watcher the two-minute check still sees every change.
  }
}

void TMainForm::Show() {
  RECT current;
  ::GetWindowRect(fWindow, &current);
  const int width = current.right - current.left;
  const int height = current.bottom - current.top;
  const TFormState defaults{current.left, current.top, width, height, false, false, fDpi};
  TFormState state = LoadFormState(fIniPath, kFormName, defaults);
  // A size saved at another DPI gives way to this DPI's own; a size the texts do
  // not fit in, or larger than the work area, is not taken.
  const int savedDpi = state.Dpi > 0 ? state.Dpi : 96;
  if (savedDpi != fDpi) {
    state.Width = width;
    state.Height = height;
  }
  RECT work;
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  if (state.Width < width || state.Width > std::max<int>(width, work.right - work.left)) {
    state.Width = width;
  }
  if (state.Height < height || state.Height > std::max<int>(height, work.bottom - work.top)) {
    state.Height = height;
  }
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  ::GetWindowPlacement(fWindow, &placement);
  placement.rcNormalPosition = InsideWorkArea(OnSomeMonitor(state));
  placement.showCmd = SW_HIDE;
  ::SetWindowPlacement(fWindow, &placement);
  ::ShowWindow(fWindow, SW_SHOWNORMAL);
  if (state.Maximized) ::ShowWindow(fWindow, SW_MAXIMIZE);
  ::UpdateWindow(fWindow);
  fTrayWanted = true;
  UpdateTrayIcon(fMonitor.DisplayState());
}

void TMainForm::MakeItemsAndIcons() {
  for (int i = 0; i < 4; ++i) {
    if (fItems[i]) ::DestroyWindow(fItems[i]);
    fItems[i] = TTaskItem::Create(fWindow, kItemIds[i], kItems[i], fLook, fDpi);
    fTrayIcons[i] = MakeTrayIcon(kTrayImages[i], SmallIconSize(fDpi));
  }
  ::EnableWindow(Item(TDisplayState::dsChecking), FALSE);
}

void TMainForm::OnDpiChanged(int aDpi, const RECT& aSuggested) {
  // Items, fonts and icons are made for one DPI: made again for the new one,
  // in the rectangle the system suggests, then the window fitted to them.
  fDpi = aDpi;
  MakeItemsAndIcons();
  ::SetWindowPos(fWindow, nullptr, aSuggested.left, aSuggested.top,
                 aSuggested.right - aSuggested.left, aSuggested.bottom - aSuggested.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  RECT frame{0, 0, Scale(281), ContentHeight()};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongW(fWindow, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongW(fWindow, GWL_EXSTYLE)));
  ::SetWindowPos(fWindow, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  LayOut();
  ShowState(fMonitor.DisplayState());
}

int TMainForm::ContentHeight() const noexcept {
  const int itemWidth = Scale(281) - 2 * Scale(8);
  int item = TTaskItem::DesignHeight(fDpi);
  for (HWND each : fItems) item = std::max(item, TTaskItem::NeededHeight(each, itemWidth));
  return item + Scale(16);
}

void TMainForm::LayOut() {
  RECT client;
  ::GetClientRect(fWindow, &client);
  const int margin = Scale(8);
  const int height = ContentHeight() - Scale(16);
  for (HWND item : fItems) {
    ::MoveWindow(item, margin, margin, client.right - 2 * margin, height, TRUE);
  }
}

void TMainForm::OnIdle() noexcept {
  if (fErrorBoxOpen || fBusy) return;
  try {
    CheckFromOutside(TCheckKind::ckPeriodic);
  } catch (const std::exception& e) {
    ShowError(L"Could not check the service " + Quoted(fServiceName), e);
  }
}

void TMainForm::CheckFromOutside(TCheckKind aKind) {
  switch (aKind) {
    case TCheckKind::ckPeriodic:
      fMonitor.tmrStatusTimer();
      break;
    case TCheckKind::ckNotice:
      fMonitor.CheckOnNotice();
      break;
    case TCheckKind::ckUser:
      fMonitor.CheckNow();
      break;
  }
  switch (fMonitor.LastOutsideChange()) {
    case TOutsideChange::ocStopped:
      Alert(L"Service Stopped", kServiceDisplayName + std::wstring(L" (") + fServiceName +
                                    L") stopped without this monitor asking.");
      break;
    case TOutsideChange::ocStarted:
      Alert(L"Service Running", kServiceDisplayName + std::wstring(L" (") + fServiceName +
                                    L") started without this monitor asking.");
      break;
    case TOutsideChange::ocNone:
      break;
  }
}

void TMainForm::RecheckSoon() noexcept {
  if (fWindow) ::PostMessageW(fWindow, kMsgServiceChanged, 0, 0);
}

void TMainForm::ReplaceStuckWatcher() {
  if (!fWatcher || !fWatcher->StuckLongerThan(fWatcherPatienceMs)) return;
  // The old one is let go (its wait is bounded); a new one takes over, and a
  // check sees whatever the old one missed.
  fWatcher.reset();
  ++fWatchersReplaced;
  try {
    fWatcher = std::make_unique<TServiceWatcher>(fWindow, kMsgServiceChanged, fServiceName);
  } catch (const std::exception&) {
    // Without a watcher the two-minute check still sees every change.
  }
  RecheckSoon();
}

double TMainForm::Now() {
  FILETIME utc;
  ::GetSystemTimeAsFileTime(&utc);
  FILETIME local;
  ::FileTimeToLocalFileTime(&utc, &local);
  const ULONGLONG ticks =
      (static_cast<ULONGLONG>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
  return static_cast<double>(ticks) / 864000000000.0 - kFileTimeEpochDays;
}

void TMainForm::ShowState(TDisplayState aState) {
  const HWND shown = Item(aState);
  for (HWND item : fItems) {
    if (item != shown) ::ShowWindow(item, SW_HIDE);
  }
  ::ShowWindow(shown, SW_SHOW);
  if (::GetActiveWindow() == fWindow && ::IsWindowEnabled(shown)) ::SetFocus(shown);
  fTrayState = aState;
  fTrayTip = kItems[static_cast<int>(aState)].Caption + L" - " + kServiceDisplayName + L" (" +
             fServiceName + L")";
  UpdateTrayIcon(aState);
}

void TMainForm::UpdateTrayIcon(TDisplayState aState) {
  // The icon joins once the window is shown: a shell that makes room for it
  // while the window is being placed may take the activation away from it.
  if (!fTrayWanted) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = fWindow;
  data.uID = 1;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  data.uCallbackMessage = kMsgTrayIcon;
  data.hIcon = fTrayIcons[static_cast<int>(aState)].Get();
  lstrcpynW(data.szTip, fTrayTip.c_str(), ARRAYSIZE(data.szTip));
  if (fTrayAdded) {
    fTrayAdded = ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  }
  if (!fTrayAdded) fTrayAdded = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void TMainForm::Alert(const std::wstring& aTitle, const std::wstring& aText) {
  fLastAlert = aTitle + L": " + aText;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = fWindow;
  data.uID = 1;
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = aTitle == L"Service Stopped" ? NIIF_WARNING : NIIF_INFO;
  lstrcpynW(data.szInfoTitle, aTitle.c_str(), ARRAYSIZE(data.szInfoTitle));
  lstrcpynW(data.szInfo, aText.c_str(), ARRAYSIZE(data.szInfo));
  fLastAlertAccepted = fTrayAdded && ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

void TMainForm::ShowTrayMenu() {
  const TMenuHandle menu(::CreatePopupMenu());
  switch (fMonitor.DisplayState()) {
    case TDisplayState::dsRunning:
      ::AppendMenuW(menu.Get(), MF_STRING, kIdServiceStarted, L"Stop Service");
      ::AppendMenuW(menu.Get(), MF_STRING, kIdRestartService, L"Restart Service");
      break;
    case TDisplayState::dsStopped:
      ::AppendMenuW(menu.Get(), MF_STRING, kIdStartService1, L"Start Service");
      ::AppendMenuW(menu.Get(), MF_STRING, kIdConfigureServer1, L"Configure Server");
      ::AppendMenuW(menu.Get(), MF_STRING, kIdUninstallService1, L"Uninstall Service");
      break;
    case TDisplayState::dsNotInstalled:
      ::AppendMenuW(menu.Get(), MF_STRING, kIdServiceNotInstalled, L"Install Service");
      break;
    case TDisplayState::dsChecking:
      break;
  }
  if (::GetMenuItemCount(menu.Get()) > 0) ::AppendMenuW(menu.Get(), MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(menu.Get(), MF_STRING, kIdCheckNow, L"Check now");
  ::AppendMenuW(menu.Get(), MF_STRING, kIdShowWindow, L"Show window");
  bool startsAtSignIn = false;
  try {
    startsAtSignIn = StartsAtSignIn(kRunValueName, ThisProgram());
  } catch (const std::exception&) {
    // Shown unchecked; choosing it says what fails.
  }
  ::AppendMenuW(menu.Get(), MF_STRING | (startsAtSignIn ? MF_CHECKED : MF_UNCHECKED),
                kIdStartAtSignIn, L"Start at sign-in");
  ::AppendMenuW(menu.Get(), MF_STRING, kIdExit, L"Exit");
  POINT at;
  ::GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if the owner is in front.
  ::SetForegroundWindow(fWindow);
  const int chosen = static_cast<int>(::TrackPopupMenu(menu.Get(), TPM_RETURNCMD | TPM_RIGHTBUTTON,
                                                       at.x, at.y, 0, fWindow, nullptr));
  ::PostMessageW(fWindow, WM_NULL, 0, 0);
  if (chosen) OnCommand(chosen);
}

void TMainForm::BringToFront() {
  if (::IsIconic(fWindow) || !::IsWindowVisible(fWindow)) ::ShowWindow(fWindow, SW_RESTORE);
  ::SetForegroundWindow(fWindow);
  ::SetActiveWindow(fWindow);
}

void TMainForm::SetStatusTimer(bool aOn) {
  if (aOn) {
    ::SetTimer(fWindow, kStatusTimerId, kStatusIntervalMs, nullptr);
  } else {
    ::KillTimer(fWindow, kStatusTimerId);
  }
}

bool TMainForm::Confirm(const std::wstring& aQuestion) {
  // Keys and clicks queued before the question are not answers to it.
  DiscardPendingInput();
  const bool yes =
      ::MessageBoxW(fWindow, aQuestion.c_str(), L"Confirm", MB_YESNO | MB_ICONQUESTION) == IDYES;
  RecheckSoon();
  return yes;
}

std::optional<std::wstring> TMainForm::PickServerExecutable() {
  // Whatever changed while the dialog was open is looked at once it closed.
  struct TRecheck {
    TMainForm& Form;
    ~TRecheck() { Form.RecheckSoon(); }
  } recheck{*this};
  TComRelease<IFileOpenDialog> dialog;
  HRESULT result =
      ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                         reinterpret_cast<void**>(&dialog.Interface));
  if (FAILED(result)) throw EComError(result);
  const COMDLG_FILTERSPEC types[] = {{L"Wendrix Database Application Server", L"brandor.exe"}};
  dialog.Interface->SetClientGuid(kInstallDialogClient);
  dialog.Interface->SetFileTypes(1, types);
  if (dialog.Interface->Show(fWindow) != S_OK) return std::nullopt;
  TComRelease<IShellItem> item;
  if (FAILED(dialog.Interface->GetResult(&item.Interface))) return std::nullopt;
  PWSTR path = nullptr;
  if (FAILED(item.Interface->GetDisplayName(SIGDN_FILESYSPATH, &path))) return std::nullopt;
  std::wstring chosen(path);
  ::CoTaskMemFree(path);
  return chosen;
}

void TMainForm::ShellRunAs(const std::wstring& aFile, const std::wstring& aParameters) {
  ::ShellExecuteW(fWindow, L"runas", aFile.c_str(),
                  aParameters.empty() ? nullptr : aParameters.c_str(), nullptr, SW_SHOWNORMAL);
}

void TMainForm::ProcessPendingMessages() {
  DiscardPendingInput();
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void TMainForm::DiscardPendingInput() noexcept {
  MSG message;
  while (::PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
  }
  while (::PeekMessageW(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
  }
  while (::PeekMessageW(&message, nullptr, WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK, PM_REMOVE)) {
  }
}

void TMainForm::ShowException(const std::exception& aError) noexcept { ShowError(L"", aError); }

void TMainForm::ShowError(const std::wstring& aWhat, const std::exception& aError) noexcept {
  if (fErrorBoxOpen) return;  // one box at a time
  fErrorBoxOpen = true;
  const std::string text = ErrorText(aError);
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  if (!aWhat.empty()) wide = aWhat + L":\n" + wide;
  // An Enter typed while a command blocked the window must not close the box
  // unread.
  DiscardPendingInput();
  ::MessageBoxW(fWindow, wide.c_str(), L"Velquor", MB_OK | MB_ICONERROR);
  fErrorBoxOpen = false;
  RecheckSoon();
}

void TMainForm::CheckAfterError() noexcept {
  try {
    fMonitor.CheckServiceStatus();
  } catch (const std::exception& e) {
    ShowError(L"Could not check the service " + Quoted(fServiceName), e);
  }
}

void TMainForm::RunServiceCommand(void (TServerMonitor::*aCall)(), const std::wstring& aWhat) {
  // Input that reaches the window while a command runs (from a message pump
  // inside it) belongs to the state the user saw, not to the next one.
  if (fBusy) return;
  struct TBusy {
    TMainForm& Form;
    explicit TBusy(TMainForm& aForm) : Form(aForm) { Form.fBusy = true; }
    ~TBusy() {
      Form.DiscardPendingInput();
      Form.fBusy = false;
    }
  };
  bool failed = false;
  {
    const TBusy busy(*this);
    try {
      (fMonitor.*aCall)();
    } catch (const std::exception& e) {
      ShowError(aWhat, e);
      failed = true;
    }
  }
  if (failed) CheckAfterError();
  // A change that came while the command ran is looked at now.
  if (fNoticePending) RecheckSoon();
  fNoticePending = false;
}

void TMainForm::OnCommand(int aId) {
  if (fBusy) return;
  const std::wstring service = L" the service " + Quoted(fServiceName);
  switch (aId) {
    case kIdServiceStarted:
    case kIdServiceStatus:
      RunServiceCommand(&TServerMonitor::btnServiceStartedClick, L"Could not stop" + service);
      break;
    case kIdServiceStopped:
    case kIdStartService1:
      RunServiceCommand(&TServerMonitor::btnServiceStoppedClick, L"Could not start" + service);
      break;
    case kIdRestartService:
      RunServiceCommand(&TServerMonitor::RestartService, L"Could not restart" + service);
      break;
    case kIdServiceNotInstalled:
      RunServiceCommand(&TServerMonitor::btnServiceNotInstalledClick,
                        L"Could not install" + service);
      break;
    case kIdConfigureServer1:
      RunServiceCommand(&TServerMonitor::ConfigureServer1Click,
                        L"Could not open the server's configuration");
      break;
    case kIdUninstallService1:
      RunServiceCommand(&TServerMonitor::UninstallService1Click, L"Could not uninstall" + service);
      break;
    case kIdCheckNow:
      try {
        CheckFromOutside(TCheckKind::ckUser);
      } catch (const std::exception& e) {
        ShowError(L"Could not check" + service, e);
      }
      break;
    case kIdStartAtSignIn:
      try {
        const std::wstring program = ThisProgram();
        SetStartAtSignIn(kRunValueName, program, !StartsAtSignIn(kRunValueName, program));
      } catch (const std::exception& e) {
        ShowError(L"Could not change whether Velquor starts at sign-in", e);
      }
      break;
    case kIdShowWindow:
      BringToFront();
      break;
    case kIdExit:
      OnClose();
      break;
    default:
      break;
  }
}

void TMainForm::OnContextMenu(HWND aSource, LPARAM aAt) {
  HMENU menu = nullptr;
  if (aSource == Item(TDisplayState::dsStopped)) menu = fStoppedMenu.Get();
  if (aSource == Item(TDisplayState::dsRunning)) menu = fStartedMenu.Get();
  if (!menu || fBusy) return;
  POINT at{GET_X_LPARAM(aAt), GET_Y_LPARAM(aAt)};
  if (at.x == -1 && at.y == -1) {  // from the keyboard: below the item's corner
    RECT rect;
    ::GetWindowRect(aSource, &rect);
    at = POINT{rect.left, rect.bottom};
  }
  const int chosen = static_cast<int>(
      ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, fWindow, nullptr));
  if (chosen) OnCommand(chosen);
}

void TMainForm::OnClose() {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  ::GetWindowPlacement(fWindow, &placement);
  const RECT& normal = placement.rcNormalPosition;
  const TFormState state{normal.left,
                         normal.top,
                         normal.right - normal.left,
                         normal.bottom - normal.top,
                         placement.showCmd == SW_SHOWMAXIMIZED || ::IsZoomed(fWindow),
                         true,
                         fDpi};
  // A window the system never laid out has nothing worth keeping.
  if (state.Width > 0 && state.Height > 0) {
    try {
      SaveFormState(fIniPath, kFormName, state);
    } catch (const std::exception& e) {
      ShowError(L"Could not save the window position to " + Quoted(fIniPath), e);
    }
  }
  ::DestroyWindow(fWindow);
}

LRESULT CALLBACK TMainForm::WindowProc(HWND aWindow, UINT aMessage, WPARAM aWParam,
                                       LPARAM aLParam) noexcept {
  if (aMessage == WM_NCCREATE) {
    auto* form = static_cast<TMainForm*>(reinterpret_cast<CREATESTRUCTW*>(aLParam)->lpCreateParams);
    form->fWindow = aWindow;
    ::SetWindowLongPtrW(aWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TMainForm*>(::GetWindowLongPtrW(aWindow, GWLP_USERDATA));
  if (!form) return ::DefWindowProcW(aWindow, aMessage, aWParam, aLParam);
  try {
    return form->HandleMessage(aMessage, aWParam, aLParam);
  } catch (const std::exception& e) {
    form->ShowException(e);
  } catch (...) {
  }
  return 0;
}

LRESULT TMainForm::HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
  switch (aMessage) {
    case WM_COMMAND:
      if (HIWORD(aWParam) == BN_CLICKED || HIWORD(aWParam) == 0) OnCommand(LOWORD(aWParam));
      return 0;
    case WM_SYSCOMMAND:
      if ((aWParam & 0xFFF0) == kIdCheckNow) {
        OnCommand(kIdCheckNow);
        return 0;
      }
      break;
    case kMsgTrayIcon:
      switch (LOWORD(aLParam)) {
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          if (!fBusy && !fErrorBoxOpen) ShowTrayMenu();
          break;
        case WM_LBUTTONDBLCLK:
          BringToFront();
          break;
        default:
          break;
      }
      return 0;
    case kMsgServiceChanged:
      // Never dropped: while a command or a box has the window, the change is
      // looked at once it is free.
      if (fBusy || fErrorBoxOpen) {
        fNoticePending = true;
        return 0;
      }
      fNoticePending = false;
      try {
        CheckFromOutside(TCheckKind::ckNotice);
      } catch (const std::exception& e) {
        ShowError(L"Could not check the service " + Quoted(fServiceName), e);
      }
      return 0;
    case WM_DPICHANGED:
      OnDpiChanged(LOWORD(aWParam), *reinterpret_cast<const RECT*>(aLParam));
      return 0;
    case kMsgBringToFront:
      BringToFront();
      return 0;
    case WM_CONTEXTMENU:
      OnContextMenu(reinterpret_cast<HWND>(aWParam), aLParam);
      return 0;
    case WM_TIMER:
      // While the error box is open the next check waits for it.
      if (aWParam == kStatusTimerId) ReplaceStuckWatcher();
      if (aWParam == kStatusTimerId && !fErrorBoxOpen && !fBusy) {
        try {
          CheckFromOutside(TCheckKind::ckPeriodic);
        } catch (const std::exception& e) {
          ShowError(L"Could not check the service " + Quoted(fServiceName), e);
        }
      }
      return 0;
    case WM_ERASEBKGND: {
      RECT client;
      ::GetClientRect(fWindow, &client);
      ::FillRect(reinterpret_cast<HDC>(aWParam), &client, fFaceBrush.Get());
      return 1;
    }
    case WM_SIZE:
      LayOut();
      return 0;
    case WM_SETFOCUS:
      for (HWND item : fItems) {
        if (::IsWindowVisible(item) && ::IsWindowEnabled(item)) ::SetFocus(item);
      }
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      ::KillTimer(fWindow, kStatusTimerId);
      fWatcher.reset();
      if (fTrayAdded) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = fWindow;
        data.uID = 1;
        ::Shell_NotifyIconW(NIM_DELETE, &data);
        fTrayAdded = false;
      }
      if (fQuitOnDestroy) ::PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      const HWND window = fWindow;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      fWindow = nullptr;
      for (HWND& item : fItems) item = nullptr;
      return ::DefWindowProcW(window, aMessage, aWParam, aLParam);
    }
    default:
      break;
  }
  return ::DefWindowProcW(fWindow, aMessage, aWParam, aLParam);
}

}  // namespace vq
