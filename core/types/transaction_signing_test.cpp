/*
 * Tests how the three signers sign transactions and recover the sender. Signed() makes real
 * signatures with one fixed key, and Edited() and HighS() derive altered copies, so a test can
 * tell which part of a signature a signer rejects. Several tests walk a table of cases. Sender()
 * stores the address it finds on the transaction, so comparing signers takes a new copy for each
 * one, while other tests fill that cache on purpose.
 */
#include "core/types/transaction_signing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/math/big.h"
#include "crypto/crypto.h"

namespace state::core::types {
namespace {

using common::Address;

const crypto::PrivateKey& Key() {
  // The key is allocated once and never freed, so no destructor runs at exit while other statics
  // may still use it.
  static const crypto::PrivateKey* key = new crypto::PrivateKey(
      crypto::HexToECDSA("4646464646464646464646464646464646464646464646464646464646464646").first);
  return *key;
}

const Address& KeyAddress() {
  static const Address a = crypto::PubkeyToAddress(Key().Public);
  return a;
}

// V, R and S are not set here and the payload stays empty. SigningHashes spells out the encoding
// of these exact values, so a change here must be made there too.
txdata Content(uint64_t nonce) {
  txdata d;
  d.AccountNonce = nonce;
  d.Price = 20000000000ull;
  d.GasLimit = 21000;
  d.Recipient = Address(std::array<uint8_t, 20>{0x35, 0x35});
  d.Amount = 1000000000000000000ull;
  return d;
}

std::shared_ptr<Transaction> Signed(const Signer& s, uint64_t nonce = 9) {
  auto [tx, err] = SignTx(Transaction(Content(nonce)), s, Key());
  EXPECT_FALSE(err) << err.Message();
  return tx;
}

// A copy of tx's content with some signature values replaced.
std::shared_ptr<Transaction> Edited(const Transaction& tx, std::optional<BigInt> v,
                                    std::optional<BigInt> r = std::nullopt,
                                    std::optional<BigInt> s = std::nullopt) {
  txdata d = tx.Inner();
  if (v) d.V = *v;
  if (r) d.R = *r;
  if (s) d.S = *s;
  return std::make_shared<Transaction>(std::move(d));
}

// The high-S twin of a valid signature: S' = N - S and the other recovery id.
std::shared_ptr<Transaction> HighS(const Transaction& tx) {
  auto [v, r, s] = tx.RawSignatureValues();
  BigInt flipped = v.Bit(0) ? v + 1 : v - 1;  // 27 <-> 28, 37 <-> 38
  // (R, N - S) is a valid signature by the same key once the recovery id is flipped, so only a
  // rule on the size of S can reject it.
  return Edited(tx, flipped, std::nullopt, crypto::secp256k1N() - s);
}

TEST(Signer, Recovery) {
  FrontierSigner frontier;
  HomesteadSigner homestead;
  EIP155Signer chain1(1);
  EIP155Signer chain132(132);
  auto hs = Signed(homestead);
  auto c1 = Signed(chain1);
  ASSERT_TRUE(c1->Inner().V == 37 || c1->Inner().V == 38);
  // A chain-132 signature with recovery id 1 has V = 36 + 2 × 132 = 300.
  std::shared_ptr<Transaction> v300;
  // The recovery id depends on the hash, so the nonce is changed until a signature has id 1; about
  // every second one does.
  for (uint64_t n = 0; !v300 || v300->Inner().V != 300; ++n) v300 = Signed(chain132, n);

  const Error ok;
  const Error sig = ErrInvalidSig;
  const Error chain = ErrInvalidChainId;
  struct Case {
    const char* name;
    std::shared_ptr<Transaction> tx;
    Error frontier, homestead, chain1, chain132;
  };
  // The last four columns are frontier, homestead, chain 1 and chain 132. An EIP-155 signer
  // compares the chain before it judges the signature: V 283 gives chain (283 - 35) / 2 = 124 and
  // so a chain error, while 283 cut to a byte would pass as 27. V 27 and 28 carry no chain, so
  // those rows reach the signature checks under all four signers.
  const Case cases[] = {
      {"V 27/28", hs, ok, ok, ok, ok},
      {"V 37/38 for chain 1", c1, sig, sig, ok, chain},
      {"V 41 (chain 3)", Edited(*c1, c1->Inner().V + 4), sig, sig, chain, chain},
      {"V 300 (chain 132, adjusted 28)", v300, sig, sig, chain, ok},
      {"V 29", Edited(*hs, 29), sig, sig, chain, chain},
      {"V 283: nine bits, low byte 27", Edited(*hs, 283), sig, sig, chain, chain},
      {"V 35 with a homestead signature", Edited(*hs, hs->Inner().V + 8), sig, sig, chain, chain},
      {"high S", HighS(*hs), ok, sig, sig, sig},
      {"high S, protected", HighS(*c1), sig, sig, sig, chain},
      {"R zero", Edited(*hs, std::nullopt, 0), sig, sig, sig, sig},
      {"S zero", Edited(*hs, std::nullopt, std::nullopt, 0), sig, sig, sig, sig},
      {"R at the group order", Edited(*hs, std::nullopt, crypto::secp256k1N()), sig, sig, sig,
       sig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::pair<const Signer*, Error> bySigner[] = {
        {&frontier, c.frontier}, {&homestead, c.homestead}, {&chain1, c.chain1},
        {&chain132, c.chain132}};
    for (const auto& [signer, want] : bySigner) {
      SCOPED_TRACE(signer->ChainId().String());
      // Sender() would return an address cached by an earlier signer, so without a new copy the
      // first success would hide the errors of the signers after it.
      auto fresh = Edited(*c.tx, std::nullopt);
      auto [from, err] = Sender(*signer, *fresh);
      EXPECT_EQ(err, want) << err.Message();
      EXPECT_EQ(from, want ? Address() : KeyAddress());
      // Only a recovered sender is cached.
      EXPECT_EQ(fresh->CachedSender().has_value(), !want);
    }
  }
}

TEST(Signer, RecoveryErrorsPassThrough) {
  // An R in range that is the x-coordinate of no curve point.
  common::Hash h = common::HexToHash("0x01");
  // Tries r with S = 1 and recovery id 0: R fills the first 32 bytes, byte 63 is the lowest of S
  // and byte 64 stays zero.
  auto recovers = [&](const BigInt& r) {
    std::vector<uint8_t> sig(65);
    common::math::ReadBits(r, std::span<uint8_t>(sig.data(), 32));
    sig[63] = 1;
    return !crypto::Ecrecover(h.View(), sig).second;
  };
  BigInt r = 1;
  while (recovers(r)) r += 1;
  // R, S = 1 and V = 27 are all in range, so the range checks pass and the error must be the one
  // from the curve library.
  auto [from, err] = recoverPlain(h, r, 1, 27, true);
  EXPECT_EQ(err, crypto::secp256k1::ErrRecoverFailed) << err.Message();
  EXPECT_EQ(from, Address());
}

TEST(Signer, SignatureValues) {
  std::vector<uint8_t> sig(65);
  for (size_t i = 0; i < 64; ++i) sig[i] = static_cast<uint8_t>(i + 1);
  const BigInt wantR = BigInt::FromBytes(std::span<const uint8_t>(sig.data(), 32));
  const BigInt wantS = BigInt::FromBytes(std::span<const uint8_t>(sig.data() + 32, 32));
  FrontierSigner frontier;
  HomesteadSigner homestead;
  EIP155Signer chain0 = NewEIP155Signer(std::nullopt);
  EIP155Signer chain1(1);
  EIP155Signer chain132(132);
  struct Case {
    const Signer* signer;
    uint8_t recid;
    BigInt v;
  };
  // V is recid + 27, or recid + 35 + 2 × chain id when the chain id is not zero. The first sum is
  // kept to a byte: 255 + 27 = 282 wraps to 26, and 255 + 35 = 290 wraps to 34, which gives 36 for
  // chain 1. The chain part is added outside the byte, so chain 132 reaches 1 + 35 + 264 = 300.
  const Case cases[] = {
      {&frontier, 0, 27},    {&frontier, 1, 28},   {&frontier, 0xff, 26},  // a byte: wraps
      {&homestead, 1, 28},   {&chain0, 0, 27},     {&chain0, 1, 28},
      {&chain1, 0, 37},      {&chain1, 1, 38},     {&chain1, 0xff, 36},  // 34 as a byte, + 2
      {&chain132, 1, 300},
  };
  Transaction tx(Content(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v.String());
    sig[64] = c.recid;
    auto [r, s, v, err] = c.signer->SignatureValues(tx, sig);
    ASSERT_FALSE(err);
    EXPECT_EQ(r, wantR);
    EXPECT_EQ(s, wantS);
    EXPECT_EQ(v, c.v);
  }
  EXPECT_EQ(chain0.ChainId(), BigInt(0));
}

TEST(SignerDeathTest, WrongSignatureLength) {
  Transaction tx(Content(0));
  std::vector<uint8_t> sig(64);
  EXPECT_DEATH(HomesteadSigner().SignatureValues(tx, sig),
               "wrong size for signature: got 64, want 65");
  EXPECT_DEATH((void)tx.WithSignature(EIP155Signer(1), sig),
               "wrong size for signature: got 64, want 65");
}

TEST(Signer, SigningHashes) {
  // The six signed fields before EIP-155, nine after, with the zeros written
  // as empty strings.
  const std::string six =
      "80" "8504a817c800" "825208" "94" "3535000000000000000000000000000000000000"
      "880de0b6b3a7640000" "80";
  Transaction tx(Content(0));
  // The six fields take 1 + 6 + 3 + 21 + 9 + 1 = 41 bytes, so the list header is 0xc0 + 41 = 0xe9;
  // three more one-byte fields make it 0xec.
  EXPECT_EQ(FrontierSigner().Hash(tx),
            common::Hash(crypto::Keccak256(common::FromHex("e9" + six))));
  EXPECT_EQ(HomesteadSigner().Hash(tx), FrontierSigner().Hash(tx));
  EXPECT_EQ(EIP155Signer(1).Hash(tx),
            common::Hash(crypto::Keccak256(common::FromHex("ec" + six + "018080"))));
  EXPECT_EQ(EIP155Signer(0).Hash(tx),
            common::Hash(crypto::Keccak256(common::FromHex("ec" + six + "808080"))));
}

TEST(Signer, MakeSignerAndEqual) {
  params::ChainConfig config;
  config.ChainID = BigInt(7);
  config.HomesteadBlock = BigInt(5);
  config.EIP155Block = BigInt(10);
  params::ChainConfig noChainId;
  noChainId.EIP155Block = BigInt(0);

  FrontierSigner frontier;
  HomesteadSigner homestead;
  EIP155Signer chain7(7);
  EIP155Signer chain0(0);
  struct Case {
    const params::ChainConfig* config;
    std::optional<BigInt> number;
    const Signer* want;
  };
  // A fork applies from its own block on, so 5 and 10 already select the new signer. Without a
  // block number the result is the frontier signer even where EIP-155 is active from block 0, and
  // a config without a chain id counts as chain 0.
  const Case cases[] = {
      {&config, std::nullopt, &frontier}, {&config, BigInt(4), &frontier},
      {&config, BigInt(5), &homestead},   {&config, BigInt(9), &homestead},
      {&config, BigInt(10), &chain7},     {&config, BigInt(11), &chain7},
      {&noChainId, BigInt(0), &chain0},   {&noChainId, std::nullopt, &frontier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number ? c.number->String() : "none");
    auto s = MakeSigner(*c.config, c.number);
    EXPECT_TRUE(s->Equal(*c.want));
    EXPECT_TRUE(c.want->Equal(*s));
  }

  EIP155Signer chain1(1);
  // Homestead and chain 0 give the same V but hash different field lists, so they must not compare
  // equal.
  const std::pair<const Signer*, const Signer*> unequal[] = {
      {&frontier, &homestead}, {&homestead, &chain0}, {&chain7, &chain1}, {&chain0, &frontier}};
  for (const auto& [a, b] : unequal) {
    EXPECT_FALSE(a->Equal(*b));
    EXPECT_FALSE(b->Equal(*a));
  }
}

TEST(Signer, CachedSenderIsTrustedByAnySigner) {
  auto tx = Signed(EIP155Signer(1));
  EIP155Signer chain5(5);
  ASSERT_EQ(Sender(EIP155Signer(1), *tx).first, KeyAddress());

  auto [from, err] = Sender(chain5, *tx);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(from, KeyAddress());
  // The signer itself, and AsMessage, still look at V.
  EXPECT_EQ(chain5.Sender(*tx).second, ErrInvalidChainId);
  // The chain check fails here, yet the message still takes its sender from the cache.
  auto [msg, merr] = tx->AsMessage(chain5);
  EXPECT_EQ(merr, ErrInvalidChainId);
  EXPECT_EQ(msg.From(), KeyAddress());
}

TEST(Signer, AsMessage) {
  HomesteadSigner homestead;
  EIP155Signer chain1(1);
  auto hs = Signed(homestead);
  auto c1 = Signed(chain1);
  Address cached(std::array<uint8_t, 20>{0xcc});
  // R = 0 can never recover, so the address in the message can only come from the cache.
  auto unrecoverable = Edited(*hs, std::nullopt, 0);
  unrecoverable->CacheSender(cached);

  struct Case {
    const char* name;
    std::shared_ptr<Transaction> tx;
    const Signer* signer;
    Error want;
    Address from;
  };
  const Case cases[] = {
      {"recovered", hs, &homestead, Error(), KeyAddress()},
      {"protected, same chain", c1, &chain1, Error(), KeyAddress()},
      {"cached sender the signer cannot recover", unrecoverable, &homestead, Error(), cached},
      // Recovery fails as well; the chain id decides the error.
      {"protected for another chain", Edited(*c1, std::nullopt), &homestead, ErrInvalidChainId,
       Address()},
      // Chain 0 passes the chain check under the first signers; V 35 does not recover.
      {"protected for chain 0", Edited(*hs, hs->Inner().V + 8), &homestead, ErrInvalidSig,
       Address()},
      {"unprotected, not recoverable", Edited(*hs, std::nullopt, 0), &chain1, ErrInvalidSig,
       Address()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [msg, err] = c.tx->AsMessage(*c.signer);
    EXPECT_EQ(err, c.want) << err.Message();
    EXPECT_EQ(msg.From(), c.from);
    const txdata& d = c.tx->Inner();
    // Failing rows are compared too: a message that comes with an error still carries the
    // transaction's content.
    EXPECT_EQ(msg.Nonce(), d.AccountNonce);
    EXPECT_EQ(msg.Gas(), d.GasLimit);
    EXPECT_EQ(msg.GasPrice(), d.Price);
    EXPECT_EQ(msg.Value(), d.Amount);
    EXPECT_EQ(msg.To(), d.Recipient);
    EXPECT_EQ(msg.Data(), d.Payload);
    EXPECT_TRUE(msg.CheckNonce());
  }
}

TEST(Signer, WithSignatureAndSignTx) {
  // The hash is cached before signing, so the signed copy would show it if it took over the
  // caches.
  Transaction unsigned_(Content(3));
  (void)unsigned_.Hash();
  // The signature is made up, and WithSignature takes the bytes without verifying them. V = 1 + 35
  // + 2 = 38.
  std::vector<uint8_t> sig(65, 0x11);
  sig[64] = 1;
  auto [tx, err] = unsigned_.WithSignature(EIP155Signer(1), sig);
  ASSERT_FALSE(err);
  EXPECT_EQ(tx->Inner().V, BigInt(38));
  EXPECT_EQ(tx->Inner().R, BigInt::FromBytes(std::span<const uint8_t>(sig.data(), 32)));
  EXPECT_EQ(tx->Nonce(), 3u);
  EXPECT_NE(tx->Hash(), unsigned_.Hash());
  EXPECT_FALSE(tx->CachedSender());
  EXPECT_TRUE(unsigned_.Inner().V.IsZero());

  crypto::PrivateKey zero;  // not a usable secret
  auto [none, serr] = SignTx(unsigned_, HomesteadSigner(), zero);
  EXPECT_TRUE(serr);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace state::core::types
