// The document value and its conversions to plain field types.
#include "common/toml/value.h"

#include <fmt/format.h>

#include <limits>

namespace state::common::toml {

// No default case, so compilers can warn when a new Kind is not handled here.
std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kBool:
      return "boolean";
    case Kind::kInteger:
      return "integer";
    case Kind::kString:
      return "string";
    case Kind::kList:
      return "list";
    case Kind::kTable:
      return "table";
  }
  // Reached only when k holds none of the enumerators, for instance after a cast from an integer.
  return "value";
}

// Zero takes the non-negative path, which keeps it from ever being negative; Int(0) and Uint(0)
// therefore compare equal.
Integer Integer::Signed(int64_t v) {
  // The magnitude of INT64_MIN is computed in unsigned arithmetic.
  if (v < 0) return {true, uint64_t{0} - static_cast<uint64_t>(v)};
  return {false, static_cast<uint64_t>(v)};
}

Value Value::Strings(const std::vector<std::string>& texts) {
  std::vector<Value> items;
  items.reserve(texts.size());
  for (const std::string& t : texts) items.push_back(String(t));
  return List(std::move(items));
}

// Scans the members in order. The pointer leads into this table's own vector, so it must not be
// used after a Set that appends, which may move the members.
const Value* Value::Find(std::string_view name) const {
  const auto* members = AsTable();
  if (members == nullptr) return nullptr;
  for (const Member& m : *members) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

// On a value that is no table, std::get throws std::bad_variant_access. The returned reference
// holds until the next member is appended.
Value& Value::Set(std::string_view name, Value v) {
  auto& members = std::get<std::vector<Member>>(v_);
  for (Member& m : members) {
    if (m.name == name) return m.value = std::move(v);
  }
  members.push_back(Member{std::string(name), std::move(v)});
  return members.back().value;
}

// Throws std::bad_variant_access when this is no list. A further Append may move the items and end
// the life of the returned reference.
Value& Value::Append(Value v) {
  auto& items = std::get<std::vector<Value>>(v_);
  items.push_back(std::move(v));
  return items.back();
}

std::vector<std::string> Value::Names() const {
  std::vector<std::string> names;
  if (const auto* members = AsTable()) {
    for (const Member& m : *members) names.push_back(m.name);
  }
  return names;
}

// The variant compares the kind first and then the content. Tables compare as vectors of members,
// so two tables with the same members in a different order are unequal.
bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

bool IsEmpty(const Value& v) {
  switch (v.kind()) {
    case Kind::kBool:
      return !*v.AsBool();
    case Kind::kInteger:
      // The magnitude alone decides, as zero carries no sign.
      return v.AsInteger()->magnitude == 0;
    case Kind::kString:
      return v.AsString()->empty();
    case Kind::kList:
      return v.AsList()->empty();
    case Kind::kTable:
      return false;
  }
  return false;
}

// A field that is left out is not erased: a member of that name set earlier stays in the table.
void Put(Value& table, std::string_view name, FileForm form, Value v) {
  if (form == FileForm::kNever) return;
  if (form == FileForm::kOptional && IsEmpty(v)) return;
  table.Set(name, std::move(v));
}

std::string MemberPath(std::string_view path, std::string_view name) {
  if (path.empty()) return std::string(name);
  return fmt::format("{}.{}", path, name);
}

Error KindError(std::string_view path, Kind want, const Value& have) {
  return errors::Errorf("toml: {}: want {}, have {}", path, KindName(want), KindName(have.kind()));
}

namespace {

// Prints sign and magnitude apart because no single 64-bit type holds the whole range, from
// -9223372036854775808 to 18446744073709551615.
std::string IntegerText(const Integer& i) {
  return i.negative ? fmt::format("-{}", i.magnitude) : fmt::format("{}", i.magnitude);
}

// The integer as a T, or a range error naming type.
template <class T>
Error GetInteger(const Value& v, std::string_view path, T& out, std::string_view type) {
  const Integer* i = v.AsInteger();
  if (i == nullptr) return KindError(path, Kind::kInteger, v);
  using Limits = std::numeric_limits<T>;
  bool fits;
  // For int32 the lowest value widens to 2^64 - 2^31, and zero minus that is 2147483648, so
  // -2147483648 fits and -2147483649 does not. For an unsigned T the first test fails and each
  // negative integer is refused.
  if (i->negative) {
    // -min fits in the magnitude type for every signed T.
    fits = Limits::is_signed &&
           i->magnitude <= uint64_t{0} - static_cast<uint64_t>(Limits::min());
  } else {
    fits = i->magnitude <= static_cast<uint64_t>(Limits::max());
  }
  if (!fits) return errors::Errorf("toml: {}: {} does not fit {}", path, IntegerText(*i), type);
  if (i->negative) {
    // Negates in unsigned arithmetic, which wraps instead of overflowing: magnitude 1 becomes 2^64
    // - 1, and the cast turns that into -1. It also works for 2^63, which has no positive int64
    // form.
    out = static_cast<T>(uint64_t{0} - i->magnitude);
  } else {
    out = static_cast<T>(i->magnitude);
  }
  return Error();
}

}  // namespace

Error Get(const Value& v, std::string_view path, bool& out) {
  const bool* b = v.AsBool();
  if (b == nullptr) return KindError(path, Kind::kBool, v);
  out = *b;
  return Error();
}

// T is deduced from out; the text only names the type in the range error and must be kept in step
// with it by hand.
Error Get(const Value& v, std::string_view path, int64_t& out) {
  return GetInteger(v, path, out, "int64");
}
Error Get(const Value& v, std::string_view path, int32_t& out) {
  return GetInteger(v, path, out, "int32");
}
Error Get(const Value& v, std::string_view path, uint64_t& out) {
  return GetInteger(v, path, out, "uint64");
}
Error Get(const Value& v, std::string_view path, uint32_t& out) {
  return GetInteger(v, path, out, "uint32");
}

Error Get(const Value& v, std::string_view path, std::string& out) {
  const std::string* s = v.AsString();
  if (s == nullptr) return KindError(path, Kind::kString, v);
  out = *s;
  return Error();
}

Error Get(const Value& v, std::string_view path, std::vector<std::string>& out) {
  const std::vector<Value>* items = v.AsList();
  if (items == nullptr) return KindError(path, Kind::kList, v);
  // Items are converted into a local list, so a failure part-way leaves out with its old content.
  std::vector<std::string> texts(items->size());
  for (size_t i = 0; i < items->size(); ++i) {
    // The index, counted from zero, joins the path, so the second item of "Miner.Notify" is
    // reported as "Miner.Notify[1]".
    if (Error err = Get((*items)[i], fmt::format("{}[{}]", path, i), texts[i])) return err;
  }
  out = std::move(texts);
  return Error();
}

}  // namespace state::common::toml
