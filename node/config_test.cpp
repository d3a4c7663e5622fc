/*
 * Checks how Config and DefaultConfig turn plain fields and the process environment into names,
 * paths, endpoints and key store settings. Many tests walk a table of cases, set fields on a fresh
 * Config and compare the derived value. The environment, the program path, DefaultConfig, the root
 * logger and the working folder are shared by the whole process, so a value set by one test
 * reaches the next unless it is put back or set again. Defaults that depend on the environment are
 * right only after Init has run under the wanted environment.
 */
#include "node/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "internal/debug/home_testing.h"
#include "log/testing.h"
#include "node/defaults.h"
#include "p2p/nat/autodisc.h"
#include "p2p/nat/nat_testing.h"
#include "testutil/environment.h"

namespace state::node {
namespace {

using internal::debug::testing::ScopedUserHome;
using testutil::ScopedEnv;

// Each case is checked directly and then through Init, which has to recompute DataDir because
// DefaultConfig still holds the folder of the case before. An empty HOME counts as unset: "" with
// "/from/passwd" in the user database gives "/from/passwd/.ethereum".
TEST(DefaultDataDir, FromHomeOrTheUserDatabase) {
  struct Case {
    const char* home;  // null: unset
    const char* userHome;
    const char* want;
  } cases[] = {
      {"/home/u", "/ignored", "/home/u/.ethereum"},
      {"/root/", "", "/root/.ethereum"},  // one separator, cleaned
      {"", "/from/passwd", "/from/passwd/.ethereum"},
      {nullptr, "/from/passwd", "/from/passwd/.ethereum"},
      {nullptr, "", ""},  // no home at all: no data folder
      {"", "", ""},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedUserHome user(c.userHome);
    EXPECT_EQ(DefaultDataDir(), c.want) << (c.home ? c.home : "(unset)");
    Init("state");
    EXPECT_EQ(DefaultConfig.DataDir, c.want);
  }
}

// HOME is set before Init because Init reads it at that moment; a later change would not reach
// DataDir. The three ports have values while no host is set, and it is the hosts that decide
// ExtRPCEnabled, so it is false here.
TEST(DefaultConfig, ValuesTheToolReads) {
  ScopedEnv home("HOME", "/home/u");
  Init("state");
  const Config& c = DefaultConfig;
  EXPECT_EQ(c.HTTPVirtualHosts, std::vector<std::string>{"localhost"});
  EXPECT_EQ(c.GraphQLVirtualHosts, std::vector<std::string>{"localhost"});
  EXPECT_EQ(c.P2P.MaxPeers, 50);
  EXPECT_EQ(c.P2P.MaxPendingPeers, 0);
  EXPECT_EQ(c.P2P.ListenAddr, ":30303");
  EXPECT_EQ(c.HTTPTimeouts, rpc::DefaultHTTPTimeouts);
  EXPECT_EQ(c.HTTPPort, 8545);
  EXPECT_EQ(c.WSPort, 8546);
  EXPECT_EQ(c.GraphQLPort, 8547);
  EXPECT_EQ(c.HTTPModules, (std::vector<std::string>{"net", "web3"}));
  EXPECT_EQ(c.WSModules, (std::vector<std::string>{"net", "web3"}));
  EXPECT_EQ(c.DataDir, "/home/u/.ethereum");
  EXPECT_FALSE(c.ExtRPCEnabled());
}

TEST(DefaultConfig, NATIsAWrapperThatHasNotDiscoveredYet) {
  // Static, so that the lambda below can read it without a capture.
  static p2p::nat::NetworkPtr recording;
  auto fake = std::make_shared<p2p::nat::testing::FakeNetwork>();
  recording = fake->Make();
  p2p::nat::anyNetwork = [] { return recording; };
  Init("state");
  // Holding the first wrapper keeps it alive across the second Init, so the two cannot compare
  // equal through a reused address.
  p2p::nat::InterfacePtr first = DefaultConfig.P2P.NAT;
  Init("state");
  // Put back before the first ASSERT, which would leave the test early and keep the fake installed
  // for later tests. The wrapper stays bound to the network it was made with, so ExternalIP below
  // still reaches the fake.
  p2p::nat::anyNetwork = p2p::nat::SystemNetwork;
  ASSERT_NE(dynamic_cast<p2p::nat::autodisc*>(first.get()), nullptr);
  EXPECT_NE(DefaultConfig.P2P.NAT, first) << "each start-up makes its own wrapper";
  EXPECT_EQ(first->String(), "UPnP or NAT-PMP");
  // The message is evaluated only when the check fails, and then there is a first call to index.
  EXPECT_TRUE(fake->log.Calls().empty()) << "start-up reached the network: " << fake->log.Calls()[0];
  // The wrapper does reach that network once asked.
  EXPECT_EQ(first->ExternalIP().second.Message(), "no UPnP or NAT-PMP router discovered");
  EXPECT_FALSE(fake->log.Calls().empty());
}

TEST(Config, FieldMarksFollowTheFields) {
  // The marks are data for writers of configuration files; a field added out
  // of place would be written under the wrong name.
  EXPECT_EQ(kConfigFields.front().name, "Name");
  // Fixed positions catch a field inserted or removed before them, since that shifts the later
  // names; the checks on back() catch one appended at the end.
  EXPECT_EQ(kConfigFields[4].name, "P2P");
  EXPECT_EQ(kConfigFields.back().name, "trustedNodesWarning");
  EXPECT_EQ(p2p::kConfigFields[1].name, "MaxPeers");
  EXPECT_EQ(p2p::kConfigFields[7].name, "BootstrapNodes");
  EXPECT_EQ(p2p::kConfigFields[8].name, "BootstrapNodesV5");
  EXPECT_EQ(p2p::kConfigFields[8].form, common::toml::FileForm::kOptional);
  EXPECT_EQ(p2p::kConfigFields[11].name, "NetRestrict");
  EXPECT_EQ(p2p::kConfigFields[11].form, common::toml::FileForm::kOptional);
  EXPECT_EQ(p2p::kConfigFields[15].name, "NAT");
  EXPECT_EQ(p2p::kConfigFields[15].form, common::toml::FileForm::kOptional);
  EXPECT_EQ(p2p::kConfigFields.back().name, "clock");
}

// A set Name wins before the program path is looked at, so "given" works with an empty path.
// Otherwise the last path element is used, a trailing slash ignored, less one ".exe" matched by
// case: "tool.exe.exe" gives "tool.exe" and "tool.EXE" stays whole.
TEST(Name, FromTheFieldOrTheProgram) {
  struct Case {
    const char* name;
    const char* program;
    const char* want;
  } cases[] = {
      {"", "/usr/bin/tool.exe", "tool"},
      {"", "/usr/bin/state", "state"},
      {"", "./build/state/", "state"},
      {"", "tool.exe.exe", "tool.exe"},
      {"", "tool.EXE", "tool.EXE"},
      {"given", "/usr/bin/tool", "given"},
      {"given", "", "given"},
  };
  for (const Case& c : cases) {
    SetProgramPath(c.program);
    Config cfg;
    cfg.Name = c.name;
    EXPECT_EQ(cfg.name(), c.want) << c.program;
  }
}

// With no Name, a program path that leaves nothing once its folder and ".exe" are gone ends the
// process. EXPECT_EXIT runs the call in a child process, so the exit with code 1 does not end the
// test run.
TEST(NameDeathTest, EmptyExecutableNameStops) {
  for (const char* program : {"", ".exe", "/usr/bin/.exe"}) {
    SetProgramPath(program);
    Config cfg;
    EXPECT_EXIT(cfg.name(), testing::ExitedWithCode(1), "empty executable name, set Config.Name")
        << program;
  }
}

// The parts are joined by slashes, and an empty ident or version drops out together with its
// slash. The version gains a "v": "n" with version "3" gives "n/v3/linux-amd64/" and then the
// runtime. An empty Name falls back to "state" from the program path.
TEST(NodeName, NameIdentVersionPlatformRuntime) {
  SetProgramPath("/usr/bin/state");
  struct Case {
    const char* name;
    const char* ident;
    const char* version;
    const char* prefix;
  } cases[] = {
      {"ferrox", "box1", "1.2", "ferrox/box1/v1.2/linux-amd64/"},
      {"", "", "", "state/linux-amd64/"},
      {"n", "", "3", "n/v3/linux-amd64/"},
      {"n", "id", "", "n/id/linux-amd64/"},
  };
  // "gcc" or "clang" and a version of three numbers.
  auto isRuntime = [](std::string_view r) {
    // Splits at the first digit: "gcc13.2.0" gives the name "gcc" and the version "13.2.0", whose
    // two dots separate three numbers. The version therefore starts with a digit and is never
    // empty, which the call to back() below needs.
    size_t digits = r.find_first_of("0123456789");
    if (digits == std::string_view::npos) return false;
    std::string_view name = r.substr(0, digits), version = r.substr(digits);
    return (name == "gcc" || name == "clang") && std::count(version.begin(), version.end(), '.') == 2 &&
           version.find_first_not_of("0123456789.") == std::string_view::npos &&
           version.find("..") == std::string_view::npos && version.back() != '.';
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.Name = c.name;
    cfg.UserIdent = c.ident;
    cfg.Version = c.version;
    std::string got = cfg.NodeName();
    // This has to be an ASSERT: if the result were shorter than the prefix, the substr on the next
    // check would throw instead of reporting a failure.
    ASSERT_EQ(got.substr(0, std::strlen(c.prefix)), c.prefix) << got;
    EXPECT_TRUE(isRuntime(got.substr(std::strlen(c.prefix)))) << got;
  }
}

// Relative names resolve inside the instance folder, which is DataDir joined with the name. Only
// the exact name "ferrox" maps to "pelvar"; "ferroxx" keeps its own folder. With an empty DataDir
// every derived path is empty, and only an absolute path still resolves, to itself.
TEST(Paths, InstanceFolderAndResolvedPaths) {
  struct Case {
    const char* name;
    const char* dataDir;
    const char* instance;
    const char* nodeDB;
    const char* resolveFile;  // ResolvePath("file")
    const char* resolveAbs;   // ResolvePath("/abs/file")
  } cases[] = {
      {"ferrox", "/d", "/d/pelvar", "/d/pelvar/nodes", "/d/pelvar/file", "/abs/file"},
      {"x", "/d", "/d/x", "/d/x/nodes", "/d/x/file", "/abs/file"},
      {"x", "/d//e/", "/d/e/x", "/d/e/x/nodes", "/d/e/x/file", "/abs/file"},
      {"x", "rel", "rel/x", "rel/x/nodes", "rel/x/file", "/abs/file"},
      {"x", "", "", "", "", "/abs/file"},
      {"ferroxx", "/d", "/d/ferroxx", "/d/ferroxx/nodes", "/d/ferroxx/file", "/abs/file"},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.Name = c.name;
    cfg.DataDir = c.dataDir;
    EXPECT_EQ(cfg.instanceDir(), c.instance) << c.dataDir;
    EXPECT_EQ(cfg.NodeDB(), c.nodeDB) << c.dataDir;
    EXPECT_EQ(cfg.ResolvePath("file"), c.resolveFile) << c.dataDir;
    EXPECT_EQ(cfg.ResolvePath("/abs/file"), c.resolveAbs) << c.dataDir;
  }
  Config cfg;
  cfg.Name = "x";
  cfg.DataDir = "/d";
  // The join is cleaned as text: "/d/x" with "../up" becomes "/d/up", so a relative path can leave
  // the instance folder.
  EXPECT_EQ(cfg.ResolvePath("../up"), "/d/up");
  EXPECT_EQ(cfg.ResolvePath("/abs//unclean/"), "/abs//unclean/");  // returned unchanged
}

// Only a bare file name is placed in a folder: DataDir when set, else TMPDIR, else "/tmp", where
// an empty TMPDIR counts as unset. A slash anywhere in the path keeps it as given, and an empty
// path stays empty.
TEST(Endpoints, IPCPath) {
  struct Case {
    const char* ipc;
    const char* dataDir;
    const char* tmpdir;  // null: unset
    const char* want;
  } cases[] = {
      {"a.ipc", "/d", "/t", "/d/a.ipc"},  // the data folder, not the instance folder
      {"a.ipc", "", nullptr, "/tmp/a.ipc"},
      {"a.ipc", "", "", "/tmp/a.ipc"},
      {"a.ipc", "", "/var/t/", "/var/t/a.ipc"},
      {"sub/a.ipc", "/d", "/t", "sub/a.ipc"},
      {"/run/a.ipc", "/d", "/t", "/run/a.ipc"},
      {"a.ipc/", "/d", "/t", "a.ipc/"},  // has a folder part: kept as given
      {"", "/d", "/t", ""},
  };
  for (const Case& c : cases) {
    ScopedEnv tmp("TMPDIR", c.tmpdir);
    Config cfg;
    cfg.Name = "x";
    cfg.IPCPath = c.ipc;
    cfg.DataDir = c.dataDir;
    EXPECT_EQ(cfg.IPCEndpoint(), c.want) << c.ipc << " in " << c.dataDir;
  }
}

TEST(Endpoints, HostAndPort) {
  // A copy, so that the hosts and ports set below do not leak into DefaultConfig. Each host is
  // cleared before the next is set, which shows that any one of the three alone turns
  // ExtRPCEnabled on.
  Config cfg = DefaultConfig;
  EXPECT_EQ(cfg.HTTPEndpoint(), "");
  EXPECT_EQ(cfg.WSEndpoint(), "");
  EXPECT_EQ(cfg.GraphQLEndpoint(), "");
  EXPECT_FALSE(cfg.ExtRPCEnabled());
  cfg.HTTPHost = "127.0.0.1";
  EXPECT_EQ(cfg.HTTPEndpoint(), "127.0.0.1:8545");
  EXPECT_TRUE(cfg.ExtRPCEnabled());
  cfg.HTTPHost = "";
  cfg.HTTPPort = 1;
  EXPECT_EQ(cfg.HTTPEndpoint(), "");  // whatever the port
  cfg.WSHost = "::1";
  EXPECT_EQ(cfg.WSEndpoint(), "::1:8546");  // no brackets
  EXPECT_TRUE(cfg.ExtRPCEnabled());
  cfg.WSHost = "";
  cfg.GraphQLHost = "h";
  cfg.GraphQLPort = -1;
  EXPECT_EQ(cfg.GraphQLEndpoint(), "h:-1");
  EXPECT_TRUE(cfg.ExtRPCEnabled());
}

// The key store defaults to "keystore" directly under DataDir, not in the instance folder, so the
// name "x" appears in no result. That default stays relative when DataDir is relative, whereas a
// relative KeyStoreDir is made absolute. With both empty there is no folder and still no error.
TEST(AccountConfig, ScryptSettingsAndKeyStore) {
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  const std::string cwd = buf;
  struct Case {
    bool light;
    const char* keyStoreDir;
    const char* dataDir;
    std::string want;
  } cases[] = {
      {true, "", "/d", "/d/keystore"},
      {false, "", "/d", "/d/keystore"},
      {false, "/abs//ks/", "/d", "/abs//ks/"},  // absolute: unchanged
      {false, "ks", "/d", cwd + "/ks"},         // relative: the working folder, not DataDir
      {false, "../ks", "", JoinPath({cwd, "../ks"})},
      {false, "", "", ""},
      {false, "", "rel", "rel/keystore"},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.Name = "x";
    cfg.UseLightweightKDF = c.light;
    cfg.KeyStoreDir = c.keyStoreDir;
    cfg.DataDir = c.dataDir;
    auto [n, p, dir, err] = cfg.AccountConfig();
    // The scrypt cost n and parallelism p change as a pair: 4096 with 6 for the light setting,
    // 262144 with 1 for the standard one.
    EXPECT_EQ(n, c.light ? 4096 : 262144);
    EXPECT_EQ(p, c.light ? 6 : 1);
    EXPECT_EQ(dir, c.want) << c.keyStoreDir;
    EXPECT_FALSE(err);
  }
}

// Only a relative KeyStoreDir needs the working folder, so "ks" is what brings out the getwd
// failure. The scrypt values are filled in even when the folder cannot be resolved.
TEST(AccountConfig, WorkingFolderGoneIsAnError) {
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  testutil::TempDir tmp;
  const std::string gone = tmp.File("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  Config cfg;
  cfg.KeyStoreDir = "ks";
  cfg.DataDir = "/d";
  auto [n, p, dir, err] = cfg.AccountConfig();
  // The working folder belongs to the whole process, so it is restored before anything is checked
  // and before the temporary folder is removed.
  ASSERT_EQ(chdir(buf), 0);
  EXPECT_EQ(n, 262144);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(err.Message(), "getwd: No such file or directory");
}

// Eight threads make 100 calls each on one flag, and the 800 calls must leave exactly one record.
// While cfg has no Logger of its own, the record goes to the root logger.
TEST(WarnOnce, OnceAcrossThreadsThroughTheValuesLogger) {
  log::testing::Capture root;
  log::Root().SetHandler(root.Handler());
  Config cfg;
  bool flag = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) {
        cfg.warnOnce(flag, "Found deprecated node list file {}, please use the TOML config file instead.",
                     "/d/static-nodes.json");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(flag);
  EXPECT_EQ(root.MessagesWithKeys(),
            std::vector<std::string>{"Found deprecated node list file /d/static-nodes.json, please "
                                     "use the TOML config file instead."});

  // With a Logger of its own the record carries that logger's context.
  cfg.Logger = log::New("module", "node");
  bool other = false;
  cfg.warnOnce(other, "second {}", 2);
  // A separate flag allows one more warning, and this repeat is dropped, so the text keeps the 2
  // of the first call.
  cfg.warnOnce(other, "second {}", 3);
  auto lines = root.MessagesWithKeys();
  // The records are copied out first, then the handler is detached before the ASSERT, which could
  // otherwise return and destroy the capture while the root logger still uses it.
  log::Root().SetHandler(log::DiscardHandler());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "second 2 module");
  EXPECT_EQ(root.Records()[1].lvl, log::LvlWarn);
}

}  // namespace
}  // namespace state::node
