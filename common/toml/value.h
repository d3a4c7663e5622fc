// The document value of configuration files: what a record's MarshalTOML hook
// gives to a TOML writer and what a TOML reader fills for a record's
// UnmarshalTOML hook. The program reads and writes no configuration file, so
// there is no TOML text reader or writer here: hooks and their tests work on
// this value alone.
//
// A Value is a boolean, an integer, a text, a list of values or a table: named
// members in the order they were first set. A name that is not in a table is
// an absent member; there is no null value.
//
//   toml::Value doc;                        // an empty table
//   doc.Set("NetworkID", toml::Value::Uint(5));
//   doc.Set("Mode", toml::Value::String("rt"));
//   if (const toml::Value* m = doc.Find("Mode")) ...
//
// A hook that reads takes a Decode callback: the TOML reader fills the value it
// is handed with the part of the document that belongs to the record (a table
// for a record, a list for a list type) and returns its error. The Get
// functions below then convert members, failing with the member's path.
//
// Thread-compatible: one writer or many readers at a time per value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/errors/error.h"

namespace state::common::toml {

using errors::Error;

enum class Kind { kBool, kInteger, kString, kList, kTable };

// "boolean", "integer", "string", "list" or "table".
std::string_view KindName(Kind k);

// An integer as a sign and a 64-bit magnitude: wide enough for both TOML's
// signed 64-bit integers and the unsigned 64-bit fields of records. Zero is
// never negative.
struct Integer {
  bool negative = false;
  uint64_t magnitude = 0;

  static Integer Signed(int64_t v);
  static Integer Unsigned(uint64_t v) { return {false, v}; }
  friend bool operator==(const Integer&, const Integer&) = default;
};

// How a record's field is carried in a configuration file.
enum class FileForm {
  kNever,     // neither written nor read
  kOptional,  // left out of a written file when empty (IsEmpty)
  kAlways,    // always written
};

// One field of a record and its file form, for records that keep their marks
// as data.
struct FieldMark {
  std::string_view name;
  FileForm form;
};

struct Member;

class Value {
 public:
  // An empty table.
  Value();

  static Value Bool(bool b);
  static Value Int(int64_t v);
  static Value Uint(uint64_t v);
  static Value Int(Integer v);
  static Value String(std::string s);
  static Value List();  // empty
  static Value List(std::vector<Value> items);
  static Value Table();
  // A list of texts.
  static Value Strings(const std::vector<std::string>& texts);

  Kind kind() const { return static_cast<Kind>(v_.index()); }

  // The content when the value is of that kind, else null.
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const Integer* AsInteger() const { return std::get_if<Integer>(&v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const std::vector<Value>* AsList() const { return std::get_if<std::vector<Value>>(&v_); }
  const std::vector<Member>* AsTable() const;

  // The member of that name, or null when absent (or this is no table).
  const Value* Find(std::string_view name) const;
  // Replaces the member of that name in its place, or appends it.
  // REQUIRES: this is a table.
  Value& Set(std::string_view name, Value v);
  // REQUIRES: this is a list.
  Value& Append(Value v);

  // The names of a table's members in order; empty for other kinds.
  std::vector<std::string> Names() const;

  friend bool operator==(const Value&, const Value&);

 private:
  using Storage = std::variant<bool, Integer, std::string, std::vector<Value>, std::vector<Member>>;
  template <class T>
  explicit Value(T v) : v_(std::move(v)) {}

  Storage v_;
};

struct Member {
  std::string name;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Here, where Member is complete: a Value cannot be built or destroyed
// before.
inline Value::Value() : v_(std::vector<Member>{}) {}
inline Value Value::Bool(bool b) { return Value(b); }
inline Value Value::Int(int64_t v) { return Value(Integer::Signed(v)); }
inline Value Value::Uint(uint64_t v) { return Value(Integer::Unsigned(v)); }
inline Value Value::Int(Integer v) { return Value(v); }
inline Value Value::String(std::string s) { return Value(std::move(s)); }
inline Value Value::List() { return Value(std::vector<Value>{}); }
inline Value Value::List(std::vector<Value> items) { return Value(std::move(items)); }
inline Value Value::Table() { return Value(); }
inline const std::vector<Member>* Value::AsTable() const {
  return std::get_if<std::vector<Member>>(&v_);
}

// Fills the value it is handed (an empty table) from the document; the
// reader's error, or none.
using Decode = std::function<Error(Value&)>;

// False, zero, an empty text or an empty list. Tables are never empty.
bool IsEmpty(const Value& v);

// Sets name in table unless form is kNever, or kOptional with v empty.
// REQUIRES: table is a table.
void Put(Value& table, std::string_view name, FileForm form, Value v);

// The errors of the Get functions name the member by its path ("Miner.GasFloor";
// "" for the document itself):
//   "toml: <path>: want <kind>, have <kind>"  for a value of another kind;
//   "toml: <path>: <value> does not fit <type>"  for an integer out of range.
Error KindError(std::string_view path, Kind want, const Value& have);

// Converts v into out; out is changed only on success.
Error Get(const Value& v, std::string_view path, bool& out);
Error Get(const Value& v, std::string_view path, int64_t& out);
Error Get(const Value& v, std::string_view path, int32_t& out);
Error Get(const Value& v, std::string_view path, uint64_t& out);
Error Get(const Value& v, std::string_view path, uint32_t& out);
Error Get(const Value& v, std::string_view path, std::string& out);
Error Get(const Value& v, std::string_view path, std::vector<std::string>& out);

// "<path>.<name>", or name when path is "".
std::string MemberPath(std::string_view path, std::string_view name);

}  // namespace state::common::toml
