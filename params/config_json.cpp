// The JSON form of a chain configuration.
//
// nlohmann-json keeps numbers in 64 bits and turns larger ones into floating
// point, so the text reader runs the parser's SAX interface, which hands over
// the raw text of such numbers; the writer prints BigInt decimals itself.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/hexutil/json.h"
#include "params/config.h"

namespace state::params {

namespace {

using common::errors::Errorf;

// What a key's value must look like; SetScalar picks the conversion by it. kEthash and kClique
// take an object, or null to clear the engine, and the two readers handle the object themselves.
enum class FieldKind { kNumber, kBool, kHash, kEthash, kClique };

// number is set for kNumber keys only and stays null for the rest, so it may be applied only after
// kind has been checked. A new configuration field needs an entry in kFields and its own line in
// MarshalJSON, which does not walk that table.
struct Field {
  std::string_view key;
  FieldKind kind;
  std::optional<BigInt> ChainConfig::*number = nullptr;
};

// Every key of the form, in field order.
constexpr Field kFields[] = {
    {"chainId", FieldKind::kNumber, &ChainConfig::ChainID},
    {"homesteadBlock", FieldKind::kNumber, &ChainConfig::HomesteadBlock},
    {"daoForkBlock", FieldKind::kNumber, &ChainConfig::DAOForkBlock},
    {"daoForkSupport", FieldKind::kBool},
    {"eip150Block", FieldKind::kNumber, &ChainConfig::EIP150Block},
    {"eip150Hash", FieldKind::kHash},
    {"eip155Block", FieldKind::kNumber, &ChainConfig::EIP155Block},
    {"eip158Block", FieldKind::kNumber, &ChainConfig::EIP158Block},
    {"eip2027Block", FieldKind::kNumber, &ChainConfig::EIP2027Block},
    {"byzantiumBlock", FieldKind::kNumber, &ChainConfig::ByzantiumBlock},
    {"constantinopleBlock", FieldKind::kNumber, &ChainConfig::ConstantinopleBlock},
    {"petersburgBlock", FieldKind::kNumber, &ChainConfig::PetersburgBlock},
    {"istanbulBlock", FieldKind::kNumber, &ChainConfig::IstanbulBlock},
    {"muirGlacierBlock", FieldKind::kNumber, &ChainConfig::MuirGlacierBlock},
    {"ewasmBlock", FieldKind::kNumber, &ChainConfig::EWASMBlock},
    {"ethash", FieldKind::kEthash},
    {"clique", FieldKind::kClique},
};

// The match is exact, including letter case. The result points into the static table and stays
// valid; null means an unknown key, which both readers ignore.
const Field* FindField(std::string_view key) {
  for (const Field& f : kFields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

// A scalar JSON value as both readers see it.
struct Scalar {
  // kind says which of the members below holds the value. text is a view of storage owned by the
  // parser or the JSON value, so a Scalar must be used up before the callback returns or the value
  // goes away.
  enum Kind { kNull, kBool, kUnsigned, kNegative, kFloat, kString } kind = kNull;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  std::string_view text;  // the raw number (kFloat) or the decoded string (kString)
};

// The parser reports integers that fit int64_t as signed.
Scalar IntegerScalar(int64_t v) {
  // The sign picks the kind, so 5 arriving as a signed integer is accepted like an unsigned 5,
  // while -5 becomes kNegative. The text -0 comes out as an unsigned 0.
  Scalar s;
  if (v >= 0) {
    s.kind = Scalar::kUnsigned;
    s.u = static_cast<uint64_t>(v);
  } else {
    s.kind = Scalar::kNegative;
    s.i = v;
  }
  return s;
}

std::string_view TypeName(Scalar::Kind k) {
  switch (k) {
    case Scalar::kNull:
      return "null";
    case Scalar::kBool:
      return "boolean";
    case Scalar::kUnsigned:
    case Scalar::kNegative:
    case Scalar::kFloat:
      return "number";
    case Scalar::kString:
      return "string";
  }
  return "value";
}

Error WrongType(std::string_view key, std::string_view got, std::string_view want) {
  return Errorf("chain config: \"{}\": cannot read a {} as {}", key, got, want);
}

bool AllDigits(std::string_view s) {
  // An empty text is refused up front, because the loop alone would accept it.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A non-negative integer of any size; null makes the field absent.
Error SetNumber(std::optional<BigInt>& out, std::string_view key, const Scalar& v) {
  switch (v.kind) {
    case Scalar::kNull:
      // Resetting matters for a repeated key: the text reader sees both, and 5 followed by null
      // ends up absent.
      out.reset();
      return Error();
    case Scalar::kUnsigned:
      out = BigInt(static_cast<unsigned long>(v.u));
      return Error();
    case Scalar::kNegative:
      return Errorf("chain config: \"{}\": negative number {}", key, v.i);
    case Scalar::kFloat: {
      // The parser hands over integers above 64 bits as floating point with
      // their raw text; only plain digits are an integer.
      if (!AllDigits(v.text)) {
        return Errorf("chain config: \"{}\": not a non-negative integer: {}", key, v.text);
      }
      // 18446744073709551616, one above the largest 64-bit value, arrives here as raw digits and
      // is read exactly. 1e3, 1.0 and a large negative number contain other characters and were
      // refused above.
      out = BigInt::FromString(v.text, 10);
      return Error();
    }
    default:
      return WrongType(key, TypeName(v.kind), "a number");
  }
}

Error SetUint64(uint64_t& out, std::string_view key, const Scalar& v) {
  switch (v.kind) {
    case Scalar::kNull:
      // Null leaves out as it was, which is the default 0 unless an earlier duplicate key set it.
      return Error();
    case Scalar::kUnsigned:
      out = v.u;
      return Error();
    case Scalar::kNegative:
    case Scalar::kFloat:
      return Errorf("chain config: \"{}\": not an unsigned 64-bit integer", key);
    default:
      return WrongType(key, TypeName(v.kind), "an unsigned 64-bit integer");
  }
}

// A scalar under one of the configuration's own keys.
Error SetScalar(ChainConfig& c, const Field& f, const Scalar& v) {
  switch (f.kind) {
    case FieldKind::kNumber:
      return SetNumber(c.*f.number, f.key, v);
    case FieldKind::kBool:
      // Null keeps the current flag instead of clearing it: after an earlier duplicate true, it
      // stays true. The hash below behaves the same way.
      if (v.kind == Scalar::kNull) return Error();
      if (v.kind != Scalar::kBool) return WrongType(f.key, TypeName(v.kind), "a boolean");
      c.DAOForkSupport = v.b;
      return Error();
    case FieldKind::kHash: {
      if (v.kind == Scalar::kNull) return Error();
      if (v.kind != Scalar::kString) return WrongType(f.key, TypeName(v.kind), "a hash");
      common::Hash h;
      if (Error err = h.UnmarshalText(v.text)) {
        return Errorf("chain config: \"{}\": {}", f.key, err);
      }
      c.EIP150Hash = h;
      return Error();
    }
    case FieldKind::kEthash:
      // Objects never arrive as a Scalar, so any value but null is wrong here.
      if (v.kind != Scalar::kNull) return WrongType(f.key, TypeName(v.kind), "an object");
      c.Ethash.reset();
      return Error();
    case FieldKind::kClique:
      if (v.kind != Scalar::kNull) return WrongType(f.key, TypeName(v.kind), "an object");
      c.Clique.reset();
      return Error();
  }
  return Error();
}

Error SetCliqueScalar(CliqueConfig& c, std::string_view key, const Scalar& v) {
  if (key == "period") return SetUint64(c.Period, key, v);
  if (key == "epoch") return SetUint64(c.Epoch, key, v);
  return Error();
}

// ---- The text reader: a SAX handler over the parser's events ----

class Reader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // out is written while parsing goes on, so it holds a partial result after a failure;
  // UnmarshalJSON therefore passes a scratch record. It must outlive the reader.
  explicit Reader(ChainConfig& out) : out_(out) {}

  const Error& error() const { return err_; }
  // The stack is empty again once a document has been read, so seen_ is needed to tell that from
  // no value at all.
  bool empty_document() const { return stack_.empty() && !seen_; }

  bool null() override { return OnScalar(Scalar{}); }
  bool boolean(bool val) override {
    Scalar s;
    s.kind = Scalar::kBool;
    s.b = val;
    return OnScalar(s);
  }
  bool number_integer(number_integer_t val) override { return OnScalar(IntegerScalar(val)); }
  bool number_unsigned(number_unsigned_t val) override {
    Scalar s;
    s.kind = Scalar::kUnsigned;
    s.u = val;
    return OnScalar(s);
  }
  // The converted double is left unnamed and dropped, as it may be rounded; the raw text keeps
  // every digit.
  bool number_float(number_float_t, const string_t& raw) override {
    Scalar s;
    s.kind = Scalar::kFloat;
    s.text = raw;
    return OnScalar(s);
  }
  bool string(string_t& val) override {
    Scalar s;
    s.kind = Scalar::kString;
    s.text = val;
    return OnScalar(s);
  }
  // The base class declares this pure virtual, so it needs a body although JSON text has no binary
  // values.
  bool binary(binary_t&) override {
    return Fail(common::errors::New("chain config: binary value"));
  }

  bool start_object(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }

  bool key(string_t& val) override {
    // Kept until the value arrives in OnScalar or Open, as the parser reports key and value as
    // separate events.
    key_ = val;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    err_ = Errorf("chain config: JSON syntax error at offset {}: {}", position,
                  std::string_view(ex.what()));
    return false;
  }

 private:
  // One entry per open object or array. kSkip covers a subtree under an unknown key, whose
  // contents are parsed for syntax but otherwise dropped.
  enum class Frame { kConfig, kEthash, kClique, kSkip };

  bool Fail(Error err) {
    // Returning false from a handler stops the parser, so the first error is the one that stays.
    err_ = std::move(err);
    return false;
  }

  bool OnScalar(const Scalar& v) {
    if (stack_.empty()) {
      seen_ = true;
      // A top-level null reads as nothing, as for any absent record.
      if (v.kind == Scalar::kNull) return true;
      return Fail(Errorf("chain config: cannot read a {} as a configuration", TypeName(v.kind)));
    }
    switch (stack_.back()) {
      case Frame::kConfig:
        if (const Field* f = FindField(key_)) {
          if (Error err = SetScalar(out_, *f, v)) return Fail(std::move(err));
        }
        return true;
      case Frame::kClique:
        // Clique is set here, because Open fills it before it pushes kClique and nothing resets it
        // while that frame is on top.
        if (Error err = SetCliqueScalar(*out_.Clique, key_, v)) return Fail(std::move(err));
        return true;
      case Frame::kEthash:
      case Frame::kSkip:
        return true;
    }
    return true;
  }

  bool Open(bool object) {
    if (stack_.empty()) {
      seen_ = true;
      if (!object)
        return Fail(common::errors::New("chain config: cannot read an array as a configuration"));
      stack_.push_back(Frame::kConfig);
      return true;
    }
    // Anything nested defaults to kSkip, so a key named chainId inside an unknown object cannot be
    // taken for the real one.
    Frame next = Frame::kSkip;
    if (stack_.back() == Frame::kConfig) {
      const Field* f = FindField(key_);
      if (f != nullptr && f->kind != FieldKind::kEthash && f->kind != FieldKind::kClique) {
        return Fail(WrongType(f->key, object ? "object" : "array",
                              f->kind == FieldKind::kNumber ? "a number"
                              : f->kind == FieldKind::kBool ? "a boolean"
                                                            : "a hash"));
      }
      if (f != nullptr && !object) return Fail(WrongType(f->key, "array", "an object"));
      if (f != nullptr && f->kind == FieldKind::kEthash) {
        out_.Ethash = EthashConfig{};
        next = Frame::kEthash;
      } else if (f != nullptr) {
        // A fresh record is put in place, so a repeated clique object replaces the earlier one
        // rather than merging with it.
        out_.Clique = CliqueConfig{};
        next = Frame::kClique;
      }
    } else if (stack_.back() == Frame::kClique && (key_ == "period" || key_ == "epoch")) {
      return Fail(WrongType(key_, object ? "object" : "array", "an unsigned 64-bit integer"));
    }
    stack_.push_back(next);
    return true;
  }

  bool Close() {
    stack_.pop_back();
    return true;
  }

  ChainConfig& out_;
  std::vector<Frame> stack_;
  std::string key_;
  bool seen_ = false;
  Error err_;
};

// ---- The writer ----

void AppendNumber(std::string& out, std::string_view key, const std::optional<BigInt>& n,
                  bool always) {
  if (!n && !always) return;
  fmt::format_to(std::back_inserter(out), ",\"{}\":{}", key, n ? n->String() : "null");
}

// ---- The parsed-value reader ----

Scalar ScalarOf(const nlohmann::json& j, std::string_view key) {
  Scalar s;
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      break;
    case nlohmann::json::value_t::boolean:
      s.kind = Scalar::kBool;
      s.b = j.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      s.kind = Scalar::kUnsigned;
      s.u = j.get<uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer:
      return IntegerScalar(j.get<int64_t>());
    case nlohmann::json::value_t::number_float:
      // The raw text is gone: a larger integer cannot be told from a rounded one.
      throw common::hexutil::JSONError(Errorf(
          "chain config: \"{}\": not an integer of at most 64 bits (read numbers above 64 bits "
          "from the configuration text)",
          key));
    case nlohmann::json::value_t::string:
      s.kind = Scalar::kString;
      // get_ref avoids a temporary string: text is only a view and must point into j, which
      // outlives it.
      s.text = j.get_ref<const std::string&>();
      break;
    default:
      throw common::hexutil::JSONError(
          Errorf("chain config: \"{}\": unexpected {}", key, std::string_view(j.type_name())));
  }
  return s;
}

}  // namespace

std::string ChainConfig::MarshalJSON() const {
  std::string out = "{";
  // chainId comes first and is never left out, so each later item can begin with a comma. A
  // default configuration is written as just a null chainId and the zero hash.
  fmt::format_to(std::back_inserter(out), "\"chainId\":{}", ChainID ? ChainID->String() : "null");
  AppendNumber(out, "homesteadBlock", HomesteadBlock, false);
  AppendNumber(out, "daoForkBlock", DAOForkBlock, false);
  if (DAOForkSupport) out += ",\"daoForkSupport\":true";
  AppendNumber(out, "eip150Block", EIP150Block, false);
  out += ",\"eip150Hash\":\"" + EIP150Hash.Hex() + "\"";
  AppendNumber(out, "eip155Block", EIP155Block, false);
  AppendNumber(out, "eip158Block", EIP158Block, false);
  AppendNumber(out, "eip2027Block", EIP2027Block, false);
  AppendNumber(out, "byzantiumBlock", ByzantiumBlock, false);
  AppendNumber(out, "constantinopleBlock", ConstantinopleBlock, false);
  AppendNumber(out, "petersburgBlock", PetersburgBlock, false);
  AppendNumber(out, "istanbulBlock", IstanbulBlock, false);
  AppendNumber(out, "muirGlacierBlock", MuirGlacierBlock, false);
  AppendNumber(out, "ewasmBlock", EWASMBlock, false);
  // This text is appended as it stands, so single braces are right; the clique text goes through
  // fmt and has to double its literal ones.
  if (Ethash) out += ",\"ethash\":{}";
  if (Clique) {
    fmt::format_to(std::back_inserter(out), ",\"clique\":{{\"period\":{},\"epoch\":{}}}",
                   Clique->Period, Clique->Epoch);
  }
  out += "}";
  return out;
}

Error ChainConfig::UnmarshalJSON(std::string_view input) {
  ChainConfig decoded;
  Reader reader(decoded);
  // Trailing text after the document is a syntax error, since sax_parse is strict by default.
  bool ok = nlohmann::json::sax_parse(input.begin(), input.end(), &reader);
  if (!ok) {
    if (reader.error()) return reader.error();
    return common::errors::New("chain config: malformed JSON");
  }
  if (reader.empty_document()) return common::errors::New("chain config: empty input");
  *this = std::move(decoded);
  return Error();
}

void from_json(const nlohmann::json& j, ChainConfig& c) {
  // Null leaves c untouched, whereas an object replaces it entirely, including fields whose keys
  // are missing.
  if (j.is_null()) return;
  if (!j.is_object()) {
    throw common::hexutil::JSONError(Errorf("chain config: cannot read a {} as a configuration",
                                            std::string_view(j.type_name())));
  }
  ChainConfig out;
  for (const auto& [key, value] : j.items()) {
    const Field* f = FindField(key);
    // Unknown keys must be dropped before ScalarOf, which throws on a floating-point or structured
    // value whether or not the key matters.
    if (f == nullptr) continue;
    if (f->kind == FieldKind::kEthash && value.is_object()) {
      out.Ethash = EthashConfig{};
      continue;
    }
    if (f->kind == FieldKind::kClique && value.is_object()) {
      CliqueConfig cl;
      for (const auto& [k, v] : value.items()) {
        // The same filter for clique: without it an unrelated key holding 1.5 would make ScalarOf
        // throw.
        if (k != "period" && k != "epoch") continue;
        if (v.is_structured()) {
          common::hexutil::ThrowIfError(WrongType(k, v.type_name(), "an unsigned 64-bit integer"));
        }
        common::hexutil::ThrowIfError(SetCliqueScalar(cl, k, ScalarOf(v, k)));
      }
      out.Clique = cl;
      continue;
    }
    // An object under ethash or clique was handled above, so what is caught here is an array, or
    // an object under a scalar key.
    if (value.is_structured()) {
      common::hexutil::ThrowIfError(WrongType(key, value.type_name(), "a scalar"));
    }
    common::hexutil::ThrowIfError(SetScalar(out, *f, ScalarOf(value, key)));
  }
  c = std::move(out);
}

}  // namespace state::params
