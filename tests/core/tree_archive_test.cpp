// Whole runs of archives of the second container version on the in-memory
// platform: entries in folders and folder entries, what refuses a path
// (its own form, a file or a link where a folder must be), the executable
// bit, the overwrite question inside a folder, and the list file at the end
// of a run that ended deep in a folder. The first version beside it, where
// it must behave as it always did.
#include <algorithm>
#include <cstring>

#include "core_fixture.h"
#include "control/list_file.h"
#include "format/container.h"

namespace qrxtest {
namespace {

constexpr int FirstEntryRow = 7;  // below the banner, the prompt and two line ends
const std::string Question = "Already exist !   Overwrite <Yes/No/Always yes> ";
const std::string Refused = "Refused: unsafe name !";

std::string At20(const std::string& name, const std::string& status) {
  return name + std::string(19 - name.size(), ' ') + status;
}

NamedContent Folder(const std::string& name) { return {name, "", qrx::DefaultDosTime, AttrDirectory}; }

// A container of the second version: the writer's container with its magic.
std::string TreeContainerOf(const std::vector<qrx::ContainerEntry>& entries, const Bytes& stream) {
  std::string c = ContainerOf(entries, stream);
  std::memcpy(c.data(), ContainerMagicTree, ContainerMagicSize);
  return c;
}

// Every path in the memory platform that a name of `prefix` starts.
std::vector<std::string> PathsUnder(const std::string& prefix) {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : Mem().entries_)
    if (path.compare(0, prefix.size(), prefix) == 0) paths.push_back(path);
  return paths;
}

bool AnyTemporaryLeft() {
  for (const auto& [path, entry] : Mem().entries_)
    if (path.find("qrx-") != std::string::npos) return true;
  return false;
}

int Count(const std::vector<std::string>& calls, const std::string& call) {
  return int(std::count(calls.begin(), calls.end(), call));
}

class TreeRun : public CoreRun {
 protected:
  RunResult RunTree(const std::vector<NamedContent>& files, const std::string& keys = "") {
    return Extract(TreeContainerOf(EntriesOf(files), LiteralStream(files)), keys);
  }
  RunResult RunFlat(const std::vector<NamedContent>& files, const std::string& keys = "") {
    return Extract(ContainerOf(files, LiteralStream(files)), keys);
  }
};

TEST_F(TreeRun, NestedFoldersFolderEntriesAndOneBaseNameInTwoFolders) {
  Mem().AddDirectory("src");  // one folder there already, the rest made
  RunResult r = RunTree({Folder("docs"),
                         {"docs/readme", "read me"},
                         {"src/lib/util.c", "int util;"},
                         {"src/main.c", "int main;"},
                         Folder("empty/deeper"),
                         Folder("src"),
                         {"a/name.txt", "in a"},
                         {"b/name.txt", "in b"},
                         {"top.txt", "top"},
                         {"src/lib/deep/er/last.bin", "last"}});
  ASSERT_EQ(r.ExitCode, 0) << Mem().ScreenText();
  EXPECT_FALSE(r.RunError) << r.Report;
  int y = FirstEntryRow;
  for (const char* name : {"docs", "docs/readme", "src/lib/util.c", "src/main.c", "empty/deeper", "src",
                           "a/name.txt", "b/name.txt", "top.txt"})
    EXPECT_EQ(Row(y++), At20(name, "Done !"));
  EXPECT_EQ(Row(y++), "src/lib/deep/er/last.bin");  // a long name: its verdict on the row below
  EXPECT_EQ(Row(y++), At20("", "Done !"));
  EXPECT_EQ(Row(y++), "All files OK !");
  EXPECT_EQ(Row(y), "");

  EXPECT_EQ(Mem().Bytes("docs/readme"), "read me");
  EXPECT_EQ(Mem().Bytes("src/lib/util.c"), "int util;");
  EXPECT_EQ(Mem().Bytes("src/main.c"), "int main;");
  EXPECT_EQ(Mem().Bytes("a/name.txt"), "in a");
  EXPECT_EQ(Mem().Bytes("b/name.txt"), "in b");
  EXPECT_EQ(Mem().Bytes("top.txt"), "top");
  EXPECT_EQ(Mem().Bytes("src/lib/deep/er/last.bin"), "last");
  for (const char* folder : {"docs", "src", "src/lib", "src/lib/deep", "src/lib/deep/er", "empty", "empty/deeper",
                             "a", "b"}) {
    ASSERT_NE(Mem().Find(folder), nullptr) << folder;
    EXPECT_EQ(Mem().Find(folder)->Kind, EntryKind::Directory) << folder;
  }
  EXPECT_EQ(PathsUnder("empty"), (std::vector<std::string>{"empty", "empty/deeper"}));
  EXPECT_FALSE(AnyTemporaryLeft());
  // The list file is gone from the current folder, and never stood in the
  // folder of the last entry.
  EXPECT_FALSE(Mem().Exists(ListFileName));
  EXPECT_TRUE(PathsUnder(std::string("src/lib/deep/er/") + ListFileName).empty());
  EXPECT_EQ(Mem().Names(), (std::vector<std::string>{"a", "b", "docs", "empty", "src", "top.txt"}));
}

// The list file is erased in the current folder also when the last entry
// was refused after one deep in a folder (the folder in use is then still
// that one's) and when it was a folder entry.
TEST_F(TreeRun, ListFileErasedInTheCurrentFolderAfterADeepLastEntry) {
  struct Case {
    const char* what;
    std::vector<NamedContent> files;
    int exitCode;
  } cases[] = {
      {"a deep file last", {{"x", "1"}, {"p/q/r/s", "deep"}}, 0},
      {"a deep folder entry last", {{"x", "1"}, Folder("p/q/r/s")}, 0},
      {"refused behind a deep one", {{"p/q/r/s", "deep"}, {"p/q/r/s/t", "below a file"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform::Reset();
    RunResult r = RunTree(c.files);
    EXPECT_EQ(r.ExitCode, c.exitCode) << Mem().ScreenText();
    EXPECT_FALSE(r.RunError) << r.Report;
    EXPECT_FALSE(Mem().Exists(ListFileName));
    for (const auto& [path, entry] : Mem().entries_)
      EXPECT_EQ(path.find(ListFileName), std::string::npos) << path;
  }
}

// A path whose folder part holds a file or a link (to a folder inside or
// to one outside) where a folder must be is refused as unsafe, counted, and
// nothing is made at or below it; so is a folder entry over anything but a
// folder. Each as the first entry and as a later one.
TEST_F(TreeRun, AFileOrALinkWhereAFolderMustBeRefusesTheEntry) {
  struct Case {
    const char* what;
    NamedContent entry;
    std::string below;  // where nothing may be made
  } cases[] = {
      {"a file as the folder", {"file/x", "payload"}, "file/"},
      {"a file as a deeper folder", {"dir/file/x", "payload"}, "dir/file/"},
      {"a link to a folder inside", {"inlink/x", "payload"}, "inlink/"},
      {"a link to a folder outside", {"outlink/x", "payload"}, "outlink/"},
      {"a dangling link", {"dangling/x/y", "payload"}, "dangling/"},
      {"a link deeper down", {"dir/link/x", "payload"}, "dir/link/"},
      {"a folder entry over a file", Folder("file"), "file/"},
      {"a folder entry over a link to a folder", Folder("inlink"), "inlink/"},
      {"a folder entry below a link", Folder("outlink/made"), "outlink/"},
  };
  for (const Case& c : cases) {
    for (bool first : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (first ? ", first" : ", later"));
      MemoryPlatform::Reset();
      Mem().AddFile("file", "mine");
      Mem().AddDirectory("dir");
      Mem().AddFile("dir/file", "mine too");
      Mem().AddDirectory("real");
      Mem().AddDirectory("/outside");
      Mem().AddSymlink("inlink", "real");
      Mem().AddSymlink("outlink", "/outside");
      Mem().AddSymlink("dangling", "/outside/none");
      Mem().AddSymlink("dir/link", "/outside");
      std::vector<NamedContent> files = {{"ok1", "1"}, c.entry, {"sub/ok2", "2"}};
      if (first) files.erase(files.begin());
      RunResult r = RunTree(files);
      EXPECT_FALSE(r.RunError) << r.Report;
      EXPECT_EQ(r.ExitCode, 1) << Mem().ScreenText();
      int y = FirstEntryRow;
      if (!first) {
        EXPECT_EQ(Row(y++), At20("ok1", "Done !"));
      }
      EXPECT_EQ(Row(y++), At20(c.entry.name, Refused));
      EXPECT_EQ(Row(y++), At20("sub/ok2", "Done !"));
      EXPECT_EQ(Row(y++), "All files OK !");
      EXPECT_EQ(Row(y++), "1 names refused, not written !");
      EXPECT_TRUE(PathsUnder(c.below).empty()) << testing::PrintToString(PathsUnder(c.below));
      EXPECT_TRUE(PathsUnder("/outside/").empty());
      EXPECT_TRUE(PathsUnder("real/").empty());
      EXPECT_EQ(Mem().Find("inlink")->Kind, EntryKind::Symlink);
      EXPECT_EQ(Mem().Bytes("file"), "mine");
      EXPECT_EQ(Mem().Bytes("dir/file"), "mine too");
      EXPECT_EQ(Mem().Bytes("sub/ok2"), "2");
      EXPECT_FALSE(AnyTemporaryLeft());
      EXPECT_EQ(Count(Mem().FileCalls(), "EnterFolder " + c.entry.name + " (make)"), 0);
    }
  }
}

// Paths that would leave the current folder, or are no path of the second
// version's form, are refused before any folder is looked at or made; in
// the first version a name with '/' is refused as it always was, even where
// its folder exists.
TEST_F(TreeRun, HostilePathsAreRefusedBeforeAnyFolderIsTouched) {
  const std::string hostile[] = {"a/../../x", "a/..", "../x", "a//b", "/abs", "/", "a/", "./a", "a/./b", ".",
                                 "..", "a\\b", "a/b\\c", "a/c:d", std::string("a/\0b", 4), "a/b\nc",
                                 "qrx3tmp.$$$", "QRX3tmp.$$$"};
  for (const std::string& name : hostile) {
    for (bool folderEntry : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(name) + (folderEntry ? " as a folder entry" : ""));
      MemoryPlatform::Reset();
      Mem().AddDirectory("a");
      const NamedContent entry = folderEntry ? Folder(name) : NamedContent{name, "payload"};
      RunResult r = RunTree({{"ok1", "1"}, entry, {"ok2", "2"}});
      EXPECT_FALSE(r.RunError) << r.Report;
      EXPECT_EQ(r.ExitCode, 1) << Mem().ScreenText();
      EXPECT_EQ(Row(FirstEntryRow + 2), At20("ok2", "Done !")) << Mem().ScreenText();
      EXPECT_EQ(Row(FirstEntryRow + 4), "1 names refused, not written !");
      EXPECT_EQ(Mem().Names(), (std::vector<std::string>{"a", "ok1", "ok2"}));
      EXPECT_TRUE(PathsUnder("a/").empty());
      EXPECT_TRUE(PathsUnder("/a").empty());
      // Only the good entries' folder (the current one) was entered.
      for (const std::string& call : Mem().FileCalls())
        if (call.rfind("EnterFolder", 0) == 0) {
          EXPECT_TRUE(call == "EnterFolder " || call == "EnterFolder  (make)") << call;
        }
    }
  }
}

TEST_F(TreeRun, FirstVersionStillRefusesPaths) {
  for (const char* name : {"a/b", "a/b/c"}) {
    SCOPED_TRACE(name);
    MemoryPlatform::Reset();
    Mem().AddDirectory("a");
    Mem().AddDirectory("a/b");
    RunResult r = RunFlat({{"ok1", "1"}, {name, "payload"}, {"ok2", "2"}});
    EXPECT_EQ(r.ExitCode, 1) << Mem().ScreenText();
    EXPECT_EQ(Row(FirstEntryRow + 1), At20(name, Refused));
    EXPECT_EQ(Row(FirstEntryRow + 4), "1 names refused, not written !");
    EXPECT_EQ(PathsUnder("a/"), (std::vector<std::string>{"a/b"}));
    EXPECT_EQ(Mem().Calls(Op::EnterFolder), 0);  // the first version has one folder: the current one
  }
}

// In the first version the folder bit on an empty entry makes no folder:
// the entry is an empty file, as it always was.
TEST_F(TreeRun, FirstVersionHasNoFolderEntries) {
  RunResult r = RunFlat({{"dir", "", qrx::DefaultDosTime, AttrDirectory}});
  ASSERT_EQ(r.ExitCode, 0) << Mem().ScreenText();
  ASSERT_NE(Mem().Find("dir"), nullptr);
  EXPECT_EQ(Mem().Find("dir")->Kind, EntryKind::File);
  EXPECT_EQ(Mem().Bytes("dir"), "");
}

// The executable bit reaches the platform only from an archive of the
// second version; every other bit goes as stored in both.
TEST_F(TreeRun, ExecutableBitReachesTheFilesOnlyInTheSecondVersion) {
  struct Case {
    uint16_t stored;
    uint16_t tree, flat;  // what FileSetAttr is given
  } cases[] = {
      {0x40, 0x40, 0x00}, {0x60, 0x60, 0x20}, {0x61, 0x61, 0x21}, {0x67, 0x67, 0x27}, {0x21, 0x21, 0x21},
  };
  for (const Case& c : cases) {
    for (bool tree : {true, false}) {
      SCOPED_TRACE(testing::Message() << "stored 0x" << std::hex << c.stored << (tree ? " in QRX02" : " in QRX01"));
      MemoryPlatform::Reset();
      const std::vector<NamedContent> files = {{"run.sh", "#!/bin/sh\n", qrx::DefaultDosTime, c.stored}};
      RunResult r = tree ? RunTree(files) : RunFlat(files);
      ASSERT_EQ(r.ExitCode, 0) << Mem().ScreenText();
      ASSERT_NE(Mem().Node("run.sh"), nullptr);
      ASSERT_TRUE(Mem().Node("run.sh")->Attr.has_value());
      EXPECT_EQ(*Mem().Node("run.sh")->Attr, tree ? c.tree : c.flat);
    }
  }
}

// An existing file in a folder is asked about like one in the current
// folder, and the new file takes its name by a rename inside that folder.
// Both as the first entry and as a later one, answered yes and no.
TEST_F(TreeRun, OverwriteQuestionAndRenameInsideTheFolder) {
  for (bool first : {true, false}) {
    for (char answer : {'y', 'n'}) {
      SCOPED_TRACE(std::string(first ? "first" : "later") + ", answered " + answer);
      MemoryPlatform::Reset();
      Mem().AddDirectory("d");
      Mem().AddDirectory("d/e");
      Mem().AddFile("d/e/f.txt", "old");
      Mem().AddFile("f.txt", "top, never touched");
      std::vector<NamedContent> files = {{"ok", "1"}, {"d/e/f.txt", "new"}};
      if (first) files.erase(files.begin());
      RunResult r = RunTree(files, std::string(1, answer));
      ASSERT_EQ(r.ExitCode, 0) << Mem().ScreenText();
      EXPECT_EQ(Row(FirstEntryRow + (first ? 0 : 1)), At20("d/e/f.txt", "Done !"));
      const auto writes = Mem().Writes();
      EXPECT_EQ(std::count(writes.begin(), writes.end(), Question), 1);
      EXPECT_EQ(Mem().KeysLeft(), 0u);
      EXPECT_EQ(Mem().Bytes("d/e/f.txt"), answer == 'y' ? "new" : "old");
      EXPECT_EQ(Mem().Bytes("f.txt"), "top, never touched");
      EXPECT_FALSE(AnyTemporaryLeft());
      const auto& calls = Mem().FileCalls();
      const auto rename = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
        return call.rfind("Rename d/e/qrx-", 0) == 0;
      });
      if (answer == 'y') {
        ASSERT_NE(rename, calls.end()) << testing::PrintToString(calls);
        EXPECT_TRUE(rename->ends_with(".tmp to d/e/f.txt")) << *rename;
      } else {
        EXPECT_EQ(rename, calls.end());
      }
    }
  }
}

