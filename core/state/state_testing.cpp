/*
 * Backs the state interfaces with plain maps and a text log, and renders hashes and accounts as
 * short text for that log. A read is counted first, then checked against the injected failures,
 * then looked up; a missing entry gives an empty answer without an error. A write is turned into
 * one line and passed to record, which logs it and decides whether it fails. Normalized and
 * CallsOf read the log back without changing it.
 */
#include "core/state/state_testing.h"

#include <fmt/format.h>

#include <algorithm>

#include "crypto/keccak/keccak.h"

namespace state::core::state::testing {

std::string Short(std::span<const uint8_t> bytes) {
  size_t i = 0;
  while (i < bytes.size() && bytes[i] == 0) ++i;
  // The first non-zero byte is printed without padding and the later ones with two digits, so 00
  // 0a 05 gives "0xa05".
  if (i == bytes.size()) return "0x0";
  std::string out = fmt::format("0x{:x}", bytes[i]);
  for (++i; i < bytes.size(); ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

namespace {

std::string HashText(const Hash& h, const Hash& empty) {
  if (h == empty) return "empty";
  if (h == Hash{}) return "zero";
  return Short(h);
}

}  // namespace

std::string AccountText(const Account& a) {
  std::string out = fmt::format("{{{} n={} b={} inc={} code={} root={}",
                                a.Initialised ? "init" : "absent", a.Nonce, a.Balance.String(),
                                a.Incarnation, HashText(a.CodeHash, types::accounts::emptyCodeHash),
                                HashText(a.Root, types::accounts::emptyRoot));
  // The size appears just for records that have one, which is why the closing brace is added last.
  if (a.HasStorageSize) out += fmt::format(" size={}", a.StorageSize);
  return out + "}";
}

Address Addr(uint64_t v) {
  Address a;
  // The lowest byte goes to the last index: for 0x0102, a[19] is 02 and a[18] is 01.
  for (int i = 0; i < 8; ++i) a[19 - i] = static_cast<uint8_t>(v >> (8 * i));
  return a;
}

Hash Word(uint64_t v) {
  Hash h;
  for (int i = 0; i < 8; ++i) h[31 - i] = static_cast<uint8_t>(v >> (8 * i));
  return h;
}

Account& MapReader::Put(const Address& address, const BigInt& balance, uint64_t nonce,
                        const Bytes& c, uint64_t incarnation) {
  Account& a = accounts[address];
  // A second Put for the same address starts from a reset record. The returned reference stays
  // valid while the entry exists, since std::map does not move its nodes, so a test can adjust
  // further fields through it.
  a.Reset();
  a.Balance = balance;
  a.Nonce = nonce;
  a.Incarnation = incarnation;
  if (!c.empty()) {
    a.CodeHash = Hash(crypto::keccak::Keccak256(c));
    code[a.CodeHash] = c;
  }
  return a;
}

void MapReader::PutStorage(const Address& address, uint64_t incarnation, const Hash& key,
                           Bytes value) {
  storage[{address, incarnation, key}] = std::move(value);
}

namespace {

// Looks up the failure for key and uses up one count. With remaining at 2 the next two calls fail
// and later ones pass, as the entry stays at 0; a negative count is never lowered, so it keeps
// failing.
template <class M, class K>
Error Injected(M& failures, const K& key) {
  auto it = failures.find(key);
  if (it == failures.end() || it->second.remaining == 0) return {};
  if (it->second.remaining > 0) --it->second.remaining;
  return it->second.err;
}

}  // namespace

std::pair<Bytes, Error> MapReader::ReadAccountCode(const Address&, const Hash& codeHash) {
  // Counted before the failure check, so failed reads are included.
  ++codeReads;
  if (Error err = Injected(failCode, codeHash)) return {Bytes{}, err};
  auto it = code.find(codeHash);
  return {it == code.end() ? Bytes{} : it->second, Error()};
}

std::pair<int64_t, Error> MapReader::ReadAccountCodeSize(const Address& address,
                                                         const Hash& codeHash) {
  ++codeSizeReads;
  // Size failures are keyed by address, whereas those of ReadAccountCode are keyed by code hash.
  if (Error err = Injected(failCodeSize, address)) return {-1, err};
  auto it = code.find(codeHash);
  return {it == code.end() ? 0 : static_cast<int64_t>(it->second.size()), Error()};
}

std::pair<std::optional<Account>, Error> MapReader::ReadAccountData(const Address& address) {
  ++accountReads;
  if (Error err = Injected(failAccount, address)) return {std::nullopt, err};
  auto it = accounts.find(address);
  if (it == accounts.end()) return {std::nullopt, Error()};
  return {it->second.SelfCopy(), Error()};
}

std::pair<Bytes, Error> MapReader::ReadAccountStorage(const Address& address, uint64_t incarnation,
                                                      const Hash& key) {
  ++storageReads;
  // The failure key leaves out the incarnation, so it hits the slot in whichever incarnation is
  // read; the stored value below is found by all three parts.
  if (Error err = Injected(failStorage, std::make_pair(address, key))) return {Bytes{}, err};
  auto it = storage.find({address, incarnation, key});
  return {it == storage.end() ? Bytes{} : it->second, Error()};
}

void RecordingWriter::FailOn(std::string prefix, Error err) {
  failures_.emplace_back(std::move(prefix), std::move(err));
}

Error RecordingWriter::record(std::string line) {
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    // A prefix match at position 0. Failures are tried in the order they were added, and one is
    // used per call, so adding the same prefix twice fails two matching calls.
    if (line.rfind(it->first, 0) == 0) {
      // The error is copied out first, because erase destroys the entry.
      Error err = it->second;
      failures_.erase(it);
      calls.push_back("FAILED " + line);
      return err;
    }
  }
  calls.push_back(std::move(line));
  return {};
}

std::vector<std::string> RecordingWriter::Normalized() const {
  std::vector<std::string> out = calls;
  const std::string kStorage = "WriteAccountStorage ";
  for (size_t i = 0; i < out.size();) {
    // j ends up one past the run of storage lines that starts at i. If line i is not a storage
    // line, j equals i and the scan moves on by one. A "FAILED" line does not begin with the
    // storage prefix, so it ends a run and keeps its place.
    size_t j = i;
    while (j < out.size() && out[j].rfind(kStorage, 0) == 0) ++j;
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(i),
              out.begin() + static_cast<std::ptrdiff_t>(j));
    i = j == i ? i + 1 : j;
  }
  return out;
}

std::vector<std::string> RecordingWriter::CallsOf(const Address& address) const {
  const std::string name = Short(address);
  std::vector<std::string> out;
  for (const std::string& line : Normalized()) {
    const size_t a = line.find(' ');
    if (a == std::string::npos) continue;
    const size_t b = line.find(' ', a + 1);
    // Compares the whole second word, so 0x1 does not match 0x12; a CreateContract line has no
    // third word, hence the npos case. Failed calls are left out, as their second word is the
    // operation name, and UpdateAccountCode lines carry the address hash instead of the address.
    if (line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1) == name) {
      out.push_back(line);
    }
  }
  return out;
}

