// Program start of Velquor, the server monitor: one copy per session (a second
// brings the first to the front), COM for the file dialog, the main window, and
// the message loop with its idle moments.
#include <objbase.h>
#include <windows.h>

#include <exception>

#include "FormState.h"
#include "ServerMonitor_MainForm.h"
#include "WinHandles.h"

namespace {

// Asks the copy already running to show its window in front; true when found.
bool BringFirstCopyToFront() {
  for (int i = 0; i < 100; ++i) {  // the first copy may still be making its window
    const HWND window = ::FindWindowW(vq::kMainFormClass, vq::kMainFormCaption);
    if (window) {
      DWORD process = 0;
      ::GetWindowThreadProcessId(window, &process);
      ::AllowSetForegroundWindow(process);
      ::PostMessageW(window, vq::kMsgBringToFront, 0, 0);
      return true;
    }
    ::Sleep(50);
  }
  return false;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const vq::TKernelHandle oneCopy(::CreateMutexW(nullptr, FALSE, L"Local\\Velquor.ServerMonitor"));
  if (oneCopy && ::GetLastError() == ERROR_ALREADY_EXISTS && BringFirstCopyToFront()) return 0;
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  int exitCode = 0;
  try {
    vq::TMainForm form(vq::DefaultFormStatePath());
    form.SetQuitOnDestroy(true);
    form.Create();
    form.Show();
    MSG message;
    for (;;) {
      bool quit = false;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          quit = true;
          exitCode = static_cast<int>(message.wParam);
          break;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      if (quit) break;
      // The queue is empty: the application's idle moment.
      form.OnIdle();
      ::WaitMessage();
    }
  } catch (const std::exception& e) {
    ::MessageBoxA(nullptr, e.what(), "Velquor", MB_OK | MB_ICONERROR);
    exitCode = 1;
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return exitCode;
}
