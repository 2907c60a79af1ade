// The zip library's view of an archive file whose changes are written
// through the platform's one way to replace a file (TFileReplacement): the
// library reads the archive at path and writes a changed one into
// "<archive>.qnpart", which takes the archive's place only when whole, so
// that links, read-only files and interrupted writes are handled as for
// every other file the suite replaces.
#pragma once

#include <zip.h>

#include <string>

// As zip_open(path, flags, &error) (error gets a ZIP_ER_ code). why, where
// given, outlives the archive and takes TFileReplacement::Reason when a
// write of it fails (empty where the code says it).
zip_t* OpenZipReplacing(const std::string& path, int flags, int* error, std::string* why = nullptr);
