/*
 * Checks the default configuration and its TOML forms against fixed expectations. The default is
 * completed by Init, which the tests call again whenever the home folder or a fresh default
 * matters, since all of them share that one global record. Written documents are checked by member
 * name and order, then handed to the reader through a small decoder that returns a prepared value.
 * The failure tests separate two outcomes: an error found while decoding leaves the record
 * untouched, and a refused storage mode stops the copy partway.
 */
#include "eth/config.h"

#include <gtest/gtest.h>

#include "internal/debug/home_testing.h"
#include "testutil/environment.h"

namespace state::eth {
namespace {

using namespace std::chrono_literals;
using common::toml::Value;

// HOME and the user database's answer for one scope.
struct HomeGuard {
  // A null home stands for an unset variable, which is a different case from an empty one. An
  // empty userHome means that the user database knows no home either.
  HomeGuard(const char* home, std::string userHome) : env("HOME", home), user(std::move(userHome)) {}
  testutil::ScopedEnv env;
  internal::debug::testing::ScopedUserHome user;
};

TEST(DefaultConfig, FieldsTheToolReads) {
  // The home has to be fixed before Init runs, because Init turns it into the dataset folder
  // straight away.
  HomeGuard home("/home/u", "");
  Init();
  const Config& c = DefaultConfig;
  EXPECT_EQ(c.NetworkID, 1u);
  EXPECT_EQ(c.SyncMode, downloader::FullSync);
  EXPECT_EQ(c.LightPeers, 100);
  EXPECT_EQ(c.LightServ, 0);
  EXPECT_EQ(c.LightIngress, 0);
  EXPECT_EQ(c.LightEgress, 0);
  EXPECT_TRUE(c.UltraLightServers.empty());
  EXPECT_EQ(c.UltraLightFraction, 75);
  EXPECT_EQ(c.Ethash.CacheDir, "ethash");
  EXPECT_EQ(c.Ethash.CachesInMem, 2);
  EXPECT_EQ(c.Ethash.CachesOnDisk, 3);
  EXPECT_EQ(c.Ethash.DatasetDir, "/home/u/.ethash");
  EXPECT_EQ(c.Ethash.DatasetsInMem, 1);
  EXPECT_EQ(c.Ethash.DatasetsOnDisk, 2);
  EXPECT_EQ(c.Ethash.PowMode, consensus::ethash::ModeNormal);
  EXPECT_EQ(c.TxPool, core::DefaultTxPoolConfig);
  EXPECT_EQ(c.TxPool.Journal, "transactions.rlp");
  EXPECT_EQ(c.TxPool.GlobalQueue, 1024u);
  EXPECT_EQ(c.Miner.GasFloor, 8000000u);
  EXPECT_EQ(c.Miner.GasCeil, 8000000u);
  // Stops the test here if Init left the pointer null, since the next check dereferences it.
  ASSERT_NE(c.Miner.GasPrice, nullptr);
  EXPECT_EQ(c.Miner.GasPrice->String(), "1000000000");
  EXPECT_EQ(c.Miner.Recommit, 3s);
  EXPECT_EQ(c.GPO.Blocks, 20);
  EXPECT_EQ(c.GPO.Percentile, 60);
  EXPECT_FALSE(c.GPO.Default.has_value());
  // Pins the letters as well as the value, because the comparison after it would still hold if
  // both sides changed together.
  EXPECT_EQ(DefaultStorageMode.ToString(), "hpt");
  EXPECT_EQ(c.StorageMode, DefaultStorageMode);
  EXPECT_EQ(c.DatabaseCache, 512);
  EXPECT_EQ(c.TrieCleanCache, 256);
  EXPECT_EQ(c.TrieDirtyCache, 256);
  EXPECT_EQ(c.TrieTimeout, 60min);
  EXPECT_EQ(c.Genesis, nullptr);
  EXPECT_FALSE(c.RPCGasCap.has_value());
  EXPECT_EQ(c.Checkpoint, nullptr);
}

TEST(DefaultConfig, DatasetDirFollowsTheHome) {
  // HOME wins over the user database when it is not empty; an empty HOME counts as unset. The
  // "/root/" row shows that a trailing slash does not end up doubled in the result.
  struct Case {
    const char* home;  // null: unset
    const char* userHome;
    const char* want;
  } cases[] = {
      {"/home/u", "/ignored", "/home/u/.ethash"},
      {"/root/", "", "/root/.ethash"},
      {"", "/from/passwd", "/from/passwd/.ethash"},
      {nullptr, "/from/passwd", "/from/passwd/.ethash"},
      {nullptr, "", ".ethash"},  // no home at all: relative, unlike the data folder
      {"", "", ".ethash"},
  };
  for (const Case& c : cases) {
    HomeGuard home(c.home, c.userHome);
    // The folder is computed inside Init and not on reading, so each row needs a new call under
    // its own guard.
    Init();
    EXPECT_EQ(DefaultConfig.Ethash.DatasetDir, c.want) << (c.home ? c.home : "(unset)");
  }
}

TEST(MarshalTOML, WrittenMembersOfTheDefault) {
  Init();
  auto [doc, err] = DefaultConfig.MarshalTOML();
  ASSERT_FALSE(err);
  // The names are compared as an ordered list, so this fixes the order of the written members as
  // well as which of them the default leaves out.
  EXPECT_EQ(doc.Names(), (std::vector<std::string>{
                             "NetworkID", "SyncMode", "DiscoveryURLs", "NoPruning", "NoPrefetch",
                             "StorageMode", "ArchiveSyncInterval", "LightPeers", "OnlyAnnounce",
                             "DatabaseCache", "DatabaseFreezer", "TrieCleanCache", "TrieDirtyCache",
                             "TrieTimeout", "Miner", "Ethash", "TxPool", "GPO",
                             "EnablePreimageRecording", "EWASMInterpreter", "EVMInterpreter"}));
  EXPECT_EQ(*doc.Find("SyncMode"), Value::String("full"));
  EXPECT_EQ(*doc.Find("StorageMode"), Value::String("hpt"));
  EXPECT_EQ(*doc.Find("OnlyAnnounce"), Value::Bool(false));
  // Etherbase, Notify and ExtraData are empty in the default, so the table holds only these five
  // members.
  EXPECT_EQ(doc.Find("Miner")->Names(),
            (std::vector<std::string>{"GasFloor", "GasCeil", "GasPrice", "Recommit", "Noverify"}));
  // Big integers are written as decimal text, so their size is not bound by the integer types of
  // TOML.
  EXPECT_EQ(*doc.Find("Miner")->Find("GasPrice"), Value::String("1000000000"));
  EXPECT_EQ(doc.Find("Ethash")->Names(),
            (std::vector<std::string>{"CacheDir", "CachesInMem", "CachesOnDisk", "DatasetDir",
                                      "DatasetsInMem", "DatasetsOnDisk", "PowMode"}));
  EXPECT_EQ(doc.Find("GPO")->Names(), (std::vector<std::string>{"Blocks", "Percentile"}));
  EXPECT_EQ(doc.Find("TxPool")->Names().size(), 11u);
}

TEST(MarshalTOML, OptionalMembersAppearWhenSet) {
  Config c = DefaultConfig;
  // An empty record is enough, since the member is left out only when the pointer is null.
  c.Genesis = std::make_shared<core::Genesis>();
  c.LightIngress = 1;
  c.LightEgress = 2;
  c.LightServ = 3;
  c.RPCGasCap = BigInt(25000000);
  c.Checkpoint = std::make_shared<params::TrustedCheckpoint>();
  c.CheckpointOracle = std::make_shared<params::CheckpointOracleConfig>();
  c.OverrideIstanbul = BigInt(1);
  c.OverrideMuirGlacier = BigInt(2);
  // This field and the next three are set although no document ever holds them; the exact list of
  // names below would fail if one of them appeared.
  c.Whitelist[1] = common::Hash();
  c.SkipBcVersionCheck = true;
  c.DatabaseHandles = 9;
  c.DocRoot = "/never";
  auto [doc, err] = c.MarshalTOML();
  ASSERT_FALSE(err);
  EXPECT_EQ(doc.Names(),
            (std::vector<std::string>{
                "Genesis", "NetworkID", "SyncMode", "DiscoveryURLs", "NoPruning", "NoPrefetch",
                "LightIngress", "LightEgress", "StorageMode", "ArchiveSyncInterval", "LightServ",
                "LightPeers", "OnlyAnnounce", "DatabaseCache", "DatabaseFreezer", "TrieCleanCache",
                "TrieDirtyCache", "TrieTimeout", "Miner", "Ethash", "TxPool", "GPO",
                "EnablePreimageRecording", "EWASMInterpreter", "EVMInterpreter", "RPCGasCap",
                "Checkpoint", "CheckpointOracle", "OverrideIstanbul", "OverrideMuirGlacier"}));
}

// A decoder that hands out a prepared document, or fails.
common::toml::Decode Document(Value doc) {
  // The decoder keeps its own copy of the document, so it can be called more than once and does
  // not depend on the caller's variable.
  return [doc](Value& out) {
    out = doc;
    return common::errors::Error();
  };
}

// Sends a record with many non-default values through writing and reading, then checks them one by
// one. Members that are optional or nested are included because they have their own encodings.
TEST(UnmarshalTOML, WrittenFormReadsBackExceptTheStorageMode) {
  Init();
  Config src = DefaultConfig;
  src.NetworkID = 7;
  src.SyncMode = downloader::LightSync;
  src.DiscoveryURLs = {"enrtree://a"};
  src.NoPruning = true;
  src.StorageMode = StorageMode{};  // written, but never read back
  src.LightIngress = 4;
  src.TrieTimeout = 90s;
  src.Miner.Etherbase = common::Address(std::array<uint8_t, 20>{1, 2, 3});
  src.Miner.Notify = {"http://n"};
  src.Miner.ExtraData = {0xca, 0xfe};
  // The value is about 1.2 * 10^29, far above the 64-bit range, so it survives only if it travels
  // as text.
  src.Miner.GasPrice = std::make_shared<BigInt>(BigInt::FromString("123456789012345678901234567890", 10).value());
  src.TxPool.Locals = {common::Address(std::array<uint8_t, 20>{9})};
  src.TxPool.Lifetime = 5min;
  // A negative value checks that the sign is kept in the decimal text.
  src.GPO.Default = BigInt(-3);
  src.RPCGasCap = BigInt(50000000);
  src.Checkpoint = std::make_shared<params::TrustedCheckpoint>();
  src.Checkpoint->SectionIndex = 77;
  src.Checkpoint->CHTRoot = common::Hash(std::array<uint8_t, 32>{0xaa});
  src.CheckpointOracle = std::make_shared<params::CheckpointOracleConfig>();
  src.CheckpointOracle->Signers = {common::Address(std::array<uint8_t, 20>{5})};
  src.CheckpointOracle->Threshold = 2;
  src.OverrideMuirGlacier = BigInt(9200000);
  src.DownloadOnly = true;  // not in the forms
  src.Genesis = std::make_shared<core::Genesis>();
  src.Genesis->GasLimit = 5000;
  src.Genesis->Difficulty = BigInt(1);
  src.Genesis->ExtraData = {1, 2};
  auto [doc, err] = src.MarshalTOML();
  ASSERT_FALSE(err);

  // The target starts as the default, so a value that differs from it at the end must have come
  // from the document.
  Config dst = DefaultConfig;
  common::errors::Error readErr = dst.UnmarshalTOML(Document(doc));
  ASSERT_FALSE(readErr) << readErr.Message();
  EXPECT_EQ(dst.StorageMode, DefaultStorageMode);  // the old mode stays
  ASSERT_NE(dst.Genesis, nullptr);
  EXPECT_EQ(dst.Genesis->GasLimit, 5000u);
  EXPECT_EQ(dst.Genesis->ExtraData, src.Genesis->ExtraData);
  // The source had true here, so false shows that the field did not travel.
  EXPECT_FALSE(dst.DownloadOnly);
  EXPECT_EQ(dst.NetworkID, 7u);
  EXPECT_EQ(dst.SyncMode, downloader::LightSync);
  EXPECT_EQ(dst.DiscoveryURLs, src.DiscoveryURLs);
  EXPECT_TRUE(dst.NoPruning);
  EXPECT_EQ(dst.LightIngress, 4);
  EXPECT_EQ(dst.TrieTimeout, 90s);
  EXPECT_EQ(dst.Miner.Etherbase, src.Miner.Etherbase);
  EXPECT_EQ(dst.Miner.Notify, src.Miner.Notify);
  EXPECT_EQ(dst.Miner.ExtraData, src.Miner.ExtraData);
  ASSERT_NE(dst.Miner.GasPrice, nullptr);
  EXPECT_EQ(dst.Miner.GasPrice->String(), "123456789012345678901234567890");
  // Compares the pointers and not the numbers: changing the integer of one record must not change
  // the other.
  EXPECT_NE(dst.Miner.GasPrice, src.Miner.GasPrice);  // a new integer, not shared
  EXPECT_EQ(dst.Miner.Recommit, 3s);
  EXPECT_EQ(dst.Ethash.DatasetDir, src.Ethash.DatasetDir);
  EXPECT_EQ(dst.TxPool, src.TxPool);
  ASSERT_TRUE(dst.GPO.Default.has_value());
  EXPECT_EQ(dst.GPO.Default->String(), "-3");
  EXPECT_EQ(dst.RPCGasCap->String(), "50000000");
  ASSERT_NE(dst.Checkpoint, nullptr);
  EXPECT_EQ(*dst.Checkpoint, *src.Checkpoint);
  ASSERT_NE(dst.CheckpointOracle, nullptr);
  EXPECT_EQ(*dst.CheckpointOracle, *src.CheckpointOracle);
  // An absent optional stays absent and does not come back as zero.
  EXPECT_FALSE(dst.OverrideIstanbul.has_value());
  EXPECT_EQ(dst.OverrideMuirGlacier->String(), "9200000");
}

// The first read succeeds and sets a known starting state; the second fails at Mode and shows
// which fields had already been written by then.
TEST(UnmarshalTOML, AModeErrorStopsTheCopyHalfway) {
  Config c = DefaultConfig;
  // One differs both from the default 512 and from the 2048 in the second document, so a later
  // value of 1 proves that the field was not written.
  c.DatabaseCache = 1;

  Value ok;
  ok.Set("Mode", Value::String("rt"));
  ok.Set("NetworkID", Value::Uint(5));
  ASSERT_FALSE(c.UnmarshalTOML(Document(ok)));
  // The mode is replaced and not merged: "rt" switches on the second and third flags, and the h
  // and p of the default "hpt" are gone.
  EXPECT_EQ(c.StorageMode, (StorageMode{false, true, true, false}));
  EXPECT_EQ(c.NetworkID, 5u);

  // NetworkID comes before Mode in the copy, DatabaseCache after it.
  Value bad;
  bad.Set("NetworkID", Value::Uint(6));
  bad.Set("Mode", Value::String("z"));
  bad.Set("DatabaseCache", Value::Int(2048));
  EXPECT_EQ(c.UnmarshalTOML(Document(bad)).Message(), "unexpected flag found: z");
  EXPECT_EQ(c.NetworkID, 6u);
  EXPECT_EQ(c.DatabaseCache, 1);
  // The refused text leaves the mode from the first document in place.
  EXPECT_EQ(c.StorageMode, (StorageMode{false, true, true, false}));
}

// Here each document fails before the copy begins, unlike a bad Mode. Several also carry a valid
// NetworkID of 9, which must not reach the record even though it comes ahead of the faulty member.
TEST(UnmarshalTOML, DecodeErrorsChangeNothing) {
  common::errors::Error readerErr = common::errors::New("toml: line 3: bad value");
  Value wrongKind;
  wrongKind.Set("NetworkID", Value::Uint(9));
  wrongKind.Set("Miner", Value::String("x"));
  Value badNested;
  badNested.Set("NetworkID", Value::Uint(9));
  Value gpo;
  // Only plain decimal digits count as an integer text, so exponent notation is refused.
  gpo.Set("Default", Value::String("12e3"));
  badNested.Set("GPO", gpo);
  Value badSync;
  badSync.Set("NetworkID", Value::Uint(9));
  // The match is case-sensitive: "full" is a mode and "Full" is not.
  badSync.Set("SyncMode", Value::String("Full"));
  Value range;
  // 2^40 is 1099511627776, while the largest int32 is 2147483647, so the value has the right kind
  // but not the right range.
  range.Set("LightPeers", Value::Uint(uint64_t{1} << 40));
  Value badHash;
  Value cp;
  // A hash has 32 bytes and so needs 64 hex digits; this text has two.
  cp.Set("CHTRoot", Value::String("0x12"));
  badHash.Set("Checkpoint", cp);

  struct Case {
    const char* name;
    common::toml::Decode decode;
    std::string err;
  } cases[] = {
      {"reader", [&](Value& out) {
         out.Set("NetworkID", Value::Uint(9));  // filled halfway, then failed
         return readerErr;
       },
       "toml: line 3: bad value"},
      {"kind", Document(wrongKind), "toml: Miner: want table, have string"},
      {"nested", Document(badNested), R"(toml: GPO.Default: invalid integer "12e3")"},
      {"sync mode", Document(badSync),
       R"(unknown sync mode "Full", want "full", "fast" or "light")"},
      {"range", Document(range), "toml: LightPeers: 1099511627776 does not fit int32"},
      {"hash", Document(badHash),
       "toml: Checkpoint.CHTRoot: hex string has length 2, want 64 for Hash"},
      {"not a table", Document(Value::List()), "toml: : want table, have list"},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh copy, so a change made by one failed read could not hide in the next
    // row.
    Config cfg = DefaultConfig;
    common::errors::Error err = cfg.UnmarshalTOML(c.decode);
    ASSERT_TRUE(err) << c.name;
    // Looks for the text inside the message, so a row need not spell out the whole error.
    EXPECT_NE(err.Message().find(c.err), std::string::npos) << c.name << ": " << err.Message();
    EXPECT_EQ(cfg.NetworkID, 1u) << c.name;
    EXPECT_EQ(cfg.LightPeers, 100) << c.name;
    EXPECT_EQ(cfg.Miner.GasFloor, 8000000u) << c.name;
    EXPECT_EQ(cfg.SyncMode, downloader::FullSync) << c.name;
  }
  // The decoder's own error has to come back as it is, without a prefix or wrapper, so that
  // callers can still compare it.
  EXPECT_TRUE(Config(DefaultConfig).UnmarshalTOML(cases[0].decode) == readerErr);  // unchanged
}

// A Miner table with only GasCeil starts from an empty record and not from the current one. The
// floor therefore drops from 8000000 to 0, the gas price becomes null and the recommit time falls
// from 3 s to 0.
TEST(UnmarshalTOML, NestedRecordsReplaceTheWholeField) {
  Init();
  Config c = DefaultConfig;
  Value doc;
  Value miner;
  miner.Set("GasCeil", Value::Uint(10));
  doc.Set("Miner", miner);
  doc.Set("DocRoot", Value::String("/x"));  // never read
  doc.Set("OnlyAnnounce", Value::Bool(true));  // read, kept nowhere
  ASSERT_FALSE(c.UnmarshalTOML(Document(doc)));
  EXPECT_EQ(c.Miner.GasCeil, 10u);
  EXPECT_EQ(c.Miner.GasFloor, 0u);
  EXPECT_EQ(c.Miner.GasPrice, nullptr);
  EXPECT_EQ(c.Miner.Recommit, 0s);
  EXPECT_EQ(c.DocRoot, "");
  // The document has no Ethash table, so that record keeps its defaults; only nested records that
  // are present get replaced.
  EXPECT_EQ(c.Ethash.CachesInMem, 2);
}

}  // namespace
}  // namespace state::eth
