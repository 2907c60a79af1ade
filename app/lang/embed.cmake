# Writes OUT: a C++ source holding the word list file IN as a byte array,
# served by MnFormWordsText. Run by the build whenever the file changes.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(LENGTH "${hex}" len)
math(EXPR len "${len} / 2")
set(body "// Generated from app/lang/MnForm.words by embed.cmake; do not edit.\n#include \"app/MnFormLang.h\"\n\nnamespace {\nconst char kWords[] = {${bytes}0};\n}  // namespace\n\nstd::string_view MnFormWordsText() { return std::string_view(kWords, ${len}); }\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
