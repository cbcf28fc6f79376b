// The Linux file services in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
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

// ---- The folder in use -----------------------------------------------------

class EnterFolderTest : public FilesLinuxTest {
 protected:
  void SetUp() override {
    FilesLinuxTest::SetUp();
    char pattern[] = "/tmp/qrx-outside-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    outside_ = pattern;
  }
  void TearDown() override {
    FileEnterFolder("", 0);  // the folder in use outlives the test otherwise
    std::error_code ignored;
    std::filesystem::remove_all(outside_, ignored);
    FilesLinuxTest::TearDown();
  }

  // The names below a folder, every level, relative to it.
  static std::set<std::string> Tree(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
      names.insert(e.path().lexically_relative(folder).string());
    return names;
  }

  // Runs `body` under the umask given in a process of its own, this test
  // started anew in a folder of its own (the platform reads the umask once
  // per process, and a forked child would inherit what was read). The body
  // reports what did not hold, "" when everything did.
  void UnderUmask(mode_t mask, const std::function<std::string()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          umask(mask);
          const std::string report = body();
          TearDown();
          std::fputs(report.c_str(), stderr);
          std::exit(report.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }

  // What differs of a mode from the one expected, for a body's report.
  static std::string ModeIs(const std::string& name, mode_t expected) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) return name + " missing; ";
    if ((st.st_mode & 07777) == expected) return "";
    char text[96];
    std::snprintf(text, sizeof text, "%s has mode %04o, not %04o; ", name.c_str(), unsigned(st.st_mode & 07777),
                  unsigned(expected));
    return text;
  }

  std::filesystem::path outside_;
};

TEST_F(EnterFolderTest, WithoutMakingAMissingPathIsNotFoundAndNothingIsMade) {
  ASSERT_EQ(mkdir("a", 0755), 0);
  for (const char* path : {"missing", "missing/deeper", "a/missing", "a/missing/deeper"}) {
    EXPECT_EQ(FileEnterFolder(path, 0), ErrPathNotFound) << path;
  }
  EXPECT_EQ(Tree("."), (std::set<std::string>{"a"}));
  EXPECT_EQ(FileEnterFolder("a", 0), ErrNone);
}

// A made folder gets 0777 less the umask, every component of the path;
// an existing one keeps its mode.
TEST_F(EnterFolderTest, MakingMakesEveryComponentWithTheUmask) {
  for (mode_t mask : {mode_t(022), mode_t(077), mode_t(027)}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    UnderUmask(mask, [&]() -> std::string {
      if (mkdir("p", 0700) != 0 || chmod("p", 0700) != 0) return "no p";
      if (FileEnterFolder("m/q/r", 1) != ErrNone) return "m/q/r not entered";
      PlatformFile f{};
      if (FileCreate(&f, "inside") != ErrNone || FileClose(&f) != ErrNone) return "no file made inside";
      if (FileEnterFolder("p/made", 1) != ErrNone) return "p/made not entered";
      std::string report;
      for (const char* folder : {"m", "m/q", "m/q/r", "p/made"}) report += ModeIs(folder, 0777 & ~mask);
      report += ModeIs("p", 0700);
      if (!std::filesystem::is_regular_file("m/q/r/inside")) report += "m/q/r/inside missing; ";
      return report;
    });
  }
}

// A link (to a folder inside, to one outside, dangling) or a file where a
// folder must be is refused, made or not, at any depth; nothing is made
// at it, below it or through it, and the folder in use stays the one
// entered before.
TEST_F(EnterFolderTest, LinksAndFilesWhereAFolderMustBeAreRefused) {
  ASSERT_EQ(mkdir("in", 0755), 0);
  ASSERT_EQ(mkdir("before", 0755), 0);
  WriteRaw("before/mark", "m");
  WriteRaw("file", "f");
  ASSERT_EQ(symlink("in", "toin"), 0);
  ASSERT_EQ(symlink(outside_.c_str(), "toout"), 0);
  ASSERT_EQ(symlink("nothing", "dangling"), 0);
  ASSERT_EQ(symlink(outside_.c_str(), "in/toout"), 0);
  ASSERT_EQ(symlink(".", "dot"), 0);
  const std::set<std::string> before = Tree(".");
  const char* paths[] = {"toin",     "toin/x",   "toout",        "toout/x/y",   "dangling", "dangling/x",
                         "in/toout", "in/toout/x", "file",       "file/x",      "dot/in",   "in/toout/x/y"};
  for (const char* path : paths) {
    for (uint8_t make : {uint8_t(0), uint8_t(1)}) {
      SCOPED_TRACE(std::string(path) + (make ? ", made" : ""));
      ASSERT_EQ(FileEnterFolder("before", 0), ErrNone);
      EXPECT_EQ(FileEnterFolder(path, make), ErrAccessDenied);
      EXPECT_EQ(FileNameKind("mark", nullptr), NamePlain);  // still in the folder entered before
      EXPECT_EQ(FileEnterFolder("", 0), ErrNone);
      EXPECT_EQ(Tree("."), before);
      EXPECT_TRUE(Tree(outside_).empty());
      EXPECT_FALSE(std::filesystem::exists("nothing"));
    }
  }
}

