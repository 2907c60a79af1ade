// The loader: a self-extracting setup program is qninstall itself followed
// by setup.1, files.1 and the 56-byte trailer (distribution.h). Started with
// a valid trailer and no "-e", qninstall acts as the loader: it unpacks
// setup.1 into a new private folder under $XDG_CACHE_HOME/qninstall/ (kept
// over a reboot, so a resumed install still finds it), starts the unpacked
// installer there with "-e<file name>", "-s<directory>", "-c" (and "-f"
// when it was given "*TODISK") and returns that program's exit status.
//
// The folder holds the marker file "qnloader.mark"; only a folder with the
// marker is ever removed as a loader folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

constexpr const char* kLoaderMarker = "qnloader.mark";

// True when the file ends with a trailer that names setup.1 inside it.
bool HasSelfExtractorTrailer(const std::string& path);
// True when this start is a loader run: the program carries a trailer and
// no argument is "-e..." (either case).
bool IsLoaderStart(const std::string& programFile, const std::vector<std::string>& args);

// Unpacks setup.1 of the self-extractor into a new folder; returns the path
// of the first member (the installer program), made runnable. Raises
// IEInstall, or the archive's own errors for a damaged setup.1.
std::string UnpackSetup(const std::string& selfExtractor, std::string& folder);
// The unpacked installer's argument vector (program first).
std::vector<std::string> LoaderArguments(const std::string& program, const std::string& selfExtractor,
                                         const std::vector<std::string>& args);

// Runs an argument vector and gives its exit status (raises when it cannot
// start). The default runs the program and waits.
using TProgramRunner = std::function<int(const std::vector<std::string>& argv)>;
int RunLoader(const std::string& selfExtractor, const std::vector<std::string>& args,
              const TProgramRunner& runner = {});

bool IsLoaderFolder(const std::string& folder);
// Removes the folder only when it is a loader folder; false otherwise or
// when something stays.
bool RemoveLoaderFolder(const std::string& folder);
