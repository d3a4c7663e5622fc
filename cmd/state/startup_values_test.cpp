// The values the peer layer and the linked service packages make at start-up,
// checked in a process of their own right after the tool's start-up, once
// without and once with --metrics on the command line (ctest runs both).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/state/startup.h"
#include "common/hexutil/hexutil.h"
#include "consensus/clique/clique.h"
#include "core/bloombits/errors.h"
#include "core/forkid/errors.h"
#include "eth/downloader/downloader.h"
#include "eth/fetcher/fetcher.h"
#include "eth/tracers/tracers.h"
#include "ethdb/remote/remotedbserver/server.h"
#include "graphql/errors.h"
#include "log/logger.h"
#include "log/testing.h"
#include "metrics/registry.h"
#include "node/defaults.h"
#include "not_found.h"
#include "p2p/discover/v4.h"
#include "p2p/discv5/database.h"
#include "p2p/discv5/packet.h"
#include "p2p/dnsdisc/dnsdisc.h"
#include "p2p/errors.h"
#include "p2p/init.h"
#include "p2p/nat/autodisc.h"
#include "p2p/nat/nat_testing.h"
#include "signer/core/signer.h"
#include "signer/storage/errors.h"

namespace state {
namespace {

// Set by main from the command line the test was started with.
bool wantMetrics = false;

// The network the start-up's NAT wrapper would discover through; main points
// the wrapper at it before start-up, so any question it asks is recorded.
std::shared_ptr<p2p::nat::testing::FakeNetwork> natNetwork;

using common::errors::FixedError;

// Walks one table of errors from several packages and checks text and identity together. A new
// fixed error belongs in the table with its exact text, since the whole string is compared.
TEST(StartupValues, ErrorTexts) {
  struct Case {
    // A reference, not a copy: the set below stores the address of the error itself. With a copy,
    // the addresses would be those of the table's own rows, which differ anyway, and the identity
    // check would prove nothing.
    const FixedError& err;
    const char* text;
  };
  const Case cases[] = {
      {p2p::errSelf, "is self"},
      {p2p::errAlreadyDialing, "already dialing"},
      {p2p::errAlreadyConnected, "already connected"},
      {p2p::errRecentlyDialed, "recently dialed"},
      {p2p::errNotWhitelisted, "not contained in netrestrict whitelist"},
      {p2p::ErrPipeClosed, "p2p: read or write on closed message pipe"},
      {p2p::ErrShuttingDown, "shutting down"},
      {p2p::errProtocolReturned, "protocol returned"},
      {p2p::errPlainMessageTooLarge, "message length >= 16MB"},
      {p2p::errServerStopped, "server stopped"},
      {consensus::clique::errUnknownBlock, "unknown block"},
      {consensus::clique::errInvalidCheckpointBeneficiary,
       "beneficiary in checkpoint block non-zero"},
      {consensus::clique::errInvalidVote, "vote nonce not 0x00..0 or 0xff..f"},
      {consensus::clique::errInvalidCheckpointVote, "vote nonce in checkpoint block non-zero"},
      {consensus::clique::errMissingVanity, "extra-data 32 byte vanity prefix missing"},
      {consensus::clique::errMissingSignature, "extra-data 65 byte signature suffix missing"},
      {consensus::clique::errExtraSigners, "non-checkpoint block contains extra signer list"},
      {consensus::clique::errInvalidCheckpointSigners, "invalid signer list on checkpoint block"},
      {consensus::clique::errMismatchingCheckpointSigners,
       "mismatching signer list on checkpoint block"},
      {consensus::clique::errInvalidMixDigest, "non-zero mix digest"},
      {consensus::clique::errInvalidUncleHash, "non empty uncle hash"},
      {consensus::clique::errInvalidDifficulty, "invalid difficulty"},
      {consensus::clique::errWrongDifficulty, "wrong difficulty"},
      {consensus::clique::ErrInvalidTimestamp, "invalid timestamp"},
      {consensus::clique::errInvalidVotingChain, "invalid voting chain"},
      {consensus::clique::errUnauthorizedSigner, "unauthorized signer"},
      {consensus::clique::errRecentlySigned, "recently signed"},
      {core::bloombits::errSectionOutOfBounds, "section out of bounds"},
      {core::bloombits::errBloomBitOutOfBounds, "bloom bit out of bounds"},
      {signer::storage::ErrZeroKey, "0-length key"},
      {signer::storage::ErrNotFound, "not found"},
      {signer::core::ErrRequestDenied, "request denied"},
      {core::forkid::ErrRemoteStale, "remote needs update"},
      {core::forkid::ErrLocalIncompatibleOrStale, "local incompatible or needs update"},
      {p2p::dnsdisc::errUnknownEntry, "unknown entry type"},
      {p2p::dnsdisc::errNoPubkey, "missing public key"},
      {p2p::dnsdisc::errBadPubkey, "invalid public key"},
      {p2p::dnsdisc::errInvalidENR, "invalid node record"},
      {p2p::dnsdisc::errInvalidChild, "invalid child hash"},
      {p2p::dnsdisc::errInvalidSig, "invalid base64 signature"},
      {p2p::dnsdisc::errSyntax, "invalid syntax"},
      {p2p::dnsdisc::errNoRoot, "no valid root found"},
      {p2p::dnsdisc::errNoEntry, "no valid tree entry found"},
      {p2p::dnsdisc::errHashMismatch, "hash mismatch"},
      {p2p::dnsdisc::errENRInLinkTree, "enr entry in link tree"},
      {p2p::dnsdisc::errLinkInENRTree, "link entry in ENR tree"},
      {eth::fetcher::errTerminated, "terminated"},
      {eth::downloader::errBusy, "busy"},
      {eth::downloader::errUnknownPeer, "peer is unknown or unhealthy"},
      {eth::downloader::errBadPeer, "action from bad peer ignored"},
      {eth::downloader::errStallingPeer, "peer is stalling"},
      {eth::downloader::errUnsyncedPeer, "unsynced peer"},
      {eth::downloader::errNoPeers, "no peers to keep download active"},
      {eth::downloader::errTimeout, "timeout"},
      {eth::downloader::errEmptyHeaderSet, "empty header set by peer"},
      {eth::downloader::errPeersUnavailable, "no peers available or all tried for download"},
      {eth::downloader::errInvalidAncestor, "retrieved ancestor is invalid"},
      {eth::downloader::errInvalidChain, "retrieved hash chain is invalid"},
      {eth::downloader::errInvalidBody, "retrieved block body is invalid"},
      {eth::downloader::errInvalidReceipt, "retrieved receipt is invalid"},
      {eth::downloader::errCancelStateFetch, "state data download canceled (requested)"},
      {eth::downloader::errCancelContentProcessing, "content processing canceled (requested)"},
      {eth::downloader::errCanceled, "syncing canceled (requested)"},
      {eth::downloader::errNoSyncActive, "no sync active"},
      {eth::downloader::errTooOld,
       "peer doesn't speak recent enough protocol version (need version >= 62)"},
      {eth::downloader::errAlreadyFetching, "already fetching blocks from peer"},
      {eth::downloader::errAlreadyRegistered, "peer is already registered"},
      {eth::downloader::errNotRegistered, "peer is not registered"},
      {eth::downloader::errNoFetchesPending, "no fetches pending"},
      {eth::downloader::errStaleDelivery, "stale delivery"},
      {graphql::errBlockInvariant,
       "block objects must be instantiated with at least one of num or hash"},
      {NotFound, "not found"},
  };
  // Holds addresses, so insert reports false when two rows name the same object, as would happen
  // if one error were an alias of another or a row were pasted twice.
  std::set<const FixedError*> seen;
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.Message(), c.text);
    // Errors are told apart by identity, also where two texts agree.
    EXPECT_TRUE(seen.insert(&c.err).second) << c.text;
  }
  // Both say "not found", one from the root package and one from the signer's storage. Wrapped in
  // Error they must still differ, or a caller testing for one would also take the other.
  EXPECT_FALSE(common::errors::Error(NotFound) ==
               common::errors::Error(signer::storage::ErrNotFound));
}