// Once entered, every name of the file calls is taken in that folder; ""
// goes back to the current directory. The temporary's removal at an
// abnormal end finds it in the folder it was made in, whatever folder is
// in use by then.
TEST_F(EnterFolderTest, TheOtherCallsTakeTheirNamesInTheFolderInUse) {
  WriteRaw("same", "top");
  ASSERT_EQ(FileEnterFolder("sub/deeper", 1), ErrNone);
  EXPECT_EQ(FileNameKind("same", nullptr), NameAbsent);
  Create("same", "inside");
  PlatformFile f{};
  ASSERT_EQ(FileOpenRead(&f, "same"), 0);
  char got[8] = {};
  uint16_t n = 0;
  ASSERT_EQ(FileRead(&f, got, sizeof got, &n), 0);
  EXPECT_EQ(std::string(got, n), "inside");
  ASSERT_EQ(FileClose(&f), 0);
  ASSERT_EQ(FileCreateTemp(&f, "sub/deeper/renamed"), 0);
  ASSERT_EQ(FileWrite(&f, "temp", 4), 0);
  ASSERT_EQ(FileClose(&f), 0);
  EXPECT_TRUE(std::filesystem::exists(std::string("sub/deeper/") + f.TempName));
  ASSERT_EQ(FileRename(f.TempName, "renamed"), 0);
  EXPECT_EQ(FileNameKind("renamed", nullptr), NamePlain);
  ASSERT_EQ(FileErase("same"), 0);
  ASSERT_EQ(FileCreateTemp(&f, "sub/deeper/unfinished"), 0);
  const std::string unfinished = std::string("sub/deeper/") + f.TempName;

  ASSERT_EQ(FileEnterFolder("", 0), ErrNone);
  EXPECT_EQ(FileNameKind("sub", nullptr), NameDirectory);
  EXPECT_EQ(ReadRaw("same"), "top");
  EXPECT_EQ(ReadRaw("sub/deeper/renamed"), "temp");
  EXPECT_TRUE(std::filesystem::exists(unfinished));
  PosixRemoveUnfinished();
  EXPECT_FALSE(std::filesystem::exists(unfinished));
  EXPECT_EQ(Tree("."), (std::set<std::string>{"same", "sub", "sub/deeper", "sub/deeper/renamed"}));
  FileClose(&f);
}

// The folder in use is held, not looked up again by name: when a link to
// the outside takes its name after it was entered, a file made and named
// there lands in the folder itself.
TEST_F(EnterFolderTest, TheEnteredFolderIsHeldWhateverTakesItsName) {
  ASSERT_EQ(mkdir("d", 0755), 0);
  ASSERT_EQ(FileEnterFolder("d", 0), ErrNone);
  ASSERT_EQ(rename("d", "moved"), 0);
  ASSERT_EQ(symlink(outside_.c_str(), "d"), 0);
  PlatformFile f{};
  ASSERT_EQ(FileCreateTemp(&f, "d/new"), 0);
  ASSERT_EQ(FileWrite(&f, "data", 4), 0);
  ASSERT_EQ(FileClose(&f), 0);
  ASSERT_EQ(FileRename(f.TempName, "new"), 0);
  EXPECT_EQ(ReadRaw("moved/new"), "data");
  EXPECT_TRUE(Tree(outside_).empty());
  EXPECT_EQ(FileEnterFolder("d", 0), ErrAccessDenied);  // entered anew, the link refuses
}

// The executable bit gives execute permission where read permission is,
// as far as the umask lets, with the read-only bit and without; on a
// temporary (mode known) and on a file opened for reading (mode asked).
TEST_F(EnterFolderTest, ExecutableBitFollowsReadPermissionWithinTheUmask) {
  const struct {
    mode_t mask;
    bool temporary;
    mode_t start;  // of an opened file
    uint16_t attr;
    mode_t expected;
  } cases[] = {
      {022, true, 0, 0x60, 0755},  {077, true, 0, 0x60, 0700},  {027, true, 0, 0x60, 0750},
      {022, true, 0, 0x61, 0555},  {077, true, 0, 0x61, 0500},  {022, true, 0, 0x20, 0644},
      {077, true, 0, 0x40, 0700},  {022, false, 0604, 0x40, 0705}, {027, false, 0644, 0x40, 0754},
      {022, false, 0444, 0x41, 0555}, {022, false, 0200, 0x40, 0200}, {077, false, 0755, 0x21, 0555},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "umask " << c.mask << ", " << (c.temporary ? "temporary" : "opened ")
                                    << (c.temporary ? 0 : c.start) << ", attributes 0x" << std::hex << c.attr);
    UnderUmask(c.mask, [&]() -> std::string {
      if (!c.temporary) {
        WriteRaw("file", "x");
        if (chmod("file", c.start) != 0) return "no chmod";
      }
      PlatformFile f{};
      if (c.temporary ? FileCreateTemp(&f, "file") != 0 : FileOpenRead(&f, "file") != 0) return "not opened";
      if (FileSetAttr(&f, c.attr) != 0) return "attributes not set";
      if (FileClose(&f) != 0) return "not closed";
      if (c.temporary && FileRename(f.TempName, "file") != 0) return "not renamed";
      return ModeIs("file", c.expected);
    });
  }
}

}  // namespace
