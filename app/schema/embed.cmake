# Writes OUT: a C++ source holding each schema file of IN (a list) as a
# byte array, served by SuiteSchemaTexts. Run by the build whenever one of
# them changes.
set(entries "")
set(arrays "")
set(n 0)
foreach(file ${IN})
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(LENGTH "${hex}" len)
  math(EXPR len "${len} / 2")
  get_filename_component(name ${file} NAME_WE)
  string(APPEND arrays "const char kSchema${n}[] = {${bytes}0};\n")
  string(APPEND entries "      {\"${name}\", std::string_view(kSchema${n}, ${len})},\n")
  math(EXPR n "${n} + 1")
endforeach()
set(body "// Generated from app/schema/*.schema by embed.cmake; do not edit.\n#include \"app/DataModu.h\"\n\nnamespace {\n${arrays}}  // namespace\n\nconst std::vector<std::pair<std::string, std::string_view>>& SuiteSchemaTexts() {\n  static const std::vector<std::pair<std::string, std::string_view>> texts = {\n${entries}  };\n  return texts;\n}\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
