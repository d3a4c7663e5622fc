// expect: rlp: type is not RLP-serializable
#include <map>

#include "rlp/rlp.h"

int main() { return state::rlp::EncodeToBytes(std::map<int, int>{}).second ? 1 : 0; }
