// CreateArchive given folders: which container version it writes, the
// entries a tree becomes and their order, the paths it gives them, what it
// does with links, special files and paths too long, and what -x leaves
// out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <map>

#include "../platform/scoped_tz.h"
#include "archive/create.h"
#include "decode/crc32.h"
#include "test_folder.h"

namespace qrx {
namespace {

namespace fs = std::filesystem;

uint32_t CrcOf(const std::string& s) { return Crc32(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

class TreeTest : public testing::TestFolder {
 protected:
  // Bare containers beside the tree, in a folder of their own.
  CreateResult Create(const std::vector<std::string>& paths, const std::vector<std::string>& exclude = {},
                      uint8_t nameSystems = CreateOptions().nameSystems) {
    fs::create_directories(dir_ / "out");
    CreateOptions o;
    o.output = dir_ / "out" / "tree.qrx";
    o.containerOnly = true;
    o.exclude = exclude;
    o.nameSystems = nameSystems;
    o.warning = [this](const std::string& w) { warnings_.push_back(w); };
    fs::remove(o.output);
    warnings_.clear();
    return CreateArchive(paths, o);
  }

  std::string Path(const std::string& relative) const { return (dir_ / relative).string(); }

  void Folder(const std::string& relative) const { fs::create_directories(dir_ / relative); }

  static std::vector<std::string> NamesOf(const CreateResult& r) {
    std::vector<std::string> names;
    for (const ContainerEntry& e : r.entries) names.push_back(e.name);
    return names;
  }

  std::string Archive() const { return Read(dir_ / "out" / "tree.qrx"); }

  std::vector<std::string> warnings_;
};

// The first version, byte for byte as ever, for plain files alone (and for
// a folder given as "." that holds only plain files: no entry needs more);
// the second as soon as an entry is a folder, a path or an executable.
TEST_F(TreeTest, TheVersionIsTheFirstUnlessAnEntryNeedsTheSecond) {
  Write("plain/a", "a");
  Write("plain/b", "b");
  Write("nested/sub/c", "c");
  const std::string tool = Write("tool/run", "#!/bin/sh\n");
  chmod(tool.c_str(), 0755);
  const std::string groupOnly = Write("group/run", "x");
  chmod(groupOnly.c_str(), 0654);  // others and the group may run it, its owner not
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    ContainerVersion version;
  } cases[] = {
      {"plain files", {Path("plain/a"), Path("plain/b")}, ContainerVersion::Flat},
      {"a folder's contents as '.'", {Path("plain/.")}, ContainerVersion::Flat},
      {"a file its owner may not run", {groupOnly}, ContainerVersion::Flat},
      {"a folder", {Path("plain")}, ContainerVersion::Tree},
      {"a folder's contents that hold a folder", {Path("nested/.")}, ContainerVersion::Tree},
      {"an executable", {Path("plain/a"), tool}, ContainerVersion::Tree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CreateResult r = Create(c.paths);
    ASSERT_EQ(r.problems, std::vector<std::string>{});
    EXPECT_EQ(r.version, c.version);
    const char* magic = c.version == ContainerVersion::Tree ? "QRX02\x1A" : "QRX01\x1A";
    EXPECT_EQ(Archive().substr(0, 6), magic);
  }
}

// The header and directory bytes of two small archives, so that the format
// cannot drift: plain files in the first version, and a tree (a folder, a
// file, an empty folder, an executable) in the second.
TEST_F(TreeTest, TheDirectoryBytesOfASmallTree) {
  ScopedTz utc("UTC");
  const std::string a = Write("t/a", "A\n");
  const std::string run = Write("t/run", "r");
  Folder("t/e");
  chmod(a.c_str(), 0644);
  chmod(run.c_str(), 0755);
  struct utimbuf t{981173106, 981173106};  // 2001-02-03 04:05:06: DOS 0x2A4320A3
  for (const char* p : {"t/a", "t/run", "t/e", "t"}) utime(Path(p).c_str(), &t);
  const std::string time = "\xA3\x20\x43\x2A";
  const std::string zero4(4, '\0');
  using namespace std::string_literals;

  chmod(run.c_str(), 0644);
  utime(run.c_str(), &t);
  ASSERT_EQ(Create({a, run}).problems, std::vector<std::string>{});
  const std::string flatHead = "QRX01\x1A\x02\x00"s                                              //
                               + "\x01" "a" + "\x02\x00\x00\x00"s + "\xA5\x85\x6E\x48" + time + "\x20\x00"s  //
                               + "\x03" "run" + "\x01\x00\x00\x00"s + "\x9D\xFF\x09\x6C" + time + "\x20\x00"s;
  EXPECT_EQ(Archive().substr(0, flatHead.size()), flatHead);

  chmod(run.c_str(), 0755);
  utime(run.c_str(), &t);
  const CreateResult tree = Create({Path("t")});
  ASSERT_EQ(tree.problems, std::vector<std::string>{});
  const std::string treeHead = "QRX02\x1A\x04\x00"s                                                 //
                               + "\x01" "t" + zero4 + zero4 + time + "\x10\x00"s                              //
                               + "\x03" "t/a" + "\x02\x00\x00\x00"s + "\xA5\x85\x6E\x48" + time + "\x20\x00"s  //
                               + "\x03" "t/e" + zero4 + zero4 + time + "\x10\x00"s                            //
                               + "\x05" "t/run" + "\x01\x00\x00\x00"s + "\x9D\xFF\x09\x6C" + time + "\x60\x00"s;
  const std::string archive = Archive();
  EXPECT_EQ(archive.substr(0, treeHead.size()), treeHead);
  const std::vector<uint8_t> stream = EncodeStream(std::span(reinterpret_cast<const uint8_t*>("A\nr"), 3),
                                                   Level::Normal);
  EXPECT_EQ(archive.substr(treeHead.size()), std::string(stream.begin(), stream.end()));
}

// A folder's entry comes before its contents, each folder's names in byte
// order and depth first (so "a/x" before "a b" and "a-c", though ' ' and
// '-' sort before '/'); empty folders are entries; the same base name in
// several folders is no clash. The stream holds the files' contents in the
// entries' order; the sizes and CRC-32s are the files'.
TEST_F(TreeTest, ATreeIsStoredFolderFirstInByteOrderDepthFirst) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"docs/a/x", "ax"},       {"docs/a b", "a blank"}, {"docs/a-c", "a dash"},
      {"docs/B", "capital"},    {"docs/sub/deep/x", "deep x"}, {"docs/sub/x", ""},
      {"docs/\xC3\xA9t\xC3\xA9", "summer"},
  };
  for (const auto& [name, content] : files) Write(name, content);
  Folder("docs/empty");
  Folder("docs/sub/none");
  const CreateResult r = Create({Path("docs")});
  ASSERT_EQ(r.problems, std::vector<std::string>{});
  EXPECT_EQ(NamesOf(r), (std::vector<std::string>{"docs", "docs/B", "docs/a", "docs/a/x", "docs/a b", "docs/a-c",
                                                  "docs/empty", "docs/sub", "docs/sub/deep", "docs/sub/deep/x",
                                                  "docs/sub/none", "docs/sub/x", "docs/\xC3\xA9t\xC3\xA9"}));
  std::string all;
  for (const ContainerEntry& e : r.entries) {
    SCOPED_TRACE(e.name);
    auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == e.name; });
    if (file == files.end()) {
      EXPECT_EQ(e.attr, AttrDirectory);
      EXPECT_EQ(e.size, 0u);
      EXPECT_EQ(e.crc, 0u);
      continue;
    }
    EXPECT_EQ(e.attr & (AttrDirectory | AttrExecutable), 0);
    EXPECT_EQ(e.size, file->second.size());
    EXPECT_EQ(e.crc, CrcOf(file->second));
    all += file->second;
  }
  EXPECT_EQ(r.contentSize, all.size());
  const std::vector<uint8_t> stream =
      EncodeStream(std::span(reinterpret_cast<const uint8_t*>(all.data()), all.size()), Level::Normal);
  const std::vector<uint8_t> head = ContainerHead(r.entries, ContainerVersion::Tree);
  EXPECT_TRUE(Archive() == std::string(head.begin(), head.end()) + std::string(stream.begin(), stream.end()));
}

