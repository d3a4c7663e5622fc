/*
 * Checks a Stateless against tries that hold the full state. The hand-made cases build one small
 * pre-state, cut a witness from it for chosen touches and make a Stateless from that; its reads
 * are compared with known values, and its root after CheckRoot with that of a full trie edited
 * directly. The replay cases run blocks on a trie-backed chain, then run each again from its
 * witness alone and require the same results and root. Cases that provoke a dump first enter a
 * temporary working directory, because dump names are relative.
 */
#include "core/state/stateless.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/hasher.h"
#include "common/io/io.h"
#include "core/state/replay_testing.h"
#include "core/state/state_model_testing.h"
#include "core/state/state_testing.h"
#include "core/vm/init.h"
#include "crypto/crypto.h"
#include "trie/constants.h"
#include "trie/resolve_set.h"
#include "trie/witness_trie.h"

namespace state::core::state {
namespace {

using common::math::BigInt;
using testing::Addr;
using testing::Word;

Hash HashOf(std::span<const uint8_t> b) { return common::HashData(b).first; }
// A slot's path in the trie is 64 bytes: the 32-byte hash of the address, then the 32-byte hash of
// the key. The first half alone is the path under which PreState puts the account.
Bytes StorageKey(const Address& a, const Hash& key) {
  Bytes k = HashOf(a.View()).Bytes();
  const Hash kh = HashOf(key.View());
  k.insert(k.end(), kh.data(), kh.data() + 32);
  return k;
}
// No error formats as "<nil>". Comparing the text with that, instead of testing the error for
// truth, shows the message when a check fails.
std::string Text(const Error& err) { return fmt::format("{}", err); }
// Bare lower-case digits, spelled out here rather than by the formatter.
std::string Digits(std::span<const uint8_t> b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  // High half first: 0x5e gives 5 and then 14, so "5e". Leading zeros stay, and there is no "0x"
  // in front.
  for (uint8_t c : b) {
    s.push_back(kHex[c >> 4]);
    s.push_back(kHex[c & 15]);
  }
  return s;
}
// A file that cannot be opened reads as an empty string, so a dump that was not written shows up
// as a difference in the comparison.
std::string FileText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// What Print writes for t.
std::string PrintOf(trie::Trie& t) {
  Bytes out;
  common::io::VectorWriter w(out);
  t.Print(w);
  return {out.begin(), out.end()};
}

// Runs the test in a fresh working directory.
class InTempDir {
 public:
  // The old directory is remembered before anything changes. mkdtemp replaces the X's inside tmpl,
  // so it needs a writable buffer, and the pointer it returns points into tmpl; dir_ takes its own
  // copy before tmpl goes away.
  InTempDir() : old_(std::filesystem::current_path()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "stateless-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    std::filesystem::current_path(dir_);
  }
  // Goes back first, so that the process does not stand in the directory being removed.
  ~InTempDir() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

