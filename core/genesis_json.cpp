// The genesis file: the JSON forms of Genesis, GenesisAccount, GenesisAlloc
// and storage words. Readers decode every value into an all-optional record
// first (what the value hooks throw becomes the returned error, and the target
// is untouched), then copy in field order.
//
// A genesis file is read as a stream: its allocation can hold millions of
// accounts, so only one account at a time becomes a parsed document, and
// the accounts go straight into the record's map. Everything else in the
// file is small and is parsed as a document, as the other readers do.
#include <nlohmann/json.hpp>
#include <algorithm>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors/quote.h"
#include "common/hexutil/bytes.h"
#include "common/hexutil/hexutil.h"
#include "common/hexutil/json.h"
#include "common/math/big.h"
#include "common/math/integer.h"
#include "core/genesis.h"

namespace state::core {

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace hexutil = common::hexutil;
namespace errors = common::errors;

[[noreturn]] void Throw(Error err) { throw hexutil::JSONError(std::move(err)); }

void ThrowIf(const Error& err) {
  if (err) Throw(err);
}

std::string_view JSONTypeName(const json& j) { return j.type_name(); }

void RequireObject(const json& j, std::string_view record) {
  if (!j.is_object()) Throw(errors::Errorf("cannot unmarshal {} into {}", JSONTypeName(j), record));
}

// The value of key; null when missing or JSON null (both count as missing).
const json* Field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string_view StringText(const json& v, std::string_view type) {
  auto [text, err] = hexutil::JSONStringText(v, type);
  ThrowIf(err);
  return text;
}

std::optional<uint64_t> DecodeU64(const json& obj, const char* key) {
  const json* v = Field(obj, key);
  if (!v) return std::nullopt;
  common::math::HexOrDecimal64 n;
  ThrowIf(n.UnmarshalText(StringText(*v, "math.HexOrDecimal64")));
  return n.value;
}

// Balances and difficulties are never negative: such a value would reach the
// stored records, which cannot hold it, so it is refused here.
std::optional<BigInt> DecodeBig(const json& obj, const char* key) {
  const json* v = Field(obj, key);
  if (!v) return std::nullopt;
  common::math::HexOrDecimal256 n;
  const std::string_view text = StringText(*v, "*math.HexOrDecimal256");
  ThrowIf(n.UnmarshalText(text));
  if (n.value->Sign() < 0) Throw(errors::Errorf("negative {} {}", key, errors::Quote(text)));
  return std::move(*n.value);
}

template <class T>
std::optional<T> DecodeHook(const json& obj, const char* key) {
  const json* v = Field(obj, key);
  if (!v) return std::nullopt;
  return v->get<T>();
}

std::optional<std::vector<uint8_t>> DecodeBytes(const json& obj, const char* key) {
  auto b = DecodeHook<hexutil::Bytes>(obj, key);
  if (!b) return std::nullopt;
  return std::vector<uint8_t>(std::move(*b));
}

Hash DecodeStorageWord(std::string_view text) {
  storageJSON w;
  ThrowIf(w.UnmarshalText(text));
  return w.value;
}

std::map<Hash, Hash> DecodeStorage(const json& v) {
  RequireObject(v, "map[common.Hash]common.Hash");
  std::map<Hash, Hash> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    Hash key = DecodeStorageWord(it.key());
    out[key] = DecodeStorageWord(StringText(it.value(), "core.storageJSON"));
  }
  return out;
}

Error Missing(std::string_view key, std::string_view record) {
  return errors::Errorf("missing required field '{}' for {}", key, record);
}

template <class T, class U>
void Optional(std::optional<T>& v, U& field) {
  if (v) field = std::move(*v);
}

// Every field of an account, decoded.
struct AccountFields {
  std::optional<std::vector<uint8_t>> code;
  std::optional<std::map<Hash, Hash>> storage;
  std::optional<BigInt> balance;
  std::optional<uint64_t> nonce;
  std::optional<std::vector<uint8_t>> secretKey;
};

AccountFields DecodeAccount(const json& v) {
  RequireObject(v, "GenesisAccount");
  AccountFields f;
  f.code = DecodeBytes(v, "code");
  if (const json* s = Field(v, "storage")) f.storage = DecodeStorage(*s);
  f.balance = DecodeBig(v, "balance");
  f.nonce = DecodeU64(v, "nonce");
  f.secretKey = DecodeBytes(v, "secretKey");
  return f;
}

// Copies in field order; the absent balance stops the copy after the storage.
Error CopyAccount(AccountFields& f, GenesisAccount& a) {
  Optional(f.code, a.Code);
  Optional(f.storage, a.Storage);
  if (!f.balance) return Missing("balance", "GenesisAccount");
  a.Balance = std::move(*f.balance);
  Optional(f.nonce, a.Nonce);
  Optional(f.secretKey, a.PrivateKey);
  return {};
}

