// The paths qrx is given, end to end: "--" lets every command take a name
// that starts with '-'.
#include <sstream>

#include "harness.h"

namespace qrx::e2e {
namespace {

namespace fs = std::filesystem;

class QrxPaths : public E2eTest {
 protected:
  // Runs qrx in the work directory with no terminal and standard input
  // empty; as nobody when `unprivileged` and the test runs as root.
  PtyProcess& Qrx(std::vector<std::string> args, bool unprivileged = false) {
    RunOptions o;
    o.args = std::move(args);
    o.controllingTty = false;
    o.stdinFrom = StdinFrom::DevNull;
    o.env.push_back("TZ=UTC");
    o.unprivileged = unprivileged;
    PtyProcess& p = launch(StubPath().parent_path() / "qrx", o);
    p.waitForExit(std::chrono::seconds(60));
    return p;
  }

  // The entry names `qrx list` shows: each line's last column, between the
  // heading and the total.
  std::vector<std::string> Entries(const std::string& archive) {
    PtyProcess& l = Qrx({"list", "--", archive});
    EXPECT_EQ(l.status(), Exited(0)) << l.describe();
    std::vector<std::string> names;
    std::istringstream lines(l.stdoutText());
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) names.push_back(line.size() > 49 ? line.substr(49) : line);
    if (!names.empty()) names.pop_back();
    return names;
  }
};

// After "--" an argument is a name, whatever it starts with, in every
// command; before it such a name is still an unknown option.
TEST_F(QrxPaths, DoubleDashEndsTheOptionsOfEveryCommand) {
  const fs::path w = workDir();
  WriteFile(w / "-v", "a file named like an option");
  PtyProcess& c = Qrx({"create", "-o", "-a.sfx", "--", "-v"});
  ASSERT_EQ(c.status(), Exited(0)) << c.describe();
  EXPECT_EQ(Entries("-a.sfx"), std::vector<std::string>{"-v"});

  PtyProcess& t = Qrx({"test", "--", "-a.sfx"});
  EXPECT_EQ(t.status(), Exited(0)) << t.describe();
  EXPECT_NE(t.stdoutText().find("All files OK !"), std::string::npos) << t.stdoutText();

  fs::create_directory(w / "into");
  PtyProcess& x = Qrx({"extract", "-C", "into", "--overwrite", "never", "--", "-a.sfx"});
  EXPECT_EQ(x.status(), Exited(0)) << x.describe();
  EXPECT_EQ(FileText(w / "into" / "-v"), "a file named like an option");

  struct Case {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"list", "-a.sfx"}, "qrx: unknown option '-a.sfx'"},
      {{"test", "-a.sfx"}, "qrx: unknown option '-a.sfx'"},
      {{"extract", "-a.sfx"}, "qrx: unknown option '-a.sfx'"},
      {{"list", "--", "-a.sfx", "--help"}, "qrx: one archive at a time"},  // options end for good
      {{"test", "--"}, "qrx: no archive given"},
  };
  for (const Case& r : refused) {
    SCOPED_TRACE(r.args[0] + " " + r.args[1]);
    PtyProcess& p = Qrx(r.args);
    EXPECT_EQ(p.status(), Exited(2)) << p.describe();
    EXPECT_EQ(p.stderrText().rfind(std::string(r.says) + "\n\nusage: qrx " + r.args[0], 0), 0u) << p.stderrText();
  }
}

}  // namespace
}  // namespace qrx::e2e
