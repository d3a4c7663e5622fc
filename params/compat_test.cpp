/*
 * Runs CheckCompatible over a table of stored and new configurations and checks which conflict is
 * reported, how far the chain must rewind and, for some rows, the exact message. Each row's two
 * lambdas edit fresh configurations, so a fork block that both leave alone is absent on both sides
 * and cannot conflict. The height decides whether a changed fork already matters: the same change
 * can pass at a low head and fail at a higher one.
 */
#include <gtest/gtest.h>

#include "params/config.h"
#include "params/networks.h"

namespace state::params {
namespace {

std::optional<BigInt> B(long n) { return BigInt(n); }

TEST(CheckCompatible, Cases) {
  // The lambdas capture nothing, which lets them convert to plain function pointers. rewindTo is
  // not looked at when what is null, and a null text skips the message check.
  struct Case {
    const char* name;
    void (*stored)(ChainConfig&);
    void (*next)(ChainConfig&);
    uint64_t height;
    const char* what;  // nullptr: compatible
    uint64_t rewindTo;
    const char* text;
  };
  const Case cases[] = {
      {"homestead moved, used", [](ChainConfig& c) { c.HomesteadBlock = B(10); },
       [](ChainConfig& c) { c.HomesteadBlock = B(20); }, 30, "Homestead fork block", 9,
       "mismatching Homestead fork block in database (have 10, want 20, rewindto 9)"},
      {"homestead moved, unused", [](ChainConfig& c) { c.HomesteadBlock = B(10); },
       [](ChainConfig& c) { c.HomesteadBlock = B(20); }, 5, nullptr, 0, nullptr},
      {"added at genesis", [](ChainConfig&) {}, [](ChainConfig& c) { c.HomesteadBlock = B(0); }, 0,
       "Homestead fork block", 0,
       "mismatching Homestead fork block in database (have <nil>, want 0, rewindto 0)"},
      {"identical mainnet", [](ChainConfig& c) { c = MainnetChainConfig(); },
       [](ChainConfig& c) { c = MainnetChainConfig(); }, 10000000, nullptr, 0, nullptr},
      {"new block earlier", [](ChainConfig& c) { c.EIP150Block = B(20); },
       [](ChainConfig& c) { c.EIP150Block = B(12); }, 15, "EIP150 fork block", 11, nullptr},
      {"removed", [](ChainConfig& c) { c.IstanbulBlock = B(7); }, [](ChainConfig&) {}, 8,
       "Istanbul fork block", 6,
       "mismatching Istanbul fork block in database (have 7, want <nil>, rewindto 6)"},
      {"dao support flipped",
       [](ChainConfig& c) {
         // The fork blocks agree, so only the flag differs; at head 4 block 4 has been used, and
         // the rewind point is 4 - 1 = 3.
         c.DAOForkBlock = B(4);
         c.DAOForkSupport = true;
       },
       [](ChainConfig& c) { c.DAOForkBlock = B(4); }, 4, "DAO fork support flag", 3, nullptr},
      {"dao support flipped before the fork",
       [](ChainConfig& c) {
         c.DAOForkBlock = B(4);
         c.DAOForkSupport = true;
       },
       [](ChainConfig& c) { c.DAOForkBlock = B(4); }, 3, nullptr, 0, nullptr},
      {"chain id after eip158",
       [](ChainConfig& c) {
         // The conflict carries the EIP158 blocks, not the chain ids, hence 8 - 1 = 7.
         c.ChainID = B(1);
         c.EIP158Block = B(8);
       },
       [](ChainConfig& c) {
         c.ChainID = B(2);
         c.EIP158Block = B(8);
       },
       9, "EIP158 chain ID", 7, nullptr},
      {"petersburg compared raw", [](ChainConfig& c) { c.ConstantinopleBlock = B(5); },
       [](ChainConfig& c) {
         // Without a Petersburg block the stored side already runs Petersburg rules from 5, yet
         // absent against 5 counts as a difference.
         c.ConstantinopleBlock = B(5);
         c.PetersburgBlock = B(5);
       },
       6, "Petersburg fork block", 4, nullptr},
      {"eip2027", [](ChainConfig&) {}, [](ChainConfig& c) { c.EIP2027Block = B(3); }, 3,
       "EIP2027 fork block", 2, nullptr},
      {"ewasm", [](ChainConfig& c) { c.EWASMBlock = B(1); }, [](ChainConfig&) {}, 1,
       "ewasm fork block", 0, nullptr},
      // Rewinding to 19 uncovers an older conflict; the pass at 9 finds none.
      {"lowest conflict wins",
       [](ChainConfig& c) {
         // Head 30 reports Homestead with rewind point 19; at 19 Homestead is unused on both
         // sides, and Byzantium, 10 against 15, gives 9.
         c.HomesteadBlock = B(20);
         c.ByzantiumBlock = B(10);
       },
       [](ChainConfig& c) {
         c.HomesteadBlock = B(25);
         c.ByzantiumBlock = B(15);
       },
       30, "Byzantium fork block", 9, nullptr},
      // At the rewound head 0 the EIP-150 conflict repeats RewindTo 0 and
      // ends the loop: the Homestead conflict that lowered the head is kept.
      {"loop stops on a repeated rewind point", [](ChainConfig& c) { c.HomesteadBlock = B(1); },
       [](ChainConfig& c) {
         c.HomesteadBlock = B(2);
         // Absent against block 0 gives rewind point 0, since a zero block is not reduced by one.
         c.EIP150Block = B(0);
       },
       30, "Homestead fork block", 0, nullptr},
  };
  for (const Case& tc : cases) {
    ChainConfig stored, next;
    tc.stored(stored);
    tc.next(next);
    Error err = stored.CheckCompatible(next, tc.height);
    if (tc.what == nullptr) {
      EXPECT_FALSE(err) << tc.name << ": " << err.Message();
      continue;
    }
    const ConfigCompatError* ce = err.As<ConfigCompatError>();
    // A fatal assertion leaves the whole test, so a null ce is not dereferenced and later rows do
    // not run.
    ASSERT_NE(ce, nullptr) << tc.name << ": " << err.Message();
    EXPECT_EQ(ce->What, tc.what) << tc.name;
    EXPECT_EQ(ce->RewindTo, tc.rewindTo) << tc.name;
    if (tc.text != nullptr) {
      EXPECT_EQ(err.Message(), tc.text) << tc.name;
    }
  }
}

}  // namespace
}  // namespace state::params
