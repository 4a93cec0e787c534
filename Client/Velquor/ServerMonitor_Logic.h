// The server monitor's behaviour without its drawing: the four display states, the
// periodic status check, and the start, stop, install, uninstall and configure
// commands, reaching the clock, dialogs, the shell and the window through a seam.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ServiceManager.h"

namespace vq {

// The key name of the database application server's service.
inline constexpr const wchar_t* kServerServiceName = L"WendrixDBService";

// Which of the four task items the window shows.
enum class TDisplayState { dsChecking, dsRunning, dsStopped, dsNotInstalled };

// What the last status check found changed without this monitor asking.
enum class TOutsideChange { ocNone, ocStarted, ocStopped };

// Everything the monitor's behaviour needs from the outside world. The window
// implements it; tests put in fakes. Called on the user-interface thread only.
class IMonitorPlatform {
 public:
  virtual ~IMonitorPlatform() = default;
  // The current local time as a date-time (days since 30 December 1899).
  virtual double Now() = 0;
  // Makes aState's item the only visible one.
  virtual void ShowState(TDisplayState aState) = 0;
  // Switches the 1000 ms status timer on (restarting its interval) or off.
  virtual void SetStatusTimer(bool aOn) = 0;
  // Asks aQuestion with Yes and No; true only for Yes.
  virtual bool Confirm(const std::wstring& aQuestion) = 0;
  // Lets the user pick the server executable; empty when cancelled.
  virtual std::optional<std::wstring> PickServerExecutable() = 0;
  // Starts aFile elevated with aParameters; the outcome is not reported.
  virtual void ShellRunAs(const std::wstring& aFile, const std::wstring& aParameters) = 0;
  // Processes the pending window messages once, so that a new state is painted.
  virtual void ProcessPendingMessages() = 0;
  // A fresh, inactive service manager for one check or command.
  virtual std::unique_ptr<TServiceManager> NewServiceManager() {
    return std::make_unique<TServiceManager>();
  }
};

// The monitor's state and its event handlers. Owned by the window; borrows the
// platform, which must outlive it. Not thread-safe: user-interface thread only.
// Handlers let exceptions pass to the caller, which shows them; each handler
// leaves the state as far as it got.
//
// Every command reads the service's state afresh before it acts and acts on
// what it finds, never on the state shown when the user picked it: a command
// that no longer fits shows the new state and does nothing more, and a question
// is asked again when the state changed while it was open.
class TServerMonitor {
 public:
  // aServiceName is the key name looked up; tests may pass another one.
  explicit TServerMonitor(IMonitorPlatform& aPlatform,
                          std::wstring aServiceName = kServerServiceName);

  // Window creation: shows Checking, clears the last check time, starts the timer.
  void FormCreate();
  // Timer tick and idle moment: checks the service once two whole minutes have
  // passed since the last periodic check (also when that check failed). Raises
  // what the status check raises, but one failure only once: while checks keep
  // failing, later failures pass quietly until a check succeeds or CheckNow
  // runs. The timer is on again in every case.
  void tmrStatusTimer();
  // A check not asked for by the user (a change notice, a dialog closed):
  // failures pass quietly as in tmrStatusTimer; fLastCheck stays.
  void CheckOnNotice();
  // "Check now": a check whose failure is always raised.
  void CheckNow();
  // The status check: shows Not installed, Running or Stopped and remembers the
  // service's binary path. Raises vq::Exception or EOSError when reading the
  // binary path fails after the service was found.
  void CheckServiceStatus();
  // Stop command, after a confirmation. Raises what stopping raises.
  void btnServiceStartedClick();
  // Start command. Raises what starting raises; a server executable that is not
  // there is named.
  void btnServiceStoppedClick();
  // Restart command for a running service, after a confirmation: stops, waits,
  // starts and waits. Raises Exception naming the step that failed.
  void RestartService();
  // Install command: runs the chosen executable elevated with "/install".
  void btnServiceNotInstalledClick();
  // Uninstall command, after a confirmation that says whether the service runs:
  // runs the service's executable elevated with "/uninstall". Raises Exception
  // when that executable is not there.
  void UninstallService1Click();
  // Configure command: runs "Cyrelle.exe" from the service's folder elevated.
  // Raises Exception when it is not there.
  void ConfigureServer1Click();

  // The state last shown.
  TDisplayState DisplayState() const noexcept { return fDisplayState; }
  // Time of the last periodic check; 0 before the first.
  double LastCheck() const noexcept { return fLastCheck; }
  // The binary path read by the last successful status check; empty until then.
  const std::wstring& ServiceExe() const noexcept { return fServiceExe; }
  // What the last check found the service did without this monitor asking; a
  // change that ends a start or stop of this monitor's own is none.
  TOutsideChange LastOutsideChange() const noexcept { return fLastOutsideChange; }

 private:
  void Show(TDisplayState aState);
  // Opens a manager and looks the service up; null (after showing Not installed)
  // when either fails or there is no such service.
  TServiceInfo* FindService(TServiceManager& aManager);
  // A check, then the state it shows.
  TDisplayState Fresh();
  // A check whose failure is raised only when no failure was raised since the
  // last success, or when aAlways.
  void GatedCheck(bool aAlways);
  // Asks aQuestion(state) on the fresh state aState until the state did not
  // change while the question was open; false when declined or when the state
  // no longer lets the command run (aAllowed).
  bool ConfirmOnFreshState(TDisplayState& aState, std::wstring (*aQuestion)(TDisplayState),
                           bool (*aAllowed)(TDisplayState));
  // The body shared by the stop and start commands.
  void StartOrStop(bool aStop);
  void RunAndReschedule(const std::wstring& aFile, const std::wstring& aParameters);

  IMonitorPlatform& fPlatform;                              // borrowed, outlives this
  std::wstring fServiceName;                                // key name looked up
  TDisplayState fDisplayState = TDisplayState::dsChecking;  // state last shown
  double fLastCheck = 0;                                    // last periodic check
  std::wstring fServiceExe;                                 // service binary path
  // The state a start or stop of this monitor's own is on its way to; cleared
  // by the first check that finds the service no longer pending.
  std::optional<TDisplayState> fAwaited;
  TOutsideChange fLastOutsideChange = TOutsideChange::ocNone;  // found by the last check
  bool fFailureRaised = false;  // a failing check was raised; quiet until a success
};

// The executable of a service's registered image path, found as Windows finds
// it: the text between the quotes when it starts with one; otherwise the
// shortest run of words that names an existing file (".exe" added when it has
// no extension), else the text up to its first ".exe", else the whole text.
std::wstring ExecutableOfImagePath(const std::wstring& aImagePath);

// Whole minutes between two date-times: the absolute difference in milliseconds
// (rounded to the nearest millisecond) divided by 60000, truncated.
long long WholeMinutesBetween(double aNow, double aThen) noexcept;

}  // namespace vq
