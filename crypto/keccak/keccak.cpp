/*
 * Computes Keccak sponge digests on a state of 25 64-bit lanes. Write XORs input into the first
 * rate_ bytes and runs KeccakF1600 on each full block; the first Read pads through Finish and then
 * copies output from the same bytes, permuting again whenever a block is used up. pos_ is the
 * offset in the current block, for input before Finish and for output after it. SumInto and Sum
 * read from a copy, so the original can go on absorbing. Each permutation is also counted per
 * thread, and Permutations adds up the threads.
 */
#include "crypto/keccak/keccak.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

namespace state::crypto::keccak {
namespace {

// One constant per round, XORed into the first lane only. Without them all rounds would be alike
// and the permutation would keep the symmetry between lanes.
constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Write and Read also touch the state byte by byte. Only on a little-endian machine does byte i of
// the state match byte i % 8 of lane i / 8 as Load64 fills it.
static_assert(std::endian::native == std::endian::little, "lanes are loaded little-endian");

// memcpy because input may start at any address; reading through a cast pointer would need
// alignment.
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

// Lanes are named by row (b g k m s = y 0..4) and column (a e i o u = x 0..4).
// Each round reads one set of 25 locals and writes the other, so the theta,
// rho, pi, chi and iota steps fuse without temporaries beyond five columns.
// Six lanes are kept complemented inside the permutation (be bi go ki mi sa),
// which turns most of chi's NOT-AND pairs into single AND or OR operations;
// the complement is applied on entry and undone on exit.
#define KECCAK_ROUND(A, E, rc)                                               \
  do {                                                                       \
    uint64_t Ca = A##ba ^ A##ga ^ A##ka ^ A##ma ^ A##sa;                     \
    uint64_t Ce = A##be ^ A##ge ^ A##ke ^ A##me ^ A##se;                     \
    uint64_t Ci = A##bi ^ A##gi ^ A##ki ^ A##mi ^ A##si;                     \
    uint64_t Co = A##bo ^ A##go ^ A##ko ^ A##mo ^ A##so;                     \
    uint64_t Cu = A##bu ^ A##gu ^ A##ku ^ A##mu ^ A##su;                     \
    uint64_t Da = Cu ^ std::rotl(Ce, 1);                                     \
    uint64_t De = Ca ^ std::rotl(Ci, 1);                                     \
    uint64_t Di = Ce ^ std::rotl(Co, 1);                                     \
    uint64_t Do = Ci ^ std::rotl(Cu, 1);                                     \
    uint64_t Du = Co ^ std::rotl(Ca, 1);                                     \
    uint64_t Ba, Be, Bi, Bo, Bu;                                             \
    Ba = A##ba ^ Da;                                                         \
    Be = std::rotl(A##ge ^ De, 44);                                          \
    Bi = std::rotl(A##ki ^ Di, 43);                                          \
    Bo = std::rotl(A##mo ^ Do, 21);                                          \
    Bu = std::rotl(A##su ^ Du, 14);                                          \
    E##ba = Ba ^ (Be | Bi) ^ (rc);                                           \
    E##be = Be ^ (~Bi | Bo);                                                 \
    E##bi = Bi ^ (Bo & Bu);                                                  \
    E##bo = Bo ^ (Bu | Ba);                                                  \
    E##bu = Bu ^ (Ba & Be);                                                  \
    Ba = std::rotl(A##bo ^ Do, 28);                                          \
    Be = std::rotl(A##gu ^ Du, 20);                                          \
    Bi = std::rotl(A##ka ^ Da, 3);                                           \
    Bo = std::rotl(A##me ^ De, 45);                                          \
    Bu = std::rotl(A##si ^ Di, 61);                                          \
    E##ga = Ba ^ (Be | Bi);                                                  \
    E##ge = Be ^ (Bi & Bo);                                                  \
    E##gi = Bi ^ (Bo | ~Bu);                                                 \
    E##go = Bo ^ (Bu | Ba);                                                  \
    E##gu = Bu ^ (Ba & Be);                                                  \
    Ba = std::rotl(A##be ^ De, 1);                                           \
    Be = std::rotl(A##gi ^ Di, 6);                                           \
    Bi = std::rotl(A##ko ^ Do, 25);                                          \
    Bo = std::rotl(A##mu ^ Du, 8);                                           \
    Bu = std::rotl(A##sa ^ Da, 18);                                          \
    E##ka = Ba ^ (Be | Bi);                                                  \
    E##ke = Be ^ (Bi & Bo);                                                  \
    E##ki = Bi ^ (~Bo & Bu);                                                 \
    E##ko = ~Bo ^ (Bu | Ba);                                                 \
    E##ku = Bu ^ (Ba & Be);                                                  \
    Ba = std::rotl(A##bu ^ Du, 27);                                          \
    Be = std::rotl(A##ga ^ Da, 36);                                          \
    Bi = std::rotl(A##ke ^ De, 10);                                          \
    Bo = std::rotl(A##mi ^ Di, 15);                                          \
    Bu = std::rotl(A##so ^ Do, 56);                                          \
    E##ma = Ba ^ (Be & Bi);                                                  \
    E##me = Be ^ (Bi | Bo);                                                  \
    E##mi = Bi ^ (~Bo | Bu);                                                 \
    E##mo = ~Bo ^ (Bu & Ba);                                                 \
    E##mu = Bu ^ (Ba | Be);                                                  \
    Ba = std::rotl(A##bi ^ Di, 62);                                          \
    Be = std::rotl(A##go ^ Do, 55);                                          \
    Bi = std::rotl(A##ku ^ Du, 39);                                          \
    Bo = std::rotl(A##ma ^ Da, 41);                                          \
    Bu = std::rotl(A##se ^ De, 2);                                           \
    E##sa = Ba ^ (~Be & Bi);                                                 \
    E##se = ~Be ^ (Bi | Bo);                                                 \
    E##si = Bi ^ (Bo & Bu);                                                  \
    E##so = Bo ^ (Bu | Ba);                                                  \
    E##su = Bu ^ (Ba & Be);                                                  \
  } while (0)

// The clone for processors with BMI1/2 is picked by an ifunc resolver, which
// runs while the program is loaded. Under ThreadSanitizer that is before the
// runtime is set up and the process dies, so such builds keep one version.
#if defined(__SANITIZE_THREAD__)
#define STATE_KECCAK_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define STATE_KECCAK_CLONES
#endif
#endif
#ifndef STATE_KECCAK_CLONES
#define STATE_KECCAK_CLONES __attribute__((target_clones("default", "arch=haswell")))
#endif

namespace {

// One thread's count, summed with the others' by Permutations; a thread
// that ends adds its count to retired.
struct PermutationCount {
  PermutationCount();
  ~PermutationCount();
  // Atomic because Permutations reads it from other threads while the owner counts. Relaxed order
  // is enough, as no other data depends on the value.
  std::atomic<uint64_t> n{0};
};

struct PermutationCounts {
  // Guards live and retired; the counts themselves are read and written without it.
  std::mutex mu;
  // A pointer stays valid while it is listed, since the destructor removes it under mu before the
  // object goes away.
  std::vector<const PermutationCount*> live;
  uint64_t retired = 0;
};

// Never destroyed: threads may end after static destruction began.
PermutationCounts& Counts() {
  static auto* const c = new PermutationCounts();
  return *c;
}

PermutationCount::PermutationCount() {
  std::lock_guard<std::mutex> lock(Counts().mu);
  // The address is stored, so the object must stay in place; a thread_local does.
  Counts().live.push_back(this);
}

PermutationCount::~PermutationCount() {
  PermutationCounts& c = Counts();
  std::lock_guard<std::mutex> lock(c.mu);
  // Moving the count to retired and dropping the pointer happen under one lock, so Permutations
  // sees this thread's count exactly once, in one place or the other.
  c.retired += n.load(std::memory_order_relaxed);
  // The constructor has added this pointer, so find succeeds.
  c.live.erase(std::find(c.live.begin(), c.live.end(), this));
}

thread_local PermutationCount permutations;

}  // namespace

// Exact, because the calling thread is the only writer of its count. The difference of two calls
// gives the permutations that the code in between ran here.
uint64_t PermutationsOnThisThread() { return permutations.n.load(std::memory_order_relaxed); }

// Live counts of 5 and 7 with 10 retired give 22. Threads hashing at the same moment may or may
// not have their latest permutations included.
uint64_t Permutations() {
  PermutationCounts& c = Counts();
  std::lock_guard<std::mutex> lock(c.mu);
  uint64_t sum = c.retired;
  for (const PermutationCount* p : c.live) sum += p->n.load(std::memory_order_relaxed);
  return sum;
}

// Permutes the 25 lanes in place. Lane (x, y) is s[5 * y + x], so s[7] is Agi, with x = 2 and y =
// 1.
STATE_KECCAK_CLONES void KeccakF1600(uint64_t s[25]) {
  // Only this thread writes its count: no read-modify-write is needed.
  permutations.n.store(permutations.n.load(std::memory_order_relaxed) + 1,
                       std::memory_order_relaxed);
  // Working on locals lets the compiler keep lanes in registers; s is written again only after the
  // last round.
  uint64_t Aba = s[0], Abe = s[1], Abi = s[2], Abo = s[3], Abu = s[4];
  uint64_t Aga = s[5], Age = s[6], Agi = s[7], Ago = s[8], Agu = s[9];
  uint64_t Aka = s[10], Ake = s[11], Aki = s[12], Ako = s[13], Aku = s[14];
  uint64_t Ama = s[15], Ame = s[16], Ami = s[17], Amo = s[18], Amu = s[19];
  uint64_t Asa = s[20], Ase = s[21], Asi = s[22], Aso = s[23], Asu = s[24];
  // This list must equal the one after the loop and the lanes that the round macro assumes
  // complemented; changing one alone gives wrong digests.
  Abe = ~Abe, Abi = ~Abi, Ago = ~Ago, Aki = ~Aki, Ami = ~Ami, Asa = ~Asa;
  uint64_t Eba, Ebe, Ebi, Ebo, Ebu, Ega, Ege, Egi, Ego, Egu, Eka, Eke, Eki, Eko, Eku;
  uint64_t Ema, Eme, Emi, Emo, Emu, Esa, Ese, Esi, Eso, Esu;
  // Two rounds per pass, A to E and back, so the result ends in the A lanes without copying. This
  // relies on the number of rounds being even.
  for (int r = 0; r < 24; r += 2) {
    KECCAK_ROUND(A, E, kRoundConstants[r]);
    KECCAK_ROUND(E, A, kRoundConstants[r + 1]);
  }
  Abe = ~Abe, Abi = ~Abi, Ago = ~Ago, Aki = ~Aki, Ami = ~Ami, Asa = ~Asa;
  s[0] = Aba, s[1] = Abe, s[2] = Abi, s[3] = Abo, s[4] = Abu;
  s[5] = Aga, s[6] = Age, s[7] = Agi, s[8] = Ago, s[9] = Agu;
  s[10] = Aka, s[11] = Ake, s[12] = Aki, s[13] = Ako, s[14] = Aku;
  s[15] = Ama, s[16] = Ame, s[17] = Ami, s[18] = Amo, s[19] = Amu;
  s[20] = Asa, s[21] = Ase, s[22] = Asi, s[23] = Aso, s[24] = Asu;
}

#undef KECCAK_ROUND

// rate must be a multiple of 8, since whole blocks are absorbed lane by lane, and below the 200
// bytes of the state. Keccak-256 uses a rate of 136 and an output of 32.
Sponge::Sponge(size_t rate, size_t output, uint8_t domain)
    : rate_(rate), output_(output), domain_(domain) {
  Reset();
}

// Clears the message but keeps rate, output length and domain byte, so the sponge can be used
// again for the same function.
void Sponge::Reset() {
  std::memset(a_, 0, sizeof(a_));
  pos_ = 0;
  squeezing_ = false;
}

// Between calls pos_ is below rate_. After the first Read it counts output bytes instead, so a new
// message starts with Reset.
void Sponge::Write(std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  auto* bytes = reinterpret_cast<uint8_t*>(a_);
  if (pos_ != 0) {
    // Tops up a block begun earlier. With a rate of 136, pos_ at 100 and 50 new bytes, 36 are
    // taken and the block is permuted; the other 14 go to the tail below and pos_ becomes 14.
    size_t take = rate_ - pos_ < n ? rate_ - pos_ : n;
    for (size_t i = 0; i < take; ++i) bytes[pos_ + i] ^= p[i];
    pos_ += take;
    p += take;
    n -= take;
    // The block is still not full, so all the input has been used.
    if (pos_ < rate_) return;
    KeccakF1600(a_);
    pos_ = 0;
  }
  const size_t lanes = rate_ / 8;
  // A block is permuted as soon as it is full, even when no input follows. A message of exactly
  // rate_ bytes thus leaves pos_ at 0, and the padding gets a block of its own.
  while (n >= rate_) {
    for (size_t i = 0; i < lanes; ++i) a_[i] ^= Load64(p + 8 * i);
    KeccakF1600(a_);
    p += rate_;
    n -= rate_;
  }
  // The tail, shorter than a block, is XORed into the state right away, so no separate input
  // buffer is needed.
  for (size_t i = 0; i < n; ++i) bytes[i] ^= p[i];
  pos_ = n;
}

void Sponge::Finish() {
  auto* bytes = reinterpret_cast<uint8_t*>(a_);
  bytes[pos_] ^= domain_;
  // The padding ends in the block's last byte. When pos_ is rate_ - 1, both XORs hit that byte and
  // merge: a domain of 0x01 gives 0x81.
  bytes[rate_ - 1] ^= 0x80;
  KeccakF1600(a_);
  // From here on pos_ counts the output bytes handed out.
  pos_ = 0;
  squeezing_ = true;
}

// Successive calls continue the same output: reading 10 bytes and then 22 gives the same as
// reading 32 at once. Even an empty out ends the input phase.
void Sponge::Read(std::span<uint8_t> out) {
  if (!squeezing_) Finish();
  const auto* bytes = reinterpret_cast<const uint8_t*>(a_);
  size_t done = 0;
  while (done < out.size()) {
    // Permutes only when more output is wanted, so a read that ends on a block boundary costs no
    // extra permutation.
    if (pos_ == rate_) {
      KeccakF1600(a_);
      pos_ = 0;
    }
    // The lesser of what is left in the block and what is still wanted: 200 bytes at a rate of 136
    // come as 136 and then 64.
    size_t take = rate_ - pos_ < out.size() - done ? rate_ - pos_ : out.size() - done;
    std::memcpy(out.data() + done, bytes + pos_, take);
    pos_ += take;
    done += take;
  }
}

void Sponge::SumInto(std::span<uint8_t> out) const {
  // Padding changes the state, so it is done on a copy and this sponge can take more input.
  Sponge copy = *this;
  // A shorter out receives the start of the digest; in a longer one the bytes past output_ are
  // left as they were.
  copy.Read(out.first(output_ < out.size() ? output_ : out.size()));
}

std::vector<uint8_t> Sponge::Sum(std::vector<uint8_t> b) const {
  size_t at = b.size();
  // Resized before the span is made, because growing may move the storage. The bytes already in b
  // stay in front of the digest.
  b.resize(at + output_);
  SumInto(std::span<uint8_t>(b.data() + at, output_));
  return b;
}

}  // namespace state::crypto::keccak
