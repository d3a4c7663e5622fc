// Signing a hash with an unlocked key of the key store, on 1 and 8 threads,
// against the peer: crypto::Sign with the same key in a bare loop. The key
// store adds its read lock and the lookup of the unlocked key, which must
// not show beside the signature, and signers must not hold each other up.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "accounts/keystore/errors.h"
#include "accounts/keystore/keystore.h"
#include "accounts/keystore/scrypt_params.h"
#include "crypto/crypto.h"
#include "crypto/signature.h"

namespace {

using namespace state::accounts::keystore;
using state::accounts::Account;

const std::string kPriv = "7a28b5ba57c53603b0b07b56bba752f7784bf506fa95edc395f5cf6c7514fe9d";
const std::vector<uint8_t> kHash(32, 0x42);

state::crypto::PrivateKey Key() { return state::crypto::HexToECDSA(kPriv).first; }

// One key store in a temporary folder, with the key imported and unlocked;
// made by the first thread that asks, removed with the process.
struct Store {
  Store() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "keystore-sign-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
    ks = NewKeyStore(dir + "/keystore", LightScryptN, LightScryptP);
    auto [a, err] = ks->ImportECDSA(Key(), "bench");
    account = a;
    ok = !err && !ks->Unlock(account, "bench");
  }
  ~Store() {
    ks.reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::unique_ptr<KeyStore> ks;
  Account account;
  bool ok = false;
};

Store& TheStore() {
  static Store store;
  return store;
}

void BM_SignHash(benchmark::State& st) {
  Init();
  Store& s = TheStore();
  if (!s.ok) st.SkipWithError("key store set-up failed");
  for (auto _ : st) {
    auto [sig, err] = s.ks->SignHash(s.account, kHash);
    benchmark::DoNotOptimize(sig);
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_SignHash_peer(benchmark::State& st) {
  const state::crypto::PrivateKey key = Key();
  for (auto _ : st) {
    auto [sig, err] = state::crypto::Sign(kHash, key);
    benchmark::DoNotOptimize(sig);
  }
  st.SetItemsProcessed(st.iterations());
}

BENCHMARK(BM_SignHash)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SignHash_peer)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
