// CreateArchive as a library call: the bytes and mode it writes, every
// problem reported before anything is written, and nothing left behind when
// the writing fails or a signal ends the run.
#include "archive/create.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include "archive/dos_time.h"
#include "archive/output_file.h"
#include "decode/crc32.h"
#include "test_folder.h"

namespace qrx {
namespace {

namespace fs = std::filesystem;

// Bytes that pass for a sealed stub of `size` bytes: the ArchiveOffset
// record somewhere inside, holding that size.
std::vector<uint8_t> FakeStub(uint32_t size) {
  std::vector<uint8_t> stub(size, 0xCC);
  std::span<const uint8_t> mark = ArchiveOffsetMark();
  std::copy(mark.begin(), mark.end(), stub.begin() + 100);
  for (int k = 0; k < 4; ++k) stub[100 + mark.size() + size_t(k)] = uint8_t(size >> (8 * k));
  return stub;
}

mode_t Umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

class CreateTest : public testing::TestFolder {
 protected:
  CreateOptions Options(bool containerOnly = false) const {
    CreateOptions o;
    o.output = dir_ / "out.sfx";
    o.containerOnly = containerOnly;
    o.stub = FakeStub(600);
    return o;
  }
};

// The archive is the stub, the header and directory with each file's
// size, CRC-32, time and attribute, then exactly the stream the encoder
// makes of the contents in memory; the progress runs from 0 to the content
// size. A self-extracting file is executable, a bare container not.
TEST_F(CreateTest, WritesTheStubTheDirectoryAndTheEncodedContents) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "row " + std::to_string(i % 97) + " of the table\n";
  const std::vector<std::pair<std::string, std::string>> contents = {
      {"empty first", ""}, {"table.txt", text}, {"middle", ""}, {"short", "abc"}, {"ro", "read only"}, {"last", ""}};
  std::vector<std::string> paths;
  std::string all;
  struct utimbuf t{981173106, 981173106};  // 2001-02-03
  for (const auto& [name, content] : contents) {
    paths.push_back(Write("in/" + name, content));
    utime(paths.back().c_str(), &t);
    all += content;
  }
  chmod(paths[4].c_str(), 0444);
  const std::vector<uint8_t> stream =
      EncodeStream(std::span(reinterpret_cast<const uint8_t*>(all.data()), all.size()), Level::Normal);

  for (bool containerOnly : {false, true}) {
    SCOPED_TRACE(containerOnly ? "bare container" : "self-extracting");
    CreateOptions options = Options(containerOnly);
    options.threads = 3;
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    options.progress = [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); };
    const CreateResult r = CreateArchive(paths, options);
    ASSERT_EQ(r.problems, std::vector<std::string>{});

    ASSERT_EQ(r.entries.size(), contents.size());
    for (size_t i = 0; i < contents.size(); ++i) {
      const std::string& content = contents[i].second;
      EXPECT_EQ(r.entries[i].name, contents[i].first);
      EXPECT_EQ(r.entries[i].size, content.size());
      EXPECT_EQ(r.entries[i].crc, Crc32(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
      EXPECT_EQ(r.entries[i].dosTime, ToDosTime(t.modtime).packed);
      EXPECT_EQ(r.entries[i].attr, i == 4 ? 0x21 : 0x20);
    }
    std::vector<uint8_t> expected = containerOnly ? std::vector<uint8_t>{} : FakeStub(600);
    const std::vector<uint8_t> head = ContainerHead(r.entries);
    expected.insert(expected.end(), head.begin(), head.end());
    expected.insert(expected.end(), stream.begin(), stream.end());
    const std::string written = Read(options.output);
    EXPECT_TRUE(written == std::string(expected.begin(), expected.end())) << "the archive differs";
    EXPECT_EQ(r.contentSize, all.size());
    EXPECT_EQ(r.archiveSize, expected.size());
    EXPECT_EQ(r.stubSize, containerOnly ? 0u : 600u);
    EXPECT_EQ(fs::status(options.output).permissions(),
              fs::perms((containerOnly ? 0666 : 0777) & ~Umask()));
    EXPECT_EQ(Names(), (std::set<std::string>{"in", "out.sfx"}));

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), std::make_pair(uint64_t(0), uint64_t(all.size())));
    EXPECT_EQ(progress.back(), std::make_pair(uint64_t(all.size()), uint64_t(all.size())));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    fs::remove(options.output);
  }
}

// Every problem, each file's in the order given and the stub's last, before
// anything is written or read for the stream; the same with one thread and
// with several, where the paths given (more than a run of them) are looked
// up side by side before the walk, and a FIFO given is not opened.
TEST_F(CreateTest, ReportsEveryProblemAndWritesNothing) {
  const std::string fine = Write("fine", "fine");
  const std::string colon = Write("a:b", "x");
  const std::string twin = Write("other/fine", "the other");
  fs::create_directories(dir_ / "folder");
  ASSERT_EQ(mkfifo((dir_ / "folder" / "pipe").c_str(), 0644), 0);
  const std::string big = Write("big", "");
  fs::resize_file(big, uint64_t(1) << 31);  // sparse
  const std::string folder = (dir_ / "folder").string(), absent = (dir_ / "absent").string();
  const std::string pipe = folder + "/pipe";
  std::vector<std::string> paths = {fine, folder, colon, twin, absent, pipe, big, "/dev/null", fine};
  for (int i = 0; i < 100; ++i) paths.push_back(Write("many/n" + std::to_string(i), "n"));

  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    CreateOptions options = Options();
    options.threads = threads;
    options.stub = MissingStub{"no stub to be had"};
    bool progressed = false;
    options.progress = [&](uint64_t, uint64_t) { progressed = true; };
    const CreateResult r = CreateArchive(paths, options);
    EXPECT_EQ(r.problems, (std::vector<std::string>{
                              pipe + " is not a regular file",
                              colon + " has a name with '\\', ':' or a line feed, which the extractor would not create",
                              twin + ": a second entry named 'fine'",
                              absent + ": No such file or directory",
                              pipe + " is not a regular file",
                              big + " is 2 GiB or larger, more than an entry can hold",
                              "/dev/null is not a regular file",
                              fine + ": a second entry named 'fine'",
                              "no stub to be had",
                          }));
    EXPECT_TRUE(r.entries.empty());
    EXPECT_FALSE(progressed);
    EXPECT_EQ(Names(), (std::set<std::string>{"fine", "a:b", "other", "folder", "big", "many"}));
  }
}