 private:
  std::filesystem::path old_;
  std::filesystem::path dir_;
};

const Bytes kCode{0x60, 0x01, 0x60, 0x00, 0x55, 0x00};
const Address kContract = Addr(1000);
// Lies outside everything PreState writes (1..64 and 1000), so a witness that touches it proves
// that there is no such account.
const Address kAbsent = Addr(5000);

// The pre-state: 64 plain accounts Addr(1..64) (balance i, nonce i), and
// kContract with kCode and slots 1..40 holding 1..40 (enough for storage
// branches that a witness can leave as hashes).
std::unique_ptr<trie::Trie> PreState() {
  auto t = trie::Trie::New(Hash());
  for (uint64_t i = 1; i <= 64; ++i) {
    Account a;
    a.Initialised = true;
    a.Balance = BigInt(i);
    a.Nonce = i;
    t->UpdateAccount(HashOf(Addr(i).View()).View(), a);
  }
  Account c;
  c.Initialised = true;
  c.Nonce = 1;
  c.CodeHash = HashOf(kCode);
  const Hash ch = HashOf(kContract.View());
  t->UpdateAccount(ch.View(), c);
  // The account is already in the trie when its code and slots are put under its hash. These
  // helpers return values, where gtest's ASSERT macros cannot be used, so a broken setup aborts.
  if (t->UpdateAccountCode(ch.View(), kCode)) std::abort();
  for (uint8_t i = 1; i <= 40; ++i) {
    // Each value is a single non-zero byte with no padding in front; slot 1 therefore reads back
    // as exactly {0x01}.
    const uint8_t v = i;
    t->Update(StorageKey(kContract, Word(i)), std::span<const uint8_t>(&v, 1));
  }
  t->DeepHash(ch.View());
  t->Hash();
  return t;
}

// What a witness must open up. A path outside it may end in a hash node, and a read or write there
// fails; the failure cases depend on leaving items out.
struct Touches {
  std::vector<Address> accounts;
  std::vector<std::pair<Address, Hash>> slots;
  bool code = false;  // kContract's code carried
};

// Accounts are asked for by their 32-byte path and slots by the 64-byte one. Code has to be asked
// for on its own: touching the account does not bring it, as the reads on the narrow witness show.
trie::Witness WitnessOf(trie::Trie& t, const Touches& touches) {
  trie::ResolveSet rs = trie::NewResolveSet(0);
  for (const Address& a : touches.accounts) rs.AddKey(HashOf(a.View()).View());
  for (const auto& [a, k] : touches.slots) rs.AddKey(StorageKey(a, k));
  if (touches.code) rs.AddCodeTouch(HashOf(kContract.View()).View());
  auto [w, err] = t.ExtractWitness(0, false, &rs);
  if (err) std::abort();
  return w;
}

// kContract with slots 1..5 and the absent 41, plain account 1 and kAbsent.
Touches Wide() {
  // Slot 41 is one past the 40 that PreState fills. Touching it puts the proof of its absence into
  // the witness, so reading it gives an empty value and not an error.
  Touches t{{Addr(1), kContract, kAbsent}, {{kContract, Word(41)}}, true};
  for (uint64_t i = 1; i <= 5; ++i) t.slots.emplace_back(kContract, Word(i));
  return t;
}

// Passes the true root of the pre-state, so the comparison in NewStateless holds. The block number
// is 6 until a test sets another.
std::unique_ptr<Stateless> Make(const Touches& touches, bool trace = false) {
  auto pre = PreState();
  auto [s, err] = NewStateless(pre->Hash(), WitnessOf(*pre, touches), 6, trace, false);
  if (err) ADD_FAILURE() << Text(err);
  // s is a structured binding, which a return statement does not move from by itself, and a
  // unique_ptr cannot be copied; hence the explicit move.
  return std::move(s);
}

// A slot of kContract among 2..40 whose path a hash node blocks in s's trie.
Hash HiddenSlot(Stateless& s) {
  // Which slots are blocked depends on how their hashes share prefixes with the touched ones, so a
  // blocked one is searched for instead of fixed. The search starts at 2 because slot 1 is in each
  // witness these tests make.
  const Hash ch = HashOf(kContract.View());
  for (uint64_t i = 2; i <= 40; ++i)
    if (s.GetTrie().NeedResolution(ch.View(), StorageKey(kContract, Word(i))).first) return Word(i);
  ADD_FAILURE() << "every slot is in the witness";
  return Hash();
}

// An address of Addr(2..64) whose path a hash node blocks in s's trie.
Address Hidden(Stateless& s) {
  // Starts at 2 because Addr(1) is among the accounts of Wide. For an account path the first
  // argument is empty, where HiddenSlot passes the contract's hash.
  for (uint64_t i = 2; i <= 64; ++i)
    if (s.GetTrie().NeedResolution({}, HashOf(Addr(i).View()).View()).first) return Addr(i);
  ADD_FAILURE() << "every account is in the witness";
  return Address();
}

TEST(StatelessNew, RootMismatchDumpsTheTrieNamedByTheBlockBefore) {
  InTempDir dir;
  // Fixes the mask so that the mode expected below does not depend on the environment: 0666
  // without the bits of 022 is 0644. The mask belongs to the whole process, so the old one is put
  // back afterwards.
  const mode_t oldMask = ::umask(022);
  auto pre = PreState();
  const trie::Witness w = WitnessOf(*pre, Wide());
  const Hash wrong = Word(0xbad);
  {
    // The inner block closes the stream, so all the junk is on disk before NewStateless opens the
    // same name.
    std::ofstream junk("root_6.txt");
    junk << std::string(1 << 16, 'x');  // longer than the dump: emptied first
  }
  ::chmod("root_6.txt", 0600);
  auto [s, err] = NewStateless(wrong, w, 6, false, false);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(Text(err),
            fmt::format("state root mistmatch when creating Stateless2, got {:x}, expected {:x}",
                        pre->Hash(), wrong));
  // The expected dump comes from a trie rebuilt from the same witness, not from pre: the full trie
  // has nodes where the witness has only hashes, and would print differently.
  auto [rebuilt, berr] = trie::BuildTrieFromWitness(w, false, false);
  ASSERT_FALSE(berr);
  EXPECT_EQ(FileText("root_6.txt"), PrintOf(*rebuilt));

  // A new file is made with 0666 under the mask.
  std::filesystem::remove("root_6.txt");
  (void)NewStateless(wrong, w, 6, false, false);
  struct stat st {};
  ASSERT_EQ(::stat("root_6.txt", &st), 0);
  // st_mode also carries the file type; the 0777 mask leaves the permission bits alone.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::umask(oldMask);

  // Binary tries are not compared.
  std::filesystem::remove("root_6.txt");
  // The same wrong root as before, now with isBinary set: the object is made and no file appears.
  auto [bs, berr2] = NewStateless(wrong, w, 6, false, true);
  EXPECT_FALSE(berr2) << Text(berr2);
  EXPECT_NE(bs, nullptr);
  EXPECT_FALSE(std::filesystem::exists("root_6.txt"));
}

TEST(StatelessNew, WitnessThatBuildsNoTrieIsAnError) {
  InTempDir dir;
  trie::Witness w;
  w.Operators.push_back(trie::OperatorBranch{0b11});  // two children, none on the stack
  // Building the trie directly yields the error text to expect, so the test does not depend on the
  // wording used by the trie code.
  auto [want, werr] = trie::BuildTrieFromWitness(w, false, false);
  ASSERT_TRUE(werr);
  auto [s, err] = NewStateless(trie::EmptyRoot, w, 6, false, false);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(Text(err), fmt::format("{}", werr));
  // A failed construction has no trie to print, so not even a dump may be left behind.
  EXPECT_TRUE(std::filesystem::is_empty("."));
}

TEST(StatelessReads, AnswersWhatTheWitnessProvesAndFailsElsewhere) {
  auto s = Make(Wide());
  const Address hidden = Hidden(*s);
  const Hash codeHash = HashOf(kCode);

  auto [acc, err] = s->ReadAccountData(Addr(1));
  ASSERT_FALSE(err) << Text(err);
  ASSERT_TRUE(acc);
  EXPECT_EQ(acc->Balance, BigInt(1));
  // Absent and unreachable both give no account; only the error tells them apart. Here there is
  // none, while the hidden address below must give one.
  auto [absent, aerr] = s->ReadAccountData(kAbsent);
  EXPECT_FALSE(aerr) << Text(aerr);
  EXPECT_FALSE(absent);
  auto [none, herr] = s->ReadAccountData(hidden);
  EXPECT_FALSE(none);
  EXPECT_EQ(Text(herr), "could not find account with address " + Digits(hidden.View()));

  struct StorageCase {
    Address addr;
    Hash key;
    Bytes want;
    bool fails;
  } storage[] = {
      {kContract, Word(1), {0x01}, false},
      {kContract, Word(41), {}, false},  // proved absent
      {kAbsent, Word(1), {}, false},     // no account, no storage
  };
  for (const auto& c : storage) {
    auto [v, serr] = s->ReadAccountStorage(c.addr, 1, c.key);
    EXPECT_FALSE(serr) << Text(serr);
    EXPECT_EQ(v, c.want);
  }
  // Touches one slot and no code. Slots left as hashes and the missing bytecode then make the same
  // kinds of read fail on n that succeed on s.
  Touches narrow{{kContract}, {{kContract, Word(1)}}, false};
  auto n = Make(narrow);
  const Hash hiddenSlot = HiddenSlot(*n);
  auto [v, serr] = n->ReadAccountStorage(kContract, 1, hiddenSlot);
  EXPECT_EQ(Text(serr), "could not find storage item " + Digits(hiddenSlot.View()) +
                            " in account with address " + Digits(kContract.View()));

  // Code: carried, not carried, and the empty-code hash needing no lookup.
  EXPECT_EQ(s->ReadAccountCode(kContract, codeHash).first, kCode);
  EXPECT_EQ(s->ReadAccountCodeSize(kContract, codeHash).first, static_cast<int64_t>(kCode.size()));
  EXPECT_EQ(Text(n->ReadAccountCode(kContract, codeHash).second),
            fmt::format("could not find bytecode for acc: {:x} hash {:x}", kContract, codeHash));
  // The two code reads word their errors differently: ReadAccountCode names the account and the
  // hash, ReadAccountCodeSize the hash alone.
  EXPECT_EQ(Text(n->ReadAccountCodeSize(kContract, codeHash).second),
            fmt::format("could not find bytecode for hash {:x}", codeHash));
  for (Stateless* st : {s.get(), n.get()}) {
    // The address is one that the trie of s cannot reach, so an answer without an error shows that
    // the hash alone decided it.
    auto [code, cerr] = st->ReadAccountCode(hidden, types::accounts::emptyCodeHash);
    EXPECT_TRUE(code.empty());
    EXPECT_FALSE(cerr) << Text(cerr);
    EXPECT_EQ(st->ReadAccountCodeSize(hidden, types::accounts::emptyCodeHash),
              std::make_pair(int64_t{0}, Error()));
  }
}

TEST(StatelessReads, RecordedWritesStayUnseenExceptCode) {
  auto s = Make(Wide());
  const Context ctx = testing::BlockContext(1);
  const Address hidden = Hidden(*s);
  const Bytes code{0x60, 0x00};
  auto rec = std::make_shared<Account>();
  rec->Initialised = true;
  rec->Balance = BigInt(99);
  ASSERT_FALSE(s->UpdateAccountData(ctx, Addr(1), Account(), rec));
  ASSERT_FALSE(s->WriteAccountStorage(ctx, kContract, 1, Word(1), Word(0x11), Word(0x99)));
  // The write names the account by its address hash and the read below by its address. They meet
  // because recorded code is kept by address hash.
  ASSERT_FALSE(s->UpdateAccountCode(HashOf(hidden.View()), 1, HashOf(code), code));
  EXPECT_EQ(s->ReadAccountData(Addr(1)).first->Balance, BigInt(1));
  EXPECT_EQ(s->ReadAccountStorage(kContract, 1, Word(1)).first, Bytes{0x01});
  // The trie cannot reach hidden: the code comes from the block's writes.
  auto [got, err] = s->ReadAccountCode(hidden, HashOf(code));
  EXPECT_FALSE(err) << Text(err);
  EXPECT_EQ(got, code);
  EXPECT_EQ(s->ReadAccountCodeSize(hidden, HashOf(code)).first, 2);
}

// The writes of one case, given to the Stateless and applied to a full
// pre-state trie for the expected root.
struct WriteCase {
  const char* name;
  // Makes the calls the intra-block state would make during a block, in the order the case is
  // about.
  std::function<void(Stateless&, const Context&)> record;
  // Makes the same net change directly on a full trie, whose root is then the one CheckRoot must
  // reach.
  std::function<void(trie::Trie&)> model;
  // Where the record kept by the case ends up, when it does.
  std::optional<Address> keptAt;
};

// Returned by value, so the record is copied while the temporary trie still exists.
Account ContractRecord() { return *PreState()->GetAccount(HashOf(kContract.View()).View()).first; }

TEST(StatelessCheckRoot, AppliesTheBlocksWritesAndChecksTwice) {
  const Hash ch = HashOf(kContract.View());
  auto contract = std::make_shared<Account>();
  // Gives a new record on each call. The model thus never shares the object handed to the
  // Stateless, into which CheckRoot writes a storage root.
  auto fresh = [](uint64_t balance) {
    auto a = std::make_shared<Account>();
    a->Initialised = true;
    a->Balance = BigInt(balance);
    return a;
  };
  // The lambdas capture it by reference: a case either uses the pre-state record the loop puts
  // here or replaces it with its own, and the loop can inspect it after the check.
  std::shared_ptr<Account> kept;  // the record handed to UpdateAccountData
  const WriteCase cases[] = {
      {"a zero write deletes the slot",
       [&](Stateless& s, const Context& ctx) {
         // The original passed, 0x11, is not what the slot holds (1). Recording does not depend on
         // it; only the new value counts.
         ASSERT_FALSE(s.WriteAccountStorage(ctx, kContract, 1, Word(1), Word(0x11), Hash()));
         // Slot 2 already holds 2. The write is recorded all the same and must leave the root as
         // it was, so the model has no line for it.
         ASSERT_FALSE(s.WriteAccountStorage(ctx, kContract, 1, Word(2), Word(2), Word(2)));
         ASSERT_FALSE(s.WriteAccountStorage(ctx, kContract, 1, Word(4), Hash(), Word(0x44)));
         ASSERT_FALSE(s.UpdateAccountData(ctx, kContract, Account(), kept));
       },
       [&](trie::Trie& t) {
         t.Delete(StorageKey(kContract, Word(1)));
         t.Update(StorageKey(kContract, Word(4)), Bytes{0x44});
       },
       kContract},
      {"a deleted account loses its storage, and the writes made before",
       [&](Stateless& s, const Context& ctx) {
         // Recorded before the deletion, so DeleteAccount must drop it. If it stayed, slot 4 would
         // be applied under an account that is gone.
         ASSERT_FALSE(s.WriteAccountStorage(ctx, kContract, 1, Word(4), Hash(), Word(0x44)));
         ASSERT_FALSE(s.DeleteAccount(ctx, kContract, Account()));
       },
       [&](trie::Trie& t) { t.Delete(ch.View()); }, std::nullopt},
      {"deleted, then funded as a plain account: no storage left",
       [&](Stateless& s, const Context& ctx) {
         ASSERT_FALSE(s.DeleteAccount(ctx, kContract, Account()));
         kept = fresh(5);
         ASSERT_FALSE(s.UpdateAccountData(ctx, kContract, Account(), kept));
       },
       [&](trie::Trie& t) {
         // The deletion takes the 40 slots away before the plain account is written at the same
         // path.
         t.Delete(ch.View());
         t.UpdateAccount(ch.View(), *fresh(5));
       },
       kContract},
      {"destroyed and created again: only the new storage",
       [&](Stateless& s, const Context& ctx) {
         // Written to the old contract, so 0x77 must not appear in the result; the model holds
         // slot 5 only.
         ASSERT_FALSE(s.WriteAccountStorage(ctx, kContract, 1, Word(2), Word(0x22), Word(0x77)));
         ASSERT_FALSE(s.DeleteAccount(ctx, kContract, Account()));
         kept = fresh(3);
         kept->CodeHash = HashOf(kCode);
         kept->Root = ContractRecord().Root;  // stale: the check must reset it
         // Comes after DeleteAccount but before CreateContract, and must survive. CheckRoot clears
         // the storage of created contracts first and applies the recorded slots later, so
         // CreateContract does not cost the slot its value.
         ASSERT_FALSE(s.WriteAccountStorage(ctx, kContract, 0, Word(5), Hash(), Word(0x55)));
         ASSERT_FALSE(s.UpdateAccountData(ctx, kContract, Account(), kept));
         ASSERT_FALSE(s.CreateContract(kContract));
       },
       [&](trie::Trie& t) {
         t.Delete(ch.View());
         Account a = *fresh(3);
         a.CodeHash = HashOf(kCode);
         t.UpdateAccount(ch.View(), a);
         t.Update(StorageKey(kContract, Word(5)), Bytes{0x55});
       },
       kContract},
      {"a new account where the witness proves none",
       [&](Stateless& s, const Context& ctx) {
         // The witness proves this path empty, so no hash node blocks it and the account can be
         // inserted.
         kept = fresh(9);
         ASSERT_FALSE(s.UpdateAccountData(ctx, kAbsent, Account(), kept));
       },
       [&](trie::Trie& t) { t.UpdateAccount(HashOf(kAbsent.View()).View(), *fresh(9)); }, kAbsent},
  };
  const Context ctx = testing::BlockContext(1);
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be renewed before each case: the check of the previous one wrote a storage root into
    // the record, or the case put another record here.
    kept = std::make_shared<Account>(ContractRecord());
    auto s = Make(Wide());
    c.record(*s, ctx);
    auto model = PreState();
    c.model(*model);
    const Hash want = model->Hash();
    ASSERT_EQ(Text(s->CheckRoot(want)), "<nil>");
    // The record now carries the storage root the trie gave it.
    if (c.keptAt) {
      // The expected storage root comes from the model, independently of the trie under test.
      auto [found, root] = model->DeepHash(HashOf(c.keptAt->View()).View());
      ASSERT_TRUE(found);
      EXPECT_EQ(kept->Root, root);
    }
    // The first check dropped the account and storage records, so this one has nothing to apply
    // and must find the root unchanged.
    EXPECT_FALSE(s->CheckRoot(want));
    EXPECT_EQ(s->GetTrie().Hash(), want);
  }
}

TEST(StatelessCheckRoot, MismatchKeepsTheWritesAndDumpsTheTrie) {
  InTempDir dir;
  auto s = Make(Wide());
  // The object was made for block 6; the dump below must carry the number set last, hence
  // root_7.txt.
  s->SetBlockNr(7);
  const Context ctx = testing::BlockContext(1);
  ASSERT_FALSE(s->WriteAccountStorage(ctx, kContract, 1, Word(1), Word(0x11), Hash()));
  auto model = PreState();
  model->Delete(StorageKey(kContract, Word(1)));
  const Hash want = model->Hash();

  Error err = s->CheckRoot(Word(0xbad));
  // The reported root is already the right one for the deletion, which shows that the writes reach
  // the trie before the comparison.
  EXPECT_EQ(Text(err), fmt::format("final root: {:x}, expected: {:x}", want, Word(0xbad)));
  EXPECT_EQ(FileText("root_7.txt"), PrintOf(s->GetTrie()));
  // The writes stayed: applying them again reaches the right root.
  EXPECT_FALSE(s->CheckRoot(want));

  // A dump that cannot be made or written is lost; the error stands. (The
  // tests may run as root, whom permission bits do not stop.)
  const std::filesystem::path here = std::filesystem::current_path();
  struct Blocked {
    const char* name;
    std::function<void()> setUp;
  } blocked[] = {
      {"a directory in the way", [] { std::filesystem::create_directory("root_7.txt"); }},
      {"a full device", [] { std::filesystem::create_symlink("/dev/full", "root_7.txt"); }},
      {"a working directory that is gone",
       [] {
         std::filesystem::create_directory("gone");
         std::filesystem::current_path("gone");
         // The process still stands in the removed directory, where no new file can be created.
         std::filesystem::remove("../gone");
       }},
  };
  for (const Blocked& b : blocked) {
    SCOPED_TRACE(b.name);
    // Clears what the round before left, and at first the real dump. For a symbolic link it
    // removes the link itself and not the device behind it.
    std::filesystem::remove_all("root_7.txt");
    b.setUp();
    // Slot 2 holds 2 in the state behind want, so 0x23 makes the roots differ. Later rounds record
    // the same value again and still mismatch.
    ASSERT_FALSE(s->WriteAccountStorage(ctx, kContract, 1, Word(2), Word(0x22), Word(0x23)));
    EXPECT_TRUE(s->CheckRoot(want));
    // The last case leaves the process in a removed directory; the relative names below need the
    // old one back.
    std::filesystem::current_path(here);
    // symlink_status does not follow links, so it judges the name itself. A regular file here
    // would mean that a dump had been made after all.
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status("root_7.txt")));
    EXPECT_FALSE(std::filesystem::exists("gone"));
  }
}

