// The scrypt settings of encrypted key files: the standard one and the light
// one that the node configuration chooses with UseLightweightKDF.
#pragma once

namespace state::accounts::keystore {

// N = 2^18, p = 1: about 256 MiB and a second of work per key on a desktop.
inline constexpr int StandardScryptN = 1 << 18;
inline constexpr int StandardScryptP = 1;

// N = 2^12, p = 6: about 4 MiB and a tenth of that time.
inline constexpr int LightScryptN = 1 << 12;
inline constexpr int LightScryptP = 6;

}  // namespace state::accounts::keystore
