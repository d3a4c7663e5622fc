# Script mode: compresses INPUT with GZIP into GZ (deterministic: no name, no
# time, best compression) and writes DIGEST, a C++ source holding the SHA-256
# digest of INPUT as NAMESPACE::SYMBOL.
execute_process(COMMAND ${GZIP} -n -9 -c ${INPUT} OUTPUT_FILE ${GZ}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${GZ}.tmp)
  message(FATAL_ERROR "${GZIP} failed on ${INPUT}: ${rc}")
endif()
file(RENAME ${GZ}.tmp ${GZ})

file(SHA256 ${INPUT} hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${DIGEST}.tmp
"// Generated from ${INPUT} at build time; do not edit.
#include <array>
#include <cstdint>

namespace ${NAMESPACE} {

extern const std::array<uint8_t, 32> ${SYMBOL};
const std::array<uint8_t, 32> ${SYMBOL} = {
${bytes}
};

}  // namespace ${NAMESPACE}
")
file(RENAME ${DIGEST}.tmp ${DIGEST})
