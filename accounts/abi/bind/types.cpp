// The naming functions of both languages.
#include <fmt/format.h>

#include "accounts/abi/bind/bind.h"
#include "accounts/abi/bind/patterns.h"

namespace state::accounts::abi::bind {

namespace {

// Groups 1 and 2 of the integer pattern over the type text, when it matches.
struct IntName {
  bool matched = false;
  std::string unsignedPrefix;  // "u" or ""
  std::string size;            // the digits, possibly none
  bool arraySuffix = false;    // only for the Java pattern with its group 3
};

// Searches instead of matching the whole text, so "uint8[]" gives "u" and "8", and "int" gives two
// empty strings. The groups are copied out because m only points into text.
IntName MatchInt(const std::string& text, const std::regex& re) {
  IntName out;
  std::smatch m;
  if (!std::regex_search(text, m, re)) return out;
  out.matched = true;
  out.unsignedPrefix = m[1].str();
  out.size = m[2].str();
  // m.size() counts the whole match too: 3 for IntPattern, 4 for NamedIntPattern. With the former
  // this stays false.
  out.arraySuffix = m.size() > 3 && m[3].matched;
  return out;
}

// Compares the digits as text, so an empty size, "24" and "256" all fail.
bool IsWordSize(const std::string& size) {
  return size == "8" || size == "16" || size == "32" || size == "64";
}

// A slice, array or tuple built without its members is a caller's broken
// value; it is named as an empty type rather than followed through null.
const abi::Type& NoType() {
  static const abi::Type& none = *new abi::Type{};
  return none;
}

const abi::Type& ElemOf(const abi::Type& t) { return t.Elem ? *t.Elem : NoType(); }

// Works on the finished element name, one level at a time: uint8[][2] goes from "BigInt" to
// "BigInts", then falls through to "BigInts[]".
std::string JavaListName(const std::string& elem) {
  if (elem == "BigInt") return "BigInts";
  if (elem == "String") return "Strings";
  if (elem == "byte[]") return "Binaries";
  if (elem == "Address") return "Addresses";
  if (elem == "boolean") return "Bools";
  return elem + "[]";
}

// Steps shared by both languages' struct-type functions: look the tuple up,
// else name its members (registering inner tuples first), then name and
// register the record.
template <class MemberType, class MemberName>
std::string RegisterTuple(const abi::Type& t, StructRegistry& structs, std::string_view unnamed,
                          MemberType memberType, MemberName memberName) {
  const std::string key = TupleKey(t);
  // A hit returns the stored name whichever language's function made the record, and the members
  // are not visited again.
  if (auto it = structs.find(key); it != structs.end()) return it->second->Name;
  auto record = std::make_shared<tmplStruct>();
  for (size_t i = 0; i < t.TupleElems.size(); ++i) {
    const abi::Type& elem = t.TupleElems[i] ? *t.TupleElems[i] : NoType();
    const std::string rawName = i < t.TupleRawNames.size() ? t.TupleRawNames[i] : std::string();
    auto field = std::make_shared<tmplField>();
    // An inner tuple enters structs during this call, before the outer record is named, so the
    // size used below already counts it.
    field->Type = memberType(elem, structs);
    field->Name = memberName(rawName);
    field->SolKind = elem;
    record->Fields.push_back(std::move(field));
  }
  // The number is the registry size at this moment, so declared names use up numbers too: after
  // "Point" alone, the next unnamed Go tuple is "Struct1".
  record->Name =
      t.TupleRawName.empty() ? fmt::format("{}{}", unnamed, structs.size()) : t.TupleRawName;
  structs[key] = record;
  return record->Name;
}

}  // namespace

// The declared name keeps tuples with equal members apart: "Flag(bool)" and "(bool)" are two
// records.
std::string TupleKey(const abi::Type& t) { return t.TupleRawName + t.String(); }

std::string decapitalise(std::string_view input) {
  if (input.empty()) return std::string();
  std::string out = ToCamelCase(input);
  // Input made only of '_' is not empty but its camel-case name is, hence this second check. A
  // first byte outside A to Z, as in "9a", is left alone.
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z')
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

std::string bindBasicTypeGo(const abi::Type& t) {
  switch (t.T) {
    case abi::IntTy:
    case abi::UintTy: {
      IntName n = MatchInt(t.String(), IntPattern());
      if (n.matched && IsWordSize(n.size)) return fmt::format("{}int{}", n.unsignedPrefix, n.size);
      return "*big.Int";
    }
    case abi::AddressTy:
      return "common.Address";
    case abi::FixedBytesTy:
      return fmt::format("[{}]byte", t.Size);
    case abi::BytesTy:
      return "[]byte";
    case abi::FunctionTy:
      return "[24]byte";
    default:
      // Serves bool and string among others, whose ABI text is already the Go name.
      return t.String();
  }
}

std::string bindTypeGo(const abi::Type& t, StructRegistry& structs) {
  switch (t.T) {
    case abi::SliceTy:
      return "[]" + bindTypeGo(ElemOf(t), structs);
    case abi::ArrayTy:
      // Go writes the outer length first, so uint8[][2] becomes "[2][]uint8".
      return fmt::format("[{}]{}", t.Size, bindTypeGo(ElemOf(t), structs));
    case abi::TupleTy:
      return bindStructTypeGo(t, structs);
    default:
      return bindBasicTypeGo(t);
  }
}

std::string bindTopicTypeGo(const abi::Type& t, StructRegistry& structs) {
  std::string name = bindTypeGo(t, structs);
  // An indexed string or bytes argument is stored in the log as its hash, so the value itself
  // cannot be bound. The whole name is compared: "[2]string" passes unchanged.
  if (name == "string" || name == "[]byte") return "common.Hash";
  return name;
}

std::string bindStructTypeGo(const abi::Type& t, StructRegistry& structs) {
  switch (t.T) {
    case abi::SliceTy:
      return "[]" + bindStructTypeGo(ElemOf(t), structs);
    case abi::ArrayTy:
      return fmt::format("[{}]{}", t.Size, bindStructTypeGo(ElemOf(t), structs));
    case abi::TupleTy:
      return RegisterTuple(t, structs, "Struct", bindStructTypeGo,
                           [](const std::string& n) { return ToCamelCase(n); });
    default:
      return bindBasicTypeGo(t);
  }
}

std::string bindBasicTypeJava(const abi::Type& t) {
  switch (t.T) {
    case abi::IntTy:
    case abi::UintTy: {
      IntName n = MatchInt(t.String(), IntPattern());
      if (!n.matched) return t.String();
      // Java's byte, short, int and long are signed, so a uint8 of 200 would not fit a byte;
      // unsigned types of every width become BigInt.
      if (n.unsignedPrefix == "u") return "BigInt";
      if (n.size == "8") return "byte";
      if (n.size == "16") return "short";
      if (n.size == "32") return "int";
      if (n.size == "64") return "long";
      return "BigInt";
    }
    case abi::BoolTy:
      return "boolean";
    case abi::StringTy:
      return "String";
    case abi::AddressTy:
      return "Address";
    case abi::FixedBytesTy:
    case abi::BytesTy:
      return "byte[]";
    case abi::FunctionTy:
      return "byte[24]";
    default:
      return t.String();
  }
}

std::string bindTypeJava(const abi::Type& t, StructRegistry& structs) {
  switch (t.T) {
    case abi::SliceTy:
    case abi::ArrayTy:
      return JavaListName(bindTypeJava(ElemOf(t), structs));
    case abi::TupleTy:
      return bindStructTypeJava(t, structs);
    default:
      return bindBasicTypeJava(t);
  }
}

std::string bindTopicTypeJava(const abi::Type& t, StructRegistry& structs) {
  std::string name = bindTypeJava(t, structs);
  // Fixed bytes also arrive here as "byte[]", so bytes32 gives "Hash" in Java while the Go
  // function keeps "[32]byte".
  if (name == "String" || name == "byte[]") return "Hash";
  return name;
}

std::string bindStructTypeJava(const abi::Type& t, StructRegistry& structs) {
  switch (t.T) {
    case abi::SliceTy:
    case abi::ArrayTy:
      return JavaListName(bindStructTypeJava(ElemOf(t), structs));
    case abi::TupleTy:
      return RegisterTuple(t, structs, "Class", bindStructTypeJava,
                           [](const std::string& n) { return decapitalise(n); });
    default:
      return bindBasicTypeJava(t);
  }
}

std::string namedTypeJava(const std::string& javaName, const abi::Type& t) {
  // Settled before the integer pattern is tried; "byte[]" could not be part of a method name.
  if (javaName == "byte[]") return "Binary";
  if (javaName == "boolean") return "Bool";
  // The Java name may have lost the width, so it is read from the ABI text: int32[] arrives as
  // "int[]", becomes "int32s" and then "Int32s". Other sizes keep javaName, so uint256[] stays
  // "BigInts".
  IntName n = MatchInt(t.String(), NamedIntPattern());
  if (n.matched && IsWordSize(n.size)) {
    std::string name = fmt::format("{}int{}", n.unsignedPrefix, n.size);
    if (n.arraySuffix) name += 's';
    return ToCamelCase(name);
  }
  return javaName;
}

}  // namespace state::accounts::abi::bind