GenesisAlloc DecodeAlloc(const json& v) {
  RequireObject(v, "GenesisAlloc");
  GenesisAlloc out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    common::UnprefixedAddress key;
    ThrowIf(key.UnmarshalText(it.key()));
    AccountFields f = DecodeAccount(it.value());
    GenesisAccount account;
    ThrowIf(CopyAccount(f, account));
    out[Address(key)] = std::move(account);
  }
  return out;
}

// Parses input and runs decode over it; parser and hook failures become errors.
template <class F>
Error Reading(std::string_view input, F&& decode) {
  try {
    return decode(json::parse(input));
  } catch (const hexutil::JSONError& e) {
    return e.error();
  } catch (const json::exception& e) {
    return errors::New(e.what());
  }
}

// Appends a member whose key the caller knows to be new (the keys of a
// sorted map): the object's own insertion looks for the key first, which
// made writing n accounts or slots take n^2/2 key comparisons.
void AppendMember(ojson::object_t& o, std::string key, ojson value) {
  o.std::vector<ojson::object_t::value_type>::emplace_back(std::move(key), std::move(value));
}

ojson AccountObject(const GenesisAccount& a) {
  ojson j = ojson::object();
  if (!a.Code.empty()) j["code"] = hexutil::Encode(a.Code);
  if (!a.Storage.empty()) {
    ojson s = ojson::object();
    auto& slots = s.get_ref<ojson::object_t&>();
    slots.reserve(a.Storage.size());
    for (const auto& [k, v] : a.Storage)
      AppendMember(slots, storageJSON{k}.MarshalText(), storageJSON{v}.MarshalText());
    j["storage"] = std::move(s);
  }
  j["balance"] = common::math::HexOrDecimal256{a.Balance}.MarshalText();
  if (a.Nonce != 0) j["nonce"] = common::math::HexOrDecimal64{a.Nonce}.MarshalText();
  if (!a.PrivateKey.empty()) j["secretKey"] = hexutil::Encode(a.PrivateKey);
  return j;
}

ojson AllocObject(const GenesisAlloc& alloc) {
  ojson j = ojson::object();
  auto& accounts = j.get_ref<ojson::object_t&>();
  accounts.reserve(alloc.size());
  for (const auto& [address, account] : alloc)
    AppendMember(accounts, common::UnprefixedAddress(address).MarshalText(), AccountObject(account));
  return j;
}

}  // namespace

std::string storageJSON::MarshalText() const { return value.Hex(); }

Error storageJSON::UnmarshalText(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') text.remove_prefix(2);
  if (text.size() > 64)
    return errors::Errorf("too many hex characters in storage key/value {}", errors::Quote(text));
  if (text.size() % 2 != 0 || !hexutil::detail::AllDigits(text))
    return errors::Errorf("invalid hex storage key/value {}", errors::Quote(text));
  Hash h;
  hexutil::detail::DecodeValidDigits(text,
                                     std::span(h.data() + 32 - text.size() / 2, text.size() / 2));
  value = h;
  return {};
}

std::string GenesisAccount::MarshalJSON() const { return AccountObject(*this).dump(); }

Error GenesisAccount::UnmarshalJSON(std::string_view input) {
  return Reading(input, [this](const json& j) {
    AccountFields f = DecodeAccount(j);
    return CopyAccount(f, *this);
  });
}

std::string GenesisAlloc::MarshalJSON() const { return AllocObject(*this).dump(); }

Error GenesisAlloc::UnmarshalJSON(std::string_view input) {
  return Reading(input, [this](const json& j) {
    *this = DecodeAlloc(j);
    return Error();
  });
}

std::string Genesis::MarshalJSON() const {
  ojson j = ojson::object();
  j["nonce"] = common::math::HexOrDecimal64{Nonce}.MarshalText();
  j["timestamp"] = common::math::HexOrDecimal64{Timestamp}.MarshalText();
  j["extraData"] = hexutil::Encode(ExtraData);
  j["gasLimit"] = common::math::HexOrDecimal64{GasLimit}.MarshalText();
  if (Difficulty) {
    j["difficulty"] = common::math::HexOrDecimal256{*Difficulty}.MarshalText();
  } else {
    j["difficulty"] = nullptr;
  }
  j["mixHash"] = Mixhash.Hex();
  j["coinbase"] = Coinbase.MarshalText();
  j["alloc"] = AllocObject(Alloc);
  j["number"] = common::math::HexOrDecimal64{Number}.MarshalText();
  j["gasUsed"] = common::math::HexOrDecimal64{GasUsed}.MarshalText();
  j["parentHash"] = ParentHash.Hex();
  // The configuration writes numbers of any size exactly, which a parsed
  // document cannot hold: its text goes in as it is.
  std::string rest = j.dump();
  return "{\"config\":" + (Config ? Config->MarshalJSON() : std::string("null")) + "," +
         rest.substr(1);
}

