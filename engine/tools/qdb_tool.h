// The commands of qdb that work on one open table (qdb.cpp has the tool's
// description).
#ifndef QN_ENGINE_TOOLS_QDB_TOOL_H
#define QN_ENGINE_TOOLS_QDB_TOOL_H

#include <ostream>

class TDataFile;

// The environment variable that holds an encrypted table's password.
constexpr const char* kPasswordVariable = "QDB_PASSWORD";

// Each opens the closed file (name given; read-only, exclusive), writes its
// report to out and closes it again; the answer is the tool's exit status.
// Engine errors other than those of the table's contents are raised.
//   Every inconsistency one line; 1 when there was any (or the table does
//   not open), 0 for a sound table.
int CheckTable(TDataFile& file, std::ostream& out);
//   The records as tab-separated UTF-8 text; 0.
int DumpTable(TDataFile& file, std::ostream& out);

#endif  // QN_ENGINE_TOOLS_QDB_TOOL_H
