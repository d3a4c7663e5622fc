// Pipes of running protocols over fake channels and writers, and peers over
// fake connections: their accessors, texts, information records and
// disconnect requests.
#include "p2p/peer.h"

#include <gtest/gtest.h>

#include <thread>

#include "p2p/errors.h"
#include "p2p/testing.h"

namespace state::p2p {
namespace {

namespace chan = common::chan;

// Leaves the callbacks empty; a test that needs PeerInfo sets it afterwards.
Protocol Proto(std::string name, unsigned version, uint64_t length) {
  Protocol p;
  p.Name = std::move(name);
  p.Version = version;
  p.Length = length;
  return p;
}

// The channels a peer hands its pipes, and one pipe of protocol "test"
// (version 2, 5 codes) at offset 16 over a recording writer.
struct Pipe {
  // The channels and the writer stay declared before rw: its initialiser uses them, and on
  // destruction the pipe's reference goes first.
  chan::Chan<bool> closed;
  chan::Chan<bool> wstart;
  chan::Chan<Error> werr;
  // Held by its concrete type so that tests can call Written, while the pipe sees the same object
  // as a MsgWriter.
  std::shared_ptr<testing::RecordingWriter> w;
  std::shared_ptr<protoRW> rw;

  explicit Pipe(Error writeResult = Error())
      : w(std::make_shared<testing::RecordingWriter>(writeResult)),
        rw(std::make_shared<protoRW>(Proto("test", 2, 5), 16, chan::RecvOnly<bool>(closed),
                                     chan::RecvOnly<bool>(wstart), &werr, w)) {}
};

Msg Coded(uint64_t code) {
  Msg m;
  m.Code = code;
  // A non-zero size tells this message from the empty one that ReadMsg returns at shutdown.
  m.Size = 3;
  return m;
}

TEST(ProtoRW, WriteTakesATokenAndReportsItsResult) {
  const Error boom = common::errors::New("boom");
  Pipe p(boom);
  Error got;
  // WriteMsg blocks until a token comes, so it runs on its own thread while the test plays the
  // peer.
  std::thread writer([&] {
    got = p.rw->WriteMsg(Coded(3));
    p.rw->WriteMsg(Coded(4));
  });
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(p.wstart.Send(true));  // one token per write
    // The result is taken before the next token goes out. This order is what keeps two writes from
    // overlapping on the connection.
    std::optional<Error> result = p.werr.Recv();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, boom);
  }
  // Joining comes before reading got, which the other thread writes.
  writer.join();
  EXPECT_EQ(got, boom);
  std::vector<Msg> written = p.w->Written();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].Code, 19u);  // on the shared connection
  // Metering keeps the protocol's own code, 3, although 3 + 16 = 19 went to the writer.
  EXPECT_EQ(written[0].meterCode, 3u);
  EXPECT_EQ(written[0].meterCap, (Cap{"test", 2}));
  EXPECT_EQ(written[1].Code, 20u);
}

TEST(ProtoRW, WriteRefusesCodesOutsideTheProtocol) {
  Pipe p;
  // With a length of 5 the valid codes are 0 to 4, so 5 is the first one refused. No thread hands
  // out tokens here: the refusal has to come before the wait, or the test would hang.
  for (uint64_t code : {5u, 6u, 1000u}) {
    Error err = p.rw->WriteMsg(Coded(code));
    EXPECT_EQ(err.Message(), "invalid message code: not handled") << code;
    ASSERT_NE(err.As<peerError>(), nullptr);
    EXPECT_EQ(err.As<peerError>()->code, errInvalidMsgCode);
  }
  EXPECT_TRUE(p.w->Written().empty());
}

TEST(ProtoRW, ShutDownPeer) {
  Pipe p;
  p.closed.Close();
  // No token comes: the write waits for one until the peer is gone.
  EXPECT_EQ(p.rw->WriteMsg(Coded(1)), ErrShuttingDown);
  EXPECT_TRUE(p.w->Written().empty());
  // The same shutdown reads as an end of stream, not as ErrShuttingDown, and the message comes
  // back empty.
  auto [msg, err] = p.rw->ReadMsg();
  EXPECT_EQ(err, rlp::ErrEOF);
  EXPECT_EQ(msg.Code, 0u);
  EXPECT_EQ(msg.Size, 0u);
}

TEST(ProtoRW, ReadGivesCodesOfTheProtocol) {
  Pipe p;
  // Sent from a second thread, since the send may have to wait for the reader. Code 18 less the
  // offset 16 arrives as 2.
  std::thread peer([&] { p.rw->in.Send(Coded(18)); });
  auto [msg, err] = p.rw->ReadMsg();
  peer.join();
  EXPECT_FALSE(err);
  EXPECT_EQ(msg.Code, 2u);
  EXPECT_EQ(msg.Size, 3u);
}

std::shared_ptr<conn> Conn(enode::NodePtr node, connFlag flags) {
  auto c = std::make_shared<conn>();
  // The local address comes first, then the remote one.
  c->fd = std::make_shared<testing::FakeNetConn>("192.168.0.2:50000", "10.0.0.1:30303");
  c->node = std::move(node);
  c->flags = flags;
  c->caps = {{"eth", 63}, {"les", 2}};
  c->name = "client/v1.0";
  return c;
}

