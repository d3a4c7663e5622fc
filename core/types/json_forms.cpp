// The JSON forms of headers, logs, receipts and transactions. Reading decodes
// every value into an all-optional record first, so a malformed value leaves
// the target untouched; then the fields are copied in key order and the first
// missing required key stops the copy.
#include <nlohmann/json.hpp>

#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/error.h"
#include "common/hexutil/bytes.h"
#include "common/hexutil/hexutil.h"
#include "common/hexutil/json.h"
#include "common/hexutil/number.h"
#include "core/types/block.h"
#include "core/types/log.h"
#include "core/types/receipt.h"
#include "core/types/transaction.h"
#include "core/types/transaction_signing.h"
#include "crypto/signature.h"

namespace state::core::types {

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace hexutil = common::hexutil;

// The text a value's JSON hook writes (Hash, Address: lower-case, prefixed).
template <class T>
std::string HookText(const T& v) {
  // The conversion runs the type's own JSON hook; get then throws if that hook wrote something
  // other than a string.
  const json j = v;
  return j.get<std::string>();
}

// An absent number gives an empty text, so Header::MarshalJSON tests for presence first and writes
// null in that case.
std::string BigText(const std::optional<BigInt>& v) {
  return v ? hexutil::EncodeBig(*v) : std::string();
}

Error Missing(std::string_view key, std::string_view record) {
  return common::errors::Errorf("missing required field '{}' for {}", key, record);
}

// Reads one JSON document; parse errors and hook errors come back as Errors.
Error ParseObject(std::string_view input, json& out) {
  // The last argument turns exceptions off: broken text comes back as a discarded value, which the
  // next line turns into an Error.
  out = json::parse(input, nullptr, false);
  if (out.is_discarded()) return common::errors::New("invalid JSON document");
  // Without this check a document such as [] would look like an object with no keys, because find
  // on a non-object returns end().
  if (!out.is_object()) return common::errors::New("a record's JSON form is an object");
  return {};
}

// The value of key, or null when missing or JSON null (both count as missing).
const json* Field(const json& obj, const char* key) {
  // The returned pointer refers into obj, so it is valid only while the document lives and is not
  // changed.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// Decodes key through the value's hook; throws on a malformed value.
template <class T>
std::optional<T> Decode(const json& obj, const char* key) {
  const json* v = Field(obj, key);
  if (!v) return std::nullopt;
  return v->get<T>();
}

// Works like Decode, but reads the value as fixed-size hex text into a local Bloom, so a malformed
// text throws before there is a result to hand out.
std::optional<Bloom> DecodeBloom(const json& obj, const char* key) {
  const json* v = Field(obj, key);
  if (!v) return std::nullopt;
  auto [text, err] = hexutil::JSONStringText(*v, "types.Bloom");
  hexutil::ThrowIfError(err);
  Bloom b;
  hexutil::ThrowIfError(hexutil::UnmarshalFixedText("types.Bloom", text, {b.data(), b.size()}));
  return b;
}

std::optional<BlockNonce> DecodeNonce(const json& obj, const char* key) {
  const json* v = Field(obj, key);
  if (!v) return std::nullopt;
  auto [text, err] = hexutil::JSONStringText(*v, "types.BlockNonce");
  hexutil::ThrowIfError(err);
  BlockNonce n;
  // UnmarshalText reports failure through an Error, which is thrown here so that Catching handles
  // it like the other decoding failures.
  hexutil::ThrowIfError(n.UnmarshalText(text));
  return n;
}

std::optional<bool> DecodeBool(const json& obj, const char* key) {
  const json* v = Field(obj, key);
  if (!v) return std::nullopt;
  // Only JSON true and false are taken; the string "yes" or the number 1 is an error and is not
  // converted.
  if (!v->is_boolean()) throw hexutil::JSONError(common::errors::Errorf("{}: not a boolean", key));
  return v->get<bool>();
}

std::optional<std::vector<common::Hash>> DecodeHashes(const json& obj, const char* key) {
  const json* v = Field(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_array()) throw hexutil::JSONError(common::errors::Errorf("{}: not an array", key));
  // An empty array yields a present but empty vector, which Required accepts, while a missing key
  // yields nullopt. One malformed element fails the whole list.
  std::vector<common::Hash> out;
  out.reserve(v->size());
  for (const json& e : *v) out.push_back(e.get<common::Hash>());
  return out;
}

// Runs the decoding steps of f, turning what the hooks throw into an Error.
template <class F>
Error Catching(F&& f) {
  // An Error that f returns passes through unchanged, so a decoding step may either return or
  // throw. Exceptions of other types, such as a failed allocation, are not caught.
  try {
    return f();
  } catch (const hexutil::JSONError& e) {
    return e.error();
  } catch (const json::exception& e) {
    return common::errors::New(e.what());
  }
}

// Copies a decoded value into its field; absent: the missing-key error.
template <class T, class U>
Error Required(std::optional<T>& v, U& field, std::string_view key, std::string_view record) {
  // On absence the field keeps its value. On success the value is moved out and v stays engaged
  // with a moved-from content, so a decoded value must be copied only once.
  if (!v) return Missing(key, record);
  field = std::move(*v);
  return {};
}
template <class T, class U>
void Optional(std::optional<T>& v, U& field) {
  // Absence keeps whatever the target held before; the field is not reset to a default.
  if (v) field = std::move(*v);
}

// ---- Log ----

ojson LogObject(const Log& l) {
  // The ordered form keeps the keys in the order they are assigned, so the order of these lines is
  // the order in the output. Log and Receipt both write logs through here.
  ojson j;
  j["address"] = HookText(l.Address);
  // Made an array up front: a default JSON value is null, so a log without topics would otherwise
  // be written as null, which reads back as a missing required key.
  ojson topics = ojson::array();
  for (const auto& t : l.Topics) topics.push_back(HookText(t));
  j["topics"] = std::move(topics);
  j["data"] = hexutil::Encode(l.Data);
  j["blockNumber"] = hexutil::EncodeUint64(l.BlockNumber);
  j["transactionHash"] = HookText(l.TxHash);
  j["transactionIndex"] = hexutil::EncodeUint64(l.TxIndex);
  j["blockHash"] = HookText(l.BlockHash);
  j["logIndex"] = hexutil::EncodeUint64(l.Index);
  j["removed"] = l.Removed;
  return j;
}

// The decoded but not yet checked form of a log. Keeping it apart from Log lets a receipt decode
// its whole log list before required keys are looked at.
struct LogDec {
  std::optional<common::Address> address;
  std::optional<std::vector<common::Hash>> topics;
  std::optional<hexutil::Bytes> data;
  std::optional<hexutil::Uint64> blockNumber;
  std::optional<common::Hash> txHash;
  std::optional<hexutil::Uint64> txIndex;
  std::optional<common::Hash> blockHash;
  std::optional<hexutil::Uint64> index;
  std::optional<bool> removed;
};

// Throws on a malformed value.
LogDec DecodeLog(const json& j) {
  // ParseObject has vouched only for the outermost value; the elements of a receipt's "logs" array
  // get their object check here.
  if (!j.is_object()) throw hexutil::JSONError(common::errors::New("a log is a JSON object"));
  LogDec d;
  d.address = Decode<common::Address>(j, "address");
  d.topics = DecodeHashes(j, "topics");
  d.data = Decode<hexutil::Bytes>(j, "data");
  d.blockNumber = Decode<hexutil::Uint64>(j, "blockNumber");
  d.txHash = Decode<common::Hash>(j, "transactionHash");
  d.txIndex = Decode<hexutil::Uint64>(j, "transactionIndex");
  d.blockHash = Decode<common::Hash>(j, "blockHash");
  d.index = Decode<hexutil::Uint64>(j, "logIndex");
  d.removed = DecodeBool(j, "removed");
  return d;
}

// Moves the values out of d, so d can be used once. A missing key stops the copy with the earlier
// fields already set: without "data", Address and Topics have been assigned and TxHash has not.
Error CopyLog(LogDec& d, Log& l) {
  constexpr std::string_view kRec = "Log";
  if (Error e = Required(d.address, l.Address, "address", kRec)) return e;
  if (Error e = Required(d.topics, l.Topics, "topics", kRec)) return e;
  if (Error e = Required(d.data, l.Data, "data", kRec)) return e;
  Optional(d.blockNumber, l.BlockNumber);
  if (Error e = Required(d.txHash, l.TxHash, "transactionHash", kRec)) return e;
  if (Error e = Required(d.txIndex, l.TxIndex, "transactionIndex", kRec)) return e;
  Optional(d.blockHash, l.BlockHash);
  if (Error e = Required(d.index, l.Index, "logIndex", kRec)) return e;
  Optional(d.removed, l.Removed);
  return {};
}

// ---- txdata ----

ojson TxObject(const txdata& t) {
  ojson j;
  j["nonce"] = hexutil::EncodeUint64(t.AccountNonce);
  j["gasPrice"] = hexutil::EncodeBig(t.Price);
  j["gas"] = hexutil::EncodeUint64(t.GasLimit);
  // A transaction without a recipient is written with an explicit null, which Field treats as
  // missing when the text is read again.
  j["to"] = t.Recipient ? ojson(HookText(*t.Recipient)) : ojson(nullptr);
  j["value"] = hexutil::EncodeBig(t.Amount);
  j["input"] = hexutil::Encode(t.Payload);
  j["v"] = hexutil::EncodeBig(t.V);
  j["r"] = hexutil::EncodeBig(t.R);
  j["s"] = hexutil::EncodeBig(t.S);
  // Whoever calls decides whether a hash appears: Transaction::MarshalJSON fills it in beforehand,
  // while a plain txdata without one gets null.
  j["hash"] = t.Hash ? ojson(HookText(*t.Hash)) : ojson(nullptr);
  return j;
}

}  // namespace

// ---- Header ----

std::string Header::MarshalJSON() const {
  ojson j;
  j["parentHash"] = HookText(ParentHash);
  j["sha3Uncles"] = HookText(UncleHash);
  j["miner"] = HookText(Coinbase);
  j["stateRoot"] = HookText(Root);
  j["transactionsRoot"] = HookText(TxHash);
  j["receiptsRoot"] = HookText(ReceiptHash);
  j["logsBloom"] = hexutil::Encode(Bloom.View());
  // An absent number is written as null, and UnmarshalJSON then reports the key as missing,
  // because it is required there.
  j["difficulty"] = Difficulty ? ojson(BigText(Difficulty)) : ojson(nullptr);
  j["number"] = Number ? ojson(BigText(Number)) : ojson(nullptr);
  j["gasLimit"] = hexutil::EncodeUint64(GasLimit);
  j["gasUsed"] = hexutil::EncodeUint64(GasUsed);
  j["timestamp"] = hexutil::EncodeUint64(Time);
  j["extraData"] = hexutil::Encode(Extra);
  j["mixHash"] = HookText(MixDigest);
  j["nonce"] = Nonce.MarshalText();
  // Derived from the other fields and written for the reader's benefit; UnmarshalJSON does not
  // read this key.
  j["hash"] = HookText(Hash());
  return j.dump();
}

Error Header::UnmarshalJSON(std::string_view input) {
  json j;
  if (Error err = ParseObject(input, j)) return err;
  struct {
    std::optional<common::Hash> parent, uncles, root, txs, receipts, mix;
    std::optional<common::Address> miner;
    // The type needs its namespace here, because inside this member function the plain name Bloom
    // means the header's own field.
    std::optional<types::Bloom> bloom;
    std::optional<hexutil::Big> difficulty, number;
    std::optional<hexutil::Uint64> gasLimit, gasUsed, time;
    std::optional<hexutil::Bytes> extra;
    std::optional<BlockNonce> nonce;
  } d;
  // Nothing in this block touches the header: a throw at any key leaves only the local record half
  // filled. The return type is spelled out because an empty brace list gives the compiler nothing
  // to deduce from.
  if (Error err = Catching([&]() -> Error {
        d.parent = Decode<common::Hash>(j, "parentHash");
        d.uncles = Decode<common::Hash>(j, "sha3Uncles");
        d.miner = Decode<common::Address>(j, "miner");
        d.root = Decode<common::Hash>(j, "stateRoot");
        d.txs = Decode<common::Hash>(j, "transactionsRoot");
        d.receipts = Decode<common::Hash>(j, "receiptsRoot");
        d.bloom = DecodeBloom(j, "logsBloom");
        d.difficulty = Decode<hexutil::Big>(j, "difficulty");
        d.number = Decode<hexutil::Big>(j, "number");
        d.gasLimit = Decode<hexutil::Uint64>(j, "gasLimit");
        d.gasUsed = Decode<hexutil::Uint64>(j, "gasUsed");
        d.time = Decode<hexutil::Uint64>(j, "timestamp");
        d.extra = Decode<hexutil::Bytes>(j, "extraData");
        d.mix = Decode<common::Hash>(j, "mixHash");
        d.nonce = DecodeNonce(j, "nonce");
        return {};
      })) {
    return err;
  }
  constexpr std::string_view kRec = "Header";
  if (Error e = Required(d.parent, ParentHash, "parentHash", kRec)) return e;
  if (Error e = Required(d.uncles, UncleHash, "sha3Uncles", kRec)) return e;
  if (Error e = Required(d.miner, Coinbase, "miner", kRec)) return e;
  if (Error e = Required(d.root, Root, "stateRoot", kRec)) return e;
  if (Error e = Required(d.txs, TxHash, "transactionsRoot", kRec)) return e;
  if (Error e = Required(d.receipts, ReceiptHash, "receiptsRoot", kRec)) return e;
  if (Error e = Required(d.bloom, Bloom, "logsBloom", kRec)) return e;
  // Difficulty and number skip Required because their hexutil::Big wrapper has to be opened with
  // ToInt before the assignment.
  if (!d.difficulty) return Missing("difficulty", kRec);
  Difficulty = std::move(d.difficulty->ToInt());
  if (!d.number) return Missing("number", kRec);
  Number = std::move(d.number->ToInt());
  if (Error e = Required(d.gasLimit, GasLimit, "gasLimit", kRec)) return e;
  if (Error e = Required(d.gasUsed, GasUsed, "gasUsed", kRec)) return e;
  if (Error e = Required(d.time, Time, "timestamp", kRec)) return e;
  if (Error e = Required(d.extra, Extra, "extraData", kRec)) return e;
  // From here on absence is no error: a header read from text without "mixHash" or "nonce" keeps
  // the values it had.
  Optional(d.mix, MixDigest);
  Optional(d.nonce, Nonce);
  return {};
}

// ---- Log ----

std::string Log::MarshalJSON() const { return LogObject(*this).dump(); }

Error Log::UnmarshalJSON(std::string_view input) {
  json j;
  if (Error err = ParseObject(input, j)) return err;
  // Filled inside the lambda and copied only after it succeeded, so a throw in DecodeLog cannot
  // reach the target.
  LogDec d;
  if (Error err = Catching([&]() -> Error {
        d = DecodeLog(j);
        return {};
      })) {
    return err;
  }
  return CopyLog(d, *this);
}

// ---- Receipt ----

std::string Receipt::MarshalJSON() const {
  ojson j;
  j["root"] = hexutil::Encode(PostState);
  j["status"] = hexutil::EncodeUint64(Status);
  j["cumulativeGasUsed"] = hexutil::EncodeUint64(CumulativeGasUsed);
  j["logsBloom"] = hexutil::Encode(Bloom.View());
  ojson logs = ojson::array();
  // A null pointer becomes a JSON null instead of being dereferenced.
  for (const auto& l : Logs) logs.push_back(l ? LogObject(*l) : ojson(nullptr));
  j["logs"] = std::move(logs);
  j["transactionHash"] = HookText(TxHash);
  j["contractAddress"] = HookText(ContractAddress);
  j["gasUsed"] = hexutil::EncodeUint64(GasUsed);
  j["blockHash"] = HookText(BlockHash);
  // No receipt lives in the genesis block, so zero stands for "not yet in a
  // block".
  if (BlockNumber.Sign() != 0) j["blockNumber"] = hexutil::EncodeBig(BlockNumber);
  j["transactionIndex"] = hexutil::EncodeUint64(TransactionIndex);
  return j.dump();
}

Error Receipt::UnmarshalJSON(std::string_view input) {
  json j;
  if (Error err = ParseObject(input, j)) return err;
  struct {
    std::optional<hexutil::Bytes> root;
    std::optional<hexutil::Uint64> status, cumulative, gasUsed;
    std::optional<types::Bloom> bloom;
    std::optional<std::vector<LogDec>> logs;
    std::optional<common::Hash> txHash, blockHash;
    std::optional<common::Address> contract;
    std::optional<hexutil::Big> blockNumber;
    // Decoded as hexutil::Uint, whose value is taken as a size_t and can be wider than the
    // unsigned field it ends in.
    std::optional<hexutil::Uint> txIndex;
  } d;
  if (Error err = Catching([&]() -> Error {
        d.root = Decode<hexutil::Bytes>(j, "root");
        d.status = Decode<hexutil::Uint64>(j, "status");
        d.cumulative = Decode<hexutil::Uint64>(j, "cumulativeGasUsed");
        d.bloom = DecodeBloom(j, "logsBloom");
        if (const json* v = Field(j, "logs")) {
          if (!v->is_array()) return common::errors::New("logs: not an array");
          // Engaged before the loop, so that an empty array counts as present; a receipt without
          // logs would otherwise fail as if the key were missing.
          d.logs.emplace();
          for (const json& e : *v) d.logs->push_back(DecodeLog(e));
        }
        d.txHash = Decode<common::Hash>(j, "transactionHash");
        d.contract = Decode<common::Address>(j, "contractAddress");
        d.gasUsed = Decode<hexutil::Uint64>(j, "gasUsed");
        d.blockHash = Decode<common::Hash>(j, "blockHash");
        d.blockNumber = Decode<hexutil::Big>(j, "blockNumber");
        d.txIndex = Decode<hexutil::Uint>(j, "transactionIndex");
        // Keeps the later cast to unsigned exact. With a 32-bit unsigned and a 64-bit size_t,
        // 0x100000000 would otherwise become index 0.
        if (d.txIndex && static_cast<size_t>(*d.txIndex) > UINT_MAX) {
          return common::errors::New("transactionIndex: out of range");
        }
        return {};
      })) {
    return err;
  }
  // The logs are checked for their own required keys before anything of the
  // receipt is copied.
  std::optional<std::vector<std::shared_ptr<Log>>> logs;
  if (d.logs) {
    logs.emplace();
    for (LogDec& ld : *d.logs) {
      // Each log starts from a fresh object, so optional keys left out of the text give the
      // defaults of Log.
      auto l = std::make_shared<Log>();
      // The error names the record Log and the log's own key, even though a receipt is being read.
      if (Error e = CopyLog(ld, *l)) return e;
      logs->push_back(std::move(l));
    }
  }
  constexpr std::string_view kRec = "Receipt";
  // Neither "root" nor "status" is required, so a text with only one of them, or with neither, is
  // accepted and the other field stays as it was.
  Optional(d.root, PostState);
  Optional(d.status, Status);
  if (Error e = Required(d.cumulative, CumulativeGasUsed, "cumulativeGasUsed", kRec)) return e;
  if (Error e = Required(d.bloom, Bloom, "logsBloom", kRec)) return e;
  // Takes the finished list built above, not d.logs. A missing "logs" key left it empty and is
  // reported only here, after "cumulativeGasUsed" and "logsBloom", which keeps the errors in key
  // order.
  if (Error e = Required(logs, Logs, "logs", kRec)) return e;
  if (Error e = Required(d.txHash, TxHash, "transactionHash", kRec)) return e;
  Optional(d.contract, ContractAddress);
  if (Error e = Required(d.gasUsed, GasUsed, "gasUsed", kRec)) return e;
  Optional(d.blockHash, BlockHash);
  if (d.blockNumber) BlockNumber = std::move(d.blockNumber->ToInt());
  // Cannot lose bits, because larger values were refused during decoding.
  if (d.txIndex) TransactionIndex = static_cast<unsigned>(static_cast<size_t>(*d.txIndex));
  return {};
}

// ---- txdata and Transaction ----

std::string txdata::MarshalJSON() const { return TxObject(*this).dump(); }

Error txdata::UnmarshalJSON(std::string_view input) {
  json j;
  if (Error err = ParseObject(input, j)) return err;
  struct {
    std::optional<hexutil::Uint64> nonce, gas;
    std::optional<hexutil::Big> price, amount, v, r, s;
    std::optional<common::Address> to;
    std::optional<hexutil::Bytes> input;
    std::optional<common::Hash> hash;
  } d;
  if (Error err = Catching([&]() -> Error {
        d.nonce = Decode<hexutil::Uint64>(j, "nonce");
        d.price = Decode<hexutil::Big>(j, "gasPrice");
        d.gas = Decode<hexutil::Uint64>(j, "gas");
        d.to = Decode<common::Address>(j, "to");
        d.amount = Decode<hexutil::Big>(j, "value");
        d.input = Decode<hexutil::Bytes>(j, "input");
        d.v = Decode<hexutil::Big>(j, "v");
        d.r = Decode<hexutil::Big>(j, "r");
        d.s = Decode<hexutil::Big>(j, "s");
        d.hash = Decode<common::Hash>(j, "hash");
        return {};
      })) {
    return err;
  }
  constexpr std::string_view kRec = "txdata";
  if (Error e = Required(d.nonce, AccountNonce, "nonce", kRec)) return e;
  // The big integers are tested by hand for the same reason as in Header: the wrapper is opened
  // with ToInt on assignment.
  if (!d.price) return Missing("gasPrice", kRec);
  Price = std::move(d.price->ToInt());
  if (Error e = Required(d.gas, GasLimit, "gas", kRec)) return e;
  // A null or absent "to" leaves an existing recipient in place. Only a fresh txdata, as
  // Transaction::UnmarshalJSON uses, turns it into a contract creation.
  if (d.to) Recipient = *d.to;
  if (!d.amount) return Missing("value", kRec);
  Amount = std::move(d.amount->ToInt());
  if (Error e = Required(d.input, Payload, "input", kRec)) return e;
  if (!d.v) return Missing("v", kRec);
  V = std::move(d.v->ToInt());
  if (!d.r) return Missing("r", kRec);
  R = std::move(d.r->ToInt());
  if (!d.s) return Missing("s", kRec);
  S = std::move(d.s->ToInt());
  if (d.hash) Hash = *d.hash;
  return {};
}

std::string Transaction::MarshalJSON() const {
  // Works on a copy, because the hash is set for the output only and this method must not change
  // the transaction.
  txdata d = data_;
  d.Hash = Hash();
  return d.MarshalJSON();
}

Error Transaction::UnmarshalJSON(std::string_view input) {
  // Everything is read and checked in a local record, so a missing key or a refused signature
  // leaves this transaction as it was, unlike a direct txdata::UnmarshalJSON, which can stop
  // halfway.
  txdata d;
  if (Error err = d.UnmarshalJSON(input)) return err;
  // V, R and S all zero mean an unsigned transaction, which is accepted without a check. A single
  // non-zero value is enough to demand a valid signature.
  if (d.V.Sign() != 0 || d.R.Sign() != 0 || d.S.Sign() != 0) {
    // Protected is a method of Transaction, so the decoded data is wrapped in a temporary one to
    // ask it.
    const Transaction probe(d);
    // The recovery byte is taken modulo 256, so a V far out of range can
    // still land on 0 or 1; R and S are checked in full.
    uint64_t v = d.V.Uint64();
    // Brings V down to the recovery id. Unprotected, 28 gives 28 - 27 = 1; protected on chain 1,
    // 38 gives 38 - 35 - 2 = 1 and 37 gives 0.
    v = probe.Protected() ? v - 35 - 2 * deriveChainId(d.V).Uint64() : v - 27;
    // The last argument leaves out the lower-half limit on S, so a signature with S above half the
    // curve order can still be read.
    if (!crypto::ValidateSignatureValues(static_cast<uint8_t>(v), d.R, d.S, false)) {
      return ErrInvalidSig;
    }
  }
  data_ = std::move(d);
  // The caches hold results computed from the old data. They are dropped together with it, or
  // Hash() could go on answering for the previous transaction.
  hash_.Reset();
  size_.Reset();
  from_.Reset();
  return {};
}

}  // namespace state::core::types
