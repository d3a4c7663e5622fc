/*
 * Turns one JSON fixture case into two inputs: a genesis description in JSON and a chain file of
 * concatenated block RLP. FixtureGenesisJSON normalises the pre state and joins it with the
 * configuration of the named network. FixtureExport walks parent hashes back from the last block
 * to the genesis and then emits the blocks in forward order. WriteFixtureFiles calls both and
 * stores the results, and errors are handed back as values next to an empty result.
 */
#include "core/testing/fixture_genesis.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/hexutil/hexutil.h"
#include "params/fixture_networks.h"

namespace state::core::testing {

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace errors = common::errors;

std::string_view Unprefixed(std::string_view s) {
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  return s;
}

// "0x" and the digits of s right-aligned in 64; empty for a zero word.
std::string Word(std::string_view s) {
  // For example "0x0a" has the digits "0a" and becomes "0x", 62 zeros and "0a". "0x", "0x00" and
  // an empty text all give the empty result, which callers use as the sign for zero.
  std::string_view digits = Unprefixed(s);
  if (digits.find_first_not_of('0') == std::string_view::npos) return {};
  return "0x" + std::string(digits.size() < 64 ? 64 - digits.size() : 0, '0') + std::string(digits);
}

// A hash text as a map key: without prefix, lower case.
std::string HashKey(std::string_view s) {
  std::string out(Unprefixed(s));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A missing key, a value that isn't a string and an obj that isn't an object all give an empty
// text, because find on a non-object returns end. Callers can't tell these cases apart from an
// empty string.
std::string Text(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::pair<std::string, Error> FixtureGenesisJSON(const json& testCase) {
  if (!testCase.is_object()) return {{}, errors::New("fixture case is not an object")};
  auto head = testCase.find("genesisBlockHeader");
  auto pre = testCase.find("pre");
  if (head == testCase.end() || !head->is_object())
    return {{}, errors::New("fixture case has no genesisBlockHeader")};
  if (pre == testCase.end() || !pre->is_object())
    return {{}, errors::New("fixture case has no pre state")};
  const std::string network = Text(testCase, "network");
  auto [config, err] = params::FixtureNetwork(network);
  if (err) return {{}, err};

  // The ordered variant keeps keys in the order they are inserted. The opening brace of its dump
  // is cut off at the end so that the configuration can be put in front; the comma placed there is
  // valid because g always has members.
  ojson g = ojson::object();
  g["nonce"] = Text(*head, "nonce");
  g["timestamp"] = Text(*head, "timestamp");
  g["extraData"] = Text(*head, "extraData");
  g["gasLimit"] = Text(*head, "gasLimit");
  g["difficulty"] = Text(*head, "difficulty");
  g["mixHash"] = Text(*head, "mixHash");
  g["coinbase"] = Text(*head, "coinbase");
  ojson alloc = ojson::object();
  for (const auto& [address, account] : pre->items()) {
    ojson a = ojson::object();
    const std::string code = Text(account, "code");
    // An account without code gets no code member at all, whether the fixture leaves it out, has
    // it empty or writes "0x".
    if (!code.empty() && code != "0x") a["code"] = code;
    ojson storage = ojson::object();
    if (auto s = account.find("storage"); s != account.end() && s->is_object()) {
      for (const auto& [key, value] : s->items()) {
        if (!value.is_string()) return {{}, errors::Errorf("storage value of {} is not text", key)};
        std::string v = Word(value.get<std::string>());
        // A zero value is the same as an unset slot, so it is dropped, and an account left with no
        // slots gets no storage member.
        if (v.empty()) continue;
        std::string k = Word(key);
        // Slot zero is a real key although Word returns empty for it, so it is written out as 64
        // zeros.
        storage[k.empty() ? "0x" + std::string(64, '0') : k] = v;
      }
    }
    if (!storage.empty()) a["storage"] = std::move(storage);
    a["balance"] = Text(account, "balance");
    a["nonce"] = Text(account, "nonce");
    alloc[std::string(Unprefixed(address))] = std::move(a);
  }
  g["alloc"] = std::move(alloc);
  g["number"] = Text(*head, "number");
  g["gasUsed"] = Text(*head, "gasUsed");
  g["parentHash"] = Text(*head, "parentHash");
  // The configuration's text goes in as it is (its numbers are exact).
  return {"{\"config\":" + config->MarshalJSON() + "," + g.dump().substr(1), Error()};
}

std::pair<std::vector<uint8_t>, Error> FixtureExport(const json& testCase, size_t* blocks) {
  if (!testCase.is_object()) return {{}, errors::New("fixture case is not an object")};
  // out starts as the genesis block's bytes, and the other blocks are appended to it below.
  auto [out, err] = common::hexutil::Decode(Text(testCase, "genesisRLP"));
  if (err) return {{}, errors::Errorf("genesisRLP: {}", err)};
  const std::string genesisHash =
      HashKey(Text(testCase.value("genesisBlockHeader", json::object()), "hash"));

  struct Entry {
    std::string parent;
    std::string rlp;
  };
  std::map<std::string, Entry> byHash;
  // Inside this if, blocks is the JSON array and hides the output parameter of the same name.
  if (auto blocks = testCase.find("blocks"); blocks != testCase.end() && blocks->is_array()) {
    for (const json& b : *blocks) {
      auto header = b.find("blockHeader");
      // Without a header there is no hash to index the entry by, so it can't become part of the
      // chain. Of two entries with the same hash the later one wins.
      if (header == b.end() || !header->is_object()) continue;
      byHash[HashKey(Text(*header, "hash"))] =
          Entry{HashKey(Text(*header, "parentHash")), Text(b, "rlp")};
    }
  }
  std::vector<const Entry*> chain;
  // Walks from the head towards the genesis, so side blocks are never visited. If the last hash is
  // the genesis hash, the loop doesn't run and the file holds the genesis alone.
  for (std::string at = HashKey(Text(testCase, "lastblockhash")); at != genesisHash;) {
    auto it = byHash.find(at);
    if (it == byHash.end())
      return {{}, errors::Errorf("no block {} on the way back to genesis", at)};
    // A walk without repeats visits each entry at most once. With 3 entries, a fourth push proves
    // a repeat, and the next turn stops here instead of looping forever.
    if (chain.size() > byHash.size()) return {{}, errors::New("the blocks' parents form a cycle")};
    chain.push_back(&it->second);
    at = it->second.parent;
  }
  // chain was collected head first, so it is read in reverse to put each parent before its child.
  // Its pointers stay valid because byHash isn't changed after the walk begins.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto [bytes, derr] = common::hexutil::Decode((*it)->rlp);
    if (derr) return {{}, errors::Errorf("block rlp: {}", derr)};
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  // The count leaves out the genesis, though its bytes are in the output.
  if (blocks != nullptr) *blocks = chain.size();
  return {std::move(out), Error()};
}

namespace {

Error WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return errors::Errorf("open {}: {}", path, std::strerror(errno));
  const size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f);
  // fclose flushes buffered bytes, so a full disk may only show up here; its result counts as much
  // as that of fwrite. The file is closed even after a short write.
  const bool closed = std::fclose(f) == 0;
  if (n != bytes.size() || !closed) return errors::Errorf("write {}: short write", path);
  return {};
}

}  // namespace

Error WriteFixtureFiles(const json& testCase, const std::string& genesisPath,
                        const std::string& exportPath) {
  // Both contents are built before either file is opened, so a malformed case leaves existing
  // files untouched.
  auto [genesis, err] = FixtureGenesisJSON(testCase);
  if (err) return err;
  auto [file, xerr] = FixtureExport(testCase);
  if (xerr) return xerr;
  if (Error werr = WriteFile(
          genesisPath, std::span(reinterpret_cast<const uint8_t*>(genesis.data()), genesis.size())))
    return werr;
  return WriteFile(exportPath, file);
}

}  // namespace state::core::testing
