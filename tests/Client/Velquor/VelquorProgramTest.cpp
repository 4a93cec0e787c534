// Tests of the built Velquor.exe: what its resources declare (icon, manifest,
// look), and one start and close under Wine that writes the saved state to the
// user's local application data folder.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "MonitorTestSupport.h"
#include "ServerMonitor_MainForm.h"

namespace vq::test {
namespace {

// The program's path, given by the build as a host path; under Wine drive Z: is
// the host's root.
std::wstring ProgramPath() {
  std::string host = VQ_VELQUOR_EXE;
  std::wstring path = L"Z:";
  for (char c : host) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

// The program loaded as data, for reading its resources.
class TVelquorResourceTest : public testing::Test {
 protected:
  void SetUp() override {
    fModule = ::LoadLibraryExW(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(fModule, nullptr) << ::GetLastError();
  }
  void TearDown() override {
    if (fModule) ::FreeLibrary(fModule);
  }

  std::string_view Resource(const wchar_t* aName, const wchar_t* aType) {
    const HRSRC resource = ::FindResourceW(fModule, aName, aType);
    if (!resource) return {};
    const auto* data = static_cast<const char*>(::LockResource(::LoadResource(fModule, resource)));
    return {data, ::SizeofResource(fModule, resource)};
  }

  HMODULE fModule = nullptr;
};

TEST_F(TVelquorResourceTest, MainIconHasFourSizesOf32Bits) {
#pragma pack(push, 2)
  struct TGroupEntry {
    BYTE Width, Height, Colours, Reserved;
    WORD Planes, BitCount;
    DWORD Bytes;
    WORD Id;
  };
#pragma pack(pop)
  const std::string_view group = Resource(L"MAINICON", RT_GROUP_ICON);
  ASSERT_GE(group.size(), 6u);
  const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
  ASSERT_EQ(count, 4);
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    const auto* entry = reinterpret_cast<const TGroupEntry*>(group.data() + 6) + i;
    sizes.push_back(entry->Width);
    EXPECT_EQ(entry->BitCount, 32);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64}));
}

TEST_F(TVelquorResourceTest, ManifestAsksForAdministratorAndPerMonitorDpi) {
  const std::string_view manifest = Resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
  for (const char* part :
       {"level=\"requireAdministrator\" uiAccess=\"false\"", ">true/pm<", ">PerMonitorV2<",
        "Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
    EXPECT_NE(manifest.find(part), std::string_view::npos) << part;
  }
}

TEST_F(TVelquorResourceTest, CarriesItsLookAsAStyleResource) {
  TTaskItemLook look;
  look.Hot = RGB(1, 2, 3);
  ASSERT_TRUE(LoadClearDayLook(fModule, look));
  EXPECT_NE(look.Hot, RGB(1, 2, 3));
  EXPECT_NE(Resource(L"WINDOWSCLEARDAY", L"VCLSTYLE").find("Windows10 Clear Day"),
            std::string_view::npos);
}

// The program's window once it is on the screen: the window exists a while
// before the program shows it (longer on a busy machine); null after ten
// seconds.
HWND WaitForShownWindow() {
  for (int i = 0; i < 200; ++i) {
    const HWND window = ::FindWindowW(L"VelquorMainForm", kMainFormCaption);
    if (window && ::IsWindowVisible(window)) return window;
    ::Sleep(50);
  }
  return nullptr;
}

// Started and closed like a user would; the state lands in Velquor.ini.
TEST(VelquorProgram, StartsShowsItsWindowAndSavesItsStateOnClose) {
  wchar_t folder[MAX_PATH];
  ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, folder), S_OK);
  const std::wstring ini = std::wstring(folder) + L"\\Velquor.ini";
  ::DeleteFileW(ini.c_str());

  const std::wstring exe = ProgramPath();
  std::wstring commandLine = L"\"" + exe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
      << ::GetLastError();
  const HWND window = WaitForShownWindow();
  ASSERT_NE(window, nullptr) << "the window did not appear";
  EXPECT_TRUE(::GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW);  // own task bar button

  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
  DWORD exitCode = ~0u;
  ::GetExitCodeProcess(process.hProcess, &exitCode);
  EXPECT_EQ(exitCode, 0u);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);

  wchar_t saved[8] = L"";
  ::GetPrivateProfileStringW(L"MainFormFormState", L"Saved", L"", saved, 8, ini.c_str());
  EXPECT_STREQ(saved, L"1");
  ::DeleteFileW(ini.c_str());
}

// Counts the monitor windows on the screen.
int MonitorWindows() {
  int count = 0;
  HWND window = nullptr;
  while ((window = ::FindWindowExW(nullptr, window, L"VelquorMainForm", kMainFormCaption))) {
    ++count;
  }
  return count;
}

// A second copy used to open a second window right on top of the first; now it
// brings the first to the front and ends.
TEST(VelquorProgram, SecondCopyBringsTheFirstToTheFront) {
  const std::wstring exe = ProgramPath();
  std::wstring commandLine = L"\"" + exe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION first{};
  ASSERT_TRUE(::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &first));
  const HWND window = WaitForShownWindow();
  ASSERT_NE(window, nullptr) << "the window did not appear";
  // Something else in front of it.
  const HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                       nullptr, nullptr, nullptr, nullptr);
  ::SetForegroundWindow(other);

  PROCESS_INFORMATION second{};
  std::wstring secondLine = commandLine;
  ASSERT_TRUE(::CreateProcessW(exe.c_str(), secondLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &second));
  EXPECT_EQ(::WaitForSingleObject(second.hProcess, 20000), WAIT_OBJECT_0)
      << "the second copy stays";
  DWORD exitCode = ~0u;
  ::GetExitCodeProcess(second.hProcess, &exitCode);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(MonitorWindows(), 1);
  bool inFront = false;
  for (int i = 0; i < 100 && !inFront; ++i) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    inFront = ::GetForegroundWindow() == window;
    if (!inFront) ::Sleep(50);
  }
  EXPECT_TRUE(inFront) << "the first copy's window is not in front";

  ::DestroyWindow(other);
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(::WaitForSingleObject(first.hProcess, 20000), WAIT_OBJECT_0);
  for (HANDLE handle : {first.hThread, first.hProcess, second.hThread, second.hProcess}) {
    ::CloseHandle(handle);
  }
}

}  // namespace
}  // namespace vq::test