TEST(StatelessCheckRoot, WriteTheWitnessDoesNotReachFailsWithoutChange) {
  auto s = Make(Touches{{kContract}, {{kContract, Word(1)}}, false});
  const Context ctx = testing::BlockContext(1);
  const Hash before = s->GetTrie().Hash();
  const Address hidden = Hidden(*s);

  // Through the intra-block state: the failed read is its first error.
  IntraBlockState ibs(*s);
  // The failed read comes back as a zero balance; only Error() tells it from a real zero.
  EXPECT_EQ(ibs.GetBalance(hidden), BigInt(0));
  EXPECT_EQ(Text(ibs.Error()), fmt::format("could not find account with address {:x}", hidden));
  ibs.AddBalance(hidden, BigInt(1));
  ASSERT_FALSE(ibs.FinalizeTx(ctx, *s));
  // Expects the root the trie already has, so an error here cannot be a mismatch: it must come
  // from the write that cannot be placed.
  Error err = s->CheckRoot(before);
  EXPECT_EQ(Text(err), fmt::format("could not apply the writes of account {:x}: not in the witness",
                                   HashOf(hidden.View())));
  EXPECT_EQ(s->GetTrie().Hash(), before);

  // Starts from a new object because s still has the unreachable account write recorded, which
  // could be reported in place of the slot.
  auto t = Make(Touches{{kContract}, {{kContract, Word(1)}}, false});
  const Hash slot = HiddenSlot(*t);
  ASSERT_FALSE(t->WriteAccountStorage(ctx, kContract, 1, slot, Hash(), Word(0x23)));
  EXPECT_EQ(Text(t->CheckRoot(before)),
            fmt::format("could not apply the write of storage item {:x} in account {:x}: not in "
                        "the witness",
                        HashOf(slot.View()), HashOf(kContract.View())));
  EXPECT_EQ(t->GetTrie().Hash(), before);
}

