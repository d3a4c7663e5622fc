// The configuration of a full node (node::Config): where its data lives, how
// it names itself, which RPC endpoints it offers, where its node key and key
// store are, and the peer-to-peer settings it hands on. The tool runs no
// node: start-up completes DefaultConfig (node/defaults.h) and the command
// line takes its data folder, virtual hosts and peer limits from it.
//
// Paths are joined with one "/" between non-empty elements and cleaned
// lexically ("/d//x/../k" is "/d/k"). The instance folder of a node is
// DataDir joined with name(), except that the name "ferrox" uses "pelvar";
// the node key, the node database and the node lists live there, while the
// IPC endpoint and the default key store sit in DataDir itself.
//
// Every field has a file form (common/toml/value.h), kept as data in
// kConfigFields in field order. The static and trusted node lists of the
// instance folder ("static-nodes.json", "trusted-nodes.json") are an older
// form of P2P.StaticNodes and P2P.TrustedNodes, still read on request.
//
// Thread-safety: a Config is read by many threads at once and must not be
// changed meanwhile; warnOnce serialises itself across all values
// (warnLock).
#pragma once

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/toml/value.h"
#include "crypto/keys.h"
#include "log/logger.h"
#include "p2p/config.h"
#include "rpc/http_timeouts.h"

namespace state::node {

using common::errors::Error;

// Names under the data and instance folders.
inline constexpr std::string_view datadirPrivateKey = "nodekey";
inline constexpr std::string_view datadirInvalidPrivateKey = "nodekey.invalid";
inline constexpr std::string_view datadirDefaultKeyStore = "keystore";
inline constexpr std::string_view datadirStaticNodes = "static-nodes.json";
inline constexpr std::string_view datadirTrustedNodes = "trusted-nodes.json";
inline constexpr std::string_view datadirNodeDatabase = "nodes";

// Serialises warnOnce across all Config values.
inline std::mutex warnLock;

struct Config {
  std::string Name;       // instance name; "": the program's file name
  std::string UserIdent;  // extra identity text in the node name
  std::string Version;    // version text in the node name
  std::string DataDir;    // "": a node that keeps no files
  p2p::Config P2P;
  std::string KeyStoreDir;  // "": "keystore" under DataDir
  std::string ExternalSigner;
  bool UseLightweightKDF = false;  // the light scrypt settings for new keys
  bool InsecureUnlockAllowed = false;
  bool NoUSB = false;
  std::string SmartCardDaemonPath;
  std::string IPCPath;   // name or path of the IPC endpoint; "": none
  std::string HTTPHost;  // "": no HTTP endpoint
  int HTTPPort = 0;
  std::vector<std::string> HTTPCors;
  std::vector<std::string> HTTPVirtualHosts;
  std::vector<std::string> HTTPModules;
  rpc::HTTPTimeouts HTTPTimeouts;
  std::string WSHost;  // "": no WebSocket endpoint
  int WSPort = 0;
  std::vector<std::string> WSOrigins;
  std::vector<std::string> WSModules;
  bool WSExposeAll = false;
  std::string GraphQLHost;  // "": no GraphQL endpoint
  int GraphQLPort = 0;
  std::vector<std::string> GraphQLCors;
  std::vector<std::string> GraphQLVirtualHosts;
  log::LoggerPtr Logger;  // for the node-list warnings; null: the root logger
  bool BadgerDB = false;
  std::string RemoteDbListenAddress;
  // The static and trusted node-list warnings were given for this value.
  bool staticNodesWarning = false;
  bool trustedNodesWarning = false;

  // The IPC endpoint: "" without IPCPath; IPCPath itself when it holds a
  // folder part; else IPCPath joined to DataDir, or to $TMPDIR ("/tmp" when
  // that is empty) without a DataDir.
  std::string IPCEndpoint() const;
  // ResolvePath("nodes"), or "" without a DataDir.
  std::string NodeDB() const;
  // "host:port" ("%s:%d", no brackets around an IPv6 host), or "" when the
  // host is empty.
  std::string HTTPEndpoint() const;
  std::string WSEndpoint() const;
  std::string GraphQLEndpoint() const;
  // Any of HTTPHost, WSHost, GraphQLHost is set.
  bool ExtRPCEnabled() const;

  // name(), then "/" UserIdent and "/v" Version when set, then
  // "/linux-amd64/" and the compiler that built the program ("gcc12.2.0").
  std::string NodeName() const;
  // Name, or else the last element of the program's path (SetProgramPath)
  // without a trailing ".exe". When that is empty the process stops with
  // "empty executable name, set Config.Name".
  std::string name() const;
  // An absolute path unchanged; "" without a DataDir; else the instance
  // folder joined with path.
  std::string ResolvePath(std::string_view path) const;
  // DataDir joined with name() ("pelvar" for "ferrox"), or "" without a
  // DataDir.
  std::string instanceDir() const;

