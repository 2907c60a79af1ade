// The data module: every table and shared non-visual component of the
// suite (tables with their data sources, the two search queries, the mail,
// dial-up, dialler and fax components, the password scrambler, the tray
// and popup menus, the backup and mail-check timers), created second at
// start-up and alive until the program ends. Forms reach it through the
// global DataMod.
#ifndef QN_APP_DATAMODU_H
#define QN_APP_DATAMODU_H

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/QdbTb.h"
#include "fax/qc_com_port.h"
#include "fax/qc_fax_converter.h"
#include "fax/qc_receive_fax.h"
#include "fax/qc_send_fax.h"
#include "fax/ui/qc_fax_status_window.h"
#include "fax/ui/qn_dialer.h"
#include "mail/mail_utils.h"
#include "mail/message.h"
#include "mail/pop.h"
#include "mail/ras.h"
#include "mail/scrambler.h"
#include "mail/smtp.h"
#include "platform/data/db.h"
#include "platform/os/end_signals.h"
#include "platform/ui/datamodule.h"
#include "platform/ui/forms.h"
#include "platform/ui/menus.h"
#include "platform/ui/views.h"

class TMnForm;
class TSpellDlg;
class TStoredUidls;

// One tray menu entry: item name, caption, the main window handler it runs
// (empty for a separator), and whether it starts a new menu column.
struct TTrayMenuEntry {
  const char* ItemName;
  const char* Caption;
  const char* Handler;
  bool NewColumn;
};
// The 32 entries in menu order.
const std::vector<TTrayMenuEntry>& TrayMenuEntries();

// The appointments table: filtered, it shows the appointments of its first
// day and of every later day, in "datetimeidx" order (date, then time). The
// filter is a range of that index from the first day on, so opening the
// list or choosing another day reads only the keys in view, never every
// appointment. Switching the filter off lifts the range and shows every
// appointment; switching it on again sets it anew.
class TClApptsTable : public TQdbTable {
 public:
  using TQdbTable::TQdbTable;
  // Shows the appointments from the day (its date part) on and goes to the
  // first; the same day again reads the table afresh.
  void SetFirstDay(TDateTime day);
  void SetFiltered(bool value) override;

 protected:
  void DoAfterOpen() override;

 private:
  void ApplyDayRange();
  TDateTime FFirstDay = 0;
};

// The SQL texts of the search queries for a program folder; any '"' in the
// folder is doubled, so that the folder name cannot change the statement.
std::vector<std::string> ClQueryLines(const std::string& appDir);
std::vector<std::string> WmQueryLines(const std::string& appDir);

// The largest value of the 32-bit integer field among the rows of the
// table's file (0 for none), read through a cursor of its own so that the
// table's own position and state stay as they are. With an index on the
// field the last key answers; without one every row is read. Numbers given
// out from a settings line start above it, so that rows loaded by other
// means (qdb sql) never meet a number given out twice.
int32_t LargestNumberIn(const TQdbTable& table, const std::string& field, const std::string& index = "");

// "BK" + n with at least six digits.
std::string BackupFileName(int n);

// An engine error that shows a table's files damaged (FileDamageOf) gets
// lines naming the table (its path without extension), the damaged file
// and what is wrong in it, and the `qdb check` command that shows the
// damage, so that a start-up it stops says what to look at.
void NameDamagedTable(EQdbEngineError& e, const std::string& table);

// The schema texts of app/schema built into the program, by file name
// without extension: the fields the suite creates each of its tables with.
const std::vector<std::pair<std::string, std::string_view>>& SuiteSchemaTexts();

// Raises when the open table (its path without extension) has other fields
// than the suite creates it with, as a data file of another table copied
// over its own would: the message names the table and its data file, and
// the first fields that differ, so that the start it stops says what to
// look at instead of failing later on a field that is not there. A table
// the suite has no schema for passes.
void CheckSuiteFields(TQdbTable& table);

class TDataMod : public TDataModule {
 public:
  // Creates the components with their stored settings and runs
  // DataModCreate, which opens every table in the program's Data folder.
  // A table that cannot be opened raises the engine's error.
  explicit TDataMod(TComponent* owner);
  ~TDataMod() override;
  std::string ClassName() const override { return "TDataMod"; }