// What a folder given is stored as: its last component whatever leads to
// it, a trailing '/' or not; a folder without a name of its own (".",
// "..", "x/.") stores its contents alone. Files given keep their base
// names beside it, and a symbolic link given to a folder is followed.
TEST_F(TreeTest, HowAFolderGivenIsNamed) {
  Write("top/docs/a", "a");
  Write("top/docs/sub/b", "b");
  Write("top/file", "f");
  fs::create_directory_symlink("docs", dir_ / "top" / "link");
  const std::vector<std::string> docs = {"docs", "docs/a", "docs/sub", "docs/sub/b"};
  const std::vector<std::string> contents = {"a", "sub", "sub/b"};
  struct Case {
    std::string path;
    std::vector<std::string> names;
  } cases[] = {
      {Path("top/docs"), docs},
      {Path("top/docs/"), docs},
      {Path("top/docs//"), docs},
      {Path("top/./docs"), docs},
      {Path("top/docs/sub/../../docs"), docs},
      {Path("top/docs/."), contents},
      {Path("top/docs/./"), contents},
      {Path("top/docs/sub/.."), contents},
      {Path("top/link"), {"link", "link/a", "link/sub", "link/sub/b"}},
      {Path("top/docs/sub/b"), {"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CreateResult r = Create({c.path});
    EXPECT_EQ(r.problems, std::vector<std::string>{});
    EXPECT_EQ(NamesOf(r), c.names);
  }
  // A path given with a trailing '/' is named without it in messages.
  ASSERT_EQ(mkfifo(Path("top/docs/sub/pipe").c_str(), 0644), 0);
  EXPECT_EQ(Create({Path("top/docs//")}).problems,
            std::vector<std::string>{Path("top/docs/sub/pipe") + " is not a regular file"});
  fs::remove(dir_ / "top/docs/sub/pipe");
  // Several paths, in the order given, each with its tree.
  const CreateResult r = Create({Path("top/file"), Path("top/docs/sub"), Path("top/docs/a")});
  EXPECT_EQ(r.problems, std::vector<std::string>{});
  EXPECT_EQ(NamesOf(r), (std::vector<std::string>{"file", "sub", "sub/b", "a"}));
}

// A path of 255 bytes is stored; one of 256 is refused, and a folder whose
// own path is too long is one problem, its contents not looked at.
TEST_F(TreeTest, PathsUpTo255BytesAreStoredLongerOnesRefused) {
  std::string deep = "t";
  for (char c : {'a', 'b', 'c', 'd'}) deep += "/" + std::string(50, c);  // 205 bytes
  const std::string fits = deep + "/" + std::string(49, 'f');             // 255
  const std::string over = deep + "/" + std::string(50, 'o');             // 256
  const std::string folder = deep + "/" + std::string(50, 'F');           // 256, a folder
  Write(fits, "fits");
  const CreateResult ok = Create({Path("t")});
  ASSERT_EQ(ok.problems, std::vector<std::string>{});
  ASSERT_EQ(NamesOf(ok).back(), fits);
  EXPECT_EQ(fits.size(), 255u);

  Write(over, "over");
  Write(folder + "/inside", "never looked at");
  const CreateResult r = Create({Path("t")});
  EXPECT_EQ(r.problems, (std::vector<std::string>{Path(folder) + " has a path longer than 255 bytes",
                                                  Path(over) + " has a path longer than 255 bytes"}));
  EXPECT_TRUE(r.entries.empty());
  EXPECT_FALSE(fs::exists(dir_ / "out" / "tree.qrx"));
}

// Inside a folder a link to a file is that file under the link's name, a
// link to a folder is left out with a warning, a link to nothing is a
// missing file. A pipe, a second entry of one path and a name the
// extractor would not create are refused as for files given; each problem
// in the order met, nothing written.
TEST_F(TreeTest, LinksSpecialFilesAndBadNamesInAFolder) {
  Write("d/file", "the file's bytes");
  Write("d/sub/x", "x");
  fs::create_symlink("file", dir_ / "d" / "to file");
  fs::create_symlink("sub", dir_ / "d" / "to folder");
  fs::create_symlink(dir_ / "d" / "sub", dir_ / "d" / "to folder, absolute");
  const CreateResult linked = Create({Path("d")});
  ASSERT_EQ(linked.problems, std::vector<std::string>{});
  EXPECT_EQ(NamesOf(linked), (std::vector<std::string>{"d", "d/file", "d/sub", "d/sub/x", "d/to file"}));
  EXPECT_EQ(linked.entries[4].size, 16u);
  EXPECT_EQ(linked.entries[4].crc, CrcOf("the file's bytes"));
  EXPECT_EQ(warnings_, (std::vector<std::string>{Path("d/to folder") + " is a link to a folder; left out",
                                                 Path("d/to folder, absolute") + " is a link to a folder; left out"}));

  fs::create_symlink("absent", dir_ / "d" / "dangling");
  ASSERT_EQ(mkfifo(Path("d/sub/pipe").c_str(), 0644), 0);
  Write("d/sub/a:b", "colon");
  Write("d/sub/bad:folder/inside", "never looked at");
  Write("other/d/file", "another d/file");
  const CreateResult r = Create({Path("d"), Path("other/d")});
  EXPECT_EQ(r.problems, (std::vector<std::string>{
                            Path("d/dangling") + ": No such file or directory",
                            Path("d/sub/a:b") +
                                " has a name with '\\', ':' or a line feed, which the extractor would not create",
                            Path("d/sub/bad:folder") +
                                " has a name with '\\', ':' or a line feed, which the extractor would not create",
                            Path("d/sub/pipe") + " is not a regular file",
                            Path("other/d") + ": a second entry named 'd'",
                        }));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "tree.qrx"));
  EXPECT_EQ(Names(dir_ / "out"), std::set<std::string>{});  // no temporary file either
}