// The folder an existing file stands in is entered before the question and
// written in after it, not looked up anew: what is planted under the
// folder's names while the user decides has no say in where the file goes.
// A missing folder, which asks nothing, is made where the file is created.
TEST_F(TreeRun, TheFolderOfTheQuestionIsTheFolderWrittenIn) {
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first" : "later");
    MemoryPlatform::Reset();
    Mem().AddDirectory("d");
    Mem().AddFile("d/f", "old");
    Mem().AddDirectory("/outside");
    std::vector<NamedContent> files = {{"ok", "1"}, {"d/f", "new"}, {"m/g", "made"}};
    if (first) files.erase(files.begin());
    // At the answer, a link to the outside stands where the folder was.
    Mem().AfterCall(Op::KeyRead, 2, [] { Mem().entries_["d"] = Entry{EntryKind::Symlink, nullptr, "/outside"}; });
    RunResult r = RunTree(files, "y");
    EXPECT_FALSE(r.RunError) << r.Report;
    ASSERT_EQ(r.ExitCode, 0) << Mem().ScreenText();
    EXPECT_EQ(Row(FirstEntryRow + (first ? 0 : 1)), At20("d/f", "Done !"));
    EXPECT_TRUE(PathsUnder("/outside/").empty());
    const auto& calls = Mem().FileCalls();
    EXPECT_EQ(Count(calls, "EnterFolder d"), 1);
    EXPECT_EQ(Count(calls, "EnterFolder d (make)"), 0);
    EXPECT_EQ(Count(calls, "EnterFolder m"), 1);
    EXPECT_EQ(Count(calls, "EnterFolder m (make)"), 1);
    EXPECT_EQ(Mem().Bytes("m/g"), "made");
  }
}

}  // namespace
}  // namespace qrxtest
