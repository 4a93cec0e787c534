// The server monitor's one window: four task items of which one is visible, the
// status timer, the Stopped item's popup menu, and the window position kept in
// an INI file. Its behaviour lives in TServerMonitor; this is the Win32 side.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "FormState.h"
#include "ServerMonitor_Logic.h"
#include "ServiceWatcher.h"
#include "TaskItem.h"
#include "WinHandles.h"

namespace vq {

// Control ids of the four task items and of the popup menu's items.
enum : int {
  kIdServiceStarted = 101,
  kIdServiceStatus = 102,
  kIdServiceStopped = 103,
  kIdServiceNotInstalled = 104,
  kIdStartService1 = 201,
  kIdConfigureServer1 = 202,
  kIdUninstallService1 = 203,
  kIdShowWindow = 204,
  kIdExit = 205,
  kIdRestartService = 206,
  kIdStartAtSignIn = 207,
  // "Check now", in the system menu too, where the low four bits must be clear.
  kIdCheckNow = 0x0110,
};

// Messages of the window's own: the notification-area icon's callback, a change
// reported by the service watcher, and a second copy asking this one to the front.
enum : UINT {
  kMsgTrayIcon = WM_APP + 1,
  kMsgServiceChanged = WM_APP + 2,
  kMsgBringToFront = WM_APP + 3,
};

// The window caption, also how tests and tools find the window.
inline constexpr const wchar_t* kMainFormCaption = L"Wendrix DB Server Monitor";
// The main window's class name.
inline constexpr const wchar_t* kMainFormClass = L"VelquorMainForm";

// The main window ("MainForm"). Whoever creates it owns it and must keep it until
// the window is destroyed; it owns its window, items, menu and monitor logic. The
// platform side of the monitor: dialogs, shell, clock and timer. Window thread
// only. Exceptions from event handlers are shown in an error box and never leave
// the window procedure.
class TMainForm : public IMonitorPlatform {
 public:
  // aIniPath is the saved-state file; aServiceName the service watched.
  explicit TMainForm(std::wstring aIniPath, std::wstring aServiceName = kServerServiceName);
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // Creates the window hidden, applies the saved position setting and runs
  // FormCreate. Raises EOSError when a window cannot be created.
  void Create();
  // Shows the window at its saved or centred position, maximised when it was
  // closed maximised.
  void Show();
  // The idle moment of the message loop: the periodic check, errors shown.
  void OnIdle() noexcept;
  // Whether destroying the window ends the message loop (the program's window).
  void SetQuitOnDestroy(bool aValue) noexcept { fQuitOnDestroy = aValue; }

  // The window; null before Create and after it was destroyed.
  HWND Handle() const noexcept { return fWindow; }
  // The task item of aState.
  HWND Item(TDisplayState aState) const noexcept;
  // The behaviour behind the window.
  TServerMonitor& Monitor() noexcept { return fMonitor; }
  // The colours read from the style resource, or the system's when it is missing.
  const TTaskItemLook& Look() const noexcept { return fLook; }
  // Pixels per inch the window was laid out for.
  int Dpi() const noexcept { return fDpi; }
  // The notification-area icon: whether the shell took it, its tooltip and the
  // picture it shows (the display state's own).
  bool TrayIconShown() const noexcept { return fTrayAdded; }
  const std::wstring& TrayTip() const noexcept { return fTrayTip; }
  HICON TrayIcon() const noexcept { return fTrayIcons[static_cast<int>(fTrayState)].Get(); }
  // The last alert shown as a balloon, and whether the shell accepted it.
  const std::wstring& LastAlert() const noexcept { return fLastAlert; }
  bool LastAlertAccepted() const noexcept { return fLastAlertAccepted; }
  // Whether the service control manager's change notification is at work.
  bool WatchingForChanges() const noexcept { return fWatcher && fWatcher->Watching(); }
  // How long the change watcher may sit in one service call before it is taken
  // for stuck and replaced; 30 seconds unless a test sets less.
  void SetWatcherPatience(ULONGLONG aMs) noexcept { fWatcherPatienceMs = aMs; }
  // How many times a stuck change watcher was replaced.
  int WatchersReplaced() const noexcept { return fWatchersReplaced; }

  // IMonitorPlatform
  double Now() override;
  void ShowState(TDisplayState aState) override;
  void SetStatusTimer(bool aOn) override;
  bool Confirm(const std::wstring& aQuestion) override;
  std::optional<std::wstring> PickServerExecutable() override;
  void ShellRunAs(const std::wstring& aFile, const std::wstring& aParameters) override;
  void ProcessPendingMessages() override;