// -x leaves out what a pattern matches, a folder with everything in it:
// matched against the stored path ('*' not across '/') and against the
// last component alone.
TEST_F(TreeTest, ExcludePatternsLeaveOutPathsAndFolders) {
  for (const char* f : {"docs/a.o", "docs/b.c", "docs/sub/c.o", "docs/sub/d.c", "docs/.git/config", "docs/sub/.git/x"})
    Write(f, f);
  const std::vector<std::string> all = {"docs",     "docs/.git",   "docs/.git/config", "docs/a.o",
                                        "docs/b.c", "docs/sub",    "docs/sub/.git",    "docs/sub/.git/x",
                                        "docs/sub/c.o", "docs/sub/d.c"};
  auto without = [&](std::vector<std::string> gone) {
    std::vector<std::string> names;
    for (const std::string& n : all)
      if (std::find(gone.begin(), gone.end(), n) == gone.end()) names.push_back(n);
    return names;
  };
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> names;
  } cases[] = {
      {{}, all},
      {{"*.o"}, without({"docs/a.o", "docs/sub/c.o"})},
      {{"docs/*.o"}, without({"docs/a.o"})},
      {{"*/*.o"}, without({"docs/a.o"})},
      {{"docs/*/*.o"}, without({"docs/sub/c.o"})},
      {{".git"}, without({"docs/.git", "docs/.git/config", "docs/sub/.git", "docs/sub/.git/x"})},
      {{"docs/sub"}, without({"docs/sub", "docs/sub/.git", "docs/sub/.git/x", "docs/sub/c.o", "docs/sub/d.c"})},
      {{"docs/sub/*"}, without({"docs/sub/.git", "docs/sub/.git/x", "docs/sub/c.o", "docs/sub/d.c"})},
      {{"*.o", "?.c", ".*"},
       {"docs", "docs/sub"}},
      {{"[ab].*"}, without({"docs/a.o", "docs/b.c"})},
      {{"sub/c.o"}, all},  // a stored path is matched whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.patterns));
    const CreateResult r = Create({Path("docs")}, c.patterns);
    EXPECT_EQ(r.problems, std::vector<std::string>{});
    EXPECT_EQ(NamesOf(r), c.names);
  }
  // A path given is matched too; with everything left out nothing is
  // written.
  const CreateResult none = Create({Path("docs"), Path("docs/a.o")}, {"docs", "*.o"});
  EXPECT_EQ(none.problems,
            std::vector<std::string>{"no files or folders to archive: every path given was left out or holds nothing"});
  EXPECT_FALSE(fs::exists(dir_ / "out" / "tree.qrx"));
}

