/*
 * Checks that key files open again with their password and pins the error text of those that
 * don't. Golden files fix the stored bytes; QuickFile, built from scripted random bytes, is the
 * cheap base that tests parse, edit, dump and hand to DecryptKey. A change to the ciphertext needs
 * a new MAC to get past the password check, so Version1File and FileOfScalar derive the key again
 * and compute one. The store tests work in temporary directories and look at names, modes and
 * contents on disk, including what stays behind when the read-back fails.
 */
#include "accounts/keystore/passphrase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "accounts/keystore/hex.h"
#include "accounts/keystore/key_file.h"
#include "accounts/keystore/keystore_testing.h"
#include "accounts/keystore/uuid.h"
#include "common/bytes.h"
#include "crypto/crypto.h"
#include "testutil/environment.h"
#include "testutil/fixtures.h"

namespace state::accounts::keystore {
namespace {

using common::Bytes2Hex;
using common::FromHex;
using testing::Repeat;
using testing::Scripted;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using testing::Mode;
using testing::Names;

// Written as 64 lower-case hex digits, the form Hex returns, so a decrypted key can be compared
// with it as text.
const std::string kPriv = "7a28b5ba57c53603b0b07b56bba752f7784bf506fa95edc395f5cf6c7514fe9d";
const std::string kUUID = "3198bc9c-6672-4ab3-9995-4942343ae5b6";

// The Id is fixed instead of random: it ends up in the key file, and the comparison with the
// golden file would fail if it changed between runs.
Key MakeKey(const std::string& priv = kPriv) {
  auto [k, err] = crypto::HexToECDSA(priv);
  EXPECT_FALSE(err);
  // Derived before k is moved into the Key, because its public half must not be read after the
  // move.
  common::Address a = crypto::PubkeyToAddress(k.Public);
  return Key(UUIDBytesOf(kUUID), a, std::move(k));
}

std::string Hex(const Key& k) { return Bytes2Hex(*crypto::FromECDSA(&k.PrivateKey)); }

std::string Golden(const std::string& name) {
  // Newlines at the end are cut off because GoldenLightFile compares the text with EncryptKey's
  // output byte for byte, and that output has none.
  std::string text = testutil::ReadFile(std::string(STATE_SOURCE_DIR) + "/accounts/keystore/testdata/" + name);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A quick version 3 file (N = 1024, p = 1) of kPriv under "pw", the same
// bytes every time.
std::string QuickFile() {
  // The script serves two draws in this order: 32 bytes of 7 for the salt, then 16 bytes of 9 for
  // the IV. A change in the size or order of EncryptKey's draws would show up here.
  auto [json, err] = EncryptKey(MakeKey(), "pw", 1024, 1, Scripted({Repeat(7, 32), Repeat(9, 16)}));
  EXPECT_FALSE(err);
  return json;
}

TEST(EncryptKeyTest, GoldenLightFile) {
  auto [json, err] = EncryptKey(MakeKey(), "light", LightScryptN, LightScryptP,
                                Scripted({Repeat(0x11, 32), Repeat(0x22, 16)}));
  ASSERT_FALSE(err) << err.Message();
  // Compares the whole text, so member order and spacing count as well as the values. The two
  // checks on the parsed document below tell a changed cipher or MAC result from a change in
  // layout.
  EXPECT_EQ(json, Golden("light_v3.json"));
  Json doc = Json::parse(json);
  EXPECT_EQ(doc["crypto"]["ciphertext"], "88a0ac0bbac034e28fb49c0bd35566a9931ff328ff6dda45c31cba2606dfe41c");
  EXPECT_EQ(doc["crypto"]["mac"], "0995277e16b9882076fe9558daaf566c110d2946a0928a97cc3a67201b9841a2");

  auto [key, derr] = DecryptKey(json, "light");
  ASSERT_FALSE(derr) << derr.Message();
  EXPECT_EQ(Hex(*key), kPriv);
  EXPECT_EQ(UUIDTextOf(key->Id), kUUID);
  // One letter in another case is a wrong password: the text is used as given, without folding.
  EXPECT_EQ(DecryptKey(json, "Light").second, ErrDecrypt);
}

// The version 1 file holds the same scalar as the others, so kPriv and MakeKey supply the expected
// key and address here too. The failing password is the right one less its last letter.
TEST(DecryptKeyTest, GoldenVersion1File) {
  const std::string json = Golden("v1.json");
  auto [key, err] = DecryptKey(json, "v1pass");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Hex(*key), kPriv);
  EXPECT_EQ(key->Address, MakeKey().Address);
  EXPECT_EQ(DecryptKey(json, "v1pas").second, ErrDecrypt);
}

// Edits of the quick file and what reading them gives.
TEST(DecryptKeyTest, Forms) {
  struct Case {
    std::string name;
    // Changes the parsed quick file in place, before it is dumped and read.
    std::function<void(Json&)> edit;
    std::string want;  // "" for kPriv
  };
  // The return type is spelled out because a deduced one would be a copy, and the edits made
  // through kp would then never reach f.
  auto kp = [](Json& f) -> Json& { return f["crypto"]["kdfparams"]; };
  const Case cases[] = {
      {"as written", [](Json&) {}, ""},
      {"names without case",
       [](Json& f) {
         // Works on a copy and erases the old member, so that just the respelled names are left to
         // find. The members inside kdfparams keep their spelling, since those are matched
         // exactly, as a later case shows.
         Json c = f["crypto"];
         f.erase("crypto");
         c["CipherParams"] = {{"IV", c["cipherparams"]["iv"]}};
         c.erase("cipherparams");
         c["MAC"] = c["mac"];
         c.erase("mac");
         c["KDF"] = c["kdf"];
         c.erase("kdf");
         f["Crypto"] = c;
         f["ID"] = f["id"];
         f.erase("id");
       },
       ""},
      {"exact name wins",
       [](Json& f) {
         f["Crypto"] = f["crypto"];
         // The JSON library keeps members sorted by byte, so "Crypto" is dumped ahead of "crypto".
         // A reader that took the first match without regard to case would pick this zero MAC and
         // answer ErrDecrypt.
         f["Crypto"]["mac"] = std::string(64, '0');
       },
       ""},
      {"numbers with fractions", [&](Json& f) {
         kp(f)["n"] = 1024.0;
         // The file was written with r = 8 and must still open, so 8.9 is cut to 8. Rounding it to
         // 9 would derive a different key and the MAC would not match.
         kp(f)["r"] = 8.9;
         kp(f)["p"] = 1.0;
         kp(f)["dklen"] = 32.5;
       }, ""},
      {"address plays no part", [](Json& f) { f["address"] = std::string(40, '0'); }, ""},
      {"no address", [](Json& f) { f.erase("address"); }, ""},
      {"id that is no UUID", [](Json& f) { f["id"] = "x"; }, ""},
      {"version as the number 1", [](Json& f) { f["version"] = 1; }, "version not supported: 1"},
      {"version as a string", [](Json& f) { f["version"] = "3"; },
       "json: member \"version\" of the key file is a string, want an integer"},
      {"no version", [](Json& f) { f.erase("version"); }, "version not supported: 0"},
      {"another AES mode", [](Json& f) { f["crypto"]["cipher"] = "aes-128-cbc"; },
       "cipher not supported: aes-128-cbc"},
      {"another KDF", [](Json& f) { f["crypto"]["kdf"] = "argon2"; }, "unsupported KDF: argon2"},
      {"another PRF",
       [](Json& f) {
         f["crypto"]["kdf"] = "pbkdf2";
         // Replaces the scrypt parameters as a whole, since PBKDF2 reads a different set of names.
         f["crypto"]["kdfparams"] = {{"c", 2}, {"dklen", 32}, {"prf", "hmac-sha512"}, {"salt", "00"}};
       },
       "unsupported PBKDF2 PRF: hmac-sha512"},
      {"N not a power of two", [&](Json& f) { kp(f)["n"] = 1000; },
       "scrypt: N must be > 1 and a power of 2"},
      {"kdfparams names are exact", [&](Json& f) { kp(f)["N"] = kp(f)["n"]; kp(f).erase("n"); },
       "kdfparams: \"n\" is missing"},
      {"hex order: mac first",
       [](Json& f) {
         // All three values are bad at once, so the message tells which is decoded first. The next
         // case leaves mac intact and spoils the other two, which puts iv ahead of ciphertext.
         f["crypto"]["mac"] = "zz";
         f["crypto"]["cipherparams"]["iv"] = "zz";
         f["crypto"]["ciphertext"] = "zz";
       },
       "invalid hex in \"mac\": invalid byte \"z\" in hex string"},
      {"hex order: iv next",
       [](Json& f) {
         f["crypto"]["cipherparams"]["iv"] = "abc";
         f["crypto"]["ciphertext"] = "zz";
       },
       "invalid hex in \"iv\": odd length hex string"},
      {"bad ciphertext", [](Json& f) { f["crypto"]["ciphertext"] = "0g"; },
       "invalid hex in \"ciphertext\": invalid byte \"g\" in hex string"},
      {"not an object", [](Json& f) { f = Json::array(); }, "json: the key file is an array, want an object"},
      {"crypto not an object", [](Json& f) { f["crypto"] = "x"; },
       "json: member \"crypto\" of the key file is a string, want an object"},
      {"cipherparams not an object", [](Json& f) { f["crypto"]["cipherparams"] = 1; },
       "json: member \"cipherparams\" of \"crypto\" is an integer, want an object"},
      {"kdfparams not an object", [](Json& f) { f["crypto"]["kdfparams"] = Json::array(); },
       "json: member \"kdfparams\" of \"crypto\" is an array, want an object"},
      // The MAC: compared after a length check, before anything is decrypted.
      {"short MAC", [](Json& f) { f["crypto"]["mac"] = f["crypto"]["mac"].get<std::string>().substr(2); },
       "could not decrypt key with given password"},
      {"long MAC", [](Json& f) { f["crypto"]["mac"] = f["crypto"]["mac"].get<std::string>() + "00"; },
       "could not decrypt key with given password"},
      {"MAC differs in its last byte",
       [](Json& f) {
         std::string m = f["crypto"]["mac"];
         // Picks a digit that is sure to differ: '0' becomes '1' and anything else becomes '0'.
         // The MAC keeps its length, so it is the comparison that has to notice, right up to the
         // last digit.
         m.back() = m.back() == '0' ? '1' : '0';
         f["crypto"]["mac"] = m;
       },
       "could not decrypt key with given password"},
      {"ciphertext changed",
       [](Json& f) {
         std::string c = f["crypto"]["ciphertext"];
         // The MAC still belongs to the old ciphertext, so the changed one has to be refused
         // instead of being decrypted to a different scalar.
         c[0] = c[0] == '0' ? '1' : '0';
         f["crypto"]["ciphertext"] = c;
       },
       "could not decrypt key with given password"},
      // Parameters the format leaves open.
      {"no salt", [&](Json& f) { kp(f).erase("salt"); }, "kdfparams: \"salt\" is missing"},
      {"numeric salt", [&](Json& f) { kp(f)["salt"] = 5; },
       "json: \"salt\" of \"kdfparams\" is an integer, want a string"},
      {"odd salt", [&](Json& f) { kp(f)["salt"] = "abc"; }, "invalid hex in \"salt\": odd length hex string"},
      {"no dklen", [&](Json& f) { kp(f).erase("dklen"); }, "kdfparams: \"dklen\" is missing"},
      {"short dklen", [&](Json& f) { kp(f)["dklen"] = 16; }, "kdfparams: \"dklen\" 16 is outside 32 to 64"},
      {"long dklen", [&](Json& f) { kp(f)["dklen"] = 65; }, "kdfparams: \"dklen\" 65 is outside 32 to 64"},
      {"no n", [&](Json& f) { kp(f).erase("n"); }, "kdfparams: \"n\" is missing"},
      {"null r", [&](Json& f) { kp(f)["r"] = nullptr; }, "kdfparams: \"r\" is missing"},
      {"textual p", [&](Json& f) { kp(f)["p"] = "1"; },
       "json: \"p\" of \"kdfparams\" is a string, want a number"},
      {"huge n", [&](Json& f) { kp(f)["n"] = 1e300; }, "kdfparams: \"n\" is outside 64-bit integers"},
      {"zero r", [&](Json& f) { kp(f)["r"] = 0; }, "scrypt: r must be at least 1, not 0"},
      {"zero p", [&](Json& f) { kp(f)["p"] = 0; }, "scrypt: p must be at least 1, not 0"},
      {"IV of 15 bytes", [](Json& f) { f["crypto"]["cipherparams"]["iv"] = std::string(30, 'a'); },
       "\"iv\" is 15 bytes, want 16"},
      {"no IV", [](Json& f) { f["crypto"].erase("cipherparams"); }, "\"iv\" is 0 bytes, want 16"},
      // Costs past the caps fail at once.
      {"memory past 1 GiB", [&](Json& f) { kp(f)["n"] = 1 << 21; }, "scrypt: parameters are too large"},
      {"p past 16", [&](Json& f) { kp(f)["p"] = 17; }, "scrypt: parameters are too large"},
      {"work past 2^25", [&](Json& f) {
         // Passes the other two caps so that the work cap alone can refuse. With r = 8, memory is
         // 128·2^19·8 = 2^29 bytes, half of 1 GiB, and p = 16 is still allowed, but N·r·p =
         // 2^19·8·16 = 2^26 is twice the limit.
         kp(f)["n"] = 1 << 19;
         kp(f)["p"] = 16;
       }, "scrypt: parameters are too large"},
      {"PBKDF2 past 2^24 rounds",
       [](Json& f) {
         f["crypto"]["kdf"] = "pbkdf2";
         // One round above the cap: 2^24 + 1 = 16777217. The other members are valid, so the count
         // is what gets refused.
         f["crypto"]["kdfparams"] = {{"c", (1 << 24) + 1}, {"dklen", 32}, {"prf", "hmac-sha256"}, {"salt", "00"}};
       },
       "pbkdf2: iteration count 16777217 is above the limit of 16777216"},
      {"PBKDF2 without c",
       [](Json& f) {
         f["crypto"]["kdf"] = "pbkdf2";
         f["crypto"]["kdfparams"] = {{"dklen", 32}, {"prf", "hmac-sha256"}, {"salt", "00"}};
       },
       "kdfparams: \"c\" is missing"},
      {"PBKDF2 without prf",
       [](Json& f) {
         f["crypto"]["kdf"] = "pbkdf2";
         f["crypto"]["kdfparams"] = {{"c", 1}, {"dklen", 32}, {"salt", "00"}};
       },
       "kdfparams: \"prf\" is missing"},
  };
  for (const Case& c : cases) {
    // Parsed afresh for each case, so that one edit can't leak into the next.
    Json f = Json::parse(QuickFile());
    c.edit(f);
    auto [key, err] = DecryptKey(f.dump(), "pw");
    // An Error that holds nothing has an empty message, so want = "" also checks that reading
    // succeeded.
    EXPECT_EQ(err.Message(), c.want) << c.name;
    // The test for key lets a case that fails unexpectedly be reported above without a null
    // pointer being followed here.
    if (c.want.empty() && key) {
      EXPECT_EQ(Hex(*key), kPriv) << c.name;
      // Holds even where the file's address is all zeros or gone, so the address must come from
      // the decrypted scalar.
      EXPECT_EQ(key->Address, MakeKey().Address) << c.name;
    }
  }
  EXPECT_EQ(DecryptKey(QuickFile(), "wrong").second, ErrDecrypt);
  // rfind with position 0 finds the text at the very start or not at all, which makes this a
  // prefix check. The rest of the message is left open.
  EXPECT_EQ(DecryptKey("{\"version\":", "pw").second.Message().rfind("json: ", 0), 0u);
}

// The choice of reader looks for "version" exactly, while the version 3 reader matches names
// without regard to case. The respelled file therefore goes to that reader, which does find
// "Version" and rejects it for being a string.
TEST(DecryptKeyTest, FormIsPickedByTheExactVersionMember) {
  // A version 1 file whose "Version" has a capital letter is read as version 3.
  Json f = Json::parse(Golden("v1.json"));
  f["Version"] = f["version"];
  f.erase("version");
  EXPECT_EQ(DecryptKey(f.dump(), "v1pass").second.Message(),
            "json: member \"version\" of the key file is a string, want an integer");
  // Any other string sends it to the version 3 reader too.
  f = Json::parse(Golden("v1.json"));
  f["version"] = "2";
  EXPECT_EQ(DecryptKey(f.dump(), "v1pass").second.Message(),
            "json: member \"version\" of the key file is a string, want an integer");
}

// A version 1 file of the given ciphertext with a MAC that matches it, as a
// writer would have made it.
Json Version1File(const std::vector<uint8_t>& cipherText) {
  Json f = Json::parse(Golden("v1.json"));
  // Salt, N, r, p and length have to equal the kdfparams in v1.json, because those stay in the
  // file and DecryptKey derives from them. The 6 is the length of "v1pass".
  auto [derived, err] = Scrypt(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("v1pass"), 6),
                               Repeat(0x33, 32), 1024, 8, 1, 32, KDFLimits());
  EXPECT_FALSE(err);
  // The MAC key is the second half of the derived key, bytes 16 to 31, hashed ahead of the
  // ciphertext.
  auto mac = crypto::Keccak256(derived.subspan(16, 16), cipherText);
  f["Crypto"]["ciphertext"] = Bytes2Hex(cipherText);
  f["Crypto"]["mac"] = Bytes2Hex(mac);
  return f;
}

TEST(DecryptKeyTest, Version1MACComesBeforeTheBlockCheck) {
  // 47 is 2·16 + 15, so the block check has to fail, but it is reached only when the MAC matches.
  // That is why the right password gets the block error and "other" stops at ErrDecrypt.
  Json f = Version1File(std::vector<uint8_t>(47, 1));
  EXPECT_EQ(DecryptKey(f.dump(), "v1pass").second.Message(),
            "aes-cbc: ciphertext of 47 bytes is not a whole number of 16-byte blocks");
  EXPECT_EQ(DecryptKey(f.dump(), "other").second, ErrDecrypt);
  // The "cipher" member is not looked at.
  f["Crypto"]["cipher"] = "rot13";
  EXPECT_EQ(DecryptKey(f.dump(), "v1pass").second.Message(),
            "aes-cbc: ciphertext of 47 bytes is not a whole number of 16-byte blocks");
}

// A version 3 file whose encrypted scalar is plain, with a valid MAC.
std::string FileOfScalar(const std::vector<uint8_t>& plain) {
  // Encrypts under "pw", the password DecryptedScalarMustBeAValidKey later opens the file with.
  auto [c, err] = EncryptDataV3(plain, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("pw"), 2),
                                1024, 1, Scripted({Repeat(1, 32), Repeat(2, 16)}));
  EXPECT_FALSE(err);
  Json f = Json::parse(QuickFile());
  // These four belong together. The salt here is 32 bytes of 1 where QuickFile has 7, so old
  // kdfparams would fail the MAC, and an old IV would change the decrypted bytes. The address left
  // in the file is still kPriv's, which does no harm since reading ignores it.
  f["crypto"]["ciphertext"] = c.CipherText;
  f["crypto"]["cipherparams"]["iv"] = c.CipherParams.IV;
  f["crypto"]["kdfparams"] = c.KDFParams;
  f["crypto"]["mac"] = c.MAC;
  return f.dump();
}

