// The loader: a self-extracting setup program is qninstall itself followed
// by setup.1, files.1 and the 56-byte trailer (distribution.h). Started with
// a valid trailer and no "-e", qninstall acts as the loader: it unpacks
// setup.1 into a new private folder under $XDG_CACHE_HOME/qninstall/ (kept
// over a reboot, so a resumed install still finds it), starts the unpacked
// installer there with "-e<file name>", "-s<directory>", "-c" (and "-f"
// when it was given "*TODISK") and returns that program's exit status.
//
// The folder holds the marker file "qnloader.mark"; only a folder with the
// marker is ever removed as a loader folder. The loader, and the installer
// it starts, hold the marker open (shared) while they run, so a folder in
// use is never taken for one that an earlier run left behind.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/files.h"

constexpr const char* kLoaderMarker = "qnloader.mark";

// True when the file ends with a trailer that names setup.1 inside it.
bool HasSelfExtractorTrailer(const std::string& path);
// True when this start is a loader run: the program carries a trailer and
// no argument is "-e..." (either case).
bool IsLoaderStart(const std::string& programFile, const std::vector<std::string>& args);

// True when this start is the program of a self-extractor that was cut
// short or damaged: no argument is "-e...", the file carries no trailer,
// and its length is not the length of its program image (bytes follow the
// image, or part of it is missing).
bool IsDamagedLoaderStart(const std::string& programFile, const std::vector<std::string>& args);
// The message for a damaged setup file: setup.1 fails the archive's checks.
constexpr const char* kDamagedSetupMessage = "The setup file %s is damaged. Please get a new copy of it.";
// setup.1 does not fit on the device that holds the loader folders
// ($XDG_CACHE_HOME/qninstall, the second %s).
constexpr const char* kSetupNoRoomMessage =
    "The setup file %s could not be unpacked into the folder %s: there is no space left on the device that holds it.";
// Any other failure of the unpacking (a read, a write or a flush that
// failed): the archive's own words, which name the file and the reason.
constexpr const char* kSetupNotUnpackedMessage = "The setup file %s could not be unpacked into the folder %s. %s";

// Unpacks setup.1 of the self-extractor into a new folder; returns the path
// of the first member (the installer program), made runnable. Raises
// IEInstall with the reason, or the archive's own errors (EQiDamaged for a
// damaged setup.1, EpcDiskFull for a full disk, the folder's included). hold, when given, keeps
// the marker open from the moment it is made.
std::string UnpackSetup(const std::string& selfExtractor, std::string& folder, OSFile* hold = nullptr);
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
// True when a RunOnce command names a file inside the folder: an install
// resumes from it later.
bool NamedByRunOnce(const std::string& folder);
// Holds a loader folder as in use for the life of the returned handle
// (closed when the folder is not a loader folder).
OSFile HoldLoaderFolder(const std::string& folder);
// Removes the loader folders that earlier runs left under
// $XDG_CACHE_HOME/qninstall (a failed or killed install), except keep:
// never one that a program holds or that a RunOnce command names (an
// install that resumes from it). Returns the number removed.
int RemoveEarlierLoaderFolders(const std::string& keep);
// Removes $XDG_CACHE_HOME/qninstall when nothing is left in it.
void RemoveEmptyLoaderParent();