// The values 0, 1 and 2 index the three arrays in ExpectRegistered, so the order meter, timer,
// gauge must stay the same here and there.
enum Kind { M, T, G };

struct Named {
  const char* name;
  Kind kind;
};

// Looks each name up in the default registry and checks its kind and its concrete type. Names that
// are registered but not in the list go unnoticed, so a caller's list says what must be there, not
// what may be.
void ExpectRegistered(const std::vector<Named>& want) {
  static constexpr const char* kLive[] = {"state::metrics::StandardMeter",
                                          "state::metrics::StandardTimer",
                                          "state::metrics::StandardGauge"};
  static constexpr const char* kNoop[] = {"state::metrics::NilMeter", "state::metrics::NilTimer",
                                          "state::metrics::NilGauge"};
  static constexpr metrics::Kind kKinds[] = {metrics::Kind::kMeter, metrics::Kind::kTimer,
                                             metrics::Kind::kGauge};
  for (const Named& n : want) {
    metrics::Metric m = metrics::DefaultRegistry().Get(n.name);
    // ASSERT leaves this function at the first absent name, since m could not be asked for its
    // kind. The calling test then goes on with its own checks.
    ASSERT_TRUE(m) << n.name << " is not registered";
    EXPECT_EQ(m.kind(), kKinds[n.kind]) << n.name;
    // The names are registered in both runs; the switch changes just the type behind them. For
    // {"eth/downloader/bodies/req", T} the index is 1, so the type is StandardTimer with --metrics
    // and NilTimer without.
    EXPECT_EQ(m.TypeName(), wantMetrics ? kLive[n.kind] : kNoop[n.kind]) << n.name;
  }
}

