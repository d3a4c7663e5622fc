// Rewinding through change sets.
#include "ethdb/rewind.h"

namespace state::ethdb {

Error RewindData(Getter&, uint64_t, uint64_t, const RewindWalker&) { return errNotSupported; }

}  // namespace state::ethdb