TEST(DecryptKeyTest, DecryptedScalarMustBeAValidKey) {
  const std::string invalid = "key file: the decrypted scalar is not a valid secp256k1 private key";
  struct Case {
    std::string plain;
    std::string want;  // "" for success with the same scalar
  };
  // The value decides, not the length: the single byte 01 and the 33 bytes of "00" + kPriv both
  // open, because leading zeros don't change a big-endian number. Zero, an empty plaintext and 40
  // bytes of ff are refused although their MACs match.
  const Case cases[] = {
      {std::string(64, '0'), invalid},
      {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", invalid},
      {std::string(80, 'f'), invalid},
      {"", invalid},
      {"01", ""},
      {"00" + kPriv, ""},
  };
  for (const Case& c : cases) {
    auto [key, err] = DecryptKey(FileOfScalar(FromHex(c.plain)), "pw");
    EXPECT_EQ(err.Message(), c.want) << c.plain;
    if (c.want.empty()) {
      // Stops the test here, since the next line follows the pointer.
      ASSERT_TRUE(key);
      // Compared as numbers, so the extra zero byte in front of kPriv makes no difference.
      EXPECT_EQ(key->PrivateKey.D, common::math::BigInt::FromBytes(FromHex(c.plain)));
    }
  }
}

TEST(DecryptKeyTest, LowerCapsRefuseAtOnce) {
  KDFLimits small;
  small.MaxScryptMemory = 64 * 1024;  // below 128·1024·8
  // Scrypt needs 128·1024·8 bytes = 1 MiB for this file, sixteen times the cap of 64 KiB. The same
  // file opens under the default limits, so it is the caller's limits that refuse it.
  EXPECT_EQ(DecryptKey(QuickFile(), "pw", small).second, ErrScryptTooLarge);
}

TEST(KeyStorePassphraseTest, StoreAndGetWithTheLightSetting) {
  testutil::TempDir tmp;
  // The directory doesn't exist yet. StoreKey has to create it, open to its owner alone, as the
  // mode check below requires.
  keyStorePassphrase ks(tmp.File("keystore"), LightScryptN, LightScryptP);
  Key k = MakeKey();
  const std::string file = ks.JoinPath(keyFileName(k.Address));
  ASSERT_FALSE(ks.StoreKey(file, k, "light pass"));
  // A single name also means that the temporary file used for writing is gone.
  EXPECT_EQ(Names(tmp.File("keystore")), std::vector<std::string>{fs::path(file).filename().string()});
  EXPECT_EQ(Mode(tmp.File("keystore")), 0700u);
  EXPECT_EQ(Mode(file), 0600u);

  auto [back, err] = ks.GetKey(k.Address, file, "light pass");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Hex(*back), kPriv);
  EXPECT_EQ(back->Id, k.Id);
  Json doc = Json::parse(testutil::ReadFile(file));
  EXPECT_EQ(doc["crypto"]["kdfparams"]["n"], LightScryptN);
  EXPECT_EQ(doc["crypto"]["kdfparams"]["p"], LightScryptP);
  // The constructor takes N and p but no r, which the store writes as 8.
  EXPECT_EQ(doc["crypto"]["kdfparams"]["r"], 8);

  EXPECT_EQ(ks.GetKey(k.Address, file, "wrong").second, ErrDecrypt);
  const common::Address other = common::HexToAddress("0x0000000000000000000000000000000000000001");
  // The password is right, so decryption succeeds and the refusal comes from comparing the key's
  // own address with the one asked for. This catches a file that holds some other account's key.
  EXPECT_EQ(ks.GetKey(other, file, "light pass").second.Message(),
            fmt::format("key content mismatch: have account {:x}, want {:x}", k.Address, other));
  EXPECT_EQ(ks.GetKey(k.Address, tmp.File("none"), "x").second.Message(),
            "open " + tmp.File("none") + ": No such file or directory");
  std::ofstream(tmp.File("garbage")) << "{\n nope";
  EXPECT_EQ(ks.GetKey(k.Address, tmp.File("garbage"), "x").second.Message().rfind(
                "JSON syntax error at " + tmp.File("garbage") + ":2: ", 0),
            0u);
}