Error RecordingWriter::CreateContract(const Address& address) {
  if (Error err = record(fmt::format("CreateContract {}", Short(address)))) return err;
  if (assignIncarnation) {
    // The record is shared with the caller of UpdateAccountData, so whoever holds it sees the new
    // incarnation.
    if (!records.empty()) records.back()->Incarnation = *assignIncarnation;
  }
  return {};
}

Error RecordingWriter::DeleteAccount(const Context&, const Address& address,
                                     const Account& original) {
  return record(fmt::format("DeleteAccount {} {}", Short(address), AccountText(original)));
}

Error RecordingWriter::UpdateAccountCode(const Hash& addressHash, uint64_t incarnation,
                                         const Hash& codeHash, std::span<const uint8_t> code) {
  return record(fmt::format("UpdateAccountCode {} inc={} {} len={}", Short(addressHash),
                            incarnation, Short(codeHash), code.size()));
}

Error RecordingWriter::UpdateAccountData(const Context&, const Address& address,
                                         const Account& original,
                                         const std::shared_ptr<Account>& account) {
  Error err = record(fmt::format("UpdateAccountData {} {} -> {}", Short(address),
                                 AccountText(original), AccountText(*account)));
  // Just the pointer is kept, so the record may change later, while the logged text shows it as it
  // was at the call. A failed call adds no record, so CreateContract cannot pick it up.
  if (!err) records.push_back(account);
  return err;
}

Error RecordingWriter::WriteAccountStorage(const Context&, const Address& address,
                                           uint64_t incarnation, const Hash& key,
                                           const Hash& original, const Hash& value) {
  return record(fmt::format("WriteAccountStorage {} inc={} {} {} -> {}", Short(address),
                            incarnation, Short(key), Short(original), Short(value)));
}

}  // namespace state::core::state::testing