TEST(StartupValues, FetcherMetrics) {
  const std::vector<Named> want = {
      {"eth/fetcher/block/announces/in", M},
      {"eth/fetcher/block/announces/out", T},
      {"eth/fetcher/block/announces/drop", M},
      {"eth/fetcher/block/announces/dos", M},
      {"eth/fetcher/block/broadcasts/in", M},
      {"eth/fetcher/block/broadcasts/out", T},
      {"eth/fetcher/block/broadcasts/drop", M},
      {"eth/fetcher/block/broadcasts/dos", M},
      {"eth/fetcher/block/headers", M},
      {"eth/fetcher/block/bodies", M},
      {"eth/fetcher/block/filter/headers/in", M},
      {"eth/fetcher/block/filter/headers/out", M},
      {"eth/fetcher/block/filter/bodies/in", M},
      {"eth/fetcher/block/filter/bodies/out", M},
      {"eth/fetcher/transaction/announces/in", M},
      {"eth/fetcher/transaction/announces/known", M},
      {"eth/fetcher/transaction/announces/underpriced", M},
      {"eth/fetcher/transaction/announces/dos", M},
      {"eth/fetcher/transaction/broadcasts/in", M},
      {"eth/fetcher/transaction/broadcasts/known", M},
      {"eth/fetcher/transaction/broadcasts/underpriced", M},
      {"eth/fetcher/transaction/broadcasts/otherreject", M},
      {"eth/fetcher/transaction/request/out", M},
      {"eth/fetcher/transaction/request/fail", M},
      {"eth/fetcher/transaction/request/done", M},
      {"eth/fetcher/transaction/request/timeout", M},
      {"eth/fetcher/transaction/replies/in", M},
      {"eth/fetcher/transaction/replies/known", M},
      {"eth/fetcher/transaction/replies/underpriced", M},
      {"eth/fetcher/transaction/replies/otherreject", M},
      {"eth/fetcher/transaction/waiting/peers", G},
      {"eth/fetcher/transaction/waiting/hashes", G},
      {"eth/fetcher/transaction/queueing/peers", G},
      {"eth/fetcher/transaction/queueing/hashes", G},
      {"eth/fetcher/transaction/fetching/peers", G},
      {"eth/fetcher/transaction/fetching/hashes", G},
  };
  // Guards the table itself: a row lost in an edit would otherwise weaken the test in silence. A
  // new metric needs a row and a higher count.
  ASSERT_EQ(want.size(), 36u);
  ExpectRegistered(want);
  // The package keeps what it registered.
  const auto& f = eth::fetcher::metricSet();
  // Compares addresses: the object the package updates must be the one the registry hands out.
  // Were they two objects, readings taken from the registry would not follow the fetcher's work.
  // The samples are one timer and the last gauge.
  EXPECT_EQ(metrics::DefaultRegistry().Get("eth/fetcher/block/announces/out").get(),
            f.blockAnnounceOutTimer.get());
  EXPECT_EQ(metrics::DefaultRegistry().Get("eth/fetcher/transaction/fetching/hashes").get(),
            f.txFetcherFetchingHashes.get());
}

