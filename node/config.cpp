// Paths, endpoints, names and key-store settings derived from a Config.
#include "node/config.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "accounts/keystore/scrypt_params.h"
#include "common/errors/panic.h"
#include "internal/debug/expand_home.h"

namespace state::node {

namespace {

// The program's path as started; set once at start-up.
std::string& ProgramPath() {
  // Allocated once and not freed, so the string stays usable even while other static objects are
  // being destroyed at exit.
  static std::string* const path = new std::string();
  return *path;
}

bool IsAbs(std::string_view p) { return !p.empty() && p.front() == '/'; }

// The last element: trailing separators dropped, "/" for a path of only
// separators, "" for "".
std::string_view Base(std::string_view p) {
  // Must come first, since back() on an empty view is undefined. After trimming, "/a/b/" becomes
  // "/a/b" and yields "b".
  if (p.empty()) return p;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // Without this case the cut after the last slash would turn "/" into an empty text.
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// An unset variable and an empty one both give "". The value is copied because the environment's
// own storage may change later.
std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// p made absolute against the working folder, then cleaned.
std::pair<std::string, Error> Abs(std::string_view p) {
  if (IsAbs(p)) return {internal::debug::CleanPath(p), Error()};
  // getcwd reports ERANGE when the path does not fit; the buffer then doubles, from 4096 to 8192
  // and so on. Other failures are returned with the system's text.
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) {
      return {std::string(), common::errors::Errorf("getwd: {}", std::strerror(errno))};
    }
    buf.resize(buf.size() * 2);
  }
  // JoinPath skips empty elements, so an empty p gives the working folder itself.
  return {JoinPath({buf.data(), p}), Error()};
}

std::string Endpoint(const std::string& host, int port) {
  if (host.empty()) return {};
  return fmt::format("{}:{}", host, port);
}

// The operating system and processor of the build, and the compiler that
// made it: the runtime the program carries.
constexpr std::string_view kPlatform =
#if defined(__linux__) && defined(__x86_64__)
    "linux-amd64";
#elif defined(__linux__) && defined(__aarch64__)
    "linux-arm64";
#else
    "unknown-unknown";
#endif

// Two steps are needed because # does not expand its argument: the outer macro expands __GNUC__ to
// a number such as 12, and the inner one then quotes it as "12".
#define STATE_NODE_STR2(x) #x
#define STATE_NODE_STR(x) STATE_NODE_STR2(x)
// Clang is tested first because it defines __GNUC__ too and would otherwise be reported as gcc.
constexpr std::string_view kRuntimeVersion =
#if defined(__clang__)
    "clang" STATE_NODE_STR(__clang_major__) "." STATE_NODE_STR(__clang_minor__) "." STATE_NODE_STR(
        __clang_patchlevel__);
#elif defined(__GNUC__)
    "gcc" STATE_NODE_STR(__GNUC__) "." STATE_NODE_STR(__GNUC_MINOR__) "." STATE_NODE_STR(
        __GNUC_PATCHLEVEL__);
#else
    "unknown";
#endif
#undef STATE_NODE_STR
#undef STATE_NODE_STR2

}  // namespace

// The path is stored without a lock, so this must happen before other threads can call name().
void SetProgramPath(std::string_view path) { ProgramPath() = std::string(path); }

// Separators are added freely and tidied by the cleaning step: "/d/" and "k" join to "/d//k",
// which becomes "/d/k". If nothing was joined, the empty text is returned without cleaning, so
// callers can still test for it.
std::string JoinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  return joined.empty() ? joined : internal::debug::CleanPath(joined);
}

std::string Config::IPCEndpoint() const {
  if (IPCPath.empty()) return {};
  // Base returns its input unchanged for a bare name. So "node.ipc" goes on to be joined to a
  // folder, while "run/node.ipc" is returned as it is, even when DataDir is set.
  if (Base(IPCPath) != IPCPath) return IPCPath;
  if (!DataDir.empty()) return JoinPath({DataDir, IPCPath});
  std::string tmp = Getenv("TMPDIR");
  return JoinPath({tmp.empty() ? "/tmp" : tmp, IPCPath});
}

std::string Config::NodeDB() const {
  if (DataDir.empty()) return {};
  return ResolvePath(datadirNodeDatabase);
}

std::string Config::HTTPEndpoint() const { return Endpoint(HTTPHost, HTTPPort); }
std::string Config::WSEndpoint() const { return Endpoint(WSHost, WSPort); }
std::string Config::GraphQLEndpoint() const { return Endpoint(GraphQLHost, GraphQLPort); }

// Ports play no part; a host alone enables an endpoint.
bool Config::ExtRPCEnabled() const {
  return !HTTPHost.empty() || !WSHost.empty() || !GraphQLHost.empty();
}

// With name "ferrox", UserIdent "a" and Version "1.2", a gcc 12.2.0 build on 64-bit x86 Linux
// gives "ferrox/a/v1.2/linux-amd64/gcc12.2.0". The "pelvar" folder name does not appear here.
std::string Config::NodeName() const {
  std::string n = name();
  if (!UserIdent.empty()) n += "/" + UserIdent;
  if (!Version.empty()) n += "/v" + Version;
  return fmt::format("{}/{}/{}", n, kPlatform, kRuntimeVersion);
}

std::string Config::name() const {
  if (!Name.empty()) return Name;
  std::string_view prog = Base(ProgramPath());
  // "/opt/ferrox.exe" gives "ferrox"; a file called just ".exe" leaves nothing and ends the
  // process below.
  if (prog.ends_with(".exe")) prog.remove_suffix(4);
  if (prog.empty()) common::errors::Fatal("empty executable name, set Config.Name");
  return std::string(prog);
}

std::string Config::ResolvePath(std::string_view path) const {
  // Tested before DataDir, so an absolute path works even for a node that keeps no files.
  if (IsAbs(path)) return std::string(path);
  if (DataDir.empty()) return {};
  return JoinPath({instanceDir(), path});
}

std::string Config::instanceDir() const {
  // Returning before name() matters: name() can end the process, and a node without a DataDir
  // needs no folder name.
  if (DataDir.empty()) return {};
  std::string n = name();
  // A program named "ferrox" keeps its instance folder under "pelvar".
  if (n == "ferrox") return JoinPath({DataDir, "pelvar"});
  return JoinPath({DataDir, n});
}

std::tuple<int, int, std::string, Error> Config::AccountConfig() const {
  int scryptN = accounts::keystore::StandardScryptN;
  int scryptP = accounts::keystore::StandardScryptP;
  if (UseLightweightKDF) {
    scryptN = accounts::keystore::LightScryptN;
    scryptP = accounts::keystore::LightScryptP;
  }
  std::string keydir;
  Error err;
  if (IsAbs(KeyStoreDir)) {
    keydir = KeyStoreDir;
  } else if (!DataDir.empty()) {
    if (KeyStoreDir.empty()) {
      // Placed in DataDir and not in instanceDir(), so programs with different names share one key
      // store when they share a DataDir.
      keydir = JoinPath({DataDir, datadirDefaultKeyStore});
    } else {
      // A relative folder is taken from the working folder even though DataDir is set: "keys"
      // started in "/home/n" gives "/home/n/keys".
      std::tie(keydir, err) = Abs(KeyStoreDir);
    }
  } else if (!KeyStoreDir.empty()) {
    std::tie(keydir, err) = Abs(KeyStoreDir);
  }
  // When Abs fails, keydir is empty but the scrypt settings are still valid. With both folders
  // unset, keydir is empty without an error, so callers must check for that case too.
  return {scryptN, scryptP, keydir, err};
}

}  // namespace state::node
