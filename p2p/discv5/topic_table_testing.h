// Test support for the topic table: its invariants as one check, nodes with
// distinct identifiers, and a ticket returned the way the network returns
// it (through the pong's fields).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "p2p/discv5/ticket.h"
#include "p2p/discv5/topic_table.h"

namespace state::p2p::discv5::testing {

// The first broken invariant of t (topic_table.h), or "" when all hold.
inline std::string TopicTableInvariants(const topicTable& t) {
  uint64_t byTopics = 0, byNodes = 0;
  for (const auto& [topic, te] : t.topics) {
    if (te->entries.size() > maxEntriesPerTopic) return fmt::format("topic {} holds {}", topic, te->entries.size());
    for (const auto& [idx, e] : te->entries) {
      if (e->fifoIdx != idx || e->topic != topic) return fmt::format("entry {}/{} misfiled", topic, idx);
      if (idx < te->fifoTail || idx >= te->fifoHead) return fmt::format("entry {}/{} outside the fifo", topic, idx);
      auto n = t.nodes.find(e->node);
      if (n == t.nodes.end()) return fmt::format("entry {}/{} of a node without info", topic, idx);
      auto ne = n->second->entries.find(topic);
      if (ne == n->second->entries.end() || ne->second != e.get()) {
        return fmt::format("entry {}/{} missing from its node", topic, idx);
      }
      ++byTopics;
    }
    const auto& item = te->rqItem;
    if (item == nullptr || item->topic != topic) return fmt::format("topic {} has no own queue item", topic);
    if (item->index < 0 || item->index >= t.requested.Len() ||
        t.requested.items()[static_cast<size_t>(item->index)] != item) {
      return fmt::format("queue item of {} not at its index {}", topic, item->index);
    }
  }
  for (const auto& [node, n] : t.nodes) {
    if (n->entries.size() > 1) return fmt::format("a node holds {} registrations", n->entries.size());
    for (const auto& [topic, e] : n->entries) {
      if (e->node != node || e->topic != topic) return "a node's entry names another node or topic";
      auto te = t.topics.find(topic);
      if (te == t.topics.end()) return fmt::format("a node's entry for unknown topic {}", topic);
      auto it = te->second->entries.find(e->fifoIdx);
      if (it == te->second->entries.end() || it->second.get() != e) {
        return fmt::format("a node's entry missing from topic {}", topic);
      }
      ++byNodes;
    }
  }
  if (byTopics != t.globalEntries || byNodes != t.globalEntries) {
    return fmt::format("globalEntries {}, topics hold {}, nodes {}", t.globalEntries, byTopics, byNodes);
  }
  if (t.globalEntries > maxEntries) return fmt::format("{} registrations", t.globalEntries);
  if (static_cast<size_t>(t.requested.Len()) != t.topics.size()) {
    return fmt::format("{} queue items for {} topics", t.requested.Len(), t.topics.size());
  }
  const auto& items = t.requested.items();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i]->index != static_cast<int>(i)) return fmt::format("item {} says index {}", i, items[i]->index);
    if (i > 0 && items[(i - 1) / 2]->priority > items[i]->priority) return fmt::format("heap order broken at {}", i);
  }
  return "";
}

// Nodes the test owns, each with a distinct identifier (and so a distinct
// database key).
class NodePool {
 public:
  Node* New() {
    Node& n = nodes_.emplace_back();
    uint64_t k = nodes_.size();
    for (int i = 0; i < 8; ++i) n.ID[static_cast<size_t>(i)] = static_cast<uint8_t>(k >> (8 * i));
    n.ID[63] = 0x5a;
    return &n;
  }

 private:
  std::deque<Node> nodes_;
};

// useTicket of node for topic idx of tk, with the fields of the pong that
// carried tk.
inline bool UseTicket(topicTable& t, Node* node, const ticket& tk, uint64_t idx) {
  pong p;
  ticketToPong(tk, &p);
  return t.useTicket(node, p.TicketSerial, tk.topics, idx, p.Expiration, p.WaitPeriods);
}

}  // namespace state::p2p::discv5::testing
