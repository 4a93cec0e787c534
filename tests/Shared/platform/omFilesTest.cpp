// Tests of the file seams: paths that keep every character, files made for their
// owner alone, and the moves and copies that backups rely on.
#include "omFiles.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "omTestPlatform.h"

namespace om {
namespace {

namespace fs = std::filesystem;

// Binary mode stops the stream from translating line endings, so comparisons are byte for byte. A
// file that cannot be opened yields an empty string, the same as an empty file.
std::string ReadAll(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncating empties an existing file without replacing it, so the access rights set at its
// creation stay in force. The stream closes on return, so the text is written out before the
// caller's next step.
void WriteAll(const fs::path& aPath, const std::string& aText) {
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out << aText;
}

// Gives each test a temporary directory of its own, so the fixed names the tests use cannot
// collide between them.
class TomFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { fDir = test::MakeTempDirectory("om-files-"); }
  void TearDown() override {
    // The error_code overload does not throw, so a failed cleanup does not fail the test.
    std::error_code ignored;
    fs::remove_all(fDir, ignored);
  }
  fs::path fDir;
};

#ifdef _WIN32
// Wine answers a DACL made up from the file's POSIX mode and keeps none that a
// program sets, so there the DACL cannot be seen.
bool DaclsAreKept() {
  // Wine's ntdll exports this function and that of Windows does not, so a null address means real
  // Windows.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}

// Whether aPath's DACL is protected and grants exactly one entry, to the user
// running this process; a description of what it found otherwise.
std::string OwnerOnlyProblems(const fs::path& aPath) {
  // This will point into the descriptor's memory: it must not be freed by itself or used once the
  // descriptor is gone.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(aPath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "no security information";
  }
  // The descriptor comes from LocalAlloc; holding it here frees it on every return below.
  const std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  // A protected DACL takes no inheritable entries from the parent folder.
  if ((control & SE_DACL_PROTECTED) == 0) return "the DACL inherits from the folder";
  // A null DACL grants everyone access, unlike an empty one, which grants nobody any. This check
  // must come before AceCount is read through the pointer.
  if (dacl == nullptr) return "no DACL: everyone has access";
  if (dacl->AceCount != 1) return std::to_string(dacl->AceCount) + " entries";
  void* ace = nullptr;
  GetAce(dacl, 0, &ace);
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  // The type decides the layout of an entry, so it is checked before SidStart is used.
  if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) return "not an allowing entry";
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  // Receives the TOKEN_USER and, behind it, the SID it points to. A SID takes at most 68 bytes, so
  // both fit.
  unsigned char buffer[256];
  DWORD size = 0;
  const BOOL got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  if (!got) return "no token user";
  // SidStart is the first part of a SID stored inside the entry itself, so its address serves as
  // the SID pointer.
  if (!EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid))
    return "the entry is for someone else";
  return "";
}
#else
bool DaclsAreKept() { return true; }

std::string OwnerOnlyProblems(const fs::path& aPath) {
  struct stat info {};
  if (::stat(aPath.c_str(), &info) != 0) return "missing";
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so any of those
  // fails too. The message is in decimal: mode 0644 is reported as 420.
  if ((info.st_mode & 07777) != 0600) return "mode " + std::to_string(info.st_mode & 07777);
  return "";
}
#endif

TEST_F(TomFilesTest, NewFileIsTheOwnersOnlyAndAnExistingOneIsKept) {
  const fs::path path = fDir / "secret.db";
  std::error_code error;
  CreateOwnerOnlyFile(path, error);
  ASSERT_FALSE(error) << error.message();
  WriteAll(path, "kept");
  // The second call meets a file with content: it must report an error and leave the text alone.
  CreateOwnerOnlyFile(path, error);
  EXPECT_TRUE(error);
  EXPECT_EQ(ReadAll(path), "kept");

  // Skipped only here, so the checks above still count under Wine.
  if (!DaclsAreKept()) GTEST_SKIP() << "Wine keeps no DACL on files";
  EXPECT_EQ(OwnerOnlyProblems(path), "");
}