  // The node's key: P2P.PrivateKey when set; a new key, not stored, without
  // a DataDir; else the key in ResolvePath("nodekey"), or a new one saved
  // there (instance folder 0700, file 0600). A key file that exists but does
  // not load is logged as an error and renamed to "nodekey.invalid" before
  // the new key is saved, so the identity it held is never overwritten. A
  // key that cannot be saved is logged ("Failed to persist node key: ...")
  // and still returned. A key that cannot be generated ends the process
  // (log::Crit).
  crypto::PrivateKey NodeKey() const;

  // The nodes of ResolvePath("static-nodes.json") and
  // ResolvePath("trusted-nodes.json"), through parsePersistentNodes with the
  // value's warning flag for that list.
  std::vector<p2p::enode::NodePtr> StaticNodes();
  std::vector<p2p::enode::NodePtr> TrustedNodes();
  // Reads a node list file, a JSON array of node texts. Without a DataDir or
  // a file: none, silently. Otherwise the deprecation warning (once per
  // flag) and the file's nodes in file order, duplicates kept; an empty text
  // is skipped; a file that does not load is logged as an error ("Can't load
  // node list file: ...") and gives none; a text that does not parse
  // (p2p::enode::Parse with ValidSchemes) is logged as an error ("Node URL
  // <text>: <error>") and skipped. Host names in node URLs are resolved.
  std::vector<p2p::enode::NodePtr> parsePersistentNodes(bool& flag, const std::string& path) const;

  // The scrypt N and p of new keys (the light settings with
  // UseLightweightKDF) and the key-store folder: KeyStoreDir when absolute;
  // with a DataDir, DataDir joined with "keystore" when KeyStoreDir is empty,
  // else KeyStoreDir made absolute against the working folder; without one,
  // KeyStoreDir made absolute, or "" when it is empty. The error is that of
  // reading the working folder, beside whatever was found.
  std::tuple<int, int, std::string, Error> AccountConfig() const;

  // Logs the message at warning level through Logger (the root logger when
  // null) unless flag is set, and sets it; under warnLock.
  template <class... A>
  void warnOnce(bool& flag, fmt::format_string<A...> format, A&&... args) const {
    std::lock_guard<std::mutex> lock(warnLock);
    if (flag) return;
    std::string msg = fmt::format(format, std::forward<A>(args)...);
    if (Logger) {
      Logger->Warn(msg);
    } else {
      log::Warn(msg);
    }
    flag = true;
  }
};

inline constexpr std::array<common::toml::FieldMark, 32> kConfigFields{{
    {"Name", common::toml::FileForm::kNever},
    {"UserIdent", common::toml::FileForm::kOptional},
    {"Version", common::toml::FileForm::kNever},
    {"DataDir", common::toml::FileForm::kAlways},
    {"P2P", common::toml::FileForm::kAlways},
    {"KeyStoreDir", common::toml::FileForm::kOptional},
    {"ExternalSigner", common::toml::FileForm::kOptional},
    {"UseLightweightKDF", common::toml::FileForm::kOptional},
    {"InsecureUnlockAllowed", common::toml::FileForm::kOptional},
    {"NoUSB", common::toml::FileForm::kOptional},
    {"SmartCardDaemonPath", common::toml::FileForm::kOptional},
    {"IPCPath", common::toml::FileForm::kOptional},
    {"HTTPHost", common::toml::FileForm::kOptional},
    {"HTTPPort", common::toml::FileForm::kOptional},
    {"HTTPCors", common::toml::FileForm::kOptional},
    {"HTTPVirtualHosts", common::toml::FileForm::kOptional},
    {"HTTPModules", common::toml::FileForm::kOptional},
    {"HTTPTimeouts", common::toml::FileForm::kAlways},
    {"WSHost", common::toml::FileForm::kOptional},
    {"WSPort", common::toml::FileForm::kOptional},
    {"WSOrigins", common::toml::FileForm::kOptional},
    {"WSModules", common::toml::FileForm::kOptional},
    {"WSExposeAll", common::toml::FileForm::kOptional},
    {"GraphQLHost", common::toml::FileForm::kOptional},
    {"GraphQLPort", common::toml::FileForm::kOptional},
    {"GraphQLCors", common::toml::FileForm::kOptional},
    {"GraphQLVirtualHosts", common::toml::FileForm::kOptional},
    {"Logger", common::toml::FileForm::kOptional},
    {"BadgerDB", common::toml::FileForm::kAlways},
    {"RemoteDbListenAddress", common::toml::FileForm::kAlways},
    {"staticNodesWarning", common::toml::FileForm::kNever},
    {"trustedNodesWarning", common::toml::FileForm::kNever},
}};

// Keeps the program's path as it was started (argv[0]) for name(); start-up
// calls it.
void SetProgramPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; "" when all
// are empty.
std::string JoinPath(std::initializer_list<std::string_view> elems);

}  // namespace state::node