TEST(StartupValues, DownloaderMetrics) {
  const std::vector<Named> want = {
      {"eth/downloader/headers/in", M},    {"eth/downloader/headers/req", T},
      {"eth/downloader/headers/drop", M},  {"eth/downloader/headers/timeout", M},
      {"eth/downloader/bodies/in", M},     {"eth/downloader/bodies/req", T},
      {"eth/downloader/bodies/drop", M},   {"eth/downloader/bodies/timeout", M},
      {"eth/downloader/receipts/in", M},   {"eth/downloader/receipts/req", T},
      {"eth/downloader/receipts/drop", M}, {"eth/downloader/receipts/timeout", M},
      {"eth/downloader/states/in", M},     {"eth/downloader/states/drop", M},
  };
  // Headers, bodies and receipts have four metrics each and states has two, without req and
  // timeout: 3 * 4 + 2 = 14.
  ASSERT_EQ(want.size(), 14u);
  ExpectRegistered(want);
  EXPECT_EQ(metrics::DefaultRegistry().Get("eth/downloader/receipts/req").get(),
            eth::downloader::metricSet().receiptReqTimer.get());
}

TEST(StartupValues, PeerLayer) {
  ExpectRegistered({{"p2p/serves", M},
                    {"p2p/ingress", M},
                    {"p2p/dials", M},
                    {"p2p/egress", M},
                    {"p2p/peers", G}});
  EXPECT_EQ(metrics::DefaultRegistry().Get("p2p/peers").get(),
            p2p::metricSet().activePeerGauge.get());
  // Nothing connects: the metrics stay at zero.
  EXPECT_EQ(p2p::metricSet().ingressTrafficMeter->Count(), 0);
  EXPECT_EQ(p2p::metricSet().activePeerGauge->Value(), 0);
  EXPECT_EQ(p2p::EnodeAddressFileName(), p2p::enodeAddressFileName());
  EXPECT_TRUE(p2p::EnodeAddressFileName().ends_with("/enode_address.tmp"));
  EXPECT_EQ(p2p::padSpace.size(), 300u);
  EXPECT_EQ(p2p::zero16.size(), 16u);
  for (uint8_t b : p2p::padSpace) ASSERT_EQ(b, 0);
  for (uint8_t b : p2p::zero16) ASSERT_EQ(b, 0);
}

TEST(StartupValues, Discovery) {
  ExpectRegistered({{"discv5/InboundTraffic", M}, {"discv5/OutboundTraffic", M}});
  EXPECT_EQ(metrics::DefaultRegistry().Get("discv5/InboundTraffic").get(),
            p2p::discv5::ingressTrafficMeter.get());
  EXPECT_EQ(p2p::discv5::nodeDBDiscoverFindFails, ":discover:findfail");
  EXPECT_EQ(p2p::discv5::maxNeighbors, 12);
  EXPECT_EQ(p2p::discv5::maxTopicNodes, 12);
  EXPECT_EQ(p2p::discv5::headSpace.size(), 87u);
  EXPECT_EQ(p2p::discover::maxNeighbors, 12);
  EXPECT_EQ(p2p::discover::headSpace.size(), 97u);
}

TEST(StartupValues, Clique) {
  EXPECT_EQ(consensus::clique::nonceAuthVote(), std::vector<uint8_t>(8, 0xff));
  EXPECT_EQ(consensus::clique::nonceDropVote(), std::vector<uint8_t>(8, 0x00));
  EXPECT_EQ(consensus::clique::uncleHash().Hex(),
            "0x1dcc4de8dec75d7aab85b567b6ccd41ad312451b948a7413f0a142fd40d49347");
  // In clique, a block sealed by the signer whose turn it is weighs 2 and one sealed out of turn
  // weighs 1, so a chain with more in-turn blocks gains the higher total difficulty.
  EXPECT_EQ(consensus::clique::diffInTurn(), common::math::BigInt(2));
  EXPECT_EQ(consensus::clique::diffNoTurn(), common::math::BigInt(1));
}

// Uses regex_search, which accepts a match anywhere in the text, so the patterns themselves must
// be anchored at both ends. With regex_match, a pattern that lost its anchors would still pass the
// cases below.
bool Matches(const std::regex& re, const std::string& text) { return std::regex_search(text, re); }

