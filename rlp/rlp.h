// RLP: the byte encoding of every record the system stores, hashes or reads.
//
// Include this header to encode and decode. The coder of a type is picked at
// compile time from what the type is (rlp/typeinfo.h has the table); records
// describe their fields once with RLP_FIELDS, and types with a form of their
// own implement EncodeRLP / DecodeRLP. There is no run-time type table: a
// type that cannot be coded, or a misplaced tag, fails to compile.
//
// Example:
//
//   namespace state::core {
//   struct Account {
//     uint64_t Nonce;
//     BigInt Balance;
//     std::array<uint8_t, 32> Root;
//     std::array<uint8_t, 32> CodeHash;
//   };
//   RLP_FIELDS(Account, (Nonce), (Balance), (Root), (CodeHash))
//
//   struct Node {  // a record holding a list of itself
//     std::vector<uint8_t> Key;
//     std::unique_ptr<uint64_t> Value;  // null encodes as 0x80
//     std::vector<Node> Children;
//   };
//   RLP_FIELDS(Node, (Key), (Value, "nil"), (Children))
//   }  // namespace state::core
//
//   auto [bytes, err] = rlp::EncodeToBytes(account);   // 0xF8 0x44 ...
//   core::Account back;
//   Error derr = rlp::DecodeBytes(bytes, &back);        // exactly one value
//
// A self-coder writes exactly one value and may call Encode on the writer it
// is handed, which appends into the same buffer:
//
//   struct Pair {
//     Error EncodeRLP(rlp::Writer& w) const {
//       return rlp::Encode(w, std::vector<uint64_t>{a, b});
//     }
//     Error DecodeRLP(rlp::Stream& s) {
//       if (Error err = s.List().second) return err;
//       ...; return s.ListEnd();
//     }
//     uint64_t a, b;
//   };
#pragma once

#include "rlp/decode.h"
#include "rlp/encode.h"
#include "rlp/errors.h"
#include "rlp/io.h"
#include "rlp/item.h"
#include "rlp/raw.h"
#include "rlp/stream.h"
#include "rlp/typeinfo.h"
