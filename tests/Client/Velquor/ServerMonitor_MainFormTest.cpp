// Tests of the monitor's real window under Wine with Xvfb: the window is driven
// through its messages, the visible task item is read back, message boxes are
// answered by finding them, and the test service installed under the server's
// key name stands in for the server. Each state's picture is written as a
// bitmap to "screenshots" next to the test program.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "MonitorTestSupport.h"
#include "ServerMonitor_MainForm.h"
#include "StartAtSignIn.h"

namespace vq::test {
namespace {

// The real window with the clock, the file dialog, the DPI and the manager count
// scripted.
class TTestForm : public TMainForm {
 public:
  using TMainForm::TMainForm;
  double Now() override { return Clock; }
  std::optional<std::wstring> PickServerExecutable() override { return Picked; }
  int MonitorDpi(HWND aWindow) override { return Dpi ? Dpi : TMainForm::MonitorDpi(aWindow); }
  std::unique_ptr<TServiceManager> NewServiceManager() override {
    ++ManagersCreated;
    return TMainForm::NewServiceManager();
  }

  double Clock = 46000.0;              // fake "now"
  std::optional<std::wstring> Picked;  // the file dialog's answer
  int ManagersCreated = 0;             // one per status check or command
  int Dpi = 0;                         // the monitor's DPI; 0: the system's
};

// Starts (aStart) or stops the server's service from outside the window and
// waits until it got there; false when it did not within 20 seconds.
bool ControlFromOutside(bool aStart, const wchar_t* aName = kServerServiceName) {
  const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  const SC_HANDLE service =
      ::OpenServiceW(manager, aName, SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP);
  bool reached = false;
  if (service) {
    SERVICE_STATUS status{};
    if (aStart) {
      ::StartServiceW(service, 0, nullptr);
    } else {
      ::ControlService(service, SERVICE_CONTROL_STOP, &status);
    }
    const DWORD want = aStart ? SERVICE_RUNNING : SERVICE_STOPPED;
    for (int i = 0; i < 400 && !reached; ++i) {
      reached = ::QueryServiceStatus(service, &status) && status.dwCurrentState == want;
      if (!reached) ::Sleep(50);
    }
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
  return reached;
}

// The pixels of aWindow's rectangle on the screen, top row first, as 0x00RRGGBB.
std::vector<std::uint32_t> ScreenPixels(HWND aWindow, int& aWidth, int& aHeight) {
  RECT rect;
  ::GetWindowRect(aWindow, &rect);
  aWidth = rect.right - rect.left;
  aHeight = rect.bottom - rect.top;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(aWidth) * aHeight);
  const HDC screen = ::GetDC(nullptr);
  const HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), aWidth, -aHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, aWidth, aHeight, screen, rect.left, rect.top, SRCCOPY);
  ::GdiFlush();
  std::memcpy(pixels.data(), bits, pixels.size() * 4);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return pixels;
}

// Whether aPixel (0x00RRGGBB) is ink, that is clearly not aBackground.
bool IsInk(std::uint32_t aPixel, COLORREF aBackground) {
  const int r = static_cast<int>((aPixel >> 16) & 0xFF) - GetRValue(aBackground);
  const int g = static_cast<int>((aPixel >> 8) & 0xFF) - GetGValue(aBackground);
  const int b = static_cast<int>(aPixel & 0xFF) - GetBValue(aBackground);
  return std::abs(r) + std::abs(g) + std::abs(b) > 90;
}

// The error boxes ("Velquor") open on the screen.
std::vector<HWND> OpenErrorBoxes() {
  std::vector<HWND> boxes;
  HWND box = nullptr;
  while ((box = ::FindWindowExW(nullptr, box, L"#32770", L"Velquor")) != nullptr) {
    if (::IsWindowVisible(box)) boxes.push_back(box);
  }
  return boxes;
}

// Runs the window's messages for about aMs milliseconds.
void Pump(DWORD aMs) {
  const ULONGLONG end = ::GetTickCount64() + aMs;
  MSG message;
  do {
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::Sleep(10);
  } while (::GetTickCount64() < end);
}

// Pumps messages until aDone holds; false after aMs milliseconds.
bool PumpUntil(const std::function<bool()>& aDone, DWORD aMs = 20000) {
  const ULONGLONG end = ::GetTickCount64() + aMs;
  while (!aDone()) {
    if (::GetTickCount64() > end) return false;
    Pump(50);
  }
  return true;
}

bool ServiceInstalled() { return ServiceKnown(kServerServiceName); }

// Answers the next message box captioned aCaption with aButton from another
// thread, as a user would, while the window thread sits in the box's loop.
// aWhileOpen, when given, runs once the box is up and before it is answered.
class TMessageBoxAnswer {
 public:
  TMessageBoxAnswer(const wchar_t* aCaption, int aButton,
                    std::function<void()> aWhileOpen = nullptr)
      : fThread([this, aCaption, aButton, whileOpen = std::move(aWhileOpen)] {
          for (int i = 0; i < 400 && !fStop; ++i) {
            const HWND box = ::FindWindowW(L"#32770", aCaption);
            if (box && ::IsWindowVisible(box)) {
              wchar_t text[1024] = L"";
              ::GetDlgItemTextW(box, 0xFFFF, text, 1024);
              Text = text;
              if (whileOpen) whileOpen();
              StillOpen = ::IsWindow(box) && ::IsWindowVisible(box);
              ::SendMessageW(::GetDlgItem(box, aButton), BM_CLICK, 0, 0);
              Answered = true;
              return;
            }
            ::Sleep(25);
          }
        }) {}
  ~TMessageBoxAnswer() {
    fStop = true;
    fThread.join();
  }
  TMessageBoxAnswer(const TMessageBoxAnswer&) = delete;
  TMessageBoxAnswer& operator=(const TMessageBoxAnswer&) = delete;

  std::atomic<bool> Answered{false};   // the box was found and answered
  std::atomic<bool> StillOpen{false};  // the box was still open after aWhileOpen
  std::wstring Text;                   // its text, set before Answered

 private:
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

class TMainFormTest : public testing::Test {
 protected:
  void SetUp() override {
    RemoveLeftoverTestService(kServerServiceName);
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("VqMainForm_") + info->name() + ".ini";
    for (char& c : name) {
      if (c == '/') c = '_';  // parameterised tests' names
    }
    fIniPath = std::wstring(folder) + std::wstring(name.begin(), name.end());
    ::DeleteFileW(fIniPath.c_str());
  }
  void TearDown() override {
    fForm.reset();
    ::DeleteFileW(fIniPath.c_str());
    RemoveLeftoverTestService(kServerServiceName);
  }

  TTestForm& Open() {
    fForm = std::make_unique<TTestForm>(fIniPath);
    fForm->Create();
    fForm->Show();
    Pump(100);
    return *fForm;
  }

  // The state whose item is visible; fails when not exactly one is.
  TDisplayState Visible() {
    int count = 0;
    TDisplayState visible = TDisplayState::dsChecking;
    for (TDisplayState s : {TDisplayState::dsChecking, TDisplayState::dsRunning,
                            TDisplayState::dsStopped, TDisplayState::dsNotInstalled}) {
      if (::IsWindowVisible(fForm->Item(s))) {
        ++count;
        visible = s;
      }
    }
    EXPECT_EQ(count, 1) << "exactly one task item must be visible";
    return visible;
  }

  void Tick(double aSecondsLater) {
    fForm->Clock += aSecondsLater * kSecond;
    ::SendMessageW(fForm->Handle(), WM_TIMER, 1, 0);
  }

  // Activates aState's item from the keyboard, as Space on the focused item.
  void Press(TDisplayState aState) { ::SendMessageW(fForm->Item(aState), WM_KEYDOWN, VK_SPACE, 0); }

  void Menu(int aId) { ::SendMessageW(fForm->Handle(), WM_COMMAND, aId, 0); }

  // Writes the window's picture to screenshots\aName.bmp next to the tests.
  void Screenshot(const std::wstring& aName) {
    Pump(200);
    RECT rect;
    ::GetWindowRect(fForm->Handle(), &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const HDC screen = ::GetDC(nullptr);
    const HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    ::GdiFlush();
    const DWORD stride = ((width * 3 + 3) / 4) * 4;
    const DWORD size = stride * height;
    BITMAPFILEHEADER file{
        0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + size), 0,
        0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
    const std::wstring folder = ModuleFolder() + L"screenshots";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring path = folder + L"\\" + aName + L".bmp";
    const HANDLE out =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      ::WriteFile(out, &file, sizeof(file), &written, nullptr);
      ::WriteFile(out, &info.bmiHeader, sizeof(info.bmiHeader), &written, nullptr);
      ::WriteFile(out, bits, size, &written, nullptr);
      ::CloseHandle(out);
    }
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
  }

