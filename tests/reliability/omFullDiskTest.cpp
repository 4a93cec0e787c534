// A full disk under a writer: writes fail with a clear database error, nothing
// acknowledged is lost, and the file reopens sound, both while the disk is still
// full and after space is freed. The disk is a small tmpfs mounted in a mount
// namespace of this test process's own, so the machine's mounts stay untouched;
// where that is not allowed (no root, no namespaces) the tests skip and say so.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "omReliabilityTestSupport.h"

namespace om::reliability {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::size_t kDiskBytes = 2 * 1024 * 1024;
// Left free after the filler has taken the rest: a few dozen records' worth.
constexpr off_t kRoomBytes = 32 * 1024;
constexpr std::size_t kMaxValueChars = 1000;
constexpr std::uint64_t kSeed = 4242;

// A tmpfs of a fixed size on a folder, visible to this process and the children
// it starts afterwards only. Mounting first moves this process into a mount
// namespace of its own whose mounts do not propagate back.
class TSmallTmpfs {
 public:
  TSmallTmpfs(const fs::path& aDir, std::size_t aBytes) : fDir(aDir) {
    fs::create_directories(aDir);
    if (::unshare(CLONE_NEWNS) != 0) {
      fWhyNot = std::string("unshare(CLONE_NEWNS) failed: ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      fWhyNot = std::string("making the mounts private failed: ") + std::strerror(errno);
      return;
    }
    const std::string options = "size=" + std::to_string(aBytes) + ",mode=0700";
    if (::mount("tmpfs", aDir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                options.c_str()) != 0) {
      fWhyNot = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
      return;
    }
    fMounted = true;
  }
  ~TSmallTmpfs() {
    if (fMounted) ::umount2(fDir.c_str(), MNT_DETACH);
  }
  TSmallTmpfs(const TSmallTmpfs&) = delete;
  TSmallTmpfs& operator=(const TSmallTmpfs&) = delete;

  bool Mounted() const { return fMounted; }
  const std::string& WhyNot() const { return fWhyNot; }
  const fs::path& Dir() const { return fDir; }

 private:
  fs::path fDir;
  bool fMounted = false;
  std::string fWhyNot;
};

// A file that takes the disk's free space, and gives it back in parts.
class TFiller {
 public:
  explicit TFiller(fs::path aPath) : fPath(std::move(aPath)) {}
  ~TFiller() { Remove(); }
  TFiller(const TFiller&) = delete;
  TFiller& operator=(const TFiller&) = delete;

