/*
 * Converts waits in whole seconds to absolute local times and back, and checks a pong against the
 * pinged topics before making a ticket from it. Index i stands for the same topic in topics,
 * regTime and WaitPeriods.
 */
#include "p2p/discv5/ticket.h"

#include <random>

namespace state::p2p::discv5 {

namespace {

constexpr int64_t kSecond = std::chrono::nanoseconds(std::chrono::seconds(1)).count();

}  // namespace

expRandFunc newExpRand(uint64_t seed) {
  // The engine and distribution live inside the returned function, so a copy of it continues
  // independently from the same state.
  return [engine = std::mt19937_64(seed), dist = std::exponential_distribution<double>(1.0)]() mutable {
    return dist(engine);
  };
}

expRandFunc newExpRand() {
  std::random_device rd;
  return newExpRand(uint64_t{rd()} << 32 | rd());
}

int ticket::findIdx(const Topic& topic) const {
  for (size_t i = 0; i < topics.size(); ++i) {
    if (topics[i] == topic) return static_cast<int>(i);
  }
  return -1;
}

std::pair<std::shared_ptr<ticket>, Error> pongToTicket(AbsTime localTime, std::vector<Topic> topics,
                                                       Node* node, const ingressPacket& pkt) {
  const pong& p = std::get<pong>(pkt.data);
  const std::vector<uint32_t>& wps = p.WaitPeriods;
  if (wps.size() != topics.size()) {
    return {nullptr, common::errors::Errorf("bad wait period list: got {} values, want {}",
                                            wps.size(), topics.size())};
  }
  if (topicHash(topics) != p.TopicHash) return {nullptr, errBadTopicHash};
  auto t = std::make_shared<ticket>();
  t->regTime.reserve(wps.size());
  // A 32-bit count of seconds always fits a 64-bit count of nanoseconds.
  for (uint32_t wp : wps) t->regTime.push_back(localTime.Add(Duration(int64_t{wp} * kSecond)));
  // Moved only after the checks above, which still read topics.
  t->topics = std::move(topics);
  t->issueTime = localTime;
  t->node = node;
  t->pong = pkt.rawData;
  return {std::move(t), Error()};
}

void ticketToPong(const ticket& t, pong* p) {
  p->Expiration = static_cast<uint64_t>(t.issueTime.Nanoseconds() / kSecond);
  p->TopicHash = topicHash(t.topics);
  p->TicketSerial = t.serial;
  p->WaitPeriods.resize(t.regTime.size());
  for (size_t i = 0; i < t.regTime.size(); ++i) {
    // Subtracts in nanoseconds before truncating: issued at 7.9 s and registrable at 67.5 s gives
    // 59, whereas truncating each time first would give 60.
    p->WaitPeriods[i] = static_cast<uint32_t>(t.regTime[i].Sub(t.issueTime).count() / kSecond);
  }
}

}  // namespace state::p2p::discv5