  std::wstring fIniPath;
  std::unique_ptr<TTestForm> fForm;
};

// The walk of every state: not installed, install, start, stop (No, then Yes),
// uninstall, all through the window's messages and its real shell launches.
TEST_F(TMainFormTest, WalksThroughEveryStateThroughItsMessages) {
  Open();
  EXPECT_EQ(Visible(), TDisplayState::dsChecking);
  EXPECT_FALSE(::IsWindowEnabled(fForm->Item(TDisplayState::dsChecking)));
  Screenshot(L"checking");
  Press(TDisplayState::dsChecking);  // cannot be clicked
  EXPECT_EQ(fForm->ManagersCreated, 0);

  Tick(0);
  EXPECT_EQ(Visible(), TDisplayState::dsNotInstalled);
  Screenshot(L"not-installed");

  fForm->Picked = TestServicePath();
  Press(TDisplayState::dsNotInstalled);
  EXPECT_EQ(Visible(), TDisplayState::dsChecking);
  ASSERT_TRUE(PumpUntil(ServiceInstalled)) << "the install launch did not install the service";
  Tick(9);
  EXPECT_EQ(Visible(), TDisplayState::dsChecking);
  Tick(1);
  EXPECT_EQ(Visible(), TDisplayState::dsStopped);
  Screenshot(L"stopped");

  Press(TDisplayState::dsStopped);
  EXPECT_EQ(Visible(), TDisplayState::dsRunning);
  Screenshot(L"running");

  {
    TMessageBoxAnswer answer(L"Confirm", IDNO);
    Press(TDisplayState::dsRunning);
    EXPECT_TRUE(answer.Answered);
    EXPECT_EQ(answer.Text, L"Are you sure you wish to stop the service?");
  }
  EXPECT_EQ(Visible(), TDisplayState::dsRunning);
  {
    TMessageBoxAnswer answer(L"Confirm", IDYES);
    Press(TDisplayState::dsRunning);
    EXPECT_TRUE(answer.Answered);
  }
  EXPECT_EQ(Visible(), TDisplayState::dsStopped);

  {
    TMessageBoxAnswer answer(L"Confirm", IDYES);
    Menu(kIdUninstallService1);
    EXPECT_TRUE(answer.Answered);
    EXPECT_EQ(answer.Text, L"Are you sure you wish to uninstall this service?");
  }
  EXPECT_EQ(Visible(), TDisplayState::dsChecking);
  ASSERT_TRUE(PumpUntil([] { return !ServiceInstalled(); }))
      << "the uninstall launch did not remove the service";
  Tick(10);
  EXPECT_EQ(Visible(), TDisplayState::dsNotInstalled);
}

TEST_F(TMainFormTest, ConfigureStartsCyrelleFromTheServiceFolder) {
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install"), 0u);
  Open();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsStopped);
  const std::wstring marker = ModuleFolder() + L"Cyrelle.ran";
  ::DeleteFileW(marker.c_str());
  Menu(kIdConfigureServer1);
  EXPECT_TRUE(
      PumpUntil([&] { return ::GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES; }));
  EXPECT_EQ(Visible(), TDisplayState::dsStopped);
}

// Right-clicking the Stopped item opens its menu; its default first item starts
// the service. The menu is read and driven from another thread, as a user would.
TEST_F(TMainFormTest, StoppedItemMenuOffersStartConfigureAndUninstall) {
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install"), 0u);
  Open();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsStopped);

  std::vector<std::wstring> items;
  UINT defaultItem = 0;
  std::thread user([&] {
    for (int i = 0; i < 400; ++i) {
      const HWND menuWindow = ::FindWindowW(L"#32768", nullptr);
      if (menuWindow && ::IsWindowVisible(menuWindow)) {
        const auto menu = reinterpret_cast<HMENU>(::SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
        for (int item = 0; item < ::GetMenuItemCount(menu); ++item) {
          wchar_t text[64] = L"";
          ::GetMenuStringW(menu, static_cast<UINT>(item), text, 64, MF_BYPOSITION);
          items.push_back(text);
        }
        defaultItem = ::GetMenuDefaultItem(menu, FALSE, 0);
        ::PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
        ::PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
        return;
      }
      ::Sleep(25);
    }
  });
  const HWND stopped = fForm->Item(TDisplayState::dsStopped);
  ::SendMessageW(stopped, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(stopped), MAKELPARAM(200, 200));
  user.join();
  EXPECT_EQ(items, (std::vector<std::wstring>{L"Start Service", L"Configure Server",
                                              L"Uninstall Service"}));
  EXPECT_EQ(defaultItem, static_cast<UINT>(kIdStartService1));
  EXPECT_EQ(Visible(), TDisplayState::dsRunning);
}

// A start that fails is shown in the error box, naming the service and what
// failed; once the box is closed the service is checked again at once, so the
// window leaves Checking and the user can retry.
TEST_F(TMainFormTest, FailedStartIsShownThenCheckedAgainOnceTheBoxIsClosed) {
  const std::wstring name = L"VqT_MainFormStallingStart";
  RemoveLeftoverTestService(name);
  ASSERT_EQ(
      RunProgram(TestServicePath(), L"/install /name:" + name + L" /stall:1500 /waithint:200"), 0u);
  fForm = std::make_unique<TTestForm>(fIniPath, name);
  fForm->Create();
  fForm->Show();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsStopped);
  const int managers = fForm->ManagersCreated;
  {
    TMessageBoxAnswer answer(L"Velquor", IDOK);
    Press(TDisplayState::dsStopped);
    EXPECT_TRUE(answer.Answered);
    EXPECT_EQ(answer.Text, L"Could not start the service \"" + name +
                               L"\":\nService did not react within timeframe given");
  }
  EXPECT_NE(Visible(), TDisplayState::dsChecking);
  EXPECT_EQ(fForm->ManagersCreated, managers + 2);  // the command, then the check
  fForm.reset();
  EXPECT_EQ(RunProgram(TestServicePath(), L"/uninstall /name:" + name), 0u);
}

TEST_F(TMainFormTest, TimerChecksAtTwoWholeMinutesNotBefore) {
  Open();
  Tick(0);
  ASSERT_EQ(fForm->ManagersCreated, 1);
  Tick(119);  // 1 minute 59 seconds after the first check
  EXPECT_EQ(fForm->ManagersCreated, 1);
  Tick(1);  // 2 minutes
  EXPECT_EQ(fForm->ManagersCreated, 2);
}