TEST(StartupValues, TypedDataPatterns) {
  const std::regex& reference = signer::core::typedDataReferenceTypeRegexp();
  // Accepted are names that begin with a capital, go on with letters, digits or underscores, and
  // may end in one empty pair of brackets.
  for (const char* ok : {"Mail", "Person[]", "A", "Mail_2", "X9"}) {
    EXPECT_TRUE(Matches(reference, ok)) << ok;
  }
  // Each text breaks the form in one way: a small first letter, a sized array, text after the
  // brackets, no text, no name, a hyphen, and two pairs of brackets.
  for (const char* bad : {"mail", "Person[3]", "Person[]x", "", "[]", "Ma-il", "Mail[][]"}) {
    EXPECT_FALSE(Matches(reference, bad)) << bad;
  }
  const std::regex& printable = signer::core::printable7BitAscii();
  std::string everyPrintable;
  // Runs from 0x20 to 0x7e, 95 characters, of which the backslash is left out because the pattern
  // refuses it, so everyPrintable has 94. The loop ends with c at 0x7f, which still fits a signed
  // char.
  for (char c = ' '; c <= '~'; ++c) {
    if (c != '\\') everyPrintable += c;
  }
  for (const std::string& ok : {std::string("Hello, world!"), std::string(" "), everyPrintable}) {
    EXPECT_TRUE(Matches(printable, ok)) << ok;
  }
  // The NUL case needs the explicit length 5: built from the literal alone, the string would stop
  // at "nul", which is printable and would match. The empty string is in the list because the
  // pattern asks for at least one character.
  for (const std::string& bad :
       {std::string(""), std::string("back\\slash"), std::string("caf\xc3\xa9"),
        std::string("line\nfeed"), std::string("tab\t"), std::string("del\x7f"),
        std::string("nul\0x", 5)}) {
    EXPECT_FALSE(Matches(printable, bad)) << bad;
  }
}

TEST(StartupValues, DnsEncodings) {
  // Sixteen zero bits fill four base32 digits of five bits, each an A. Padding would make the text
  // AAAA====, so the check also shows that none is written.
  const uint8_t zeros[] = {0x00, 0x00};
  // The bits split into 111110, 111111 and 111100, that is 62, 63 and 60, written as -, _ and 8.
  // The standard alphabet would give +/8=, so this pins both the URL alphabet and the lack of
  // padding.
  const uint8_t high[] = {0xfb, 0xff};
  EXPECT_EQ(p2p::dnsdisc::b32format.EncodeToString(zeros), "AAAA");
  EXPECT_EQ(p2p::dnsdisc::b64format.EncodeToString(high), "-_8");
  EXPECT_EQ(p2p::dnsdisc::b32format.DecodeString("AAAA").first, std::vector<uint8_t>(2, 0));
  EXPECT_EQ(p2p::dnsdisc::b64format.DecodeString("-_8").first,
            std::vector<uint8_t>(std::begin(high), std::end(high)));
}

TEST(StartupValues, RemoteServerLoggerCarriesItsPair) {
  log::testing::Capture capture;
  // A record from the package's logger reaches the root's handler, so the capture is hung there.
  // The discarding handler goes back before the capture leaves scope, since the root logger
  // outlives this test.
  log::Root().SetHandler(capture.Handler());
  ethdb::remote::remotedbserver::logger().Warn("Probe", "k", 1);
  log::Root().SetHandler(log::DiscardHandler());
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(capture.MessagesWithKeys()[0], "Probe database k");
  // The context is a flat list of keys and values, the logger's own pair ahead of the call's:
  // database, remote, k, 1. Index 1 is therefore the value of the logger's pair.
  EXPECT_EQ(std::get<std::string>(records[0].ctx[1].storage()), "remote");
}

TEST(StartupValues, TracerScripts) { EXPECT_EQ(eth::tracers::all().size(), 9u); }

TEST(StartupValues, TheNodesNATWrapperHasAskedNothing) {
  ASSERT_NE(dynamic_cast<p2p::nat::autodisc*>(node::DefaultConfig.P2P.NAT.get()), nullptr);
  EXPECT_TRUE(natNetwork->log.Calls().empty())
      << "start-up reached the network: " << natNetwork->log.Calls()[0];
}

}  // namespace
}  // namespace state

// The order matters: the test library first removes its own flags from argv, then the fake network
// is put in place, then Startup fills the values, and the tests run last because they read them.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Looks at the flag without taking it out: Startup gets the same argv and needs --metrics there
  // to turn the metrics on.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--metrics") == 0) state::wantMetrics = true;
  }
  state::natNetwork = std::make_shared<state::p2p::nat::testing::FakeNetwork>();
  // Static, so the lambda below can name it without a capture.
  static state::p2p::nat::NetworkPtr recording = state::natNetwork->Make();
  state::p2p::nat::anyNetwork = [] { return recording; };
  state::cmd::state::Startup(argc, argv);
  return RUN_ALL_TESTS();
}
