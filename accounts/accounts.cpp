// Accounts' JSON form and the signed-text hash.
#include "accounts/accounts.h"

#include <fmt/format.h>

#include "accounts/json_fields.h"
#include "crypto/keccak/keccak.h"

namespace state::accounts {

// Doubled braces are fmt's escape for literal ones. The URL goes in without quotes because its own
// JSON form brings them.
std::string Account::MarshalJSON() const {
  return fmt::format("{{\"address\":\"0x{:x}\",\"url\":{}}}", Address, URL.MarshalJSON());
}

Error Account::UnmarshalJSON(std::string_view input) {
  auto [doc, err] = ParseJSON(input);
  if (err) return err;
  if (!doc.is_object()) return TypeError("the account", doc, "an object");
  // Members are read into a copy that is assigned back only after both succeed, so a bad url
  // cannot leave a new address behind.
  Account read = *this;
  // A null member counts as absent.
  if (const nlohmann::json* address = FindMember(doc, "address"); address && !address->is_null()) {
    if (Error aerr = read.Address.UnmarshalJSON(address->dump())) return aerr;
  }
  if (const nlohmann::json* url = FindMember(doc, "url"); url && !url->is_null()) {
    if (Error uerr = read.URL.UnmarshalJSON(url->dump())) return uerr;
  }
  *this = std::move(read);
  return {};
}

std::pair<std::vector<uint8_t>, std::string> TextAndHash(std::span<const uint8_t> data) {
  // The literal is split after \x19 because a hex escape takes every hex digit that follows, and
  // the E of "Ethereum" is one.
  std::string msg = "\x19" "Ethereum Signed Message:\n" + std::to_string(data.size());
  msg.append(reinterpret_cast<const char*>(data.data()), data.size());
  crypto::keccak::Digest256 d = crypto::keccak::Keccak256(msg);
  return {std::vector<uint8_t>(d.begin(), d.end()), std::move(msg)};
}

void Init() { DefaultRootDerivationPath(); }

}  // namespace state::accounts
