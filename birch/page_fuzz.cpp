// Fuzzes the page readers with arbitrary page bytes: node reading in both
// compression modes, the freelist page and the meta record. Every outcome
// must be a value or a store assertion, never a read outside the input.
#include <cstdint>
#include <cstring>
#include <memory>

#include "birch/fake_owners.h"
#include "birch/node.h"
#include "common/errors/panic.h"

using state::birch::ByteView;
using state::birch::Freelist;
using state::birch::Meta;
using state::birch::Node;
using state::birch::PageView;
using state::birch::testing::FakeBucket;
using state::birch::testing::FakeTx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the page size (512 or 4096) and the compression mode.
  uint32_t page_size = (data[0] & 1) ? 4096 : 512;
  bool compression_off = (data[0] & 2) != 0;
  ++data;
  --size;
  // An exact-size copy so that ASan sees any read past the end.
  std::unique_ptr<uint8_t[]> page(new uint8_t[size == 0 ? 1 : size]);
  if (size) std::memcpy(page.get(), data, size);
  try {
    PageView view = PageView::Run(page.get(), size, page_size);
    FakeTx tx;
    tx.settings.page_size = page_size;
    tx.settings.compression_off = compression_off;
    FakeBucket bucket(&tx);
    Node* n = bucket.NewNode(true);
    n->Read(view);
    n->Dereference(ByteView(page.get(), size));
    (void)n->Size();
  } catch (const state::common::errors::Panic&) {
  }
  try {
    Freelist f;
    f.Read(PageView::Run(page.get(), size, page_size));
  } catch (const state::common::errors::Panic&) {
  }
  if (size >= 24 + state::birch::kMetaSize) {
    Meta m = Meta::Load(page.get() + 24);
    (void)m.Validate();
  }
  return 0;
}
