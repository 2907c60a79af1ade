#include "installer/loader.h"

#include "installer/distribution.h"
#include "installer/qi_compress.h"
#include "installer/qi_routines.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/core/strings.h"
#include "platform/os/private_folder.h"
#include "platform/os/user_dirs.h"

bool HasSelfExtractorTrailer(const std::string& path) {
  try {
    ReadTrailer(path);
    return true;
  } catch (const IEInstall&) {
    return false;
  }
}

bool IsLoaderStart(const std::string& programFile, const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a.size() >= 2 && a[0] == '-' && (a[1] == 'e' || a[1] == 'E')) return false;
  return HasSelfExtractorTrailer(programFile);
}

std::string UnpackSetup(const std::string& selfExtractor, std::string& folder) {
  TSelfExtractorTrailer trailer = ReadTrailer(selfExtractor);
  folder = CreatePrivateFolderIn(XdgCacheHome() + "/qninstall", "setup-");
  if (folder.empty()) throw IEInstall("Cannot create the folder %s", XdgCacheHome() + "/qninstall");
  OSFile marker;
  FileOpenOptions o;
  o.access = FileAccess::ReadWrite;
  o.create = FileCreate::CreateNew;
  if (marker.Open(JoinPath(folder, kLoaderMarker), o) != 0)
    throw IEInstall("Cannot create the file %s", JoinPath(folder, kLoaderMarker));
  marker.Close();
  try {
    TQiCompress archive(nullptr);
    archive.SetCompressedFile(selfExtractor);
    archive.Offset = trailer.Setup1Start;
    archive.ExtractDirectory = folder;
    archive.Overwrite = owAlways;
    if (archive.Count() < 1) throw IEInstall("The archive %s holds no files", selfExtractor);
    std::string program = JoinPath(folder, SafeMemberName(archive.Headers().Items(0).Data.Path));
    for (int i = 0; i < archive.Count(); ++i) archive.FilesToProcess().Add(archive.Headers().Items(i).Data.Path);
    archive.Extract();
    if (!MakeFileRunnable(program)) throw IEInstall("Cannot open the file %s", program);
    return program;
  } catch (...) {
    RemoveLoaderFolder(folder);
    throw;
  }
}

std::vector<std::string> LoaderArguments(const std::string& program, const std::string& selfExtractor,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program, "-e" + ExtractFileName(selfExtractor),
                                   "-s" + ExtractFileDir(selfExtractor), "-c"};
  for (const std::string& a : args)
    if (UpperCase(a) == "*TODISK") {
      argv.push_back("-f");
      break;
    }
  return argv;
}

int RunLoader(const std::string& selfExtractor, const std::vector<std::string>& args, const TProgramRunner& runner) {
  std::string folder;
  std::string program = UnpackSetup(selfExtractor, folder);
  std::vector<std::string> argv = LoaderArguments(program, selfExtractor, args);
  if (runner) return runner(argv);
  int exitCode = 0;
  if (RunProcessAndWait(argv, folder, &exitCode) != 0) throw IEInstall("Cannot run the program %s", program);
  return exitCode;
}

bool IsLoaderFolder(const std::string& folder) { return FileExists(JoinPath(folder, kLoaderMarker)); }

bool RemoveLoaderFolder(const std::string& folder) {
  return IsLoaderFolder(folder) && RemoveFolderTree(folder);
}