namespace {

// The members of a streamed allocation, decoded one account at a time, with
// the outcome a parsed document would give: a key repeated in the file
// keeps its last value, keys are decoded in text order (so among keys naming
// one address, the greatest text wins), and the first failing key in text
// order gives the error.
class StreamedAlloc {
 public:
  void Add(const std::string& text, const json& value) {
    try {
      common::UnprefixedAddress key;
      ThrowIf(key.UnmarshalText(text));
      AccountFields f = DecodeAccount(value);
      GenesisAccount account;
      ThrowIf(CopyAccount(f, account));
      failed_.erase(text);
      Keep(Address(key), text, std::move(account));
    } catch (const hexutil::JSONError& e) {
      failed_.insert_or_assign(text, e.error());
    } catch (const json::exception& e) {
      failed_.insert_or_assign(text, errors::New(e.what()));
    }
  }

  // The allocation, or the error of the first failing key.
  GenesisAlloc Take() {
    if (!failed_.empty()) Throw(failed_.begin()->second);
    return std::move(alloc_);
  }

 private:
  void Keep(const Address& address, const std::string& text, GenesisAccount account) {
    // The written form: 40 digits, no prefix, lower case.
    const bool canonical =
        text.size() == 40 && std::none_of(text.begin(), text.end(),
                                          [](char c) { return c >= 'A' && c <= 'F'; });
    auto [it, added] = alloc_.try_emplace(address);
    if (!added) {
      // Another text named this address before: the greater text wins, the
      // same text read again too.
      auto other = spelled_.find(address);
      const std::string before =
          other != spelled_.end() ? other->second : common::UnprefixedAddress(address).MarshalText();
      if (text < before) return;
    }
    it->second = std::move(account);
    // Only texts other than the written form are kept: a file this tool
    // wrote needs none.
    if (canonical) {
      spelled_.erase(address);
    } else {
      spelled_.insert_or_assign(address, text);
    }
  }

  GenesisAlloc alloc_;
  std::map<Address, std::string> spelled_;
  std::map<std::string, Error> failed_;
};

// The values of a genesis file's top-level members j (with the allocation
// streamed apart when it was an object), decoded in field order, then copied.
Error DecodeGenesis(const json& j, std::optional<StreamedAlloc>& streamed, Genesis& g) {
  std::optional<params::ChainConfig> config = DecodeHook<params::ChainConfig>(j, "config");
  std::optional<uint64_t> nonce = DecodeU64(j, "nonce");
  std::optional<uint64_t> timestamp = DecodeU64(j, "timestamp");
  std::optional<std::vector<uint8_t>> extra = DecodeBytes(j, "extraData");
  std::optional<uint64_t> gasLimit = DecodeU64(j, "gasLimit");
  std::optional<BigInt> difficulty = DecodeBig(j, "difficulty");
  std::optional<Hash> mixHash = DecodeHook<Hash>(j, "mixHash");
  std::optional<Address> coinbase = DecodeHook<Address>(j, "coinbase");
  std::optional<GenesisAlloc> alloc;
  if (streamed) {
    alloc = streamed->Take();
  } else if (const json* a = Field(j, "alloc")) {
    alloc = DecodeAlloc(*a);
  }
  std::optional<uint64_t> number = DecodeU64(j, "number");
  std::optional<uint64_t> gasUsed = DecodeU64(j, "gasUsed");
  std::optional<Hash> parentHash = DecodeHook<Hash>(j, "parentHash");

  if (config) g.Config = std::make_shared<params::ChainConfig>(std::move(*config));
  Optional(nonce, g.Nonce);
  Optional(timestamp, g.Timestamp);
  Optional(extra, g.ExtraData);
  if (!gasLimit) return Missing("gasLimit", "Genesis");
  g.GasLimit = *gasLimit;
  if (!difficulty) return Missing("difficulty", "Genesis");
  g.Difficulty = std::move(*difficulty);
  Optional(mixHash, g.Mixhash);
  Optional(coinbase, g.Coinbase);
  if (!alloc) return Missing("alloc", "Genesis");
  g.Alloc = std::move(*alloc);
  Optional(number, g.Number);
  Optional(gasUsed, g.GasUsed);
  Optional(parentHash, g.ParentHash);
  return Error();
}

// The events of a genesis file. The top-level members other than "alloc",
// a top level other than an object, an "alloc" other than an object and
// each account are built as documents by the library's own builder; the
// accounts go to a StreamedAlloc as each one ends.
class GenesisEvents final : public nlohmann::json_sax<json> {
 public:
  // The top-level members (a streamed "alloc" is not among them), or the
  // top-level value when it is not an object.
  json top;
  bool topIsObject = false;
  // Set when the last "alloc" member was an object.
  std::optional<StreamedAlloc> alloc;
  // The reader's message, when the text is not JSON.
  std::optional<std::string> syntax;

