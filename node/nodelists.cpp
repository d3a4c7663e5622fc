// The node list files of the instance folder.
#include <sys/stat.h>

#include "common/json.h"
#include "node/config.h"
#include "p2p/enode/schemes.h"
#include "p2p/enode/urlv4.h"

namespace state::node {

// Not const, because the warning flag in this Config changes on the first warning.
std::vector<p2p::enode::NodePtr> Config::StaticNodes() {
  return parsePersistentNodes(staticNodesWarning, ResolvePath(datadirStaticNodes));
}

std::vector<p2p::enode::NodePtr> Config::TrustedNodes() {
  return parsePersistentNodes(trustedNodesWarning, ResolvePath(datadirTrustedNodes));
}

std::vector<p2p::enode::NodePtr> Config::parsePersistentNodes(bool& flag,
                                                              const std::string& path) const {
  struct stat st;
  // A missing file is the normal case and returns before the warning, so the flag stays unset.
  if (DataDir.empty() || ::stat(path.c_str(), &st) != 0) return {};
  // Warns before loading, so a file that cannot be parsed is reported as deprecated too.
  warnOnce(flag, "Found deprecated node list file {}, please use the TOML config file instead.",
           path);
  std::vector<std::string> texts;
  // A file that does not load yields no nodes at all, while a bad entry further down costs only
  // itself.
  if (Error err = common::LoadJSON(path, texts)) {
    log::Error(fmt::format("Can't load node list file: {}", err));
    return {};
  }
  std::vector<p2p::enode::NodePtr> nodes;
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    auto [n, err] = p2p::enode::Parse(p2p::enode::ValidSchemes(), text);
    if (err) {
      log::Error(fmt::format("Node URL {}: {}\n", text, err));
      continue;
    }
    nodes.push_back(std::move(n));
  }
  return nodes;
}

}  // namespace state::node
