# Script mode of state_embed (cmake/Embed.cmake): writes OUTPUT, a C++ source
# holding the bytes of INPUT as NAMESPACE::SYMBOL and NAMESPACE::SYMBOLSize.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# Sixteen bytes a line keeps the generated file readable in a diff.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
if(size EQUAL 0)
  set(bytes "0")
  set(array_size 1)
else()
  set(array_size ${size})
endif()
file(WRITE ${OUTPUT}.tmp
"// Generated from ${INPUT} at build time; do not edit.
#include <cstddef>

namespace ${NAMESPACE} {

extern const unsigned char ${SYMBOL}[];
extern const std::size_t ${SYMBOL}Size;

alignas(16) const unsigned char ${SYMBOL}[${array_size}] = {
${bytes}
};
const std::size_t ${SYMBOL}Size = ${size};

}  // namespace ${NAMESPACE}
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
