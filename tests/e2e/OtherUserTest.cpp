// Root acting on another user's agent: --restart, --update-now and --quit with --user reach it,
// and --status --user reads only what that user owns.

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/RunningAgentFixture.h"

namespace quillary {
namespace {

class OtherUserTest : public RunningAgentTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
        RunningAgentTest::SetUp();
        // A user of its own for this test, whose home is the fixture's.
        name = "qa-fleet-" + std::to_string(::getpid());
        ::chmod(root.path().c_str(), 0755);
        ASSERT_EQ(run("/usr/sbin/useradd", {"--system", "--no-create-home", "--home-dir",
                                            home.string(), "--shell", "/usr/sbin/nologin", name}),
                  0);
        created = true;
        const passwd* entry = ::getpwnam(name.c_str());
        ASSERT_NE(entry, nullptr);
        uid = entry->pw_uid;
        gid = entry->pw_gid;
    }
    void TearDown() override {
        if (created) {
            EXPECT_EQ(run("/usr/sbin/userdel", {name}), 0);
        }
    }
    int run(const std::string& program, const std::vector<std::string>& arguments) {
        ChildProcess child(program, arguments, {}, root / "admin.out", root / "admin.err");
        return child.wait(30s).value_or(-1);
    }
    // Everything under the home becomes the user's, as the user's own agent would have made it.
    void giveHome() {
        std::filesystem::create_directories(home);
        // The store in the home too: SQLite writes its journal beside it.
        const auto store = home / "MailStore.sqlite";
        std::filesystem::copy_file(mailStore, store);
        extraEnvironment["QUILLARY_MAILSTORE"] = store.string();
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
            EXPECT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
        EXPECT_EQ(::lchown(home.c_str(), uid, gid), 0);
    }
    // `arguments` run as root, with root's own HOME.
    Run asRoot(const std::vector<std::string>& arguments) {
        static int count = 0;
        const std::string label = "root" + std::to_string(++count);
        ChildProcess child(QUILLARY_AGENT_BINARY, arguments,
                           {
                               {"HOME", (root / "roothome").string()},
#ifdef __SANITIZE_ADDRESS__
                               // Once it has taken the user's rights the process is no longer
                               // dumpable, and the leak checker cannot stop its threads.
                               {"ASAN_OPTIONS", "detect_leaks=0"},
#endif
                           },
                           root / (label + ".out"), root / (label + ".err"));
        const int status = child.wait(30s).value_or(-1);
        return {status, readFile(root / (label + ".out")), readFile(root / (label + ".err"))};
    }

    std::string name;
    bool created = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

TEST_F(OtherUserTest, RootRestartsUpdatesAndEndsAUsersAgentAndReadsOnlyTheirOwnStatus) {
    const int port = startServer();
    settings(serverSettings(port));
    giveHome();
    auto environment = this->environment();
    std::vector<std::string> arguments{"--reuid=" + std::to_string(uid),
                                       "--regid=" + std::to_string(gid),
                                       "--clear-groups",
                                       "--",
                                       QUILLARY_AGENT_BINARY,
                                       "--headless"};
    ChildProcess agent("/usr/bin/setpriv", arguments, environment, root / "running.out",
                       root / "running.err");
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }, 20s))
        << readFile(root / "running.err");

    const Run restart = asRoot({"--restart", "--user", name});
    EXPECT_EQ(restart.status, 0) << restart.err;
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 2; }, 20s));
    EXPECT_EQ(count("Restarting: asked to by --restart"), 1u);
    const Run update = asRoot({"--update-now", "--user", name});
    EXPECT_EQ(update.status, 0) << update.err;
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 3; }, 20s));
    const Run status = asRoot({"--status", "--user", name});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_TRUE(status.out.starts_with("success ")) << status.out;

    // The user's status file linked to a file of root's: root does not print it as theirs.
    const auto statusFile = home / "Library" / "Logs" / "Corvane Quillary Agent.status.json";
    const auto rootsOwn = root / "roots-status.json";
    std::filesystem::copy_file(statusFile, rootsOwn);
    ::chmod(rootsOwn.c_str(), 0644);
    std::filesystem::remove(statusFile);
    std::filesystem::create_symlink(rootsOwn, statusFile);
    const Run linked = asRoot({"--status", "--user", name});
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.out, "");
    EXPECT_NE(linked.err.find("cannot read the status file"), std::string::npos) << linked.err;

    const Run quit = asRoot({"--quit", "--user", name});
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(agent.wait(10s), 0);
    EXPECT_EQ(asRoot({"--quit", "--user", "no-such-user-quillary"}).status, 64);
}

}  // namespace
}  // namespace quillary
