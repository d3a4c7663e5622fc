/*
 * Codes a log through its shared view: writing passes the log to the RLP coder, while reading
 * takes the raw value once and decodes those bytes into local records, so the log behind the view
 * changes only after a whole record has decoded.
 */
#include "core/types/log.h"

#include <utility>

namespace state::core::types {

namespace {

// The two stored shapes; separate records so that a decoding error names
// the form that was tried.
struct storedLog {
  common::Address Address;
  std::vector<common::Hash> Topics;
  std::vector<uint8_t> Data;
};
RLP_FIELDS(storedLog, (Address), (Topics), (Data))

struct legacyStoredLog {
  common::Address Address;
  std::vector<common::Hash> Topics;
  std::vector<uint8_t> Data;
};
RLP_FIELDS(legacyStoredLog, (Address), (Topics), (Data))

template <class Form>
void Replace(Log& log, Form& f) {
  // Starting from a default Log zeroes the derived fields; assigning through the reference keeps
  // the object itself, so other holders of the pointer see it.
  Log fresh;
  fresh.Address = f.Address;
  fresh.Topics = std::move(f.Topics);
  fresh.Data = std::move(f.Data);
  log = std::move(fresh);
}

}  // namespace

Error LogForStorage::EncodeRLP(rlp::Writer& w) const { return rlp::Encode(w, *log_); }

Error LogForStorage::DecodeRLP(rlp::Stream& s) {
  auto [raw, err] = s.Raw();
  if (err) return err;
  storedLog current;
  if (!rlp::DecodeBytes(raw, &current)) {
    Replace(*log_, current);
    return Error();
  }
  legacyStoredLog legacy;
  if (Error lerr = rlp::DecodeBytes(raw, &legacy)) return lerr;
  Replace(*log_, legacy);
  return Error();
}

}  // namespace state::core::types