// First run: centred, one item high; after closing the file holds all six keys.
TEST_F(TMainFormTest, FirstRunIsCentredAndClosingSavesTheState) {
  Open();
  RECT window;
  ::GetWindowRect(fForm->Handle(), &window);
  RECT work;
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_NEAR((window.left + window.right) / 2, (work.left + work.right) / 2, 1);
  RECT client;
  ::GetClientRect(fForm->Handle(), &client);
  RECT item;
  ::GetWindowRect(fForm->Item(TDisplayState::dsChecking), &item);
  EXPECT_EQ(client.bottom, item.bottom - item.top + 16);

  ::SendMessageW(fForm->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(fForm->Handle(), nullptr);
  const TFormState saved = LoadFormState(fIniPath, L"MainForm", TFormState{});
  EXPECT_TRUE(saved.Saved);
  EXPECT_FALSE(saved.Maximized);
  EXPECT_EQ(saved.Left, window.left);
  EXPECT_EQ(saved.Top, window.top);
  EXPECT_EQ(saved.Width, window.right - window.left);
  EXPECT_EQ(saved.Height, window.bottom - window.top);
}

// A state that cannot be written is reported; the window closes all the same.
TEST_F(TMainFormTest, UnwritableStateIsReportedAndTheWindowStillCloses) {
  fForm = std::make_unique<TTestForm>(ModuleFolder() + L"no-such-folder\\Velquor.ini");
  fForm->Create();
  fForm->Show();
  {
    TMessageBoxAnswer answer(L"Velquor", IDOK);
    ::SendMessageW(fForm->Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(answer.Answered);
    EXPECT_FALSE(answer.Text.empty());
    // It says that the window position could not be saved, and where.
    EXPECT_NE(answer.Text.find(L"Could not save the window position to \"" + ModuleFolder() +
                               L"no-such-folder\\Velquor.ini\""),
              std::wstring::npos)
        << answer.Text;
    EXPECT_NE(answer.Text.find(L"(error "), std::wstring::npos) << answer.Text;
  }
  EXPECT_EQ(fForm->Handle(), nullptr);
}

TEST_F(TMainFormTest, SavedCornerOnNoMonitorOpensAtTheOrigin) {
  SaveFormState(fIniPath, L"MainForm", TFormState{-4000, -3000, 300, 120, false, true});
  Open();
  RECT window;
  ::GetWindowRect(fForm->Handle(), &window);
  EXPECT_EQ(window.left, 0);
  EXPECT_EQ(window.top, 0);
  EXPECT_EQ(window.right - window.left, 300);
  EXPECT_EQ(window.bottom - window.top, 120);
}

TEST_F(TMainFormTest, ClosedMaximisedOpensMaximisedWithItsRestoreRectangle) {
  SaveFormState(fIniPath, L"MainForm", TFormState{150, 160, 300, 120, true, true});
  Open();
  EXPECT_TRUE(::IsZoomed(fForm->Handle()));
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  ::GetWindowPlacement(fForm->Handle(), &placement);
  EXPECT_EQ(placement.rcNormalPosition.left, 150);
  EXPECT_EQ(placement.rcNormalPosition.top, 160);
  EXPECT_EQ(placement.rcNormalPosition.right, 450);
  EXPECT_EQ(placement.rcNormalPosition.bottom, 280);

  ::SendMessageW(fForm->Handle(), WM_CLOSE, 0, 0);
  const TFormState saved = LoadFormState(fIniPath, L"MainForm", TFormState{});
  EXPECT_TRUE(saved.Maximized);
  EXPECT_EQ(saved.Left, 150);
  EXPECT_EQ(saved.Width, 300);
}

struct TActivationCase {
  const char* Name;
  UINT Down, Up;   // messages sent to the Not installed item
  WPARAM Key;      // their wParam
  bool Activates;  // whether the install command runs
};

void PrintTo(const TActivationCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TTaskItemActivationTest : public TMainFormTest,
                                public testing::WithParamInterface<TActivationCase> {};

// The item runs its command on Enter, Space and a left click; the install command
// shows Checking even when the launch fails (the picked file does not exist).
TEST_P(TTaskItemActivationTest, RunsTheCommandOnlyForItsKeysAndTheLeftButton) {
  const TActivationCase& c = GetParam();
  Open();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsNotInstalled);
  fForm->Picked = ModuleFolder() + L"no-such-folder\\brandor.exe";
  const HWND item = fForm->Item(TDisplayState::dsNotInstalled);
  ::SendMessageW(item, c.Down, c.Key, MAKELPARAM(10, 10));
  ::SendMessageW(item, c.Up, c.Key, MAKELPARAM(10, 10));
  EXPECT_EQ(Visible(), c.Activates ? TDisplayState::dsChecking : TDisplayState::dsNotInstalled);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, TTaskItemActivationTest,
    testing::Values(TActivationCase{"Space", WM_KEYDOWN, WM_KEYUP, VK_SPACE, true},
                    TActivationCase{"Enter", WM_KEYDOWN, WM_KEYUP, VK_RETURN, true},
                    TActivationCase{"LeftClick", WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON, true},
                    TActivationCase{"RightClick", WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON, false},
                    TActivationCase{"OtherKey", WM_KEYDOWN, WM_KEYUP, 'A', false}),
    [](const testing::TestParamInfo<TActivationCase>& aInfo) {
      return std::string(aInfo.param.Name);
    });

// ---- Input that comes while a start or stop blocks the window is thrown away.

struct TBlockedInputCase {
  const char* Name;
  bool Stop;  // the command: stop (confirmed) or start
};

void PrintTo(const TBlockedInputCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TBlockedInputTest : public TMainFormTest,
                          public testing::WithParamInterface<TBlockedInputCase> {};

// An Enter and a click land in the queue while the slow service moves; they are
// meant for the Checking item and must not act on the item shown afterwards.
TEST_P(TBlockedInputTest, InputWhileTheServiceMovesIsNotReplayedOnTheNextState) {
  const TBlockedInputCase& c = GetParam();
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install /slow:1500"), 0u);
  if (c.Stop) {
    ASSERT_TRUE(ControlFromOutside(true));
  }
  Open();
  Tick(0);
  const TDisplayState from = c.Stop ? TDisplayState::dsRunning : TDisplayState::dsStopped;
  const TDisplayState to = c.Stop ? TDisplayState::dsStopped : TDisplayState::dsRunning;
  ASSERT_EQ(Visible(), from);
  const HWND checking = fForm->Item(TDisplayState::dsChecking);
  const HWND next = fForm->Item(to);
  std::thread user([&] {
    for (int i = 0; i < 200 && !::IsWindowVisible(checking); ++i) ::Sleep(25);
    ::Sleep(300);
    ::PostMessageW(next, WM_KEYDOWN, VK_RETURN, 0);
    ::PostMessageW(next, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    ::PostMessageW(next, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  });
  {
    TMessageBoxAnswer confirm(L"Confirm", c.Stop ? IDYES : IDNO);
    Press(from);
    user.join();
    Pump(1000);
    if (!c.Stop) {
      EXPECT_FALSE(confirm.Answered) << "an unasked stop confirmation";
    }
  }
  EXPECT_EQ(Visible(), to);
  SERVICE_STATUS status{};
  const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  const SC_HANDLE service = ::OpenServiceW(manager, kServerServiceName, SERVICE_QUERY_STATUS);
  ::QueryServiceStatus(service, &status);
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  EXPECT_EQ(status.dwCurrentState, c.Stop ? DWORD{SERVICE_STOPPED} : DWORD{SERVICE_RUNNING});
}

INSTANTIATE_TEST_SUITE_P(Commands, TBlockedInputTest,
                         testing::Values(TBlockedInputCase{"ConfirmedStop", true},
                                         TBlockedInputCase{"Start", false}),
                         [](const testing::TestParamInfo<TBlockedInputCase>& aInfo) {
                           return std::string(aInfo.param.Name);
                         });

// ---- Every text fits its item, at every DPI, with the font really used.

struct TTextFitCase {
  const char* Name;
  TDisplayState State;
  int Dpi;
};

void PrintTo(const TTextFitCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TTextFitTest : public TMainFormTest, public testing::WithParamInterface<TTextFitCase> {};

// The description's last line was clipped by the item's bottom edge: the row
// just above the bottom margin held cut-off glyphs. Now the item is as high as
// its texts need, that row is clear, and the window is one item high plus its
// margins. Writes the state's screenshot at this DPI.
TEST_P(TTextFitTest, DescriptionIsNotCutOff) {
  const TTextFitCase& c = GetParam();
  fForm = std::make_unique<TTestForm>(fIniPath);
  fForm->Dpi = c.Dpi;
  fForm->Create();
  fForm->Show();
  fForm->ShowState(c.State);
  ::SetFocus(nullptr);
  Pump(300);
  const std::string name = std::string(c.Name);
  Screenshot(std::wstring(name.begin(), name.end()));

  const HWND item = fForm->Item(c.State);
  RECT rect;
  ::GetClientRect(item, &rect);
  RECT client;
  ::GetClientRect(fForm->Handle(), &client);
  EXPECT_EQ(client.right, ::MulDiv(281, c.Dpi, 96));
  EXPECT_EQ(client.bottom, rect.bottom + ::MulDiv(16, c.Dpi, 96));
  EXPECT_GE(rect.bottom, TTaskItem::NeededHeight(item, rect.right));

  int width = 0;
  int height = 0;
  const std::vector<std::uint32_t> pixels = ScreenPixels(item, width, height);
  const COLORREF face = fForm->Look().Face;
  const int spacing = ::MulDiv(7, c.Dpi, 96);
  const int textLeft = spacing + ::MulDiv(42, c.Dpi, 96);
  const int clipRow = height - spacing - 1;
  int inkInClipRow = 0;
  int inkInText = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = textLeft; x < width - spacing; ++x) {
      const bool ink = IsInk(pixels[static_cast<std::size_t>(y) * width + x], face);
      inkInText += ink;
      if (y == clipRow) inkInClipRow += ink;
    }
  }
  EXPECT_GT(inkInText, 0) << "no text drawn";
  EXPECT_EQ(inkInClipRow, 0) << "text cut off at the item's bottom edge";
}

INSTANTIATE_TEST_SUITE_P(
    States, TTextFitTest,
    testing::Values(TTextFitCase{"checking-96", TDisplayState::dsChecking, 96},
                    TTextFitCase{"running-96", TDisplayState::dsRunning, 96},
                    TTextFitCase{"stopped-96", TDisplayState::dsStopped, 96},
                    TTextFitCase{"not-installed-96", TDisplayState::dsNotInstalled, 96},
                    TTextFitCase{"checking-144", TDisplayState::dsChecking, 144},
                    TTextFitCase{"stopped-144", TDisplayState::dsStopped, 144},
                    TTextFitCase{"checking-192", TDisplayState::dsChecking, 192},
                    TTextFitCase{"running-192", TDisplayState::dsRunning, 192},
                    TTextFitCase{"stopped-192", TDisplayState::dsStopped, 192},
                    TTextFitCase{"not-installed-192", TDisplayState::dsNotInstalled, 192}),
    [](const testing::TestParamInfo<TTextFitCase>& aInfo) {
      std::string name = aInfo.param.Name;
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

// ---- Saved state across DPI changes, and hostile saved values.

// A state saved at 96 DPI and opened at 192 gives a window laid out for 192,
// and closing saves that window, not the old size.
TEST_F(TMainFormTest, StateSavedAtOneDpiOpensWholeAtAnother) {
  Open();
  ::SendMessageW(fForm->Handle(), WM_CLOSE, 0, 0);
  fForm = std::make_unique<TTestForm>(fIniPath);
  fForm->Dpi = 192;
  fForm->Create();
  fForm->Show();
  Pump(100);
  RECT client;
  ::GetClientRect(fForm->Handle(), &client);
  RECT item;
  ::GetClientRect(fForm->Item(TDisplayState::dsChecking), &item);
  EXPECT_EQ(client.right, 562);
  EXPECT_EQ(client.bottom, item.bottom + 32);
  RECT window;
  ::GetWindowRect(fForm->Handle(), &window);
  ::SendMessageW(fForm->Handle(), WM_CLOSE, 0, 0);
  const TFormState saved = LoadFormState(fIniPath, L"MainForm", TFormState{});
  EXPECT_EQ(saved.Width, window.right - window.left);
  EXPECT_EQ(saved.Height, window.bottom - window.top);
  EXPECT_EQ(saved.Dpi, 192);
}

struct THostileIniCase {
  const char* Name;
  const wchar_t* Key;
  const wchar_t* Value;
};

void PrintTo(const THostileIniCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class THostileIniTest : public TMainFormTest,
                        public testing::WithParamInterface<THostileIniCase> {};

// A value that is no valid size or puts the title bar off the work area is not
// taken: the window keeps its own size, its whole title bar can be reached, and
// closing saves a sound state.
TEST_P(THostileIniTest, WindowStaysUsableAndNoBrokenStateIsSaved) {
  const THostileIniCase& c = GetParam();
  Open();
  RECT first;
  ::GetWindowRect(fForm->Handle(), &first);
  ::SendMessageW(fForm->Handle(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(::WritePrivateProfileStringW(L"MainFormFormState", c.Key, c.Value, fIniPath.c_str()));
  ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, fIniPath.c_str());

  Open();
  RECT window;
  ::GetWindowRect(fForm->Handle(), &window);
  EXPECT_EQ(window.right - window.left, first.right - first.left);
  EXPECT_EQ(window.bottom - window.top, first.bottom - first.top);
  RECT work;
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT client;
  ::GetClientRect(fForm->Handle(), &client);
  POINT clientTop{0, 0};
  ::ClientToScreen(fForm->Handle(), &clientTop);
  EXPECT_GE(window.left, work.left);
  EXPECT_LE(window.right, work.right);
  EXPECT_GE(window.top, work.top);
  EXPECT_LE(clientTop.y, work.bottom) << "title bar below the work area";

  ::SendMessageW(fForm->Handle(), WM_CLOSE, 0, 0);
  const TFormState saved = LoadFormState(fIniPath, L"MainForm", TFormState{});
  EXPECT_EQ(saved.Width, window.right - window.left);
  EXPECT_EQ(saved.Height, window.bottom - window.top);
  EXPECT_EQ(saved.Left, window.left);
  EXPECT_EQ(saved.Top, window.top);
}

INSTANTIATE_TEST_SUITE_P(
    Values, THostileIniTest,
    testing::Values(THostileIniCase{"ZeroWidth", L"Width", L"0"},
                    THostileIniCase{"NegativeHeight", L"Height", L"-50"},
                    THostileIniCase{"HugeWidth", L"Width", L"99999999"},
                    THostileIniCase{"HugeHeight", L"Height", L"4000"},
                    THostileIniCase{"TextWidth", L"Width", L"wide"},
                    THostileIniCase{"NumberThenText", L"Height", L"12px"},
                    THostileIniCase{"TitleBarAboveTheScreen", L"Top", L"-15"},
                    THostileIniCase{"TitleBarPastTheRightEdge", L"Left", L"1250"},
                    THostileIniCase{"TitleBarBelowTheWorkArea", L"Top", L"1020"}),
    [](const testing::TestParamInfo<THostileIniCase>& aInfo) {
      return std::string(aInfo.param.Name);
    });

// ---- Error boxes: one at a time, saying what failed.

// A status check that keeps failing opened a new box every second, one inside
// the other; now the next check waits until the one box is closed.
TEST_F(TMainFormTest, FailingCheckShowsOneErrorBoxAtATime) {
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install"), 0u);
  Open();
  const TServiceApiScope scope;
  ServiceApi().QueryServiceConfigW = [](SC_HANDLE, LPQUERY_SERVICE_CONFIGW, DWORD,
                                        LPDWORD) -> BOOL {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  };
  std::atomic<bool> stop{false};
  std::size_t most = 0;
  std::wstring text;
  std::thread user([&] {
    const ULONGLONG watchUntil = ::GetTickCount64() + 3500;
    while (::GetTickCount64() < watchUntil) {
      const std::vector<HWND> boxes = OpenErrorBoxes();
      most = std::max(most, boxes.size());
      if (text.empty() && !boxes.empty()) {
        wchar_t buffer[1024] = L"";
        ::GetDlgItemTextW(boxes.front(), 0xFFFF, buffer, 1024);
        text = buffer;
      }
      ::Sleep(50);
    }
    while (!stop) {
      for (HWND box : OpenErrorBoxes()) {
        ::SendMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
      }
      ::Sleep(50);
    }
  });
  Tick(0);  // the check fails; the box's own loop runs the timer meanwhile
  stop = true;
  user.join();
  EXPECT_EQ(most, 1u);
  EXPECT_EQ(text.rfind(L"Could not check the service \"WendrixDBService\":\n", 0), 0u) << text;
  EXPECT_NE(text.find(L"(error 5)"), std::wstring::npos) << text;
}

// A refused stop names the service and the operation (COM failures keep their
// HRESULT: vqSysUtilsTest).
TEST_F(TMainFormTest, RefusedStopNamesTheServiceAndTheOperation) {
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install /refusestop"), 0u);
  ASSERT_TRUE(ControlFromOutside(true));
  Open();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsRunning);
  {
    TMessageBoxAnswer confirm(L"Confirm", IDYES);
    TMessageBoxAnswer error(L"Velquor", IDOK);
    Press(TDisplayState::dsRunning);
    EXPECT_TRUE(error.Answered);
    EXPECT_EQ(error.Text,
              L"Could not stop the service \"WendrixDBService\":\nService cannot be Stopped");
  }
}

struct TMissingProgramCase {
  const char* Name;
  int Command;             // menu item of the Stopped item
  bool Confirm;            // asks first
  const wchar_t* Missing;  // file name said to be missing
  const wchar_t* Says;     // how the box begins: the command, then the file, once
};

void PrintTo(const TMissingProgramCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TMissingProgramTest : public TMainFormTest,
                            public testing::WithParamInterface<TMissingProgramCase> {};

// The server executable (uninstall) or the configuration program (configure)
// is gone: the box says which file is missing and the state does not change.
TEST_P(TMissingProgramTest, SaysWhichProgramIsMissing) {
  const TMissingProgramCase& c = GetParam();
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"VqMissingServer";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring server = folder + L"\\brandor.exe";
  ASSERT_TRUE(::CopyFileW(TestServicePath().c_str(), server.c_str(), FALSE));
  ASSERT_EQ(RunProgram(server, L"/install"), 0u);
  Open();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsStopped);
  ::DeleteFileW(server.c_str());
  {
    TMessageBoxAnswer confirm(L"Confirm", IDYES);
    TMessageBoxAnswer error(L"Velquor", IDOK);
    Menu(c.Command);
    EXPECT_EQ(confirm.Answered, c.Confirm);
    ASSERT_TRUE(error.Answered);
    EXPECT_NE(error.Text.find(folder + L"\\" + c.Missing), std::wstring::npos) << error.Text;
    EXPECT_NE(error.Text.find(L"missing"), std::wstring::npos) << error.Text;
    // It said what failed twice: "Could not uninstall the service ...:" and
    // then "Cannot uninstall the service ...: its server executable".
    EXPECT_EQ(error.Text.rfind(c.Says, 0), 0u) << error.Text;
  }
  EXPECT_EQ(Visible(), TDisplayState::dsStopped);
  ::RemoveDirectoryW(folder.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TMissingProgramTest,
    testing::Values(TMissingProgramCase{"Uninstall", kIdUninstallService1, true, L"brandor.exe",
                                        L"Could not uninstall the service \"WendrixDBService\":\n"
                                        L"Its server executable \""},
                    TMissingProgramCase{"Configure", kIdConfigureServer1, false, L"Cyrelle.exe",
                                        L"Could not open the server's configuration:\nIts "
                                        L"configuration program \""}),
    [](const testing::TestParamInfo<TMissingProgramCase>& aInfo) {
      return std::string(aInfo.param.Name);
    });

// ---- GDI objects have owners: many state changes leave their count alone.
TEST_F(TMainFormTest, GdiObjectCountStaysOverManyStateChanges) {
  Open();
  const DWORD before = ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS);
  if (before == 0) GTEST_SKIP() << "GetGuiResources counts nothing here (a stub under Wine)";
  for (int i = 0; i < 100; ++i) {
    fForm->ShowState(static_cast<TDisplayState>(i % 4));
    ::UpdateWindow(fForm->Handle());
    Pump(0);
  }
  EXPECT_LE(::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS), before + 2);
}

// ---- The notification-area icon, the alert, and "Check now".

struct TTrayCase {
  const char* Name;
  TDisplayState State;
  const wchar_t* Caption;
  COLORREF Circle;  // colour at the icon's centre-left, inside the circle
};

void PrintTo(const TTrayCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TTrayIconTest : public TMainFormTest, public testing::WithParamInterface<TTrayCase> {};

// The icon shows each state with its own picture and names the state and the
// service in its tooltip.
TEST_P(TTrayIconTest, IconAndTooltipFollowTheState) {
  const TTrayCase& c = GetParam();
  Open();
  fForm->ShowState(c.State);
  EXPECT_TRUE(fForm->TrayIconShown());
  EXPECT_EQ(fForm->TrayTip(),
            std::wstring(c.Caption) + L" - Wendrix Database Application Server (WendrixDBService)");
  ICONINFO info{};
  ASSERT_TRUE(::GetIconInfo(fForm->TrayIcon(), &info));
  BITMAP bitmap{};
  ::GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
  const int size = bitmap.bmWidth;
  BITMAPINFO header{};
  header.bmiHeader = {sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * size);
  const HDC screen = ::GetDC(nullptr);
  ::GetDIBits(screen, info.hbmColor, 0, size, pixels.data(), &header, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  const std::uint32_t inside = pixels[static_cast<std::size_t>(size / 2) * size + size / 5];
  EXPECT_FALSE(IsInk(inside & 0xFFFFFF, c.Circle)) << std::hex << inside;
  // A light-grey square around the circle showed as a box on a dark taskbar:
  // the corners are see-through now and the circle is not.
  EXPECT_EQ(bitmap.bmBitsPixel, 32);
  EXPECT_EQ(pixels.front() >> 24, 0u) << std::hex << pixels.front();
  EXPECT_EQ(pixels.back() >> 24, 0u) << std::hex << pixels.back();
  EXPECT_EQ(inside >> 24, 0xFFu) << std::hex << inside;
}

INSTANTIATE_TEST_SUITE_P(
    States, TTrayIconTest,
    testing::Values(
        TTrayCase{"Checking", TDisplayState::dsChecking, L"Checking Status", RGB(118, 118, 118)},
        TTrayCase{"Running", TDisplayState::dsRunning, L"Service Running", RGB(16, 137, 62)},
        TTrayCase{"Stopped", TDisplayState::dsStopped, L"Service Stopped", RGB(209, 52, 56)},
        TTrayCase{"NotInstalled", TDisplayState::dsNotInstalled, L"Service Not Installed",
                  RGB(209, 52, 56)}),
    [](const testing::TestParamInfo<TTrayCase>& aInfo) { return std::string(aInfo.param.Name); });

// The icon's menu offers what the state allows, then "Check now", "Show window"
// and "Exit"; "Exit" closes the window, saving its state.
TEST_F(TMainFormTest, TrayMenuOffersTheStatesCommandsAndExit) {
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install"), 0u);
  Open();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsStopped);
  std::vector<std::wstring> items;
  std::thread user([&] {
    for (int i = 0; i < 400; ++i) {
      const HWND menuWindow = ::FindWindowW(L"#32768", nullptr);
      if (menuWindow && ::IsWindowVisible(menuWindow)) {
        const auto menu = reinterpret_cast<HMENU>(::SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
        for (int item = 0; item < ::GetMenuItemCount(menu); ++item) {
          wchar_t text[64] = L"";
          ::GetMenuStringW(menu, static_cast<UINT>(item), text, 64, MF_BYPOSITION);
          items.push_back(text);
        }
        ::PostMessageW(menuWindow, WM_KEYDOWN, VK_UP, 0);  // the last item: Exit
        ::PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
        return;
      }
      ::Sleep(25);
    }
  });
  ::SendMessageW(fForm->Handle(), kMsgTrayIcon, 1, WM_RBUTTONUP);
  user.join();
  EXPECT_EQ(items, (std::vector<std::wstring>{L"Start Service", L"Configure Server",
                                              L"Uninstall Service", L"", L"Check now",
                                              L"Show window", L"Start at sign-in", L"Exit"}));
  EXPECT_EQ(fForm->Handle(), nullptr);
  EXPECT_TRUE(LoadFormState(fIniPath, L"MainForm", TFormState{}).Saved);
}

// The service started and stopped from outside: the window follows within
// seconds through the change notification (no timer tick runs here) and the
// icon raises an alert each time.
TEST_F(TMainFormTest, OutsideStartAndStopAreShownAtOnceAndAlerted) {
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install"), 0u);
  Open();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsStopped);
  ASSERT_TRUE(PumpUntil([&] { return fForm->WatchingForChanges(); }, 10000))
      << "no change notification: Wine lacks NotifyServiceStatusChangeW?";

  ASSERT_TRUE(ControlFromOutside(true));
  EXPECT_TRUE(PumpUntil([&] { return Visible() == TDisplayState::dsRunning; }, 10000));
  EXPECT_EQ(fForm->LastAlert(),
            L"Service Running: Wendrix Database Application Server (WendrixDBService) started "
            L"without this monitor asking.");
  EXPECT_TRUE(fForm->LastAlertAccepted());
  Screenshot(L"alert-running");

  ASSERT_TRUE(ControlFromOutside(false));
  EXPECT_TRUE(PumpUntil([&] { return Visible() == TDisplayState::dsStopped; }, 10000));
  EXPECT_EQ(fForm->LastAlert(),
            L"Service Stopped: Wendrix Database Application Server (WendrixDBService) stopped "
            L"without this monitor asking.");
}

// The window's own commands raise no alert.
TEST_F(TMainFormTest, OwnStartRaisesNoAlert) {
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install"), 0u);
  Open();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsStopped);
  Press(TDisplayState::dsStopped);
  EXPECT_EQ(Visible(), TDisplayState::dsRunning);
  Pump(1500);
  EXPECT_EQ(fForm->LastAlert(), L"");
}

// "Check now" in the window's (system) menu checks at once, without waiting for
// two minutes or the notification.
TEST_F(TMainFormTest, CheckNowInTheWindowMenuChecksAtOnce) {
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install"), 0u);
  Open();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsStopped);
  wchar_t text[32] = L"";
  ::GetMenuStringW(::GetSystemMenu(fForm->Handle(), FALSE), kIdCheckNow, text, 32, MF_BYCOMMAND);
  EXPECT_STREQ(text, L"Check now");
  ASSERT_TRUE(ControlFromOutside(true));  // no message pumped since
  const int managers = fForm->ManagersCreated;
  ::SendMessageW(fForm->Handle(), WM_SYSCOMMAND, kIdCheckNow, 0);
  EXPECT_EQ(fForm->ManagersCreated, managers + 1);
  EXPECT_EQ(Visible(), TDisplayState::dsRunning);
}

// ---- Changes while a dialog is open are seen once it closes.

// The state of service aName as the service control manager has it; 0 when it
// is not installed.
DWORD ServiceState(const wchar_t* aName = kServerServiceName) {
  const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  const SC_HANDLE service = ::OpenServiceW(manager, aName, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  const bool known = service && ::QueryServiceStatus(service, &status);
  if (service) ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return known ? status.dwCurrentState : 0;
}

// A copy of the test service as "brandor.exe" in a folder of its own, with no
// configuration program beside it; removed again with its folder.
class TServerCopy {
 public:
  TServerCopy() {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    Folder = std::wstring(temp) + L"VqServerCopy";
    ::CreateDirectoryW(Folder.c_str(), nullptr);
    Exe = Folder + L"\\brandor.exe";
    Copied = ::CopyFileW(TestServicePath().c_str(), Exe.c_str(), FALSE) != FALSE;
  }
  ~TServerCopy() {
    ::DeleteFileW(Exe.c_str());
    ::RemoveDirectoryW(Folder.c_str());
  }
  TServerCopy(const TServerCopy&) = delete;
  TServerCopy& operator=(const TServerCopy&) = delete;

  std::wstring Folder;
  std::wstring Exe;
  bool Copied = false;
};

struct TDialogCase {
  const char* Name;
  bool StartFirst;          // the service runs when the window first checks
  bool CopyWithoutCyrelle;  // installed from a folder without Cyrelle.exe
  int Command;              // what the user picks
  const wchar_t* Caption;   // the dialog that opens
  int Button;               // how the user answers it
  bool OutsideStart;        // what happens meanwhile: a start, else a stop
  TDisplayState Then;       // what the window must show soon after
};

void PrintTo(const TDialogCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TChangeDuringDialogTest : public TMainFormTest,
                                public testing::WithParamInterface<TDialogCase> {};

// The service stopped (or started) from outside while a question or an error
// box was open: the change notice was dropped and nothing checked again, so the
// window showed the old state until the two-minute check.
TEST_P(TChangeDuringDialogTest, WindowFollowsOnceTheDialogCloses) {
  const TDialogCase& c = GetParam();
  TServerCopy copy;
  if (c.CopyWithoutCyrelle) {
    ASSERT_TRUE(copy.Copied);
    ASSERT_EQ(RunProgram(copy.Exe, L"/install"), 0u);
  } else {
    ASSERT_EQ(RunProgram(TestServicePath(), L"/install"), 0u);
  }
  if (c.StartFirst) {
    ASSERT_TRUE(ControlFromOutside(true));
  }
  Open();
  Tick(0);
  ASSERT_EQ(Visible(), c.StartFirst ? TDisplayState::dsRunning : TDisplayState::dsStopped);
  ASSERT_TRUE(PumpUntil([&] { return fForm->WatchingForChanges(); }, 10000));
  {
    TMessageBoxAnswer answer(c.Caption, c.Button, [&] { ControlFromOutside(c.OutsideStart); });
    Menu(c.Command);
    ASSERT_TRUE(answer.Answered);
  }
  EXPECT_TRUE(PumpUntil([&] { return Visible() == c.Then; }, 5000))
      << "still shows " << static_cast<int>(Visible());
  fForm.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, TChangeDuringDialogTest,
    testing::Values(TDialogCase{"StopQuestionAnsweredNo", true, false, kIdServiceStarted,
                                L"Confirm", IDNO, false, TDisplayState::dsStopped},
                    TDialogCase{"ErrorBox", false, true, kIdConfigureServer1, L"Velquor", IDOK,
                                true, TDisplayState::dsRunning}),
    [](const testing::TestParamInfo<TDialogCase>& aInfo) { return std::string(aInfo.param.Name); });

// ---- Every command acts on the state it finds, not on the menu's.

struct TStaleMenuCase {
  const char* Name;
  bool Install;             // installed when the window first checks
  bool Start;               // running when the window first checks
  void (*Outside)();        // what changes before the command is picked
  int Command;              // the command picked from the old menu
  const wchar_t* Question;  // the question asked; null: none
  TDisplayState Then;       // shown afterwards
  DWORD ServiceAfter;       // the service's state afterwards; 0: not installed
};

void PrintTo(const TStaleMenuCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TStaleMenuTest : public TMainFormTest, public testing::WithParamInterface<TStaleMenuCase> {};

// The menu was built for the state shown; the service changed from outside
// before the item was picked (no message pumped in between).
TEST_P(TStaleMenuTest, CommandReadsTheStateAfreshBeforeItActs) {
  const TStaleMenuCase& c = GetParam();
  if (c.Install) {
    ASSERT_EQ(RunProgram(TestServicePath(), L"/install"), 0u);
  }
  if (c.Start) {
    ASSERT_TRUE(ControlFromOutside(true));
  }
  Open();
  Tick(0);
  fForm->Picked = TestServicePath();
  const std::wstring marker = ModuleFolder() + L"Cyrelle.ran";
  ::DeleteFileW(marker.c_str());
  c.Outside();
  {
    TMessageBoxAnswer answer(L"Confirm", IDNO);
    Menu(c.Command);
    if (c.Question) {
      EXPECT_TRUE(answer.Answered);
      EXPECT_EQ(answer.Text, c.Question);
    } else {
      EXPECT_FALSE(answer.Answered)
          << "asked: " << std::string(answer.Text.begin(), answer.Text.end());
    }
  }
  EXPECT_EQ(Visible(), c.Then);
  Pump(1500);
  EXPECT_EQ(ServiceState(), c.ServiceAfter);
  EXPECT_EQ(::GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES)
      << "the configuration program was started";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TStaleMenuTest,
    testing::Values(
        TStaleMenuCase{"UninstallAfterAnOutsideStart", true, false,
                       [] { ControlFromOutside(true); }, kIdUninstallService1,
                       L"The service is running: uninstalling stops it first. Are you sure you "
                       L"wish to uninstall this service?",
                       TDisplayState::dsRunning, SERVICE_RUNNING},
        TStaleMenuCase{"StopAfterAnOutsideStop", true, true, [] { ControlFromOutside(false); },
                       kIdServiceStarted, nullptr, TDisplayState::dsStopped, SERVICE_STOPPED},
        TStaleMenuCase{"ConfigureAfterAnOutsideUninstall", true, false,
                       [] { RunProgram(TestServicePath(), L"/uninstall"); }, kIdConfigureServer1,
                       nullptr, TDisplayState::dsNotInstalled, 0},
        TStaleMenuCase{"InstallAfterAnOutsideInstall", false, false,
                       [] { RunProgram(TestServicePath(), L"/install"); }, kIdServiceNotInstalled,
                       nullptr, TDisplayState::dsStopped, SERVICE_STOPPED}),
    [](const testing::TestParamInfo<TStaleMenuCase>& aInfo) {
      return std::string(aInfo.param.Name);
    });

// ---- A watcher stuck in a service call neither hangs the window nor stays.

// A change notification call that does not return until the test lets it (or
// 20 seconds pass), as the watcher's call did in some runs under Wine.
std::atomic<int> gNotifyCalls{0};
HANDLE gReleaseNotify = nullptr;

DWORD WINAPI HangingFirstNotify(SC_HANDLE aService, DWORD aMask, PSERVICE_NOTIFYW aBlock) {
  if (gNotifyCalls++ == 0) ::WaitForSingleObject(gReleaseNotify, 20000);
  return Win32ServiceApi().NotifyServiceStatusChangeW(aService, aMask, aBlock);
}

class TStuckWatcherTest : public TMainFormTest {
 protected:
  void SetUp() override {
    TMainFormTest::SetUp();
    gNotifyCalls = 0;
    gReleaseNotify = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ServiceApi().NotifyServiceStatusChangeW = &HangingFirstNotify;
  }
  void TearDown() override {
    ::SetEvent(gReleaseNotify);  // the watcher left behind ends now
    fForm.reset();
    ::Sleep(200);
    TMainFormTest::TearDown();
    ::CloseHandle(gReleaseNotify);
  }

  TServiceApiScope fScope;
};

// Closing waited for the watcher without limit: the window went, the process
// stayed, and every later start of Velquor found the hung copy.
TEST_F(TStuckWatcherTest, ClosingEndsWhileTheWatcherHangs) {
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install"), 0u);
  ASSERT_TRUE(ControlFromOutside(true));
  Open();
  ASSERT_TRUE(PumpUntil([] { return gNotifyCalls > 0; }, 10000));
  // Closing takes a few seconds under Wine anyway (saving the state, removing
  // the icon); the stuck call would hold it 20 s.
  const ULONGLONG start = ::GetTickCount64();
  ::SendMessageW(fForm->Handle(), WM_CLOSE, 0, 0);
  fForm.reset();
  EXPECT_LT(::GetTickCount64() - start, 12000u);
}

// The window stopped following: now a watcher stuck longer than its patience
// is replaced, and the new one sees the next change.
TEST_F(TStuckWatcherTest, StuckWatcherIsReplacedAndTheWindowFollowsAgain) {
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install"), 0u);
  ASSERT_TRUE(ControlFromOutside(true));
  Open();
  fForm->SetWatcherPatience(1000);
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsRunning);
  ASSERT_TRUE(PumpUntil([] { return gNotifyCalls > 0; }, 10000));
  // The status timer's real ticks notice the stuck call.
  EXPECT_TRUE(PumpUntil([&] { return fForm->WatchersReplaced() > 0; }, 8000));
  ASSERT_TRUE(PumpUntil([] { return gNotifyCalls > 1; }, 8000));
  ASSERT_TRUE(ControlFromOutside(false));
  EXPECT_TRUE(PumpUntil([&] { return Visible() == TDisplayState::dsStopped; }, 8000));
}

// ---- Reinstalling while the window watches.

// The watcher held the service open (renewed every half second), so a service
// uninstalled was only marked for deletion, and installing it again failed with
// error 1072 in about half the tries.
TEST_F(TMainFormTest, ReinstallSucceedsWhileTheWindowWatches) {
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install"), 0u);
  Open();
  Tick(0);
  ASSERT_TRUE(PumpUntil([&] { return fForm->WatchingForChanges(); }, 10000));
  for (int round = 0; round < 4; ++round) {
    if (round % 2 == 1) {
      ASSERT_TRUE(ControlFromOutside(true));
    }
    Pump(800);  // the window follows, and its watcher settles
    EXPECT_EQ(RunProgram(TestServicePath(), L"/uninstall"), 0u) << "round " << round;
    EXPECT_EQ(RunProgram(TestServicePath(), L"/install"), 0u) << "round " << round;
  }
}

// ---- Misleading alerts and boxes.

// A start of the window's own that stalled and ended running long after its
// error box was closed raised "started without this monitor asking".
TEST_F(TMainFormTest, OwnStalledStartThatEndsRunningRaisesNoAlert) {
  // Stalls long enough to be still starting when the box has been closed.
  const std::wstring name = L"VqT_MainFormOwnStall";
  RemoveLeftoverTestService(name);
  ASSERT_EQ(
      RunProgram(TestServicePath(), L"/install /name:" + name + L" /stall:4000 /waithint:200"), 0u);
  fForm = std::make_unique<TTestForm>(fIniPath, name);
  fForm->Create();
  fForm->Show();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsStopped);
  {
    TMessageBoxAnswer answer(L"Velquor", IDOK);
    Press(TDisplayState::dsStopped);
    EXPECT_TRUE(answer.Answered);
  }
  EXPECT_TRUE(PumpUntil([&] { return Visible() == TDisplayState::dsRunning; }, 10000));
  Pump(500);
  EXPECT_EQ(fForm->LastAlert(), L"");
  fForm.reset();
  EXPECT_EQ(RunProgram(TestServicePath(), L"/uninstall /name:" + name), 0u);
}

// An Enter typed while a start blocked the window closed the error box that
// followed, unread.
TEST_F(TMainFormTest, EnterTypedDuringABlockedStartDoesNotCloseTheErrorBox) {
  const std::wstring name = L"VqT_MainFormTypedAhead";
  RemoveLeftoverTestService(name);
  ASSERT_EQ(
      RunProgram(TestServicePath(), L"/install /name:" + name + L" /stall:1500 /waithint:200"), 0u);
  fForm = std::make_unique<TTestForm>(fIniPath, name);
  fForm->Create();
  fForm->Show();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsStopped);
  ::SetForegroundWindow(fForm->Handle());
  ::SetFocus(fForm->Item(TDisplayState::dsStopped));
  Pump(200);
  const HWND checking = fForm->Item(TDisplayState::dsChecking);
  std::thread user([&] {
    for (int i = 0; i < 200 && !::IsWindowVisible(checking); ++i) ::Sleep(25);
    ::Sleep(200);
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_RETURN;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(2, keys, sizeof(INPUT));
  });
  {
    TMessageBoxAnswer answer(L"Velquor", IDOK, [] { ::Sleep(700); });
    Press(TDisplayState::dsStopped);
    user.join();
    EXPECT_TRUE(answer.Answered);
    EXPECT_TRUE(answer.StillOpen) << "the box was closed by the key typed before it opened";
  }
  fForm.reset();
  EXPECT_EQ(RunProgram(TestServicePath(), L"/uninstall /name:" + name), 0u);
}

// ---- Registered paths with quotes and arguments.

struct TImagePathCase {
  const char* Name;
  const wchar_t* Form;  // /imagepath: of the test service
};

void PrintTo(const TImagePathCase& aCase, std::ostream* aStream) { *aStream << aCase.Name; }

class TImagePathWindowTest : public TMainFormTest,
                             public testing::WithParamInterface<TImagePathCase> {};

// Uninstall and Configure said the existing executable was missing when its
// registered path had quotes or arguments, and Configure looked for a wrong name.
TEST_P(TImagePathWindowTest, ConfigureAndUninstallFindTheExecutable) {
  ASSERT_EQ(RunProgram(TestServicePath(), std::wstring(L"/install /imagepath:") + GetParam().Form),
            0u);
  Open();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsStopped);
  const std::wstring marker = ModuleFolder() + L"Cyrelle.ran";
  ::DeleteFileW(marker.c_str());
  {
    TMessageBoxAnswer error(L"Velquor", IDOK);
    Menu(kIdConfigureServer1);
    EXPECT_FALSE(error.Answered) << std::string(error.Text.begin(), error.Text.end());
  }
  EXPECT_TRUE(
      PumpUntil([&] { return ::GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES; }));
  {
    TMessageBoxAnswer confirm(L"Confirm", IDYES);
    TMessageBoxAnswer error(L"Velquor", IDOK);
    Menu(kIdUninstallService1);
    EXPECT_TRUE(confirm.Answered);
    EXPECT_FALSE(error.Answered) << std::string(error.Text.begin(), error.Text.end());
  }
  EXPECT_TRUE(PumpUntil([] { return !ServiceInstalled(); }));
}

INSTANTIATE_TEST_SUITE_P(Forms, TImagePathWindowTest,
                         testing::Values(TImagePathCase{"Quoted", L"quoted"},
                                         TImagePathCase{"QuotedWithArguments", L"quotedargs"},
                                         TImagePathCase{"UnquotedWithArguments", L"args"}),
                         [](const testing::TestParamInfo<TImagePathCase>& aInfo) {
                           return std::string(aInfo.param.Name);
                         });

// A start with the server executable gone said only "File not found. (error 2)".
TEST_F(TMainFormTest, StartWithTheExecutableGoneNamesIt) {
  TServerCopy copy;
  ASSERT_TRUE(copy.Copied);
  ASSERT_EQ(RunProgram(copy.Exe, L"/install"), 0u);
  Open();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsStopped);
  ::DeleteFileW(copy.Exe.c_str());
  {
    TMessageBoxAnswer error(L"Velquor", IDOK);
    Press(TDisplayState::dsStopped);
    ASSERT_TRUE(error.Answered);
    EXPECT_NE(error.Text.find(L"\"" + copy.Exe + L"\""), std::wstring::npos) << error.Text;
    EXPECT_NE(error.Text.find(L"(error 2)"), std::wstring::npos) << error.Text;
  }
}

// ---- Waiting as long as the service, not as long as its hint.

// The wait slept the whole hint before looking again: a service running after
// one second with a 30 s hint kept the window checking for 30 s.
TEST_F(TMainFormTest, StartEndsSoonAfterTheServiceRunsDespiteALongHint) {
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install /slow:1000 /waithint:30000"), 0u);
  Open();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsStopped);
  const ULONGLONG start = ::GetTickCount64();
  Press(TDisplayState::dsStopped);
  EXPECT_EQ(Visible(), TDisplayState::dsRunning);
  EXPECT_LT(::GetTickCount64() - start, 10000u);
}

// ---- One failure, one box.

// After a failing check's box was closed, the next tick opened another: the time
// of the last check moved only on success.
TEST_F(TMainFormTest, FailingPeriodicCheckIsReportedOnceUntilTheUserAsks) {
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install"), 0u);
  Open();
  const TServiceApiScope scope;
  ServiceApi().QueryServiceConfigW = [](SC_HANDLE, LPQUERY_SERVICE_CONFIGW, DWORD,
                                        LPDWORD) -> BOOL {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  };
  std::atomic<bool> stop{false};
  std::atomic<int> boxes{0};
  std::thread user([&] {
    while (!stop) {
      for (HWND box : OpenErrorBoxes()) {
        ++boxes;
        ::SendMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
      }
      ::Sleep(50);
    }
  });
  Tick(0);
  Pump(300);
  EXPECT_EQ(boxes, 1);
  Tick(1);
  Pump(1500);
  Tick(1);
  Tick(120);  // the next periodic check fails the same way: quiet
  Pump(300);
  EXPECT_EQ(boxes, 1);
  ::SendMessageW(fForm->Handle(), WM_SYSCOMMAND, kIdCheckNow, 0);  // the user asks
  Pump(300);
  EXPECT_EQ(boxes, 2);
  stop = true;
  user.join();
}

// ---- The whole window on the screen.

// With Left=1200, Top=1000, Width=99999 and Height=-300 the window opened with
// four pixels of its title bar showing.
TEST_F(TMainFormTest, HostileSavedRectangleLeavesTheWholeWindowInTheWorkArea) {
  Open();
  RECT first;
  ::GetWindowRect(fForm->Handle(), &first);
  ::SendMessageW(fForm->Handle(), WM_CLOSE, 0, 0);
  for (const auto& [key, value] : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
           {L"Left", L"1200"}, {L"Top", L"1000"}, {L"Width", L"99999"}, {L"Height", L"-300"}}) {
    ASSERT_TRUE(::WritePrivateProfileStringW(L"MainFormFormState", key, value, fIniPath.c_str()));
  }
  ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, fIniPath.c_str());
  Open();
  RECT window;
  ::GetWindowRect(fForm->Handle(), &window);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ::GetMonitorInfoW(::MonitorFromWindow(fForm->Handle(), MONITOR_DEFAULTTONEAREST), &monitor);
  EXPECT_GE(window.left, monitor.rcWork.left);
  EXPECT_GE(window.top, monitor.rcWork.top);
  EXPECT_LE(window.right, monitor.rcWork.right);
  EXPECT_LE(window.bottom, monitor.rcWork.bottom);
  EXPECT_EQ(window.right - window.left, first.right - first.left);
  EXPECT_EQ(window.bottom - window.top, first.bottom - first.top);
}