// Files keep their read-only bit and get the executable one when their
// owner may run them; a folder is a folder whatever its mode; a link is
// judged by the file it leads to.
TEST_F(TreeTest, AttributesOfFilesAndFolders) {
  struct Case {
    const char* name;
    mode_t mode;
    uint16_t attr;
  } cases[] = {
      {"plain", 0644, 0x20}, {"read-only", 0444, 0x21}, {"run", 0755, 0x60},
      {"run read-only", 0555, 0x61}, {"owner runs only", 0700, 0x60}, {"others run", 0645, 0x20},
  };
  for (const Case& c : cases) chmod(Write(std::string("m/") + c.name, c.name).c_str(), c.mode);
  fs::create_symlink("run", dir_ / "m" / "to run");
  Folder("m/locked");
  chmod(Path("m/locked").c_str(), 0500);
  const CreateResult r = Create({Path("m")});
  chmod(Path("m/locked").c_str(), 0700);
  ASSERT_EQ(r.problems, std::vector<std::string>{});
  std::map<std::string, uint16_t> attrs;
  for (const ContainerEntry& e : r.entries) attrs[e.name] = e.attr;
  for (const Case& c : cases) EXPECT_EQ(attrs["m/" + std::string(c.name)], c.attr) << c.name;
  EXPECT_EQ(attrs["m/to run"], 0x60);
  EXPECT_EQ(attrs["m"], AttrDirectory);
  EXPECT_EQ(attrs["m/locked"], AttrDirectory);
}

