// The Linux file services in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_failure.h"
#include "platform/posix/posix_files.h"
#include "scoped_tz.h"
#include "temp_dir.h"

namespace {

class FilesLinuxTest : public TempDirTest {
 protected:
  static void Create(const char* name, const std::string& content) {
    PlatformFile f{};
    ASSERT_EQ(FileCreate(&f, name), 0);
    ASSERT_EQ(FileWrite(&f, content.data(), uint16_t(content.size())), 0);
    ASSERT_EQ(FileClose(&f), 0);
  }
  static mode_t Mode(const char* name) {
    struct stat st;
    EXPECT_EQ(lstat(name, &st), 0);
    return st.st_mode;
  }
};

TEST_F(FilesLinuxTest, CreateReplacesLinksAndNeverWritesThroughThem) {
  WriteRaw("target", "keep");
  ASSERT_EQ(symlink("target", "sym"), 0);
  ASSERT_EQ(link("target", "hard"), 0);
  ASSERT_EQ(symlink("../outside-never-made", "dangling"), 0);
  for (const char* name : {"sym", "hard", "dangling"}) {
    Create(name, "new");
    EXPECT_TRUE(S_ISREG(Mode(name))) << name;
    EXPECT_EQ(ReadRaw(name), "new") << name;
  }
  EXPECT_EQ(ReadRaw("target"), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir_.parent_path() / "outside-never-made"));

  // An existing plain file is replaced by an empty one.
  PlatformFile f{};
  const char* target = "target";
  ASSERT_EQ(FileCreate(&f, target), 0);
  EXPECT_EQ(f.Name, target);
  ASSERT_EQ(FileClose(&f), 0);
  EXPECT_EQ(ReadRaw("target"), "");
}

TEST_F(FilesLinuxTest, CreateErrorsAndPermissions) {
  ASSERT_EQ(mkdir("dir", 0755), 0);
  PlatformFile f{};
  EXPECT_EQ(FileCreate(&f, "dir"), 5);
  EXPECT_EQ(f.Open, 0);

  const mode_t old = umask(027);
  Create("masked", "");
  umask(old);
  EXPECT_EQ(Mode("masked") & 0777, 0640u);

  if (geteuid() != 0) {  // root writes anywhere
    ASSERT_EQ(chmod(".", 0555), 0);
    EXPECT_EQ(FileCreate(&f, "denied"), 5);
    ASSERT_EQ(chmod(".", 0755), 0);
  }
}

