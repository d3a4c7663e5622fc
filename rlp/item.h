// Item: the any-value holder, for RLP of unknown shape.
//
// An Item is empty (encodes as 0xC0, the empty list), a byte string, or a list
// of Items. Decoding into an Item accepts any well-formed value: a list
// becomes a list of Items, a single byte or a string a byte string.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <variant>
#include <vector>

namespace state::rlp {

class Item {
 public:
  using Bytes = std::vector<uint8_t>;
  using List = std::vector<Item>;

  Item() = default;  // the empty holder
  static Item FromBytes(Bytes b) { return Item(std::move(b)); }
  static Item FromList(List l) { return Item(std::move(l)); }

  bool IsEmpty() const { return std::holds_alternative<std::monostate>(v_); }
  bool IsBytes() const { return std::holds_alternative<Bytes>(v_); }
  bool IsList() const { return std::holds_alternative<List>(v_); }

  // REQUIRES: IsBytes() / IsList().
  const Bytes& bytes() const { return std::get<Bytes>(v_); }
  const List& list() const { return std::get<List>(v_); }
  Bytes& bytes() { return std::get<Bytes>(v_); }
  List& list() { return std::get<List>(v_); }

  void SetBytes(Bytes b) { v_ = std::move(b); }
  void SetList(List l) { v_ = std::move(l); }

  friend bool operator==(const Item& a, const Item& b) { return a.v_ == b.v_; }

 private:
  explicit Item(Bytes b) : v_(std::move(b)) {}
  explicit Item(List l) : v_(std::move(l)) {}

  std::variant<std::monostate, Bytes, List> v_;
};

}  // namespace state::rlp