  bool null() override { return Scalar([](auto& p) { return p.null(); }); }
  bool boolean(bool v) override { return Scalar([v](auto& p) { return p.boolean(v); }); }
  bool number_integer(number_integer_t v) override {
    return Scalar([v](auto& p) { return p.number_integer(v); });
  }
  bool number_unsigned(number_unsigned_t v) override {
    return Scalar([v](auto& p) { return p.number_unsigned(v); });
  }
  bool number_float(number_float_t v, const string_t& s) override {
    return Scalar([v, &s](auto& p) { return p.number_float(v, s); });
  }
  bool string(string_t& v) override { return Scalar([&v](auto& p) { return p.string(v); }); }
  bool binary(binary_t& v) override { return Scalar([&v](auto& p) { return p.binary(v); }); }

  bool start_object(std::size_t n) override {
    if (!sub_) {
      if (level_ == kOutside) {
        level_ = kTop;
        topIsObject = true;
        top = json::object();
        return true;
      }
      if (level_ == kTop && key_ == "alloc") {
        level_ = kAlloc;
        alloc.emplace();
        return true;
      }
      Begin();
    }
    ++sub_->depth;
    return sub_->builder.start_object(n);
  }
  bool end_object() override {
    if (!sub_) {
      level_ = level_ == kAlloc ? kTop : kOutside;
      return true;
    }
    sub_->builder.end_object();
    return Close();
  }
  bool start_array(std::size_t n) override {
    if (!sub_) Begin();
    ++sub_->depth;
    return sub_->builder.start_array(n);
  }
  bool end_array() override {
    sub_->builder.end_array();
    return Close();
  }
  bool key(string_t& k) override {
    if (sub_) return sub_->builder.key(k);
    key_ = k;
    // A member repeated in the file keeps its last value.
    if (level_ == kTop && key_ == "alloc") {
      alloc.reset();
      top.erase("alloc");
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntax = e.what();
    return false;
  }

 private:
  enum Level { kOutside, kTop, kAlloc };
  struct Sub {
    json value;
    nlohmann::detail::json_sax_dom_parser<json> builder{value};
    int depth = 0;
  };

  void Begin() { sub_ = std::make_unique<Sub>(); }

  template <class F>
  bool Scalar(F&& event) {
    if (!sub_) Begin();
    event(sub_->builder);
    return sub_->depth == 0 ? Finish() : true;
  }
  bool Close() { return --sub_->depth == 0 ? Finish() : true; }

  // A document is complete: it goes where its place in the file says.
  bool Finish() {
    std::unique_ptr<Sub> done = std::move(sub_);
    switch (level_) {
      case kOutside: top = std::move(done->value); break;
      case kTop: top[key_] = std::move(done->value); break;
      case kAlloc: alloc->Add(key_, done->value); break;
    }
    return true;
  }

  Level level_ = kOutside;
  std::string key_;
  std::unique_ptr<Sub> sub_;
};

// Reads a genesis file from input (a string view or a stream) as Reading
// does: a syntax error first, then the values in field order.
template <class Input>
Error ReadGenesis(Input&& input, Genesis& g) {
  try {
    GenesisEvents events;
    json::sax_parse(std::forward<Input>(input), &events);
    if (events.syntax) return errors::New(*events.syntax);
    if (!events.topIsObject) RequireObject(events.top, "Genesis");
    return DecodeGenesis(events.top, events.alloc, g);
  } catch (const hexutil::JSONError& e) {
    return e.error();
  } catch (const json::exception& e) {
    return errors::New(e.what());
  }
}

}  // namespace

Error Genesis::UnmarshalJSON(std::string_view input) { return ReadGenesis(input, *this); }

Error Genesis::ReadJSON(std::istream& in) {
  try {
    return ReadGenesis(in, *this);
  } catch (const std::ios_base::failure& e) {
    // The reader works on the stream's buffer, whose read failures throw;
    // the stream says so, as its own reads would.
    in.setstate(std::ios::badbit);
    return errors::New(e.what());
  }
}

}  // namespace state::core