TEST_F(TomFilesTest, UniqueFilesBesideAPathAreDistinctAndTheOwnersOnly) {
  std::error_code error;
  const fs::path first = CreateUniqueOwnerOnlyFile(fDir / "backup.db", ".tmp-", error);
  ASSERT_FALSE(error) << error.message();
  // The same arguments again: only the generated part of the name can make the two differ.
  const fs::path second = CreateUniqueOwnerOnlyFile(fDir / "backup.db", ".tmp-", error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), fDir);
  // rfind limited to position 0 is a prefix test; it gives 0 on a match and npos otherwise.
  EXPECT_EQ(PathUtf8(first.filename()).rfind("backup.db.tmp-", 0), 0u) << PathUtf8(first);
  if (!DaclsAreKept()) GTEST_SKIP() << "Wine keeps no DACL on files";
  EXPECT_EQ(OwnerOnlyProblems(first), "");
}

// Regression (Windows): paths were made from UTF-8 text read in the ANSI code
// page, so a name with a character outside it named another file.
TEST_F(TomFilesTest, NamesKeepEveryCharacter) {
  const std::string name = "Z\xC3\xBCrich-\xC4\x80-\xE4\xB8\xAD.db";  // Zürich-Ā-中.db
  WriteAll(fDir / Utf8Path(name), "x");
  std::string found;
  // Reads the name back from the directory, not from the path that was passed in. The directory
  // holds one file, so the last entry seen is that file.
  for (const auto& entry : fs::directory_iterator(fDir)) found = PathUtf8(entry.path().filename());
  EXPECT_EQ(found, name);
  EXPECT_EQ(Utf16Path(u"Z\u00FCrich-\u0100-\u4E2D.db"), Utf8Path(name));
}

struct TMoveCase {
  const char* fName;
  bool fReplace;             // MoveFileReplacing, else MoveFileKeeping
  bool fDestinationExists;
  bool fMoved;               // the source's text is at the destination afterwards
};

// The base fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TomFilesMoveTest : public TomFilesTest, public ::testing::WithParamInterface<TMoveCase> {};

TEST_P(TomFilesMoveTest, MovesOrKeepsTheDestination) {
  const TMoveCase& c = GetParam();
  const fs::path from = fDir / "from";
  const fs::path to = fDir / "to";
  WriteAll(from, "new");
  if (c.fDestinationExists) WriteAll(to, "old");
  std::error_code error;
  if (c.fReplace) {
    MoveFileReplacing(from, to, error);
  } else {
    MoveFileKeeping(from, to, error);
  }
  // An error is expected exactly when the move is refused; then "to" still reads "old" and "from"
  // is still there.
  EXPECT_EQ(static_cast<bool>(error), !c.fMoved);
  EXPECT_EQ(ReadAll(to), c.fMoved ? "new" : "old");
  EXPECT_EQ(fs::exists(from), !c.fMoved);
}

INSTANTIATE_TEST_SUITE_P(Cases, TomFilesMoveTest,
                         ::testing::Values(TMoveCase{"ReplacingIntoNothing", true, false, true},
                                           TMoveCase{"ReplacingOverAFile", true, true, true},
                                           TMoveCase{"KeepingIntoNothing", false, false, true},
                                           TMoveCase{"KeepingRefusesAFile", false, true, false}),
                         [](const ::testing::TestParamInfo<TMoveCase>& aInfo) {
                           return std::string(aInfo.param.fName);
                         });

TEST_F(TomFilesTest, CopyReplacesAnExistingFile) {
  WriteAll(fDir / "from", "new");
  // Longer than the new text on purpose: a copy that overwrote without truncating would leave
  // "newer and longer".
  WriteAll(fDir / "to", "older and longer");
  std::error_code error;
  CopyFileReplacing(fDir / "from", fDir / "to", error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(ReadAll(fDir / "to"), "new");
  EXPECT_EQ(ReadAll(fDir / "from"), "new");
}

}  // namespace
}  // namespace om