TEST(KeyStorePassphraseTest, StoreReplacesAnOldFile) {
  testutil::TempDir tmp;
  keyStorePassphrase ks(tmp.Path(), 1024, 1);
  const std::string file = tmp.File("key");
  ASSERT_FALSE(ks.StoreKey(file, MakeKey(), "one"));
  // 63 zeros and a 7 make a full 64-digit scalar, a key whose address differs from the first
  // one's.
  Key second = MakeKey(std::string(63, '0') + "7");
  ASSERT_FALSE(ks.StoreKey(file, second, "two"));
  EXPECT_EQ(Names(tmp.Path()), std::vector<std::string>{"key"});
  auto [back, err] = ks.GetKey(second.Address, file, "two");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Hex(*back), Hex(second));
}

TEST(KeyStorePassphraseTest, FailedReadBackKeepsTheTemporaryFile) {
  testutil::TempDir tmp;
  keyStorePassphrase ks(tmp.Path(), 1024, 1);
  ks.limits.MaxScryptMemory = 1024;  // the store cannot read what it writes
  const std::string file = tmp.File("UTC--key");
  // StoreKey writes a temporary file and reads it back before giving it the final name. Reading
  // needs 1 MiB against a cap of 1024 bytes, so it stops between the two steps and "UTC--key"
  // never appears.
  Error err = ks.StoreKey(file, MakeKey(), "pw");
  ASSERT_TRUE(err);
  // The long text wraps the cause, so callers can still test for it with Is.
  EXPECT_TRUE(common::errors::Is(err, ErrScryptTooLarge));
  std::vector<std::string> names = Names(tmp.Path());
  ASSERT_EQ(names.size(), 1u);
  const std::string kept = tmp.File(names[0]);
  // Only the start of the temporary name is fixed; the message has to quote the full path, so that
  // is built from the name found on disk.
  EXPECT_EQ(names[0].rfind(".UTC--key.tmp", 0), 0u);
  EXPECT_EQ(err.Message(),
            "An error was encountered when saving and verifying the keystore file. \n"
            "This indicates that the keystore is corrupted. \n"
            "The corrupted file is stored at \n" + kept + "\n"
            "Please file a ticket at:\n\n"
            "the issue tracker of the state tool, with this message and the tool's version."
            "The error was : scrypt: parameters are too large");
  // Nothing secret in the message.
  EXPECT_EQ(err.Message().find(kPriv), std::string::npos);
  EXPECT_EQ(err.Message().find("pw\n"), std::string::npos);

  // Without the read-back the file goes in place.
  ks.skipKeyFileVerification = true;
  // The limits are still too low to read the file, so success shows that StoreKey no longer tried.
  ASSERT_FALSE(ks.StoreKey(file, MakeKey(), "pw"));
  EXPECT_TRUE(fs::exists(file));
}

