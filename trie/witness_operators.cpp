// Writing, reading and printing the operators.
#include "trie/witness_operators.h"

#include <fmt/format.h>

#include "common/hexutil/hexutil.h"

namespace state::trie {

// Writes, loads and prints the witness operators. WriteTo puts out the opcode and then the fields;
// LoadFrom takes the same fields in the same order but not the opcode, so the caller must have
// consumed that and chosen the operator type first. Both stop at the first error, with earlier
// bytes already written or earlier fields already changed. The printing half turns an operator
// into a type name and a field list in braces.
Error OperatorLeafValue::WriteTo(OperatorMarshaller& m) const {
  if (Error err = m.WriteOpCode(OpLeaf)) return err;
  if (Error err = m.WriteKey(Key)) return err;
  return m.WriteByteArrayValue(Value);
}

// Key is already replaced when the value fails to read, so after an error the operator can hold a
// new key with its old value.
Error OperatorLeafValue::LoadFrom(OperatorUnmarshaller& u) {
  auto [key, err] = u.ReadKey();
  if (err) return err;
  Key = std::move(key);
  auto [value, verr] = u.ReadByteArray();
  if (verr) return verr;
  Value = std::move(value);
  return Error();
}

Error OperatorExtension::WriteTo(OperatorMarshaller& m) const {
  if (Error err = m.WriteOpCode(OpExtension)) return err;
  return m.WriteKey(Key);
}

Error OperatorExtension::LoadFrom(OperatorUnmarshaller& u) {
  auto [key, err] = u.ReadKey();
  if (err) return err;
  Key = std::move(key);
  return Error();
}

Error OperatorBranch::WriteTo(OperatorMarshaller& m) const {
  if (Error err = m.WriteOpCode(OpBranch)) return err;
  // Encoding directly picks no column by itself, unlike the marshaller's field methods, so the
  // column is named here.
  return m.WithColumn(StatsColumn::kStructure).Encoder().EncodeUint(Mask);
}

Error OperatorBranch::LoadFrom(OperatorUnmarshaller& u) {
  auto [mask, err] = u.ReadUint32();
  if (err) return err;
  Mask = mask;
  return Error();
}

Error OperatorHash::WriteTo(OperatorMarshaller& m) const {
  if (Error err = m.WriteOpCode(OpHash)) return err;
  return m.WriteHash(Hash);
}

Error OperatorHash::LoadFrom(OperatorUnmarshaller& u) {
  auto [h, err] = u.ReadHash();
  if (err) return err;
  Hash = h;
  return Error();
}

Error OperatorCode::WriteTo(OperatorMarshaller& m) const {
  if (Error err = m.WriteOpCode(OpCode)) return err;
  return m.WriteCode(Code);
}

Error OperatorCode::LoadFrom(OperatorUnmarshaller& u) {
  auto [code, err] = u.ReadByteArray();
  if (err) return err;
  // Null and the empty string both load as empty code; the clear also drops bytes left from an
  // earlier load.
  if (code) {
    Code = std::move(*code);
  } else {
    Code.clear();
  }
  return Error();
}

Error OperatorLeafAccount::WriteTo(OperatorMarshaller& m) const {
  if (Error err = m.WriteOpCode(OpAccountLeaf)) return err;
  if (Error err = m.WriteKey(Key)) return err;
  // The flags go out before the nonce and the balance because they tell the reader which of the
  // two follow. Zero values are left out: nonce 3 with balance 0 sends the flags and one integer.
  uint8_t flags = 0;
  if (HasCode) flags |= flagCode;
  if (HasStorage) flags |= flagStorage;
  if (Nonce != 0) flags |= flagNonce;
  if (!Balance.IsZero()) flags |= flagBalance;
  if (Error err = m.WriteByteValue(flags)) return err;
  if (flags & flagNonce) {
    if (Error err = m.WriteUint64Value(Nonce)) return err;
  }
  if (flags & flagBalance) {
    // Balances the system produces take at most 4 limbs; larger ones are
    // written whole through a vector.
    static_assert(sizeof(mp_limb_t) == 8);
    mpz_srcptr z = Balance.mpz().get_mpz_t();
    const size_t limbs = mpz_size(z);
    uint8_t buf[64];
    if (limbs * 8 <= sizeof buf) {
      // GMP numbers limbs from the least significant, so they are taken from the top down and each
      // is split high byte first, giving one big-endian number.
      for (size_t i = 0; i < limbs; ++i) {
        const uint64_t limb = mpz_getlimbn(z, static_cast<mp_size_t>(limbs - 1 - i));
        for (size_t j = 0; j < 8; ++j) buf[8 * i + j] = static_cast<uint8_t>(limb >> (56 - 8 * j));
      }
      // Leading zero bytes are cut: balance 256 fills 8 bytes ending in 01 00, skip becomes 6 and
      // two bytes are sent.
      size_t skip = 0;
      while (skip < limbs * 8 && buf[skip] == 0) ++skip;
      return m.WriteByteArrayValue(std::span<const uint8_t>(buf + skip, limbs * 8 - skip));
    }
    return m.WriteByteArrayValue(std::span<const uint8_t>(Balance.Bytes()));
  }
  return Error();
}

Error OperatorLeafAccount::LoadFrom(OperatorUnmarshaller& u) {
  auto [key, err] = u.ReadKey();
  if (err) return err;
  Key = std::move(key);
  auto [flags, ferr] = u.ReadByte();
  if (ferr) return ferr;
  HasCode = flags & flagCode;
  HasStorage = flags & flagStorage;
  // A clear flag means zero, so the old value must go when an operator is loaded again; the
  // balance below is reset for the same reason.
  Nonce = 0;
  if (flags & flagNonce) {
    auto [nonce, nerr] = u.ReadUInt64();
    if (nerr) return nerr;
    Nonce = nonce;
  }
  mpz_ptr z = Balance.mpz().get_mpz_t();
  mpz_set_ui(z, 0);
  if (flags & flagBalance) {
    auto [bytes, berr] = u.ReadByteArrayView();
    if (berr) return berr;
    // Takes the bytes as one big-endian number, so 01 00 gives 256. The view points into the
    // unmarshaller's scratch buffer and is used up before another read.
    if (!bytes.empty()) mpz_import(z, bytes.size(), 1, 1, 1, 0, bytes.data());
  }
  return Error();
}

Error OperatorEmptyRoot::WriteTo(OperatorMarshaller& m) const { return m.WriteOpCode(OpEmptyRoot); }

namespace {

// Nibbles print as decimal numbers, so {1, 16} gives [1 16].
std::string Nibbles(const std::vector<uint8_t>& key) {
  return fmt::format("[{}]", fmt::join(key, " "));
}

std::string OptionalHex(const std::optional<std::vector<uint8_t>>& b) {
  return b ? common::hexutil::Encode(*b) : std::string("<nil>");
}

struct Field {
  const char* name;
  std::string text;
};

// A single key field gives {Key:[1 2]} with names and {[1 2]} without.
std::string Join(std::initializer_list<Field> fields, bool withNames) {
  std::string s = "{";
  bool first = true;
  for (const Field& f : fields) {
    if (!first) s += ' ';
    first = false;
    if (withNames) {
      s += f.name;
      s += ':';
    }
    s += f.text;
  }
  s += '}';
  return s;
}

// Merges the lambdas' call operators into one overload set, so std::visit picks one by the
// operator's type and an alternative without a match does not compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string_view OperatorTypeName(const WitnessOperator& op) {
  static constexpr std::string_view kNames[] = {
      "trie.OperatorLeafValue", "trie.OperatorExtension", "trie.OperatorBranch",
      "trie.OperatorHash",      "trie.OperatorCode",      "trie.OperatorLeafAccount",
      "trie.OperatorEmptyRoot"};
  // Checks the count alone; the order of the names must be kept in step with the variant by hand.
  static_assert(std::size(kNames) == std::variant_size_v<WitnessOperator>);
  return kNames[op.index()];
}

std::string OperatorFields(const WitnessOperator& op, bool withNames) {
  return std::visit(
      Overload{
          [&](const OperatorLeafValue& o) {
            return Join({{"Key", Nibbles(o.Key)}, {"Value", OptionalHex(o.Value)}}, withNames);
          },
          [&](const OperatorExtension& o) { return Join({{"Key", Nibbles(o.Key)}}, withNames); },
          [&](const OperatorBranch& o) {
            return Join({{"Mask", fmt::format("{}", o.Mask)}}, withNames);
          },
          [&](const OperatorHash& o) { return Join({{"Hash", o.Hash.Hex()}}, withNames); },
          [&](const OperatorCode& o) { return Join({{"Code", common::hexutil::Encode(o.Code)}}, withNames); },
          [&](const OperatorLeafAccount& o) {
            return Join({{"Key", Nibbles(o.Key)},
                         {"Nonce", fmt::format("{}", o.Nonce)},
                         {"Balance", o.Balance.String()},
                         {"HasCode", o.HasCode ? "true" : "false"},
                         {"HasStorage", o.HasStorage ? "true" : "false"}},
                        withNames);
          },
          [&](const OperatorEmptyRoot&) { return std::string("{}"); },
      },
      op);
}

}  // namespace state::trie
