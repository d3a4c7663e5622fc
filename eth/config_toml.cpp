// The TOML forms of eth::Config: conversions of each field kind to and from
// the document value, the written form and the read form.
#include <fmt/format.h>

#include "common/errors/quote.h"
#include "common/hexutil/hexutil.h"
#include "eth/config.h"

namespace state::eth {

namespace toml = common::toml;
using common::Address;
using common::Hash;
using common::errors::Errorf;
using toml::FileForm;
using toml::Value;

namespace {

// ---- Writing -------------------------------------------------------------

Value Duration(nanoseconds d) { return Value::Int(static_cast<int64_t>(d.count())); }
// Written as decimal text because the number may not fit a 64-bit integer: 10^20 becomes
// "100000000000000000000". A negative number keeps its leading "-", which the BigInt overload of
// Read takes back.
Value Big(const BigInt& b) { return Value::String(b.String()); }
Value Hex(std::span<const uint8_t> b) { return Value::String(common::hexutil::Encode(b)); }

// An empty list gives an empty list value, not a missing member, so Locals and Signers are written
// in either case. The vector<Address> overload of Read reverses this entry by entry.
Value Addresses(const std::vector<Address>& list) {
  std::vector<Value> items;
  for (const Address& a : list) items.push_back(Value::String(a.MarshalText()));
  return Value::List(std::move(items));
}

// The member names here must match those in the miner::Config overload of Read: a name that only
// one side knows is lost on a round trip. Members skipped below are the ones whose absence reads
// back as the same empty state, since the reader starts from a fresh record.
Value MinerTable(const miner::Config& m) {
  Value t;
  // The zero address stands for "not set" and is left out rather than written as a row of zeros.
  if (m.Etherbase != Address()) t.Set("Etherbase", Value::String(m.Etherbase.MarshalText()));
  toml::Put(t, "Notify", FileForm::kOptional, Value::Strings(m.Notify));
  if (!m.ExtraData.empty()) t.Set("ExtraData", Hex(m.ExtraData));
  t.Set("GasFloor", Value::Uint(m.GasFloor));
  t.Set("GasCeil", Value::Uint(m.GasCeil));
  // GasPrice may be null, so it is tested before it is dereferenced; a null one leaves no member
  // behind.
  if (m.GasPrice) t.Set("GasPrice", Big(*m.GasPrice));
  // Durations are written as a bare count of nanoseconds, with no unit in the text: 3 seconds
  // becomes 3000000000. A number edited by hand must use the same unit.
  t.Set("Recommit", Duration(m.Recommit));
  t.Set("Noverify", Value::Bool(m.Noverify));
  return t;
}

Value EthashTable(const consensus::ethash::Config& e) {
  Value t;
  t.Set("CacheDir", Value::String(e.CacheDir));
  t.Set("CachesInMem", Value::Int(e.CachesInMem));
  t.Set("CachesOnDisk", Value::Int(e.CachesOnDisk));
  t.Set("DatasetDir", Value::String(e.DatasetDir));
  t.Set("DatasetsInMem", Value::Int(e.DatasetsInMem));
  t.Set("DatasetsOnDisk", Value::Int(e.DatasetsOnDisk));
  // The mode goes out as its number, not a name, and the Mode overload of Read casts that number
  // back. Renumbering the enumerators would therefore change the meaning of files already written.
  t.Set("PowMode", Value::Uint(e.PowMode));
  return t;
}

Value TxPoolTable(const core::TxPoolConfig& p) {
  Value t;
  t.Set("Locals", Addresses(p.Locals));
  t.Set("NoLocals", Value::Bool(p.NoLocals));
  t.Set("Journal", Value::String(p.Journal));
  t.Set("Rejournal", Duration(p.Rejournal));
  t.Set("PriceLimit", Value::Uint(p.PriceLimit));
  t.Set("PriceBump", Value::Uint(p.PriceBump));
  t.Set("AccountSlots", Value::Uint(p.AccountSlots));
  t.Set("GlobalSlots", Value::Uint(p.GlobalSlots));
  t.Set("AccountQueue", Value::Uint(p.AccountQueue));
  t.Set("GlobalQueue", Value::Uint(p.GlobalQueue));
  t.Set("Lifetime", Duration(p.Lifetime));
  return t;
}

Value GPOTable(const gasprice::Config& g) {
  Value t;
  t.Set("Blocks", Value::Int(g.Blocks));
  t.Set("Percentile", Value::Int(g.Percentile));
  // Left out when unset, so that the reader's optional stays nullopt instead of turning into a
  // price of zero.
  if (g.Default) t.Set("Default", Big(*g.Default));
  return t;
}

// Takes a reference, so the caller tests the shared pointer first; MarshalTOML omits the whole
// table when it is null. The three hashes are written as hex text and come back through ReadText.
Value CheckpointTable(const params::TrustedCheckpoint& c) {
  Value t;
  t.Set("SectionIndex", Value::Uint(c.SectionIndex));
  t.Set("SectionHead", Value::String(c.SectionHead.Hex()));
  t.Set("CHTRoot", Value::String(c.CHTRoot.Hex()));
  t.Set("BloomRoot", Value::String(c.BloomRoot.Hex()));
  return t;
}

Value OracleTable(const params::CheckpointOracleConfig& o) {
  Value t;
  t.Set("Address", Value::String(o.Address.MarshalText()));
  t.Set("Signers", Addresses(o.Signers));
  t.Set("Threshold", Value::Uint(o.Threshold));
  return t;
}

// ---- Reading -------------------------------------------------------------
//
// Every read converts one member value into a field type; the error names
// the member's path. The out-parameter is written only on success.

Error Read(const Value& v, std::string_view path, bool& out) { return toml::Get(v, path, out); }
// The plain overloads only forward to toml::Get. They give every field kind the one name Read, so
// that the templates in Members can let the field's type pick the conversion.
Error Read(const Value& v, std::string_view path, int& out) { return toml::Get(v, path, out); }
Error Read(const Value& v, std::string_view path, uint64_t& out) { return toml::Get(v, path, out); }
Error Read(const Value& v, std::string_view path, std::string& out) {
  return toml::Get(v, path, out);
}
Error Read(const Value& v, std::string_view path, std::vector<std::string>& out) {
  return toml::Get(v, path, out);
}

// Takes the nanosecond count that Duration writes. The local is uninitialised until Get succeeds,
// and the early return keeps it from being used before that.
Error Read(const Value& v, std::string_view path, nanoseconds& out) {
  int64_t ns;
  if (Error err = toml::Get(v, path, ns)) return err;
  out = nanoseconds(ns);
  return Error();
}

// A decimal text (one optional "-", digits only) or an integer.
Error Read(const Value& v, std::string_view path, BigInt& out) {
  // The integer form carries its sign apart from its magnitude: -5 arrives as magnitude 5 with
  // negative set, and Neg puts the sign back.
  if (const toml::Integer* i = v.AsInteger()) {
    BigInt b(static_cast<unsigned long>(i->magnitude));
    out = i->negative ? b.Neg() : b;
    return Error();
  }
  const std::string* s = v.AsString();
  if (s == nullptr) return toml::KindError(path, toml::Kind::kString, v);
  std::string_view digits = *s;
  // The sign is dropped only from the view being checked; the full text, sign included, goes to
  // FromString below. "-12" passes as "12", "-" fails because nothing is left, and "+5", "--5" and
  // "0x10" fail on a character that is no digit.
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  bool ok = !digits.empty() &&
            digits.find_first_not_of("0123456789") == std::string_view::npos;
  // FromString sees only text that passed the check, so whatever else it might accept cannot widen
  // the format. A failed check and a failed parse both end as nullopt and share one error.
  std::optional<BigInt> b = ok ? BigInt::FromString(*s, 10) : std::nullopt;
  if (!b) return Errorf("toml: {}: invalid integer {}", path, common::errors::Quote(*s));
  out = std::move(*b);
  return Error();
}

// Makes a new BigInt instead of assigning through the old pointer, so other holders of the old
// number do not see it change. On success the pointer is never null.
Error Read(const Value& v, std::string_view path, std::shared_ptr<BigInt>& out) {
  BigInt b;
  if (Error err = Read(v, path, b)) return err;
  out = std::make_shared<BigInt>(std::move(b));
  return Error();
}

// Fixed-size hex values and byte strings carry their own text readers.
template <class T>
Error ReadText(const Value& v, std::string_view path, T& out) {
  std::string text;
  if (Error err = toml::Get(v, path, text)) return err;
  // Parsing goes into a local because UnmarshalText could fail after writing part of its target;
  // out is replaced only by a complete value.
  T parsed;
  if (Error err = parsed.UnmarshalText(text)) return Errorf("toml: {}: {}", path, err);
  out = std::move(parsed);
  return Error();
}
Error Read(const Value& v, std::string_view path, Address& out) { return ReadText(v, path, out); }
Error Read(const Value& v, std::string_view path, Hash& out) { return ReadText(v, path, out); }
Error Read(const Value& v, std::string_view path, downloader::SyncMode& out) {
  return ReadText(v, path, out);
}

// Byte strings are hex text, the counterpart of Hex above, and not a list of numbers. This
// overload must stay distinct from the vector<std::string> and vector<Address> ones, which expect
// lists.
Error Read(const Value& v, std::string_view path, std::vector<uint8_t>& out) {
  std::string text;
  if (Error err = toml::Get(v, path, text)) return err;
  auto [bytes, err] = common::hexutil::Decode(text);
  if (err) return Errorf("toml: {}: {}", path, err);
  out = std::move(bytes);
  return Error();
}

Error Read(const Value& v, std::string_view path, std::vector<Address>& out) {
  const std::vector<Value>* items = v.AsList();
  if (items == nullptr) return toml::KindError(path, toml::Kind::kList, v);
  // Sized up front so that each entry can be read straight into its slot. An empty list gives an
  // empty vector, which replaces the old one.
  std::vector<Address> list(items->size());
  for (size_t i = 0; i < items->size(); ++i) {
    // The index joins the path, so a bad third entry under the path "Locals" is reported as
    // "Locals[2]". One bad entry refuses the whole list.
    if (Error err = Read((*items)[i], fmt::format("{}[{}]", path, i), list[i])) return err;
  }
  out = std::move(list);
  return Error();
}

Error Read(const Value& v, std::string_view path, consensus::ethash::Mode& out) {
  // toml::Get is given a plain 32-bit integer here, and the enum type is put on only after the
  // number has been read.
  uint32_t mode;
  if (Error err = toml::Get(v, path, mode)) return err;
  out = static_cast<consensus::ethash::Mode>(mode);
  return Error();
}

// The genesis block is one string member holding JSON, not a nested table, as MarshalTOML writes
// it. It is parsed into a new object, so a failure leaves the current pointer and what it points
// to unchanged.
Error Read(const Value& v, std::string_view path, std::shared_ptr<core::Genesis>& out) {
  std::string json;
  if (Error err = toml::Get(v, path, json)) return err;
  auto g = std::make_shared<core::Genesis>();
  if (Error err = g->UnmarshalJSON(json)) return Errorf("toml: {}: {}", path, err);
  out = std::move(g);
  return Error();
}

// These overloads must be declared ahead of Members. Its templates call Read unqualified, and that
// lookup sees the overloads of this namespace only if they are declared before the template;
// argument-dependent lookup searches the namespaces of the argument types instead.
Error Read(const Value& v, std::string_view path, miner::Config& out);
Error Read(const Value& v, std::string_view path, consensus::ethash::Config& out);
Error Read(const Value& v, std::string_view path, core::TxPoolConfig& out);
Error Read(const Value& v, std::string_view path, gasprice::Config& out);
Error Read(const Value& v, std::string_view path, std::shared_ptr<params::TrustedCheckpoint>& out);
Error Read(const Value& v, std::string_view path,
           std::shared_ptr<params::CheckpointOracleConfig>& out);

// Reads the members of one table, keeping the first error; after one, the
// later reads do nothing.
class Members {
 public:
  // Keeps a reference to the table and a view of the path, copying neither, so both must outlive
  // this object. It is meant as a local within one read.
  Members(const Value& table, std::string_view path) : table_(table), path_(path) {}