TEST_F(CreateTest, RefusesMoreThan65535Files) {
  const std::vector<std::string> files(65536, Write("same", "x"));
  const CreateResult r = CreateArchive(files, Options(true));
  ASSERT_EQ(r.problems.size(), 65536u);  // and 65535 second entries
  EXPECT_EQ(r.problems.front(), "more than 65535 files");
  EXPECT_FALSE(fs::exists(dir_ / "out.sfx"));
}

// The stub must be sealed: its ArchiveOffset record, exactly one, holds
// its own size. A bare container needs none.
TEST_F(CreateTest, RefusesAStubThatIsNotSealed) {
  const std::string file = Write("file", "content");
  std::vector<uint8_t> twoMarks = FakeStub(600);
  std::span<const uint8_t> mark = ArchiveOffsetMark();
  std::copy(mark.begin(), mark.end(), twoMarks.begin() + 300);
  const std::vector<uint8_t> says700 = FakeStub(700);
  const std::string sealedElsewhere = Write("600 bytes", std::string(says700.begin(), says700.begin() + 600));
  const std::string absent = (dir_ / "absent").string();
  struct Case {
    const char* what;
    decltype(CreateOptions::stub) stub;
    std::string problem;
  } cases[] = {
      {"no record", std::vector<uint8_t>(600, 0), "the stub: no single ArchiveOffset record"},
      {"two records", twoMarks, "the stub: no single ArchiveOffset record"},
      {"another size", std::vector<uint8_t>(says700.begin(), says700.begin() + 600), "the stub is not a sealed stub"},
      {"a file of another size", fs::path(sealedElsewhere), sealedElsewhere + " is not a sealed stub"},
      {"a file that is not there", fs::path(absent), "cannot open " + absent + ": No such file or directory"},
      {"none to be had", MissingStub{"none here"}, "none here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateOptions options = Options();
    options.stub = c.stub;
    EXPECT_EQ(CreateArchive({file}, options).problems, std::vector<std::string>{c.problem});
    EXPECT_FALSE(fs::exists(options.output));
    options.containerOnly = true;
    EXPECT_EQ(CreateArchive({file}, options).problems, std::vector<std::string>{});
    EXPECT_TRUE(fs::remove(options.output));
  }
}

// A failure once writing has begun is the one problem, and neither the
// output nor its temporary file is left. Files are changed from the
// progress callback: (0, total) comes before any file is read (the
// ExtraLength's samples too), and (total, total) after the stream's last
// read, before the files are checked to end. The same with one thread and
// with several, where a reader thread reads the files ahead.
TEST_F(CreateTest, AFailureWhileWritingLeavesNothing) {
  struct Case {
    const char* what;
    const char* file;    // changed...
    bool atEnd;          // ...at (total, total), else at (0, total)
    bool shrink;         // cut to half, else a byte appended
    const char* output;  // in the case's folder
  } cases[] = {
      {"shrunk before its turn", "b", false, true, "out.sfx"},
      {"grown before its turn", "c", false, false, "out.sfx"},
      {"empty, then grown", "empty", false, false, "out.sfx"},
      {"grown after its last byte", "c", true, false, "out.sfx"},
      {"no folder to write in", nullptr, false, false, "absent/out.sfx"},
  };
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
  int n = 0;
  for (int threads : {1, 3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      const std::string folder = "case" + std::to_string(n++);
      const fs::path in = dir_ / folder;
      const std::vector<std::string> files = {Write(folder + "/a", text), Write(folder + "/b", text.substr(7)),
                                              Write(folder + "/empty", ""), Write(folder + "/c", text.substr(3))};
      CreateOptions options = Options();
      options.output = in / c.output;
      options.threads = threads;
      options.progress = [&](uint64_t done, uint64_t total) {
        if (!c.file || done != (c.atEnd ? total : 0)) return;
        const fs::path path = in / c.file;
        if (c.shrink) fs::resize_file(path, fs::file_size(path) / 2);
        else std::ofstream(path, std::ios::app) << "+";
      };
      const CreateResult r = CreateArchive(files, options);
      const std::string expected =
          c.file ? (in / c.file).string() + ": changed while it was read"
                 : "cannot write in " + (in / "absent").string() + ": No such file or directory";
      EXPECT_EQ(r.problems, std::vector<std::string>{expected});
      EXPECT_EQ(Names(in), (std::set<std::string>{"a", "b", "empty", "c"}));
    }
  }
}

// A signal while the output is being written removes the temporary file
// and still ends the process by that signal.
TEST_F(CreateTest, ASignalRemovesTheTemporaryFile) {
  // The "fast" style: the child is a fork of this test, in this folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          OutputFile out(dir_ / "out.sfx");
          out.Append(std::vector<uint8_t>(1000, 7));
          if (Names() != std::set<std::string>{}) std::raise(sig);
          std::_Exit(3);  // no temporary file to be seen: not the fault looked for
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_EQ(Names(), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace qrx