// ---- A DPI change while running.

// WM_DPICHANGED was not handled: the window kept the old DPI's size and fonts.
TEST_F(TMainFormTest, DpiChangeLaysTheWindowOutAnew) {
  Open();
  RECT suggested;
  ::GetWindowRect(fForm->Handle(), &suggested);
  ::SendMessageW(fForm->Handle(), WM_DPICHANGED, MAKEWPARAM(192, 192),
                 reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(fForm->TMainForm::Dpi(), 192);
  RECT client;
  ::GetClientRect(fForm->Handle(), &client);
  RECT item;
  ::GetClientRect(fForm->Item(TDisplayState::dsChecking), &item);
  EXPECT_EQ(client.right, 562);
  EXPECT_EQ(client.bottom, item.bottom + 32);
  EXPECT_GE(item.bottom, TTaskItem::DesignHeight(192));
  EXPECT_EQ(Visible(), TDisplayState::dsChecking);
}

// ---- Restart, start at sign-in, and rights made plain.

// Reads the popup menu that opens next, from another thread, and picks the item
// aDownPresses down from the top (0: closes it with Escape).
class TMenuUser {
 public:
  explicit TMenuUser(int aDownPresses)
      : fThread([this, aDownPresses] {
          for (int i = 0; i < 400; ++i) {
            const HWND menuWindow = ::FindWindowW(L"#32768", nullptr);
            if (menuWindow && ::IsWindowVisible(menuWindow)) {
              const auto menu =
                  reinterpret_cast<HMENU>(::SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
              for (int item = 0; item < ::GetMenuItemCount(menu); ++item) {
                wchar_t text[64] = L"";
                ::GetMenuStringW(menu, static_cast<UINT>(item), text, 64, MF_BYPOSITION);
                Items.push_back(text);
                States.push_back(::GetMenuState(menu, static_cast<UINT>(item), MF_BYPOSITION));
              }
              for (int press = 0; press < aDownPresses; ++press) {
                ::PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
              }
              ::PostMessageW(menuWindow, WM_KEYDOWN, aDownPresses ? VK_RETURN : VK_ESCAPE, 0);
              return;
            }
            ::Sleep(25);
          }
        }) {}
  ~TMenuUser() { Join(); }
  void Join() {
    if (fThread.joinable()) fThread.join();
  }
  TMenuUser(const TMenuUser&) = delete;
  TMenuUser& operator=(const TMenuUser&) = delete;

  std::vector<std::wstring> Items;  // the menu's item texts, top first
  std::vector<UINT> States;         // their states

 private:
  std::thread fThread;
};

// The process the server's service runs in, 0 when it does not run.
DWORD ServerProcess() {
  const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  const SC_HANDLE service = ::OpenServiceW(manager, kServerServiceName, SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                         sizeof(status), &needed);
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}

// Restart is in the Running item's menu and in the icon's; it stops the server
// and starts it again in a new process.
TEST_F(TMainFormTest, RestartFromTheRunningItemsMenuRunsTheServerAnew) {
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install"), 0u);
  ASSERT_TRUE(ControlFromOutside(true));
  Open();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsRunning);
  {
    TMenuUser user(0);
    ::SendMessageW(fForm->Handle(), kMsgTrayIcon, 1, WM_RBUTTONUP);
    user.Join();
    EXPECT_EQ(user.Items,
              (std::vector<std::wstring>{L"Stop Service", L"Restart Service", L"", L"Check now",
                                         L"Show window", L"Start at sign-in", L"Exit"}));
  }
  const DWORD before = ServerProcess();
  ASSERT_NE(before, 0u);
  {
    TMessageBoxAnswer confirm(L"Confirm", IDYES);
    TMenuUser user(2);
    const HWND running = fForm->Item(TDisplayState::dsRunning);
    ::SendMessageW(running, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(running),
                   MAKELPARAM(200, 200));
    user.Join();
    EXPECT_EQ(user.Items, (std::vector<std::wstring>{L"Stop Service", L"Restart Service"}));
    EXPECT_TRUE(confirm.Answered);
    EXPECT_EQ(confirm.Text, L"Are you sure you wish to restart the service?");
  }
  EXPECT_EQ(Visible(), TDisplayState::dsRunning);
  const DWORD after = ServerProcess();
  EXPECT_NE(after, 0u);
  EXPECT_NE(after, before);
  Pump(1000);
  EXPECT_EQ(fForm->LastAlert(), L"");
}

// "Start at sign-in" adds Velquor to the current user's Run key and removes it
// again; the icon's menu shows it checked meanwhile.
TEST_F(TMainFormTest, StartAtSignInWritesAndRemovesTheRunValue) {
  Open();
  const std::wstring program = ThisProgram();
  SetStartAtSignIn(kRunValueName, program, false);
  auto runValue = []() -> std::wstring {
    wchar_t text[1024] = L"";
    DWORD bytes = sizeof(text);
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                       L"Velquor", RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS) {
      return L"(none)";
    }
    return text;
  };
  Menu(kIdStartAtSignIn);
  EXPECT_EQ(runValue(), L"\"" + program + L"\"");
  {
    TMenuUser user(0);
    ::SendMessageW(fForm->Handle(), kMsgTrayIcon, 1, WM_RBUTTONUP);
    user.Join();
    ASSERT_GE(user.States.size(), 2u);
    EXPECT_EQ(user.Items[user.Items.size() - 2], L"Start at sign-in");
    EXPECT_TRUE(user.States[user.States.size() - 2] & MF_CHECKED);
  }
  Menu(kIdStartAtSignIn);
  EXPECT_EQ(runValue(), L"(none)");
}

// A start refused for want of rights (error 5) says so, and what to do.
TEST_F(TMainFormTest, AccessDeniedSaysToRunAsAdministrator) {
  ASSERT_EQ(RunProgram(TestServicePath(), L"/install"), 0u);
  Open();
  Tick(0);
  ASSERT_EQ(Visible(), TDisplayState::dsStopped);
  const TServiceApiScope scope;
  ServiceApi().StartServiceW = [](SC_HANDLE, DWORD, LPCWSTR*) -> BOOL {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  };
  TMessageBoxAnswer error(L"Velquor", IDOK);
  Press(TDisplayState::dsStopped);
  ASSERT_TRUE(error.Answered);
  EXPECT_NE(error.Text.find(L"(error 5)\nThis needs administrator rights"), std::wstring::npos)
      << error.Text;
  EXPECT_NE(error.Text.find(L"run Velquor as administrator"), std::wstring::npos) << error.Text;
}

}  // namespace
}  // namespace vq::test