  // Into a field of a record being built: left alone when absent.
  template <class T>
  void Field(std::string_view name, T& out) {
    // Once an error is held the lookup is skipped and v stays null, so err_ cannot be overwritten
    // by a later success or a second failure.
    const Value* v = err_ ? nullptr : table_.Find(name);
    if (v != nullptr) err_ = Read(*v, toml::MemberPath(path_, name), out);
  }
  // Into a member of the read form: nullopt when absent.
  template <class T>
  void Member(std::string_view name, std::optional<T>& out) {
    const Value* v = err_ ? nullptr : table_.Find(name);
    if (v == nullptr) return;
    // Reads into a fresh value and sets the optional only on success, so a failed member stays
    // nullopt and is not mistaken for one that was given.
    T value{};
    err_ = Read(*v, toml::MemberPath(path_, name), value);
    if (!err_) out = std::move(value);
  }
  Error err() const { return err_; }

 private:
  const Value& table_;
  std::string_view path_;
  Error err_;
};

// The nested records decode into a fresh record: members the document leaves
// out are zero, not the old values.
template <class T, class Fill>
Error ReadRecord(const Value& v, std::string_view path, T& out, Fill fill) {
  // Refuses a value of another kind before any member lookup, so fill runs on tables only.
  if (v.AsTable() == nullptr) return toml::KindError(path, toml::Kind::kTable, v);
  T record{};
  Members m(v, path);
  fill(m, record);
  // fill returns nothing; its failures show up only in m. This test must come before the move, or
  // a half-filled record would replace out.
  if (m.err()) return m.err();
  out = std::move(record);
  return Error();
}

template <class T, class Fill>
Error ReadShared(const Value& v, std::string_view path, std::shared_ptr<T>& out, Fill fill) {
  // Builds the record first and allocates afterwards, so an error leaves the old pointer in place.
  // Success points out at a new object and does not modify the old one, which others may share.
  T record;
  if (Error err = ReadRecord(v, path, record, fill)) return err;
  out = std::make_shared<T>(std::move(record));
  return Error();
}

Error Read(const Value& v, std::string_view path, miner::Config& out) {
  // The order of the calls decides which error is reported when several members are bad: the first
  // in this list, not the first in the document.
  return ReadRecord(v, path, out, [](Members& m, miner::Config& r) {
    m.Field("Etherbase", r.Etherbase);
    m.Field("Notify", r.Notify);
    m.Field("ExtraData", r.ExtraData);
    m.Field("GasFloor", r.GasFloor);
    m.Field("GasCeil", r.GasCeil);
    m.Field("GasPrice", r.GasPrice);
    m.Field("Recommit", r.Recommit);
    m.Field("Noverify", r.Noverify);
  });
}

Error Read(const Value& v, std::string_view path, consensus::ethash::Config& out) {
  return ReadRecord(v, path, out, [](Members& m, consensus::ethash::Config& r) {
    m.Field("CacheDir", r.CacheDir);
    m.Field("CachesInMem", r.CachesInMem);
    m.Field("CachesOnDisk", r.CachesOnDisk);
    m.Field("DatasetDir", r.DatasetDir);
    m.Field("DatasetsInMem", r.DatasetsInMem);
    m.Field("DatasetsOnDisk", r.DatasetsOnDisk);
    m.Field("PowMode", r.PowMode);
  });
}

Error Read(const Value& v, std::string_view path, core::TxPoolConfig& out) {
  return ReadRecord(v, path, out, [](Members& m, core::TxPoolConfig& r) {
    m.Field("Locals", r.Locals);
    m.Field("NoLocals", r.NoLocals);
    m.Field("Journal", r.Journal);
    m.Field("Rejournal", r.Rejournal);
    m.Field("PriceLimit", r.PriceLimit);
    m.Field("PriceBump", r.PriceBump);
    m.Field("AccountSlots", r.AccountSlots);
    m.Field("GlobalSlots", r.GlobalSlots);
    m.Field("AccountQueue", r.AccountQueue);
    m.Field("GlobalQueue", r.GlobalQueue);
    m.Field("Lifetime", r.Lifetime);
  });
}

Error Read(const Value& v, std::string_view path, gasprice::Config& out) {
  return ReadRecord(v, path, out, [](Members& m, gasprice::Config& r) {
    m.Field("Blocks", r.Blocks);
    m.Field("Percentile", r.Percentile);
    // Default is itself an optional, so it goes through Member, which leaves it nullopt when
    // absent. Field would need a Read overload for optionals, and there is none.
    m.Member("Default", r.Default);
  });
}

Error Read(const Value& v, std::string_view path, std::shared_ptr<params::TrustedCheckpoint>& out) {
  return ReadShared(v, path, out, [](Members& m, params::TrustedCheckpoint& r) {
    m.Field("SectionIndex", r.SectionIndex);
    m.Field("SectionHead", r.SectionHead);
    m.Field("CHTRoot", r.CHTRoot);
    m.Field("BloomRoot", r.BloomRoot);
  });
}

Error Read(const Value& v, std::string_view path,
           std::shared_ptr<params::CheckpointOracleConfig>& out) {
  return ReadShared(v, path, out, [](Members& m, params::CheckpointOracleConfig& r) {
    m.Field("Address", r.Address);
    m.Field("Signers", r.Signers);
    m.Field("Threshold", r.Threshold);
  });
}

// The read form: every member optional, the storage mode under "Mode".
struct ReadForm {
  // The optional tells whether the member was present; the pointer inside is non-null whenever the
  // optional is set, since the Read overload makes the object.
  std::optional<std::shared_ptr<core::Genesis>> Genesis;
  std::optional<uint64_t> NetworkID;
  std::optional<downloader::SyncMode> SyncMode;
  std::optional<std::vector<std::string>> DiscoveryURLs;
  std::optional<bool> NoPruning;
  std::optional<bool> NoPrefetch;
  std::optional<int> LightIngress;
  std::optional<int> LightEgress;
  std::optional<std::string> Mode;
  std::optional<int> ArchiveSyncInterval;
  std::optional<int> LightServ;
  std::optional<int> LightPeers;
  std::optional<bool> OnlyAnnounce;
  std::optional<int> DatabaseCache;
  std::optional<std::string> DatabaseFreezer;
  std::optional<int> TrieCleanCache;
  std::optional<int> TrieDirtyCache;
  std::optional<nanoseconds> TrieTimeout;
  std::optional<miner::Config> Miner;
  std::optional<consensus::ethash::Config> Ethash;
  std::optional<core::TxPoolConfig> TxPool;
  std::optional<gasprice::Config> GPO;
  std::optional<bool> EnablePreimageRecording;
  std::optional<std::string> EWASMInterpreter;
  std::optional<std::string> EVMInterpreter;
  std::optional<BigInt> RPCGasCap;
  std::optional<std::shared_ptr<params::TrustedCheckpoint>> Checkpoint;
  std::optional<std::shared_ptr<params::CheckpointOracleConfig>> CheckpointOracle;
  std::optional<BigInt> OverrideIstanbul;
  std::optional<BigInt> OverrideMuirGlacier;