TEST(StatelessTrace, PrintsEachWriteAndCodeRead) {
  auto s = Make(Wide(), true);
  const Context ctx = testing::BlockContext(1);
  const Hash codeHash = HashOf(kCode);
  const Hash ah = HashOf(Addr(1).View());
  ::testing::internal::CaptureStdout();
  (void)s->ReadAccountCode(kContract, codeHash);
  (void)s->ReadAccountCode(kContract, types::accounts::emptyCodeHash);
  (void)s->ReadAccountCodeSize(kContract, codeHash);
  (void)s->UpdateAccountData(ctx, Addr(1), Account(), std::make_shared<Account>());
  (void)s->DeleteAccount(ctx, Addr(1), Account());
  (void)s->UpdateAccountCode(ah, 1, codeHash, kCode);
  (void)s->WriteAccountStorage(ctx, Addr(1), 1, Word(2), Hash(), Word(3));
  (void)s->CreateContract(Addr(1));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string a = Digits(Addr(1).View()), h = Digits(ah.View()), c = Digits(codeHash.View());
  // Eight calls give six lines: reading the empty code and asking for a code size print nothing.
  // The storage line shows the slot key as given, not its hash, and the value as all 32 bytes.
  EXPECT_EQ(out, "Getting code for " + c + "\n" +                                       //
                     "UpdateAccountData for address " + a + ", addrHash " + h + "\n" +  //
                     "Stateless: DeleteAccount " + a + " hash " + h + "\n" +            //
                     "Stateless: UpdateAccountCode " + h + " codeHash " + c + "\n" +    //
                     "Stateless: WriteAccountStorage " + a + " key " + Digits(Word(2).View()) +
                     " val " + Digits(Word(3).View()) + "\n" +  //
                     "Stateless: CreateContract " + a + " hash " + h + "\n");
}

