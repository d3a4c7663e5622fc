// Fuzz target: arbitrary bytes as a storage-mode text, a sync-mode text and a
// TOML document for eth::Config. Each reads or fails with an error; a
// document that reads writes a form that reads back to the same form (the
// storage mode aside, which the read form takes only from "Mode").
#include <cstdlib>
#include <string>
#include <string_view>

#include "eth/config.h"

namespace {

using state::common::toml::Value;

// Member names the reader knows, nested ones included, and one it does not.
constexpr std::string_view kNames[] = {
    "Genesis", "NetworkID", "SyncMode", "DiscoveryURLs", "NoPruning", "NoPrefetch", "LightIngress",
    "LightEgress", "Mode", "StorageMode", "ArchiveSyncInterval", "LightServ", "LightPeers",
    "OnlyAnnounce", "DatabaseCache", "DatabaseFreezer", "TrieCleanCache", "TrieDirtyCache",
    "TrieTimeout", "Miner", "Ethash", "TxPool", "GPO", "EnablePreimageRecording",
    "EWASMInterpreter", "EVMInterpreter", "RPCGasCap", "Checkpoint", "CheckpointOracle",
    "OverrideIstanbul", "OverrideMuirGlacier", "Etherbase", "Notify", "ExtraData", "GasFloor",
    "GasCeil", "GasPrice", "Recommit", "Noverify", "CacheDir", "CachesInMem", "PowMode", "Locals",
    "Lifetime", "Blocks", "Default", "SectionIndex", "SectionHead", "Address", "Signers",
    "Threshold", "Unknown"};

// Builds a value from the front of the input; depth bounds the nesting.
class Builder {
 public:
  explicit Builder(std::string_view in) : in_(in) {}

  Value Next(int depth) {
    switch (Byte() % (depth > 0 ? 6 : 4)) {
      case 0:
        return Value::Bool(Byte() & 1);
      case 1: {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | Byte();
        return (Byte() & 1) ? Value::Uint(v) : Value::Int(static_cast<int64_t>(v));
      }
      case 2:
      case 3:
        return Value::String(Text());
      case 4: {
        Value list = Value::List();
        for (int n = Byte() % 4; n > 0; --n) list.Append(Next(depth - 1));
        return list;
      }
      default:
        return Table(depth - 1);
    }
  }

  Value Table(int depth) {
    Value t;
    for (int n = Byte() % 8; n > 0 && !in_.empty(); --n) {
      std::string_view name = kNames[Byte() % std::size(kNames)];
      t.Set(name, Next(depth));
    }
    return t;
  }

 private:
  uint8_t Byte() {
    if (in_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(in_.front());
    in_.remove_prefix(1);
    return b;
  }
  std::string Text() {
    size_t n = Byte() % 80;
    n = n < in_.size() ? n : in_.size();
    std::string s(in_.substr(0, n));
    in_.remove_prefix(n);
    return s;
  }

  std::string_view in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  using namespace state::eth;

  auto [mode, modeErr] = StorageModeFromString(input);
  if (!modeErr && StorageModeFromString(mode.ToString()).first != mode) abort();

  downloader::SyncMode sync(-5);
  if (sync.UnmarshalText(input)) {
    if (sync.value() != -5) abort();  // a refused text leaves the mode alone
  } else if (sync.MarshalText().first != input) {
    abort();
  }

  Value doc = Builder(input).Table(3);
  Config c;
  if (!c.UnmarshalTOML([&](Value& out) {
        out = doc;
        return state::common::errors::Error();
      })) {
    Value written = c.MarshalTOML().first;
    Config back;
    back.StorageMode = c.StorageMode;
    if (back.UnmarshalTOML([&](Value& out) {
          out = written;
          return state::common::errors::Error();
        }) ||
        !(back.MarshalTOML().first == written)) {
      abort();
    }
  }
  return 0;
}
