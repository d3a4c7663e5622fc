// The node key: kept in the instance folder, made when missing, never written
// over a key file that is there but does not load.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/keyfile.h"
#include "node/config.h"

namespace state::node {

namespace {

using common::errors::Errorf;

// Creates path and its missing parents with mode (less the umask); an
// existing folder is fine, anything else in the way is an error.
Error MkdirAll(const std::string& path, mode_t mode) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string cur = path.substr(0, i);
    if (mkdir(cur.c_str(), mode) == 0 || errno == EEXIST) continue;
    return Errorf("mkdir {}: {}", cur, std::strerror(errno));
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Errorf("mkdir {}: {}", path, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Errorf("mkdir {}: {}", path, std::strerror(ENOTDIR));
  return Error();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

crypto::PrivateKey Config::NodeKey() const {
  if (P2P.PrivateKey) return *P2P.PrivateKey;

  if (DataDir.empty()) {
    // An ephemeral key: a node without files has nowhere to keep one.
    auto [key, err] = crypto::GenerateKey();
    if (err) log::Crit(fmt::format("Failed to generate ephemeral node key: {}", err));
    return key;
  }

  const std::string keyfile = ResolvePath(datadirPrivateKey);
  auto [loaded, loadErr] = crypto::LoadECDSA(keyfile);
  if (!loadErr) return loaded;
  const bool unusable = Exists(keyfile);

  auto [key, genErr] = crypto::GenerateKey();
  if (genErr) log::Crit(fmt::format("Failed to generate node key: {}", genErr));
  const std::string instance = instanceDir();
  if (Error err = MkdirAll(instance, 0700)) {
    log::Error(fmt::format("Failed to persist node key: {}", err));
    return key;
  }
  if (unusable) {
    // The file may hold the node's identity in a form that a person can
    // still repair; keep it under another name rather than overwrite it.
    const std::string aside = JoinPath({instance, datadirInvalidPrivateKey});
    log::Error("Node key file does not load, moving it aside", "file", keyfile, "err", loadErr,
               "moved", aside);
    if (std::rename(keyfile.c_str(), aside.c_str()) != 0) {
      log::Error(fmt::format("Failed to persist node key: {}",
                             Errorf("rename {} {}: {}", keyfile, aside, std::strerror(errno))));
      return key;
    }
  }
  if (Error err = crypto::SaveECDSA(JoinPath({instance, datadirPrivateKey}), key)) {
    log::Error(fmt::format("Failed to persist node key: {}", err));
  }
  return key;
}

}  // namespace state::node