// The replay of one block: its witness written and read back, a Stateless
// over the pre-block root and block n - 1, the block run again through a
// fresh intra-block state with the Stateless as both writers, the same
// results, no failed read, and the trie-backed root.
void Replay(uint64_t n, const std::vector<testing::Tx>& txs, const testing::TrieChain::Block& b) {
  auto [w, werr] = testing::RoundTrip(b.witness);
  ASSERT_FALSE(werr) << Text(werr);
  ASSERT_EQ(w, b.witness);
  // The pre-block root is the state after block n - 1, so the object is made with that number and
  // moved on to n before the block runs.
  auto [s, err] = NewStateless(b.preRoot, w, n - 1, false, false);
  ASSERT_FALSE(err) << Text(err);
  s->SetBlockNr(n);
  IntraBlockState ibs(*s);
  auto [results, rerr] = testing::RunBlock(ibs, n, txs, *s, s.get());
  ASSERT_FALSE(rerr) << Text(rerr);
  // A read the witness could not answer does not stop the run but is kept in the intra-block
  // state, so it has to be asked for separately. It is checked before the results, which it may
  // have spoiled.
  ASSERT_EQ(Text(ibs.Error()), "<nil>");
  ASSERT_EQ(results, b.results);
  ASSERT_EQ(Text(s->CheckRoot(b.root)), "<nil>");
}

class StatelessReplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vm::Init(); }
};

// A contract self-destructs and its factory creates it again with CREATE2 at
// the same address in the same block: the new contract has only the storage
// written after its re-creation, on the trie-backed state and in the check.
TEST_F(StatelessReplay, ContractDestroyedAndCreatedAgainInOneBlock) {
  using testing::Asm;
  // With input, stores input word 1 at input word 0; without, self-destructs
  // to its caller.
  Asm child;
  // The jump target 6 is the 0x5b that opens the next line: the ops here take 1 + 2 + 1 + 1 + 1 =
  // 6 bytes. A change to this line moves the target.
  child.Op(0x36).Push(6).Op(0x57).Op(0x33).Op(0xff);           // 0..5
  // Word 1, the value, is pushed first and word 0, the key, last, because SSTORE takes the key
  // from the top of the stack.
  child.Op(0x5b).Push(32).Op(0x35).Push(0).Op(0x35).Op(0x55);  // 6..
  const Bytes childRuntime = child.Finish();
  Asm ctor;
  ctor.Op(0x34).Push(1).Op(0x55);  // slot 1: the endowment
  const Bytes childInit = testing::InitCode(std::move(ctor), childRuntime);
  Asm factory;
  const size_t blob = factory.Blob(childInit);
  // CREATE2 takes value, offset, size and salt from the top down, so they are pushed in reverse.
  // The value is whatever the call brought; the new address is popped unused.
  factory.CopyBlob(blob).Push(0).Push(childInit.size()).Push(0).Op(0x34).Op(0xf5).Op(0x50);
  const Bytes factoryRuntime = factory.Finish();
  const Bytes factoryInit = testing::InitCode(Asm(), factoryRuntime);

  const Address sender = Addr(0x5e);
  // Holds only if deploying the factory is the sender's first transaction, since the address is
  // derived from nonce 0.
  const Address f = crypto::CreateAddress(sender, 0);
  // Depends on the factory, the salt and the init code, not on the value sent. Creating with 7 and
  // later with 5 therefore gives the same address.
  const Address c = crypto::CreateAddress2(f, Hash().Array(), HashOf(childInit).View());
  // The call data is two 32-byte words, key then value, as the child reads them. The destroy
  // transaction sends none and so takes the other branch.
  auto store = [&](uint64_t key, uint64_t value) {
    testing::Tx tx{false, sender, c, Word(key).Bytes()};
    const Bytes v = Word(value).Bytes();
    tx.data.insert(tx.data.end(), v.begin(), v.end());
    return tx;
  };
  const testing::Tx destroy{false, sender, c, {}};
  const testing::Tx create{false, sender, f, {}, 5};
  const uint64_t funds = 1'000'000'000'000'000'000;

  // The second round also writes slot 3 before the destruction, so that the block has a recorded
  // write which DeleteAccount must drop.
  for (bool oldSlotsInBlock : {false, true}) {
    SCOPED_TRACE(oldSlotsInBlock ? "old contract written earlier in the block"
                                 : "no earlier write");
    testing::TrieChain chain({sender}, BigInt(funds));
    // Leaves the old contract with slot 1 = 7 (its endowment) and slot 2 = 0x22, both of which
    // must be gone after block 2.
    const std::vector<testing::Tx> block1{
        {true, sender, Address(), factoryInit}, {false, sender, f, {}, 7}, store(2, 0x22)};
    auto b1 = chain.Run(1, block1);
    ASSERT_FALSE(b1.err) << Text(b1.err);
    ASSERT_EQ(b1.results[0].created, f);
    Replay(1, block1, b1);

    std::vector<testing::Tx> block2;
    if (oldSlotsInBlock) block2.push_back(store(3, 0x33));
    for (const testing::Tx& tx : {destroy, create, store(4, 0x44)}) block2.push_back(tx);
    auto b2 = chain.Run(2, block2);
    ASSERT_FALSE(b2.err) << Text(b2.err);
    EXPECT_EQ(b2.recreated, 1);
    for (const auto& r : b2.results) EXPECT_FALSE(r.failed);

    // The state after block 2, as the test knows it.
    testing::StateModel want;
    // The nonce counts the 3 transactions of block 1 and the 3 or 4 of block 2, giving 6 or 7. The
    // 7 paid in block 1 comes back through the self-destruct and 5 goes into the new contract, so
    // funds - 5 remain.
    want.accounts[sender] = {3 + block2.size(), funds - 5, {}, {}};
    // A contract's nonce starts at 1 and the factory has created twice, hence 3. It passes on all
    // the value it gets and keeps 0.
    want.accounts[f] = {3, 0, factoryRuntime, {}};
    // Slot 1 holds the new endowment 5 and slot 4 the later write; slot 2, and slot 3 in the
    // second round, do not come back.
    want.accounts[c] = {1, 5, childRuntime, {{Word(1), Word(5)}, {Word(4), Word(0x44)}}};
    // Compared with a model apart from both runs: the replay alone would not notice a mistake that
    // the chain and the Stateless share.
    EXPECT_EQ(b2.root, want.Root());
    Replay(2, block2, b2);
  }
}