TEST(Peer, Accessors) {
  const enode::NodePtr node = testing::URLNode();
  Peer p(Conn(node, inboundConn | trustedConn), {}, nullptr);
  EXPECT_EQ(p.ID(), node->ID());
  EXPECT_EQ(p.Node(), node);
  EXPECT_EQ(p.Name(), "client/v1.0");
  EXPECT_EQ(p.Caps(), (std::vector<Cap>{{"eth", 63}, {"les", 2}}));
  EXPECT_EQ(p.RemoteAddr().String(), "10.0.0.1:30303");
  EXPECT_EQ(p.LocalAddr().String(), "192.168.0.2:50000");
  EXPECT_TRUE(p.Inbound());
  EXPECT_FALSE(Peer(Conn(node, staticDialedConn), {}, nullptr).Inbound());
  // The text shortens the ID to 16 hex digits, which are its first 8 bytes.
  EXPECT_EQ(p.String(), "Peer " + node->ID().String().substr(0, 16) + " 10.0.0.1:30303");
  // A default time is the zero point, so this shows that the constructor set the clock reading.
  EXPECT_GT(p.created, common::mclock::AbsTime());
}

TEST(Peer, DisconnectHandsTheReasonOver) {
  Peer p(Conn(testing::URLNode(), connFlag()), {}, nullptr);
  // Disconnect returns only when the reason is taken, so it needs its own thread until Recv below
  // runs.
  std::thread caller([&] { p.Disconnect(DiscTooManyPeers); });
  std::optional<DiscReason> got = p.disc.Recv();
  caller.join();
  EXPECT_EQ(got, DiscTooManyPeers);
  // Once the peer has shut down nobody takes the reason: it returns anyway.
  p.closed.Close();
  // Nobody receives from disc any more; the test would hang here if Disconnect did not also watch
  // closed.
  p.Disconnect(DiscQuitting);
}

// A peer running "eth" (its information an object), "les" (no information
// yet) and "snap" (no callback).
std::string InfoJSON(enode::NodePtr node, connFlag flags) {
  // Built with no protocols and filled in below, because the pipes need p.closed, which exists
  // only once the peer does. protoErr is therefore sized for none, which Info does not depend on.
  Peer p(Conn(std::move(node), flags), {}, nullptr);
  Pipe pipes[3];
  Protocol eth = Proto("eth", 63, 17);
  eth.PeerInfo = [](const enode::ID&) {
    nlohmann::ordered_json j;
    j["version"] = 63;
    j["difficulty"] = 17;
    return j;
  };
  Protocol les = Proto("les", 2, 21);
  // A default JSON value is null, which Info turns into "handshake".
  les.PeerInfo = [](const enode::ID&) { return nlohmann::ordered_json(); };
  Protocol snap = Proto("snap", 1, 8);
  const Protocol protos[] = {eth, les, snap};
  for (int i = 0; i < 3; ++i) {
    // All three share offset 16, which is fine for a test that sends no messages, since Info does
    // not read offsets.
    p.running[protos[i].Name] = std::make_shared<protoRW>(
        protos[i], 16, chan::RecvOnly<bool>(p.closed), chan::RecvOnly<bool>(pipes[i].wstart),
        &pipes[i].werr, pipes[i].w);
  }
  return p.Info().MarshalJSON();
}

TEST(Peer, InfoAsJSON) {
  const std::string key =
      "ca634cae0d49acb401d8a4c6b6fe8c55b70d115bf400769cc1400f3258cd3138"
      "7574077f301b421bc84df7266c44e9e6d569fc56be00812904767bf5ccd1fc7f";
  const std::string id = enode::testing::kExampleID;
  // The final brace closes the whole document, so this piece has to stand last in both expected
  // texts.
  const std::string protocols =
      R"("protocols":{"eth":{"version":63,"difficulty":17},"les":"handshake","snap":"unknown"}})";
  // A node from a URL has record sequence 0: no "enr".
  EXPECT_EQ(InfoJSON(testing::URLNode(), inboundConn | trustedConn),
            R"({"enode":"enode://)" + key + R"(@10.0.0.1:30303","id":")" + id +
                R"(","name":"client/v1.0","caps":["eth/63","les/2"],)"
                R"("network":{"localAddress":"192.168.0.2:50000","remoteAddress":"10.0.0.1:30303",)"
                R"("inbound":true,"trusted":true,"static":false},)" +
                protocols);
  // The enode URL takes its address from the node and the network part takes it from the
  // connection, so the two differ here. The URL shows port 0 and carries 30303 as discport.
  EXPECT_EQ(InfoJSON(testing::RecordNode(), staticDialedConn),
            R"({"enr":")" + std::string(enode::testing::kExampleText) + R"(","enode":"enode://)" +
                key + R"(@127.0.0.1:0?discport=30303","id":")" + id +
                R"(","name":"client/v1.0","caps":["eth/63","les/2"],)"
                R"("network":{"localAddress":"192.168.0.2:50000","remoteAddress":"10.0.0.1:30303",)"
                R"("inbound":false,"trusted":false,"static":true},)" +
                protocols);
}

TEST(Peer, InfoWithoutProtocols) {
  Peer p(Conn(testing::URLNode(), connFlag()), {}, nullptr);
  PeerInfo info = p.Info();
  EXPECT_TRUE(info.ENR.empty());
  EXPECT_TRUE(info.Protocols.empty());
  // An empty map still has to print as an object, not as null or a missing member.
  EXPECT_NE(info.MarshalJSON().find(R"("protocols":{})"), std::string::npos);
}

}  // namespace
}  // namespace state::p2p