  // Whitelist, SkipBcVersionCheck, DatabaseHandles and DocRoot are never read
  // from a file: they have no member here.
  Error Fill(const Value& doc) {
    // The top level uses the same reader as the nested tables, with an empty path because it has
    // no parent. A new setting needs a member above, a line here, and a matching step in both
    // UnmarshalTOML and MarshalTOML.
    Members m(doc, "");
    m.Member("Genesis", Genesis);
    m.Member("NetworkID", NetworkID);
    m.Member("SyncMode", SyncMode);
    m.Member("DiscoveryURLs", DiscoveryURLs);
    m.Member("NoPruning", NoPruning);
    m.Member("NoPrefetch", NoPrefetch);
    m.Member("LightIngress", LightIngress);
    m.Member("LightEgress", LightEgress);
    m.Member("Mode", Mode);
    m.Member("ArchiveSyncInterval", ArchiveSyncInterval);
    m.Member("LightServ", LightServ);
    m.Member("LightPeers", LightPeers);
    m.Member("OnlyAnnounce", OnlyAnnounce);
    m.Member("DatabaseCache", DatabaseCache);
    m.Member("DatabaseFreezer", DatabaseFreezer);
    m.Member("TrieCleanCache", TrieCleanCache);
    m.Member("TrieDirtyCache", TrieDirtyCache);
    m.Member("TrieTimeout", TrieTimeout);
    m.Member("Miner", Miner);
    m.Member("Ethash", Ethash);
    m.Member("TxPool", TxPool);
    m.Member("GPO", GPO);
    m.Member("EnablePreimageRecording", EnablePreimageRecording);
    m.Member("EWASMInterpreter", EWASMInterpreter);
    m.Member("EVMInterpreter", EVMInterpreter);
    m.Member("RPCGasCap", RPCGasCap);
    m.Member("Checkpoint", Checkpoint);
    m.Member("CheckpointOracle", CheckpointOracle);
    m.Member("OverrideIstanbul", OverrideIstanbul);
    m.Member("OverrideMuirGlacier", OverrideMuirGlacier);
    return m.err();
  }
};

// Absent members leave the target alone, which is how current values survive a partial document.
// The value is moved out, so each member of the read form can be used only once.
template <class T>
void CopyIf(std::optional<T>& from, T& to) {
  if (from) to = std::move(*from);
}

}  // namespace

std::pair<Value, Error> Config::MarshalTOML() const {
  Value t;
  // The pointers and optionals below are written only when set. Since a reader keeps its own value
  // for an absent member, reading this document into a Config that already has a Genesis does not
  // clear it.
  if (Genesis) t.Set("Genesis", Value::String(Genesis->MarshalJSON()));
  t.Set("NetworkID", Value::Uint(NetworkID));
  // An invalid mode has no text; the written member is then empty and a
  // reader refuses it, as the text form does.
  t.Set("SyncMode", Value::String(SyncMode.MarshalText().first));
  t.Set("DiscoveryURLs", Value::Strings(DiscoveryURLs));
  t.Set("NoPruning", Value::Bool(NoPruning));
  t.Set("NoPrefetch", Value::Bool(NoPrefetch));
  toml::Put(t, "LightIngress", FileForm::kOptional, Value::Int(LightIngress));
  toml::Put(t, "LightEgress", FileForm::kOptional, Value::Int(LightEgress));
  t.Set("StorageMode", Value::String(StorageMode.ToString()));
  t.Set("ArchiveSyncInterval", Value::Int(ArchiveSyncInterval));
  toml::Put(t, "LightServ", FileForm::kOptional, Value::Int(LightServ));
  toml::Put(t, "LightPeers", FileForm::kOptional, Value::Int(LightPeers));
  t.Set("OnlyAnnounce", Value::Bool(false));
  t.Set("DatabaseCache", Value::Int(DatabaseCache));
  t.Set("DatabaseFreezer", Value::String(DatabaseFreezer));
  t.Set("TrieCleanCache", Value::Int(TrieCleanCache));
  t.Set("TrieDirtyCache", Value::Int(TrieDirtyCache));
  t.Set("TrieTimeout", Duration(TrieTimeout));
  t.Set("Miner", MinerTable(Miner));
  t.Set("Ethash", EthashTable(Ethash));
  t.Set("TxPool", TxPoolTable(TxPool));
  t.Set("GPO", GPOTable(GPO));
  t.Set("EnablePreimageRecording", Value::Bool(EnablePreimageRecording));
  t.Set("EWASMInterpreter", Value::String(EWASMInterpreter));
  t.Set("EVMInterpreter", Value::String(EVMInterpreter));
  if (RPCGasCap) t.Set("RPCGasCap", Big(*RPCGasCap));
  if (Checkpoint) t.Set("Checkpoint", CheckpointTable(*Checkpoint));
  if (CheckpointOracle) t.Set("CheckpointOracle", OracleTable(*CheckpointOracle));
  if (OverrideIstanbul) t.Set("OverrideIstanbul", Big(*OverrideIstanbul));
  if (OverrideMuirGlacier) t.Set("OverrideMuirGlacier", Big(*OverrideMuirGlacier));
  return {std::move(t), Error()};
}

// Overlays a document on the current values. With NetworkID 1 and DatabaseCache 512, a document
// holding only NetworkID = 5 gives 5 and leaves 512. The document is first read whole into
// ReadForm, so a wrong kind or a malformed number returns before any field is assigned.
Error Config::UnmarshalTOML(const toml::Decode& decode) {
  Value doc;
  if (Error err = decode(doc)) return err;
  if (doc.AsTable() == nullptr) return toml::KindError("", toml::Kind::kTable, doc);
  ReadForm dec;
  if (Error err = dec.Fill(doc)) return err;

  CopyIf(dec.Genesis, Genesis);
  CopyIf(dec.NetworkID, NetworkID);
  CopyIf(dec.SyncMode, SyncMode);
  CopyIf(dec.DiscoveryURLs, DiscoveryURLs);
  CopyIf(dec.NoPruning, NoPruning);
  CopyIf(dec.NoPrefetch, NoPrefetch);
  if (dec.Mode) {
    // The read form holds the mode as text, so it is converted here and not by a Read overload. An
    // unknown name ends the call with the converter's error.
    auto [mode, err] = StorageModeFromString(*dec.Mode);
    if (err) return err;
    StorageMode = mode;
  }
  CopyIf(dec.ArchiveSyncInterval, ArchiveSyncInterval);
  CopyIf(dec.LightServ, LightServ);
  CopyIf(dec.LightIngress, LightIngress);
  CopyIf(dec.LightEgress, LightEgress);
  CopyIf(dec.LightPeers, LightPeers);
  // OnlyAnnounce is read but no field takes it.
  CopyIf(dec.DatabaseCache, DatabaseCache);
  CopyIf(dec.DatabaseFreezer, DatabaseFreezer);
  CopyIf(dec.TrieCleanCache, TrieCleanCache);
  CopyIf(dec.TrieDirtyCache, TrieDirtyCache);
  CopyIf(dec.TrieTimeout, TrieTimeout);
  // The nested records are replaced whole, not merged: a Miner table that gives only GasFloor also
  // resets GasCeil and the rest to those of a fresh record.
  CopyIf(dec.Miner, Miner);
  CopyIf(dec.Ethash, Ethash);
  CopyIf(dec.TxPool, TxPool);
  CopyIf(dec.GPO, GPO);
  CopyIf(dec.EnablePreimageRecording, EnablePreimageRecording);
  CopyIf(dec.EWASMInterpreter, EWASMInterpreter);
  CopyIf(dec.EVMInterpreter, EVMInterpreter);
  // These three fields are optionals themselves, so CopyIf cannot deduce one T for both sides and
  // the optional is moved as a whole. The test is still needed: without it an absent member would
  // clear the current value.
  if (dec.RPCGasCap) RPCGasCap = std::move(dec.RPCGasCap);
  CopyIf(dec.Checkpoint, Checkpoint);
  CopyIf(dec.CheckpointOracle, CheckpointOracle);
  if (dec.OverrideIstanbul) OverrideIstanbul = std::move(dec.OverrideIstanbul);
  if (dec.OverrideMuirGlacier) OverrideMuirGlacier = std::move(dec.OverrideMuirGlacier);
  return Error();
}

}  // namespace state::eth
