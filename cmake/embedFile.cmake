# SPDX-License-Identifier: MIT
# Writes a C++ source that defines `const char <SYMBOL>[]`, the bytes of
# INPUT followed by a terminating zero, and `<SYMBOL>Size`, their count.
# cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P embedFile.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} by embedFile.cmake; do not edit.\n"
  "#include <cstddef>\n"
  "namespace quillon {\n"
  "extern const char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}Size;\n"
  "const char ${SYMBOL}[] = {\n${bytes}'\\0'};\n"
  "const std::size_t ${SYMBOL}Size = ${size};\n"
  "}  // namespace quillon\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