// The main road: random blocks of real bytecode on the trie-backed state,
// each replayed from its witness alone; once more with the trie evicted to a
// tiny size between blocks, so that every block resolves what it touches from
// the database before its witness is extracted.
TEST_F(StatelessReplay, RandomBlocksReplayFromTheirWitnesses) {
  for (std::optional<uint64_t> evictTo : {std::optional<uint64_t>(), std::optional<uint64_t>(4)}) {
    SCOPED_TRACE(evictTo ? "evicted between blocks" : "no eviction");
    // Counted afresh for each eviction setting, so each must reach the minimums below by itself,
    // over 10 seeds of 24 blocks.
    int created = 0, deleted = 0, recreated = 0, failed = 0;
    for (uint64_t seed = 1; seed <= 10; ++seed) {
      SCOPED_TRACE(fmt::format("seed {}", seed));
      testing::Workload wl(seed, !evictTo);
      testing::TrieChain chain(wl.Senders(), BigInt(1'000'000'000'000));
      chain.evictTo = evictTo;
      for (uint64_t n = 1; n <= 24; ++n) {
        SCOPED_TRACE(fmt::format("block {}", n));
        const std::vector<testing::Tx> txs = wl.NextBlock();
        auto b = chain.Run(n, txs);
        ASSERT_FALSE(b.err) << Text(b.err);
        Replay(n, txs, b);
        // A failed ASSERT inside Replay returns from Replay only; without this the loop would go
        // on and bury the first failure under later ones.
        if (HasFatalFailure()) return;
        wl.Learn(txs, b.results);
        created += b.created;
        deleted += b.deleted;
        recreated += b.recreated;
        for (const auto& r : b.results) failed += r.failed;
      }
    }
    // The workload reached the paths it is there for.
    EXPECT_GT(created, 100);
    // Minimums over the 240 blocks of one setting. They keep the test from passing on a workload
    // that hardly destroys, re-creates or fails anything.
    EXPECT_GT(deleted, 20);
    EXPECT_GT(recreated, 0);
    EXPECT_GT(failed, 50);
  }
}

}  // namespace
}  // namespace state::core::state