// The output met in a folder given is never packed: an old one is left
// out with a warning as a file given would be, the temporary file beside
// it silently.
TEST_F(TreeTest, TheOutputInsideTheTreeIsLeftOut) {
  Write("here/a", "a");
  CreateOptions o;
  o.output = dir_ / "here" / "x.qrx";
  o.containerOnly = true;
  o.warning = [this](const std::string& w) { warnings_.push_back(w); };
  const CreateResult first = CreateArchive({Path("here/.")}, o);
  ASSERT_EQ(first.problems, std::vector<std::string>{});
  EXPECT_EQ(NamesOf(first), std::vector<std::string>{"a"});
  EXPECT_EQ(warnings_, std::vector<std::string>{});
  const CreateResult again = CreateArchive({Path("here")}, o);
  ASSERT_EQ(again.problems, std::vector<std::string>{});
  EXPECT_EQ(NamesOf(again), (std::vector<std::string>{"here", "here/a"}));
  EXPECT_EQ(warnings_, std::vector<std::string>{Path("here/x.qrx") + " is the archive being written; left out"});
  EXPECT_EQ(Names(dir_ / "here"), (std::set<std::string>{"a", "x.qrx"}));
}

// A name the Windows stub will not create is warned about once where it
// appears, with the path it has, and not again for what is inside it.
TEST_F(TreeTest, WindowsNameWarningsComeOncePerFolder) {
  Write("w/CON/a", "a");
  Write("w/CON/b.", "b");
  Write("w/ok/x.", "x");
  const CreateResult r = Create({Path("w")});
  ASSERT_EQ(r.problems, std::vector<std::string>{});
  EXPECT_EQ(warnings_,
            (std::vector<std::string>{
                "'w/CON': 'CON' is a device name on Windows; the Windows stub will not create it",
                "'w/ok/x.': 'x.' ends in a dot, which Windows would drop; the Windows stub will not create it"}));
}

// The systems asked about decide the warnings, each still once where the
// name appears: DOS's only when asked (its 8.3 rule, its devices), and
// then no Windows ones; a folder DOS refuses hides what is inside it, a
// folder only Windows refuses does not.
TEST_F(TreeTest, NameWarningsSpeakOfTheSystemsAskedAbout) {
  Write("d/longfolder/a", "a");
  Write("d/longfolder/b.", "b");
  Write("d/ok/COM5", "c");
  Write("d/ok/aux.txt", "x");
  Write("d/ok/README.TXT", "r");
  const std::string windows = "; the Windows stub will not create it", dos = "; the DOS stub will not create it";
  struct Case {
    const char* what;
    uint8_t systems;
    std::vector<std::string> warnings;
  } cases[] = {
      {"by default: Linux and Windows", CreateOptions().nameSystems,
       {"'d/longfolder/b.': 'b.' ends in a dot, which Windows would drop" + windows,
        "'d/ok/COM5': 'COM5' is a device name on Windows" + windows,
        "'d/ok/aux.txt': 'aux.txt' is a device name on Windows" + windows}},
      {"DOS", NameSystemDos,
       {"'d/longfolder': 'longfolder' is not an 8.3 name DOS keeps as it is" + dos,
        "'d/ok/aux.txt': 'aux.txt' is a device name on DOS" + dos}},
      {"Linux alone", NameSystemPosix, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CreateResult r = Create({Path("d")}, {}, c.systems);
    ASSERT_EQ(r.problems, std::vector<std::string>{});
    EXPECT_EQ(NamesOf(r), (std::vector<std::string>{"d", "d/longfolder", "d/longfolder/a", "d/longfolder/b.", "d/ok",
                                                    "d/ok/COM5", "d/ok/README.TXT", "d/ok/aux.txt"}));
    EXPECT_EQ(warnings_, c.warnings);
  }
}

}  // namespace
}  // namespace qrx
