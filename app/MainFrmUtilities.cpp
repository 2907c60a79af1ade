// The launchers of the utility tools. Each tool is a modal window owned by the
// main window, made when asked for and freed when it closes.
#include <map>
#include <string>

#include "app/MainFrm.h"
#include "utilities/ui/ConvertFrm.h"
#include "utilities/ui/CoPhoneCodesFrm.h"
#include "utilities/ui/DiskUseFrm.h"
#include "utilities/ui/DomainsFrm.h"
#include "utilities/ui/InfoDrivesFrm.h"
#include "utilities/ui/InfoMemFrm.h"
#include "utilities/ui/InfoSysFrm.h"
#include "utilities/ui/InfoVidFrm.h"
#include "utilities/ui/LoanCalcFrm.h"
#include "utilities/ui/NetStatFrm.h"
#include "utilities/ui/SecDelFrm.h"
#include "utilities/ui/ZipFrm.h"

// Fills the map with one closure per tool button, keyed by handler name. A click builds the window
// on the stack and ShowModal holds the closure until that window closes, so the tool is destroyed
// as the closure returns and the next click starts with a newly built one.
void RegisterUtilityHandlers(TMnForm& form, std::map<std::string, TNotifyEvent>& handlers) {
  // The closures copy this pointer and run long after this function has returned, so the main
  // window must outlive the map's entries.
  TMnForm* main = &form;
  handlers["BtnConvertClick"] = [main](TObject*) {
    // The icon is fetched from the main window's button at the click, not at registration, so the
    // button need only exist by then.
    TConvertForm tool(main, main->MnBtnExit->icon());
    tool.ShowModal();
  };
  handlers["BtnCoPhoneCodesClick"] = [main](TObject*) {
    TCoPhoneCodesForm tool(main);
    // Must come before ShowModal, which does not return until the window is closed.
    tool.Place(*main);
    tool.ShowModal();
  };
  handlers["BtnEmailDomainClick"] = [main](TObject*) {
    TDomainsForm tool(main);
    tool.Place(*main);
    tool.ShowModal();
  };
  handlers["BtnAmortClick"] = [main](TObject*) {
    TLoanCalcForm tool(main, main->MnBtnExit->Glyph(), main->WpBtnFilePrint->Glyph());
    tool.ShowModal();
  };
  handlers["BtnDiskUsageClick"] = [main](TObject*) {
    TDiskUseForm tool(main, main->MnBtnExit->Glyph());
    DiskUseForm = &tool;
    tool.ShowModal();
  };
  handlers["BtnSysInfoClick"] = [main](TObject*) {
    TInfoSysForm tool(main);
    tool.ShowModal();
  };
  handlers["BtnMemInfoClick"] = [main](TObject*) {
    TInfoMemForm tool(main, main->MnBtnExit->Glyph());
    tool.ShowModal();
  };
  handlers["BtnDrvInfoClick"] = [main](TObject*) {
    TInfoDrivesForm tool(main);
    tool.ShowModal();
  };
  handlers["BtnVidInfoClick"] = [main](TObject*) {
    TInfoVidForm tool(main);
    tool.ShowModal();
  };
  handlers["BtnNetStatClick"] = [main](TObject*) {
    TNetStatForm tool(main, main->MnBtnExit->Glyph());
    tool.ShowModal();
  };
  handlers["BtnWipeFileClick"] = [main](TObject*) {
    TSecDelForm tool(main);
    tool.ShowModal();
  };
  handlers["BtnZipClick"] = [main](TObject*) {
    TZipForm tool(main, main->MnBtnExit->Glyph());
    tool.ShowModal();
  };
}