  // Writes until the disk is full; false when it could not (errno says why).
  bool FillUp() {
    fFd = ::open(fPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fFd < 0) return false;
    static const std::vector<char> block(16384, 'f');
    for (;;) {
      const ssize_t n = ::write(fFd, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == ENOSPC;
      if (n == 0) return false;
      fSize += n;
    }
  }
  // Frees aBytes of what the filler took.
  bool Release(off_t aBytes) {
    fSize = fSize > aBytes ? fSize - aBytes : 0;
    return ::ftruncate(fFd, fSize) == 0;
  }
  void Remove() {
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
    std::error_code ignored;
    fs::remove(fPath, ignored);
  }

 private:
  fs::path fPath;
  int fFd = -1;
  off_t fSize = 0;
};

// What the writer does once its writes have started failing.
enum class TThen { GoOnAfterSpaceIsFreed, CloseWhileFull, KillWhileFull };

struct TFullDiskCase {
  const char* Name;
  TThen Then;
};

void PrintTo(const TFullDiskCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class FullDisk : public ::testing::TestWithParam<TFullDiskCase> {
 protected:
  void SetUp() override {
    fDisk = std::make_unique<TSmallTmpfs>(fScratch.Path() / "disk", kDiskBytes);
    if (!fDisk->Mounted()) {
      GTEST_SKIP() << "Full-disk test skipped: it needs a small tmpfs in a private mount "
                      "namespace, which takes root (CAP_SYS_ADMIN) and mount namespaces; "
                   << fDisk->WhyNot();
    }
    fLocation = fEngine.NewDatabase(fDisk->Dir(), "full");
  }

  // Reopens the database: it is sound, every acknowledged write is there, and no
  // failed one is.
  void ExpectSoundAndComplete(const char* aWhen) {
    SCOPED_TRACE(aWhen);
    std::vector<TSettingState> rows;
    try {
      const std::unique_ptr<IomDBEngine> engine = fEngine.Open(fLocation);
      rows = LoadSettings(*engine);
    } catch (const Exception& error) {
      ADD_FAILURE() << "reopening failed: " << error.ClassName() << ": " << error.Message();
      return;
    }
    const std::vector<std::string> differences = fWrites.Reconcile(rows);
    EXPECT_THAT(differences, IsEmpty()) << Lines(differences);
    EXPECT_EQ(fEngine.CheckIntegrity(fLocation), std::vector<std::string>{"ok"});
  }

  // A new writer loads what is stored and writes aCount records, none failing.
  void ExpectWritesSucceed(const char* aWhen, int aCount) {
    SCOPED_TRACE(aWhen);
    const std::int64_t failedBefore = fWrites.Failed();
    TWriterProcess writer(fEngine, fLocation, kSeed + 1, kMaxValueChars);
    ASSERT_TRUE(WriterStarted(writer));
    ASSERT_TRUE(RunCommand(writer, fWrites, "load"));
    ASSERT_TRUE(RunCommand(writer, fWrites, "write " + std::to_string(aCount)));
    ASSERT_TRUE(QuitWriter(writer, fWrites));
    EXPECT_EQ(fWrites.Failed(), failedBefore) << Lines(fWrites.FailureTexts());
  }

  const TReliabilityEngine& fEngine = FindReliabilityEngine("sqlite");
  TScratchDir fScratch;
  std::unique_ptr<TSmallTmpfs> fDisk;  // unmounted before the scratch folder goes
  std::string fLocation;
  TAcknowledgedWrites fWrites;
};

TEST_P(FullDisk, WritesFailClearlyAndNothingAcknowledgedIsLost) {
  TWriterProcess writer(fEngine, fLocation, kSeed, kMaxValueChars);
  ASSERT_TRUE(WriterStarted(writer));
  ASSERT_TRUE(RunCommand(writer, fWrites, "schema"));
  ASSERT_TRUE(RunCommand(writer, fWrites, "write 10"));
  ASSERT_EQ(fWrites.Failed(), 0) << Lines(fWrites.FailureTexts());

  TFiller filler(fDisk->Dir() / "filler");
  ASSERT_TRUE(filler.FillUp()) << "filling the tmpfs failed: " << std::strerror(errno);
  ASSERT_TRUE(filler.Release(kRoomBytes)) << std::strerror(errno);
  const std::int64_t ackedBefore = fWrites.Acknowledged();
  ASSERT_TRUE(RunCommand(writer, fWrites, "write 1500"));
  ASSERT_GT(fWrites.Failed(), 0) << "the disk never ran full";
  EXPECT_GT(fWrites.Acknowledged(), ackedBefore) << "the room left was never used";
  std::printf("[ stats    ] with %lld bytes left: %lld writes acknowledged, %lld failed\n",
              static_cast<long long>(kRoomBytes),
              static_cast<long long>(fWrites.Acknowledged() - ackedBefore),
              static_cast<long long>(fWrites.Failed()));
  for (const std::string& failure : fWrites.FailureTexts()) {
    EXPECT_THAT(failure, HasSubstr("ESQLiteNativeException: database or disk is full"));
  }

  switch (GetParam().Then) {
    case TThen::GoOnAfterSpaceIsFreed: {
      filler.Remove();
      const std::int64_t failedBefore = fWrites.Failed();
      ASSERT_TRUE(RunCommand(writer, fWrites, "write 30"));
      EXPECT_EQ(fWrites.Failed(), failedBefore)
          << "writes failed after space was freed:" << Lines(fWrites.FailureTexts());
      ASSERT_TRUE(QuitWriter(writer, fWrites));
      ExpectSoundAndComplete("after space was freed");
      return;
    }
    case TThen::CloseWhileFull:
      ASSERT_TRUE(QuitWriter(writer, fWrites));
      break;
    case TThen::KillWhileFull: {
      writer.Send("loop");
      const std::int64_t failedBefore = fWrites.Failed();
      while (fWrites.Failed() < failedBefore + 3) {
        const std::optional<TWriterLine> line = writer.Next();
        ASSERT_TRUE(line) << "the writer stopped writing";
        fWrites.Take(*line);
      }
      writer.Kill();
      fWrites.TakeAll(writer);
      break;
    }
  }
  ExpectSoundAndComplete("reopened while the disk is full");
  filler.Remove();
  ExpectWritesSucceed("after space was freed", 30);
  ExpectSoundAndComplete("after space was freed");
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk,
                         ::testing::Values(TFullDiskCase{"GoOnAfterSpaceIsFreed",
                                                         TThen::GoOnAfterSpaceIsFreed},
                                           TFullDiskCase{"CloseWhileFull", TThen::CloseWhileFull},
                                           TFullDiskCase{"KillWhileFull", TThen::KillWhileFull}),
                         [](const ::testing::TestParamInfo<TFullDiskCase>& aInfo) {
                           return std::string(aInfo.param.Name);
                         });

}  // namespace
}  // namespace om::reliability
