// The commands of qdb that work on one open table (qdb.cpp has the tool's
// description).
#ifndef QN_ENGINE_TOOLS_QDB_TOOL_H
#define QN_ENGINE_TOOLS_QDB_TOOL_H

#include <ostream>

class TDataFile;

// The environment variable that holds an encrypted table's password.
constexpr const char* kPasswordVariable = "QDB_PASSWORD";

#endif  // QN_ENGINE_TOOLS_QDB_TOOL_H