TEST(KeyStorePassphraseTest, JoinPath) {
  struct Case {
    std::string dir, name, want;
  };
  // Paths are cleaned as text: "sub" need not exist for "sub/../UTC--a" to shrink to "UTC--a", and
  // "rel/ks" with "../x" climbs to "rel/x". An empty directory must not put a slash in front,
  // which would make the name absolute.
  const Case cases[] = {
      {"/ks", "UTC--a", "/ks/UTC--a"},
      {"/ks", "/abs/../x", "/abs/../x"},  // absolute names stay as they are
      {"/ks", "sub/../UTC--a", "/ks/UTC--a"},
      {"/ks/", "./a//b", "/ks/a/b"},
      {"rel/ks", "../x", "rel/x"},
      {"", "a/./b", "a/b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyStorePassphrase(c.dir, 2, 1).JoinPath(c.name), c.want) << c.dir << " " << c.name;
  }
}

TEST(StoreNewKeyTest, MakesAFileThatOpens) {
  testutil::TempDir tmp;
  keyStorePassphrase ks(tmp.File("ks"), 1024, 1);
  // Real random bytes are used, so there is no fixed key to expect; the returned key is compared
  // with what its own file gives back.
  auto [key, account, err] = storeNewKey(ks, SystemRandom(), "new pass");
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(key);
  EXPECT_EQ(account.Address, key->Address);
  EXPECT_EQ(account.URL.Scheme, "keystore");
  EXPECT_EQ(fs::path(account.URL.Path).parent_path(), fs::path(tmp.File("ks")));
  auto [back, gerr] = ks.GetKey(key->Address, account.URL.Path, "new pass");
  ASSERT_FALSE(gerr) << gerr.Message();
  EXPECT_EQ(back->PrivateKey.D, key->PrivateKey.D);
  EXPECT_EQ(back->Id.size(), 16u);
}

TEST(ErrLockedTest, OneValueThatCarriesWhatIsNeeded) {
  Init();
  const Error& locked = ErrLocked();
  EXPECT_EQ(locked.Message(), "authentication needed: password or unlock");
  // The same object comes back on a second call, not an equal copy.
  EXPECT_EQ(&ErrLocked(), &locked);
  Error wrapped = common::errors::Errorf("sign: {}", locked);
  EXPECT_TRUE(common::errors::Is(wrapped, ErrLocked()));
  // As looks through the wrapping for the typed error and gives null if there is none, hence the
  // check before it is used.
  const accounts::AuthNeededError* info = wrapped.As<accounts::AuthNeededError>();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Needed, "password or unlock");
  // Equal text is not enough: Is goes by identity, so a new error with the same wording doesn't
  // count as ErrLocked.
  EXPECT_FALSE(common::errors::Is(accounts::NewAuthNeededError("password or unlock"), ErrLocked()));
}

}  // namespace
}  // namespace state::accounts::keystore
