# Writes OUT: a C++ source holding each qni*.txt of DIR as a byte array,
# served by BuiltInLanguageTable. Run by the build whenever a table changes.
set(names ChineseSimplified ChineseTraditional Czech Danish Dutch English French German Greek Hebrew
          Italian Japanese Korean NorwegianBokmal NorwegianNynorsk Polish Portugese Russian Spanish User
          Vietnamese)
set(body "// Generated from installer/lang/qni*.txt by embed.cmake; do not edit.\n#include \"installer/translator.h\"\n\nnamespace {\n")
set(cases "")
set(index 0)
foreach(name IN LISTS names)
  if(EXISTS ${DIR}/qni${name}.txt)
    file(READ ${DIR}/qni${name}.txt hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(LENGTH "${hex}" len)
    math(EXPR len "${len} / 2")
    string(APPEND body "const char k${name}[] = {${bytes}0};\n")
    string(APPEND cases "    case ${index}: return std::string(k${name}, ${len});\n")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nstd::string BuiltInLanguageTable(TQiLanguage value) {\n  switch (static_cast<int>(value)) {\n${cases}    default: return {};\n  }\n}\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
