# Writes OUT: a C++ source holding qnLicens.txt of DIR as a byte array,
# served by QuillionLicenceText (the licence page shows it).
file(READ ${DIR}/qnLicens.txt hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(LENGTH "${hex}" len)
math(EXPR len "${len} / 2")
set(body "// Generated from installer/dist/qnLicens.txt by embed_licence.cmake; do not edit.\n#include <string>\n\nstd::string QuillionLicenceText() {\n  static const char text[] = {${bytes}0};\n  return std::string(text, ${len});\n}\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
