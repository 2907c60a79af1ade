// The standard path specifiers on a real install project: one of each made
// and named, found by class, the system folders in a temporary XDG root,
// and the specifiers that expand through install objects with their checks.
#include "installer/path_specifier.h"

#include <gtest/gtest.h>

#include "install_fixture.h"
#include "installer/path_expansion.h"
#include "installer/shell_link.h"

namespace {

std::string Expand(TComponent* form, const char* name, TComponent* object) {
  return static_cast<TCustomPathSpecifier*>(form->FindComponent(name))->ExpandFor(object);
}

std::string Error(const std::function<void()>& f) {
  try {
    f();
  } catch (const IEPathSpecifier& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(PathSpecifiers, OneOfEachNamedInRegistrationOrder) {
  TInstallRoot r;
  TProject p(r, {}, "");
  const char* names[] = {"qiBDEDLL",          "qiCommonFiles", "qiContainerArchiveFile", "qiContainerDestDir",
                         "qiDesktopMenu",     "qiInstallSource", "qiMainInstall",        "qiProgramFiles",
                         "qiProgramMenu",     "qiStartMenu",   "qiStartupMenu",          "qiSystem",
                         "qiMainArchiveFile", "qiWindow"};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(p.Form.Components(i)->Name(), names[i]);
  const size_t count = StandardPathSpecifiers().size();
  EnsureStandardSpecifiers(&p.Form);  // a second container on the same form makes none
  EXPECT_EQ(StandardPathSpecifiers().size(), count);
  EXPECT_EQ(FindStandardSpecifier<TqiDesktopMenu>(), p.Form.FindComponent("qiDesktopMenu"));
  // A link brings the object-link specifier once.
  auto* a = new TInstallShellLink(&p.Form);
  new TInstallShellLink(&p.Form);
  EXPECT_EQ(a->Owner()->FindComponent("qiObjectLink"), FindStandardSpecifier<TqiObjectLink>());
  EXPECT_EQ(StandardPathSpecifiers().size(), count + 1);
}

TEST(PathSpecifiers, SystemFoldersFromTheXdgRootAndTheStore) {
  TInstallRoot r;
  TProject p(r, {}, "");
  const std::string share = r.Root + "/.local/share";
  const std::pair<const char*, std::string> cases[] = {
      {"qiProgramFiles", share},
      {"qiCommonFiles", share + "/Common Files"},
      {"qiStartMenu", share + "/applications"},
      {"qiProgramMenu", share + "/applications/Programs"},
      {"qiStartupMenu", r.Root + "/.config/autostart"},
      {"qiDesktopMenu", r.Root + "/Desktop"},
      {"qiWindow", share + "/qninstall"},
      {"qiSystem", share + "/qninstall/system"},
      {"qiBDEDLL", share + "/Borland/Common Files/BDE"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(Expand(&p.Form, name, nullptr), want) << name;
  RegWriteString(4, "\\Software\\Borland\\Database Engine", "DLLPath", "");
  EXPECT_EQ(Expand(&p.Form, "qiBDEDLL", nullptr), share + "/Borland/Common Files/BDE");
  RegWriteString(4, "\\Software\\Borland\\Database Engine", "DLLPath", "/opt/bde;/other");
  EXPECT_EQ(Expand(&p.Form, "qiBDEDLL", nullptr), "/opt/bde");
  auto* desktop = static_cast<TCustomPathSpecifier*>(p.Form.FindComponent("qiDesktopMenu"));
  EXPECT_EQ(desktop->Description(), "Path of the Desktop");
  EXPECT_EQ(desktop->ShortDescription(), "Desktop");
}

TEST(PathSpecifiers, ObjectSpecifiersExpandThroughTheTreeAndCheckTheirObject) {
  TInstallRoot r;
  TProject p(r, {"-s" + r.Dist}, "");
  TInstallFile* table = p.Files.back();  // Data\table.DAT
  const std::string dest = p.DestDir();
  EXPECT_EQ(dest, r.Root + "/.local/share/Product");
  EXPECT_EQ(Expand(&p.Form, "qiContainerDestDir", table), dest + "/Data");
  EXPECT_EQ(Expand(&p.Form, "qiContainerDestDir", p.App), dest);
  EXPECT_EQ(Expand(&p.Form, "qiMainInstall", table), dest);
  EXPECT_EQ(Expand(&p.Form, "qiInstallSource", table), r.Dist);
  EXPECT_EQ(Expand(&p.Form, "qiMainArchiveFile", nullptr), r.Dist + "/files.1");
  auto* destSpec = static_cast<TCustomPathSpecifier*>(p.Form.FindComponent("qiContainerDestDir"));
  EXPECT_EQ(destSpec->DescriptionFor(p.App), "Main installation directory");
  EXPECT_EQ(destSpec->DescriptionFor(&p.Form), "Path of the group (container)");

  auto* link = new TInstallShellLink(&p.Form);
  link->SetName("Link1");
  const std::pair<std::function<void()>, std::string> errors[] = {
      {[&] { Expand(&p.Form, "qiContainerDestDir", &p.Form); },
       "must be a TInstallObject to use the qiContainerDestDir path specifier"},
      {[&] { Expand(&p.Form, "qiContainerDestDir", link); },
       "Cannot use ddContainerDestDir for Link1 unless you assign a Container"},
      {[&] { Expand(&p.Form, "qiContainerArchiveFile", link); },
       "Cannot use ddContainerArchiveFile for Link1 unless you assign a Container"},
      {[&] { Expand(&p.Form, "qiMainInstall", p.Engine); },
       "Cannot use the ddMainInstallDir path specifier for a TInstall component"},
      {[&] { Expand(&p.Form, "qiObjectLink", link); },
       "Cannot use ddObjectLink for Link1 unless you assign a value to ObjectLink"},
      {[&] { Expand(&p.Form, "qiObjectLink", table); },
       "must be a TCustomInstallShellLink to use the qiObjectLink path specifier"},
  };
  for (const auto& [f, text] : errors) EXPECT_NE(Error(f).find(text), std::string::npos) << Error(f);
}

TEST(PathSpecifiers, TheSelfExtractorNamesTheMainArchive) {
  TInstallRoot r;
  {
    TProject p(r, {"-s" + r.Dist, "-esetup.exe"}, "");
    EXPECT_EQ(Expand(&p.Form, "qiMainArchiveFile", nullptr), r.Dist + "/setup.exe");
  }
  TProject p(r, {"-s" + r.Dist, "-e"}, "");
  EXPECT_NE(Error([&] { Expand(&p.Form, "qiMainArchiveFile", nullptr); })
                .find("You forgot to pass in the name of the self-extracting executable. Usage example: \"-eSetup.exe\""),
            std::string::npos);
}

}  // namespace