 protected:
  // The DPI of the monitor aWindow is on; tests put in another one.
  virtual int MonitorDpi(HWND aWindow);

 private:
  static LRESULT CALLBACK WindowProc(HWND aWindow, UINT aMessage, WPARAM aWParam,
                                     LPARAM aLParam) noexcept;
  LRESULT HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam);
  void OnCommand(int aId);
  // Runs one command of the monitor with input held off, shows its failure as
  // "aWhat:" and the error, then checks the service again when a dialog was
  // open or a change came meanwhile.
  void RunServiceCommand(void (TServerMonitor::*aCall)(), const std::wstring& aWhat);
  void OnContextMenu(HWND aSource, LPARAM aAt);
  void OnDpiChanged(int aDpi, const RECT& aSuggested);
  void MakeItemsAndIcons();
  // Replaces a change watcher that sits in one service call for too long.
  void ReplaceStuckWatcher();
  // Asks for a check once the window is free again: after a dialog, whatever
  // changed while it was open is seen.
  void RecheckSoon() noexcept;
  void OnClose();
  void ShowException(const std::exception& aError) noexcept;
  // Shows aWhat and aError's text in the one error box; while it is open the
  // periodic and change-driven checks wait.
  void ShowError(const std::wstring& aWhat, const std::exception& aError) noexcept;
  // How a check came about.
  enum class TCheckKind { ckPeriodic, ckNotice, ckUser };
  // A status check not asked for by a command of this window; alerts through
  // the icon when it finds the service started or stopped from outside.
  void CheckFromOutside(TCheckKind aKind);
  // The check run once the error box of a failed start or stop is closed.
  void CheckAfterError() noexcept;
  // Throws away keyboard and mouse input that came while the window was blocked.
  void DiscardPendingInput() noexcept;
  void LayOut();
  int ContentHeight() const noexcept;
  void UpdateTrayIcon(TDisplayState aState);
  void ShowTrayMenu();
  void Alert(const std::wstring& aTitle, const std::wstring& aText);
  void BringToFront();
  std::wstring Quoted(const std::wstring& aText) const { return L"\"" + aText + L"\""; }
  int Scale(int aValue) const noexcept { return ::MulDiv(aValue, fDpi, 96); }

  std::wstring fIniPath;                      // saved-state file
  std::wstring fServiceName;                  // key name watched
  TServerMonitor fMonitor;                    // behaviour; borrows this as its platform
  TTaskItemLook fLook;                        // colours of the light, flat look
  TMenuHandle fStoppedMenu;                   // pmServiceStopped
  TMenuHandle fStartedMenu;                   // the Running item's menu: stop, restart
  TBrushHandle fFaceBrush;                    // background
  TIconHandle fTrayIcons[4];                  // the icon's picture per display state
  HWND fWindow = nullptr;                     // the window, destroyed by the window manager
  HWND fItems[4] = {};                        // task items in TDisplayState order, children
  std::unique_ptr<TServiceWatcher> fWatcher;  // posts kMsgServiceChanged; borrows fWindow
  std::wstring fTrayTip;                      // the icon's tooltip
  TDisplayState fTrayState = TDisplayState::dsChecking;  // the state the icon shows
  std::wstring fLastAlert;                               // text of the last balloon
  int fDpi = 96;                                         // pixels per inch at creation
  bool fQuitOnDestroy = false;                           // post WM_QUIT when destroyed
  bool fStatusTimerOn = false;                           // tmrStatus is on
  bool fBusy = false;                                    // a command runs: input is not taken
  bool fErrorBoxOpen = false;                            // the error box is open: checks wait
  bool fNoticePending = false;                           // a change came while busy
  ULONGLONG fWatcherPatienceMs = 30000;                  // longest service call of the watcher
  int fWatchersReplaced = 0;                             // stuck watchers replaced
  bool fTrayWanted = false;                              // the window was shown: the icon may join
  bool fTrayAdded = false;                               // the shell holds the icon
  bool fLastAlertAccepted = false;                       // the shell took the last balloon
};

// Reads the colours of the "WINDOWSCLEARDAY" resource of type "VCLSTYLE" in
// aModule into aLook; false (aLook unchanged) when the resource is missing.
bool LoadClearDayLook(HMODULE aModule, TTaskItemLook& aLook) noexcept;

}  // namespace vq