  // Tables in creation order, and their data sources.
  TQdbTable* CbNotesTbl;
  TQdbTable* ClTasksTbl;
  TQdbTable* CbContTbl;
  TQdbTable* MlAcctTbl;
  TQdbTable* ECatTbl;
  TQdbTable* EmailTbl;
  TQdbTable* WebMarksTbl;
  TQdbTable* RefDocTbl;
  TQdbTable* ClApptsTbl;
  TDataSource* CbContSrc;
  TDataSource* CbNotesSrc;
  TDataSource* ClApptsSrc;
  TDataSource* ClTasksSrc;
  TDataSource* EmailSrc;
  TDataSource* ECatSrc;
  TDataSource* WebMarksSrc;
  TDataSource* RefDocSrc;
  TDataSource* MlAcctSrc;
  TQdbQuery* ClQuery;
  TQdbQuery* WmQuery;

  TqmPOP* MlqmPOP;
  // While a Get email runs: the ids of the mails stored from the account
  // (see TStoredUidls); not owned.
  TStoredUidls* PopStoredIds = nullptr;
  TqmRemotePOP* MlRmtPOP;
  TqmSMTP* MlSMTP;
  TqmMessage* MlqmMsg;
  TqsRas* MlqsRas1;
  TDialer* Dialer1;
  TImageList* MlDirImages;
  TSpellDlg* SpellDlg1;
  TQcComPort* ComPort;
  TQcSendFax* SendFax;
  TQcReceiveFax* RecvFax;
  TQcFaxStatus* FaxStat;
  TQcFaxConverter* FaxConv;
  TQcFaxLog* FaxLog;
  TqnScrambler* Encrypt;
  TPopupMenu* TrayMenu;
  TPopupMenu* WpMenu;
  TPopupMenu* MlMenu;
  TTimer* TimerBackup;
  TTimer* TimerCkMail;

  // Every table of the module in creation order.
  std::vector<TQdbTable*> Tables() const;

  void DataModCreate(TObject* Sender);
  void TimerBackupTimer(TObject* Sender);
  void TimerCkMailTimer(TObject* Sender);
  // The appointment list shows the day and every later day.
  void ClApptsTblFilterFrom(TDateTime day);
  void EmailTblAfterPost(TDataSet* DataSet);
  // The address column of a Sent mail that left without the server's
  // answer carries the mark after the address, so that the list tells it
  // from a confirmed one.
  void EmailTblAfterOpen(TDataSet* DataSet);
  void RefDocTblAfterPost(TDataSet* DataSet);
  void CbContTblAfterPost(TDataSet* DataSet);
  void MlAcctTblBeforePost(TDataSet* DataSet);
  void MlAcctTblAfterPost(TDataSet* DataSet);
  void MlAcctTblAfterDelete(TDataSet* DataSet);
  // Set by the settings dialog while the user has typed a new password
  // into the account row being edited; cleared after every post.
  bool PasswordEdited = false;

  // Tray menu handlers: each runs the main window handler of its entry.
  void Exit1Click(TObject* Sender);
  void AddaNewContact1Click(TObject* Sender);
  void AddaNewWebMark1Click(TObject* Sender);
  void AddaCalendarTask1Click(TObject* Sender);
  void AddanAppointment1Click(TObject* Sender);
  void ReferenceDocuments1Click(TObject* Sender);
  void PaymentCalculator1Click(TObject* Sender);
  void ConvertUSMetric1Click(TObject* Sender);
  void SystemInformation1Click(TObject* Sender);
  void MemoryInformation1Click(TObject* Sender);
  void ViewSentFaxes1Click(TObject* Sender);
  void DataModuleFormViewSentFaxLog1Click(TObject* Sender);
  void DataModuleFormQnZip1Click(TObject* Sender);
  void DataModuleFormViewReceivedFaxLog1Click(TObject* Sender);
  void DataModuleFormViewReceivedFaxes1Click(TObject* Sender);
  void DataModuleFormDrivesInformation1Click(TObject* Sender);
  void DataModuleFormVideoInformation1Click(TObject* Sender);
  void DataModuleFormReceiveaFax1Click(TObject* Sender);
  void DataModuleFormPGPactions1Click(TObject* Sender);
  void DataModuleFormYearlyCalendar1Click(TObject* Sender);
  void DataModuleFormSecureFileDelete1Click(TObject* Sender);
  void DataModuleFormAddanEmailfromClipboard1Click(TObject* Sender);
  void DataModuleFormInternetDomainCodes1Click(TObject* Sender);
  void DataModuleFormMixMasterUpdate1Click(TObject* Sender);
  void DataModuleFormCountryPhoneCodes1Click(TObject* Sender);
  void DataModuleFormPortConnections1Click(TObject* Sender);
  void DataModuleFormDiskUsageDupFiles1Click(TObject* Sender);
  void DataModuleFormMonthCalendar1Click(TObject* Sender);