TEST_F(FilesLinuxTest, OpenReadSeekAndClose) {
  PlatformFile f{};
  EXPECT_EQ(FileOpenRead(&f, "missing"), 2);
  ASSERT_EQ(mkdir("dir", 0755), 0);
  EXPECT_EQ(FileOpenRead(&f, "dir"), 5);

  WriteRaw("data", "abcdef");
  const char* data = "data";
  ASSERT_EQ(FileOpenRead(&f, data), 0);
  EXPECT_EQ(f.Name, data);
  char buffer[10] = "zzzzzzzzz";
  uint16_t got = 99;
  ASSERT_EQ(FileSeek(&f, 2), 0);
  ASSERT_EQ(FileRead(&f, buffer, 9, &got), 0);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(std::string(buffer), "cdefzzzzz");  // bytes beyond the count untouched
  EXPECT_EQ(FileRead(&f, buffer, 9, &got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(FileSeek(&f, 1000000), 0);  // past the end
  EXPECT_EQ(FileRead(&f, buffer, 9, &got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(FileWrite(&f, "x", 1), 6);  // opened for reading only: EBADF
  EXPECT_EQ(FileClose(&f), 0);
  EXPECT_EQ(FileClose(&f), 103);
  EXPECT_EQ(FileRead(&f, buffer, 1, &got), 103);
  EXPECT_EQ(FileWrite(&f, "x", 1), 103);
}

// Small reads are served from a block read ahead, large ones go to the
// file: any mix of the two, across seeks, two files and the end of the
// file, must hand out exactly the bytes plain reads would.
TEST_F(FilesLinuxTest, MixedSmallAndLargeReadsSeeTheFileInOrder) {
  std::string content(10000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 131 + i / 256);
  WriteRaw("data", content);
  WriteRaw("other", "0123456789");
  PlatformFile f{}, g{};
  ASSERT_EQ(FileOpenRead(&f, "data"), 0);
  ASSERT_EQ(FileOpenRead(&g, "other"), 0);
  std::string seen;
  char buffer[1000];
  uint16_t got = 0;
  const uint16_t counts[] = {1, 4, 29, 4, 1000, 2, 1000, 63, 64, 1, 1000, 1000, 1000};
  size_t step = 0;
  for (;;) {
    const uint16_t count = counts[step++ % (sizeof counts / sizeof *counts)];
    ASSERT_EQ(FileRead(&f, buffer, count, &got), 0);
    seen.append(buffer, got);
    if (got < count) break;
    if (step == 3) {  // the other file's reads in between
      char other[3];
      uint16_t otherGot = 0;
      ASSERT_EQ(FileRead(&g, other, 3, &otherGot), 0);
      EXPECT_EQ(std::string(other, otherGot), "012");
    }
  }
  EXPECT_EQ(seen.size(), content.size());
  EXPECT_TRUE(seen == content);
  ASSERT_EQ(FileSeek(&f, 9990), 0);
  ASSERT_EQ(FileRead(&f, buffer, 4, &got), 0);
  EXPECT_EQ(std::string(buffer, got), content.substr(9990, 4));
  ASSERT_EQ(FileSeek(&f, 5), 0);  // back, with bytes still held ahead
  ASSERT_EQ(FileRead(&f, buffer, 1000, &got), 0);
  EXPECT_EQ(std::string(buffer, got), content.substr(5, 1000));
  ASSERT_EQ(FileRead(&g, buffer, 1000, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "3456789");
  EXPECT_EQ(FileClose(&f), 0);
  EXPECT_EQ(FileClose(&g), 0);
}

// A temporary file is unfinished until it is renamed or erased: an
// abnormal end removes it, open or closed (also after a rename that was
// refused); once renamed or erased it is settled, and a file that comes to
// stand under its old name later is not touched.
TEST_F(FilesLinuxTest, TemporaryIsRemovedUnfinishedUntilRenamedOrErased) {
  ASSERT_EQ(mkdir("dir", 0755), 0);
  enum Step { Open, Close, RenameRefused, Rename, Erase };
  for (Step step : {Open, Close, RenameRefused, Rename, Erase}) {
    SCOPED_TRACE(int(step));
    PlatformFile f{};
    ASSERT_EQ(FileCreateTemp(&f, "kept"), 0);
    const std::string temp = f.TempName;
    ASSERT_EQ(FileWrite(&f, "whole", 5), 0);
    if (step != Open) {
      ASSERT_EQ(FileClose(&f), 0);
    }
    if (step == RenameRefused) {
      EXPECT_NE(FileRename(f.TempName, "dir"), 0);
    }
    if (step == Rename) {
      ASSERT_EQ(FileRename(f.TempName, "kept"), 0);
    }
    if (step == Erase) {
      ASSERT_EQ(FileErase(f.TempName), 0);
    }
    const bool settled = step == Rename || step == Erase;
    if (settled) WriteRaw(temp, "someone else's");
    PosixRemoveUnfinished();
    if (settled)
      EXPECT_EQ(ReadRaw(temp), "someone else's");
    else
      EXPECT_NE(access(temp.c_str(), F_OK), 0);
    if (step == Open) FileClose(&f);
    std::filesystem::remove(temp);
  }
  EXPECT_EQ(ReadRaw("kept"), "whole");
}

TEST_F(FilesLinuxTest, WriteToFullDeviceIs101) {
  PlatformFile f{};
  f.Handle = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (f.Handle < 0) GTEST_SKIP() << "no /dev/full";
  f.Open = 1;
  EXPECT_EQ(FileWrite(&f, "abc", 3), 101);
  EXPECT_EQ(FileClose(&f), 0);
}

// Each call that fails records what it was doing, on which name and why,
// for the run-time error report to say in words. Calls whose failures never
// stop a run, failures without a reason from the system and calls that
// succeed leave the record alone.
TEST_F(FilesLinuxTest, FailuresAreRecorded) {
  ASSERT_EQ(mkdir("dir", 0755), 0);
  WriteRaw("file", "x");
  PlatformFile f{};
  PlatformFile full{};
  full.Handle = open("/dev/full", O_WRONLY | O_CLOEXEC);
  full.Open = full.Handle >= 0;
  full.Name = "/dev/full";
  PlatformFile writeOnly{};
  writeOnly.Handle = open("file", O_WRONLY | O_CLOEXEC);
  writeOnly.Open = 1;
  writeOnly.Name = "file";
  const struct {
    const char* What;
    std::function<int()> Call;
    PosixOperation Operation;
    const char* Name;  // null: none recorded
    int Errno, Error;
  } cases[] = {
      {"open a missing file", [&] { return PosixOpenRead(&f, "missing"); }, PosixOpening, "missing", ENOENT, 2},
      {"open a folder", [&] { return PosixOpenRead(&f, "dir"); }, PosixOpening, "dir", EISDIR, 5},
      {"create over a folder", [&] { return PosixCreate(&f, "dir"); }, PosixCreating, "dir", EISDIR, 5},
      {"create in a missing folder", [&] { return PosixCreate(&f, "none/x"); }, PosixCreating, "none/x", ENOENT, 2},
      {"read what is open for writing only", [&] {
         uint16_t got;
         char byte;
         return PosixRead(&writeOnly, &byte, 1, &got);
       }, PosixReading, "file", EBADF, 6},
      {"write to a full device", [&] { return full.Open ? PosixWrite(&full, "abc", 3) : 101; }, PosixWriting,
       "/dev/full", ENOSPC, 101},
      {"erase a missing file", [&] { return PosixErase("missing"); }, PosixErasing, "missing", ENOENT, 2},
      {"replace a folder", [&] { return PosixRename("file", "dir"); }, PosixReplacing, "dir", EISDIR, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Operation == PosixWriting && !full.Open) continue;  // no /dev/full here
    PosixForgetFailure();
    EXPECT_EQ(c.Call(), c.Error);
    const PosixFailure& r = PosixLastFailure;
    EXPECT_EQ(r.Operation, c.Operation);
    EXPECT_EQ(r.Errno, c.Errno);
    EXPECT_EQ(r.Error, c.Error);
    EXPECT_EQ(r.Name ? std::string(r.Name) : "(none)", c.Name ? std::string(c.Name) : "(none)");
  }

  PosixForgetFailure();
  PlatformFile closed{}, bad{};
  bad.Handle = -1;
  bad.Open = 1;
  uint16_t got;
  EXPECT_EQ(PosixSetAttr(&bad, 0x20), 6);  // these two never stop a run
  EXPECT_EQ(PosixSetTime(&bad, 0x00210000u), 6);
  EXPECT_EQ(PosixRead(&closed, &got, 1, &got), 103);  // no reason from the system
  EXPECT_EQ(PosixOpenRead(&f, "file"), 0);
  EXPECT_EQ(PosixClose(&f), 0);
  EXPECT_EQ(PosixLastFailure.Operation, PosixNoFailure);
  if (full.Open) PosixClose(&full);
  PosixClose(&writeOnly);
}

TEST_F(FilesLinuxTest, CreateTempMakesFreshNames) {
  PlatformFile a{}, b{};
  const char* forA = "a.txt";
  ASSERT_EQ(FileCreateTemp(&a, forA), 0);
  ASSERT_EQ(FileCreateTemp(&b, "b.txt"), 0);
  EXPECT_EQ(a.Name, forA);  // the caller's own string
  EXPECT_NE(access("a.txt", F_OK), 0);
  const std::string name = a.TempName;
  EXPECT_TRUE(name.size() == 14 && name.starts_with("qrx-") && name.ends_with(".tmp") &&
              name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 4) == 10)
      << name;
  EXPECT_STRNE(a.TempName, b.TempName);
  ASSERT_EQ(FileWrite(&a, "12", 2), 0);
  ASSERT_EQ(FileClose(&a), 0);
  ASSERT_EQ(FileClose(&b), 0);
  EXPECT_EQ(ReadRaw(a.TempName), "12");
  EXPECT_TRUE(S_ISREG(Mode(b.TempName)));
}

TEST_F(FilesLinuxTest, SetTimeTakesLocalTime) {
  // 2024-07-01 12:34:56 as a packed DOS date and time.
  const uint32_t packed = uint32_t((2024 - 1980) << 9 | 7 << 5 | 1) << 16 | (12 << 11 | 34 << 5 | 28);
  const struct {
    const char* Tz;
    time_t Expected;
  } cases[] = {{"UTC0", 1719837296}, {"CET-1CEST,M3.5.0,M10.5.0/3", 1719837296 - 7200}};
  for (const auto& c : cases) {
    ScopedTz tz(c.Tz);
    PlatformFile f{};
    ASSERT_EQ(FileCreate(&f, "stamped"), 0);
    EXPECT_EQ(FileSetTime(&f, packed), 0);
    ASSERT_EQ(FileClose(&f), 0);
    struct stat st;
    ASSERT_EQ(stat("stamped", &st), 0);
    EXPECT_EQ(st.st_mtime, c.Expected) << c.Tz;
    EXPECT_EQ(st.st_atime, c.Expected) << c.Tz;
  }
}

// The read-only bit takes every write permission away; without it the
// owner may write and the others as the umask allows (the umask is read
// once per process, which never changes it). The mode is set on the open
// file: a temporary made here (whose mode is known), a file opened for
// reading (whose mode is asked), and never a link that stands under the
// file's name by then.
TEST_F(FilesLinuxTest, SetAttrReadOnlyBitIsTheWritePermissionOfTheOpenFile) {
  const mode_t u = umask(0);
  umask(u);
  const mode_t allowed = 0222 & ~u;  // the write bits the umask leaves
  const struct {
    const char* what;
    bool temporary;
    mode_t start;  // of an opened file
  } cases[] = {{"temporary", true, 0}, {"opened, writable", false, 0644}, {"opened, read-only", false, 0444},
               {"opened, owner only", false, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlatformFile f{};
    if (c.temporary) {
      ASSERT_EQ(FileCreateTemp(&f, "file"), 0);
    } else {
      Create("file", "x");
      ASSERT_EQ(chmod("file", c.start), 0);
      ASSERT_EQ(FileOpenRead(&f, "file"), 0);
    }
    const std::string own = c.temporary ? f.TempName : "file";
    const mode_t start = c.temporary ? 0666 & ~u : c.start;
    EXPECT_EQ(FileSetAttr(&f, 0x20), 0);
    EXPECT_EQ(Mode(own.c_str()) & 0777, start | S_IWUSR | allowed);
    EXPECT_EQ(FileSetAttr(&f, 0x21), 0);
    EXPECT_EQ(Mode(own.c_str()) & 0777, start & ~mode_t(0222));
    EXPECT_EQ(FileSetAttr(&f, 0x27), 0);  // hidden, system, archive: nothing more
    EXPECT_EQ(Mode(own.c_str()) & 0777, start & ~mode_t(0222));
    EXPECT_EQ(FileSetAttr(&f, 0x06), 0);
    EXPECT_EQ(Mode(own.c_str()) & 0777, (start & ~mode_t(0222)) | S_IWUSR | allowed);
    ASSERT_EQ(FileClose(&f), 0);
    EXPECT_EQ(FileSetAttr(&f, 0x01), 103);
    ASSERT_EQ(FileErase(own.c_str()), 0);
  }

  // A link planted under the name while the file is open is not followed.
  WriteRaw("target", "t");
  ASSERT_EQ(chmod("target", 0644), 0);
  PlatformFile f{};
  ASSERT_EQ(FileCreate(&f, "file"), 0);
  ASSERT_EQ(rename("file", "moved"), 0);
  ASSERT_EQ(symlink("target", "file"), 0);
  EXPECT_EQ(FileSetAttr(&f, 0x01), 0);
  ASSERT_EQ(FileClose(&f), 0);
  EXPECT_EQ(Mode("target") & 0777, 0644u);
  EXPECT_EQ(Mode("moved") & 0222, 0u);
}

TEST_F(FilesLinuxTest, RenameReplacesTheLinkItselfAndEraseRemovesNames) {
  WriteRaw("target", "keep");
  WriteRaw("from", "moved");
  ASSERT_EQ(symlink("target", "to"), 0);
  EXPECT_EQ(FileRename("from", "to"), 0);
  EXPECT_EQ(ReadRaw("to"), "moved");
  EXPECT_TRUE(S_ISREG(Mode("to")));
  EXPECT_EQ(ReadRaw("target"), "keep");
  EXPECT_EQ(FileRename("from", "again"), 2);

  EXPECT_EQ(FileErase("to"), 0);
  EXPECT_FALSE(std::filesystem::exists("to"));
  EXPECT_EQ(FileErase("to"), 2);
  ASSERT_EQ(mkdir("dir", 0755), 0);
  EXPECT_EQ(FileErase("dir"), 5);
}

TEST_F(FilesLinuxTest, NameKind) {
  WriteRaw("self", "s");
  WriteRaw("other", "o");
  ASSERT_EQ(mkdir("dir", 0755), 0);
  ASSERT_EQ(symlink("dir", "dirlink"), 0);
  ASSERT_EQ(symlink("nothing", "dangling"), 0);
  ASSERT_EQ(symlink("self", "selflink"), 0);
  ASSERT_EQ(link("self", "selfhard"), 0);
  PlatformFile self{};
  ASSERT_EQ(FileOpenRead(&self, "self"), 0);

  const struct {
    const char* Name;
    NameKind Expected;
  } cases[] = {
      {"missing", NameAbsent},  {"other", NamePlain},   {"dir", NameDirectory},
      {"dirlink", NamePlain},   {"dangling", NamePlain}, {"self", NameSelf},
      {"selflink", NameSelf},   {"selfhard", NameSelf},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNameKind(c.Name, &self), c.Expected) << c.Name;
  EXPECT_EQ(FileNameKind("self", nullptr), NamePlain);
  ASSERT_EQ(FileClose(&self), 0);
  EXPECT_EQ(FileNameKind("self", &self), NamePlain);  // closed: no self any more
}

}  // namespace
