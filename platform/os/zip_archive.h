// Zip archives the suite makes for mail attachments: every file deflated at
// level 9 under its own name (no folders), optionally encrypted with the
// traditional zip password scheme. That scheme is weak (it yields to a
// known-plaintext attack), but every unzip program reads it; AES entries
// would not open in many of them. No Qt.
#pragma once

#include <string>
#include <vector>

// Writes archive (Windows-1252 name) holding files (Windows-1252 names), in
// order, each stored under the part of its name after the last separator.
// An empty password stores the entries unencrypted. A file that cannot be
// read, a name given twice or a failed write raises EInOutError; the
// archive is then not left behind.
void ZipFilesInto(const std::string& archive, const std::vector<std::string>& files,
                  const std::string& password);
