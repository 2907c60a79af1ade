// Named parameter markers of an SQL text. The query component's SQL holds
// parameters as ":name"; the statement object knows only positional "?"
// markers. The conversion scans the text once with the two quote kinds of
// the SQL dialect: outside quotes an apostrophe or a double quote opens a
// quoted run that only the same character closes (a doubled one closes and
// opens again), so a ":" inside 'text' or "a path" is never a marker, and
// an apostrophe inside a double-quoted path does not hide the markers after
// it.
//
// Outside quotes:
//   "::"            becomes ":"
//   ":" name        becomes "?"; the name runs to the first carriage
//                   return, line feed, blank, ")", "," or ";" met outside
//                   quotes, or to the end of the text
//   ":" "quoted"    a quote right after ":" quotes the name, which may then
//                   hold delimiters; the quotes around it are dropped
// A ":" at the end of the text or before a delimiter stays as it is.
#ifndef QN_ENGINE_SQL_PARAMS_H
#define QN_ENGINE_SQL_PARAMS_H

#include <string>
#include <string_view>
#include <vector>

// The text with every marker replaced by "?". When names is given, the name
// of each marker is appended in text order (a name used twice appears twice).
std::string ConvertParamMarkers(std::string_view sql, std::vector<std::string>* names);

#endif  // QN_ENGINE_SQL_PARAMS_H