  // The word processor's popup menu (DataModuDocuments.cpp).
  void Cut1Click(TObject* Sender);
  void Copy1Click(TObject* Sender);
  void Paste1Click(TObject* Sender);
  void DataModuleFormSelectAll1Click(TObject* Sender);
  void Left1Click(TObject* Sender);
  void Center1Click(TObject* Sender);
  void Right1Click(TObject* Sender);
  void Bullet1Click(TObject* Sender);
  void DataModuleFormCharacter1Click(TObject* Sender);
  void InsertFile1Click(TObject* Sender);
  void DataModuleFormPGPpublickey1Click(TObject* Sender);
  void DataModuleFormDocStats1Click(TObject* Sender);

  // The mail, dial-up and fax components' events (DataModuMail.cpp).
  void BindMailEvents();
  void MlqmPOPOpen(TObject* Sender);
  void MlqmPOPClosing(TObject* Sender);
  void MlqmPOPClosed(TObject* Sender);
  void MlqmPOPCancel(TObject* Sender);
  void MlqmPOPError(TObject* Sender, std::string& Msg);
  void MlqmPOPProgress(TObject* Sender, int Perc, int Transferred);
  void MlqmPOPRetrieving(TObject* Sender, int Num);
  // Stores the message just retrieved (the last of MlqmPOP's list) in the
  // InBox; a failure raises, so the client never deletes it on the server.
  void MlqmPOPRetrieved(TObject* Sender, int Num);
  void MlRmtPOPError(TObject* Sender, std::string& Msg);
  void MlSMTPOpen(TObject* Sender);
  void MlSMTPPrepare(TObject* Sender);
  void MlSMTPSending(TObject* Sender);
  void MlSMTPProgress(TObject* Sender, int Perc, int Transferred);
  void MlSMTPClosing(TObject* Sender);
  void MlSMTPClosed(TObject* Sender);
  void MlSMTPError(TObject* Sender, std::string& Msg);
  void MlqsRas1StatusChange(TObject* Sender, const std::string& Status);
  void MlqsRas1Disconnected(TObject* Sender);
  void SendFaxFaxError(TObject* Sender, int ErrorCode);
  void RecvFaxFaxError(TObject* Sender, int ErrorCode);
  void SendFaxFaxFinish(TObject* Sender, int ErrorCode);
  void RecvFaxFaxFinish(TObject* Sender, int ErrorCode);
  // The fax file the running send made for itself (empty when none): one
  // that went to nobody goes again at the send's end.
  std::string SentFaxMade;
  // Ctrl+C, a logout or a kill (SIGINT, SIGTERM, SIGHUP; one ignored when
  // the session starts stays ignored) while a fax session runs ends the
  // session as its Cancel does: the modem hung up, the pages kept and named
  // in the log, the port and its lock file let go. The program then ends
  // by the signal. Watched from the session's start to its finish.
  void WatchEndSignals(TQcCustomAbstractFax* fax);
  // At the finish: the watch ends; the signal that came during it (0: none).
  int EndSignalWatch();
  std::unique_ptr<TEndSignalWatch> FaxSignalWatch;
  std::atomic<int> FaxEndSignal{0};
  // True while the periodic mail check drives MlRmtPOP (Get email waits).
  bool MailCheckRunning = false;

  // The mail viewer's popup menu.
  void MlMenuPopup(TObject* Sender);
  void MlMiBigViewClick(TObject* Sender);
  void MlMiCopyClick(TObject* Sender);
  void Close1Click(TObject* Sender);
  void SelectAllandCopy1Click(TObject* Sender);

 private:
  // made: the table to set up (of a class of its own), or nullptr for a plain one.
  TQdbTable* MakeTable(const std::string& name, const std::string& designPath, TQdbTable* made = nullptr);
  TDataSource* MakeSource(const std::string& name, TDataSet* dataSet);
  void BuildMenus();
  void BuildTrayMenu();
  void BindWpMenu();
  void CallMain(const char* handler);
};

extern TDataMod* DataMod;

#endif  // QN_APP_DATAMODU_H
