/*
 * Holds the program's shared non-visual parts: database tables and their sources, search queries,
 * mail and fax components, timers and popup menus. The constructor creates and links them;
 * DataModCreate then points the tables at the program folder, opens them and checks their fields.
 * Table events flush posted rows, scramble an edited mail password and keep the account count up
 * to date. Menu commands are mostly passed on to the main window, and those handlers do nothing
 * while it does not exist.
 */
#include "app/DataModu.h"

#include <QApplication>
#include <QClipboard>
#include <algorithm>
#include <cstdio>
#include <system_error>

#include "app/MailStore.h"
#include "app/MainFrm.h"
#include "app/SetupFrm.h"
#include "app/WpDocuments.h"
#include "app/organiser_pages.h"
#include "controls/Spell32.h"
#include "engine/tools/qdb_schema.h"
#include "mail/ui/MlBigViewFrm.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/buttons.h"
#include "platform/ui/prompts.h"

// Set at the start of the constructor and cleared by the destructor or by a failed construction;
// other forms reach the tables through it.
TDataMod* DataMod = nullptr;

// The entries are in menu order. BuildTrayMenu looks ItemName up in its own table of handlers, so
// a new entry needs a line there too or its item does nothing when clicked.
const std::vector<TTrayMenuEntry>& TrayMenuEntries() {
  static const std::vector<TTrayMenuEntry> entries{
      {"AddaNewContact1", "Add a New Contact", "CbBtnAddClick", false},
      {"AddaNewWebMark1", "Add a New WebMark", "WmBtnAddClick", false},
      {"N1", "-", "", false},
      {"AddaCalendarTask1", "Add a Calendar Task", "ClBtnTaskAddClick", false},
      {"AddanAppointment1", "Add an Appointment", "ClBtnApptAddClick", false},
      {"MonthCalendar1", "Month Calendar", "ClBtnMonthViewClick", false},
      {"YearlyCalendar1", "Yearly Calendar", "BtnYearCalClick", false},
      {"CountryPhoneCodes1", "Country Phone Codes", "BtnCoPhoneCodesClick", false},
      {"N2", "-", "", false},
      {"AddanEmailfromClipboard1", "Add email from Clipboard", "BtnAddEmailClick", false},
      {"InternetDomainCodes1", "Internet Domain Codes", "BtnEmailDomainClick", false},
      {"ReferenceDocuments1", "Reference Documents", "BtnRefDocFileClick", false},
      {"ViewSentFaxLog1", "View Sent Fax Log", "BtnSentFaxLogClick", false},
      {"ViewSentFaxes1", "View Sent Faxes", "BtnViewSentFaxesClick", false},
      {"ViewReceivedFaxLog1", "View Received Fax Log", "BtnRecvFaxLogClick", false},
      {"ViewReceivedFaxes1", "View Received Faxes", "BtnViewRecvFaxesClick", false},
      {"SystemInformation1", "System Information", "BtnSysInfoClick", true},
      {"MemoryInformation1", "Memory Information", "BtnMemInfoClick", false},
      {"DrivesInformation1", "Drives Information", "BtnDrvInfoClick", false},
      {"VideoInformation1", "Video Information", "BtnVidInfoClick", false},
      {"N3", "-", "", false},
      {"PaymentCalculator1", "Payment Calculator", "BtnAmortClick", false},
      {"ConvertUSMetric1", "Convert US <--> Metric", "BtnConvertClick", false},
      {"QnZip1", "Qn Zip", "BtnZipClick", false},
      {"DiskUsageDupFiles1", "Disk Usage/Dup Files", "BtnDiskUsageClick", false},
      {"ReceiveaFax1", "Receive a Fax", "BtnRecvFaxClick", false},
      {"PGPactions1", "PGP actions", "BtnPgpClick", false},
      {"SecureFileDelete1", "Secure File Delete", "BtnWipeFileClick", false},
      {"MixMasterUpdate1", "MixMaster Update", "BtnMixClick", false},
      {"PortConnections1", "Port Connections", "BtnNetStatClick", false},
      {"N4", "-", "", false},
      {"Exit1", "Exit", "MnBtnExitClick", false},
  };
  return entries;
}

namespace {

// Puts the path in double quotes for use as a table name in SQL. A quote inside the path is
// doubled so that it does not end the name early: a"b becomes "a""b".
std::string QuotedTable(const std::string& appDir, const std::string& table) {
  std::string path = appDir + "Data/" + table;
  std::string quoted = "\"";
  for (char c : path) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

}  // namespace

// The column is put in upper case by the query, so the text given for :searchstring should be
// upper case too, with its own % wildcards.
std::vector<std::string> ClQueryLines(const std::string& appDir) {
  return {"SELECT * FROM " + QuotedTable(appDir, "calappts"),
          "WHERE (UPPER(Appt) LIKE :searchstring)"};
}

// The four conditions share one parameter name, so a web mark is found if the text matches its
// name, address, category or notes.
std::vector<std::string> WmQueryLines(const std::string& appDir) {
  return {"SELECT * FROM " + QuotedTable(appDir, "webmarks"),
          "WHERE (",
          "UPPER(Name) LIKE  :searchstring OR",
          "UPPER(URL) LIKE :searchstring OR",
          "UPPER(Category) LIKE :searchstring OR",
          "UPPER(Notes) LIKE :searchstring)"};
}

std::string BackupFileName(int n) {
  char text[24];
  // The precision pads with zeros: 1 gives BK000001. Numbers above 999999 simply become longer and
  // still fit the buffer.
  std::snprintf(text, sizeof text, "BK%.6d", n);
  return text;
}

// Extends the message of the exception in place, so a caller that rethrows it passes on the longer
// text. An error that carries no file damage is left as it is.
void NameDamagedTable(EQdbEngineError& e, const std::string& table) {
  const TFileDamage damage = FileDamageOf(e);
  if (!damage.Damaged()) return;
  const std::string damaged = damage.File.empty()
                                  ? "The table " + table
                                  : "The " + damage.Kind + " file " + damage.File + " of the table " + table;
  e.SetMessage(e.Message() + "\r\n\r\n" + damaged + " is damaged: " + damage.What + ".\r\n\"qdb check " + table +
               "\" shows the damage.");
}

void CheckSuiteFields(TQdbTable& table) {
  // The schema texts are parsed on the first call and kept, since this check runs once for each
  // table at start-up.
  static const std::vector<TSchemaTable> schemas = [] {
    std::vector<TSchemaTable> all;
    for (const auto& [name, text] : SuiteSchemaTexts())
      for (TSchemaTable& t : ParseSchema(std::string(text), name + ".schema")) all.push_back(std::move(t));
    return all;
  }();
  const std::string name = ExtractFileName(table.TableName());
  // Found by table name without regard to case; the folder was cut off above.
  const auto own = std::find_if(schemas.begin(), schemas.end(),
                                [&](const TSchemaTable& t) { return AnsiSameText(t.Name, name); });
  const auto* cursor = dynamic_cast<const TDataFileCursor*>(table.Cursor());
  // A table without a schema of that name is accepted unchecked. So is one whose cursor is not a
  // data file cursor, and a null cursor ends up here as well, so call this after Open.
  if (own == schemas.end() || cursor == nullptr) return;
  const std::vector<std::string> differences = SchemaFieldDifferences(cursor->File(), *own, "Quillion");
  if (differences.empty()) return;
  constexpr size_t kShown = 3;
  std::string listed;
  // Lists at most three differences: five of them read as "a; b; c; and 2 more".
  for (size_t i = 0; i < differences.size() && i < kShown; ++i) listed += (i ? "; " : "") + differences[i];
  if (differences.size() > kShown) listed += "; and " + std::to_string(differences.size() - kShown) + " more";
  throw Exception("The data file " + cursor->File().FileName() + " of the table " + table.TableName() +
                  " is not a " + own->Name + " table of Quillion: its fields are not the ones Quillion creates it "
                  "with (" + listed + ").");
}

int32_t LargestNumberIn(const TQdbTable& table, const std::string& field, const std::string& index) {
  // A reader of its own leaves the caller's row, filter and range alone, and is not limited by
  // them.
  TQdbTable reader(nullptr);
  reader.SetTableName(table.TableName());
  if (!index.empty()) reader.SetIndexName(index);
  reader.Open();
  int32_t largest = 0;
  TField* value = reader.FieldByName(field);
  // With an index the last row is taken as the largest, which holds only if the index sorts by
  // this field in ascending order. Without one, every row is read.
  if (!index.empty()) {
    reader.Last();
    // Bof and Eof together mean an empty table. The result is then 0, as it also is when no value
    // is above 0.
    if (!(reader.Bof() && reader.Eof())) largest = std::max(largest, value->AsInteger());
  } else {
    for (reader.First(); !reader.Eof(); reader.Next()) largest = std::max(largest, value->AsInteger());
  }
  reader.Close();
  return largest;
}

TDataMod::TDataMod(TComponent* owner) try : TDataModule(owner) {
  SetName("DataMod");
  // Set before the parts are built, so code called during construction can already use the
  // pointer; the handler at the end takes it back on failure.
  DataMod = this;
  // Creation order of the tables: it is the order they open in.
  CbNotesTbl = MakeTable("CbNotesTbl", "C:\\Quillion\\Data\\cbnotes");
  ClTasksTbl = MakeTable("ClTasksTbl", "C:\\Quillion\\Data\\caltasks");
  CbContTbl = MakeTable("CbContTbl", "C:\\Quillion\\Data\\contacts");
  MlAcctTbl = MakeTable("MlAcctTbl", "C:\\Quillion\\Data\\mailaccts");
  ECatTbl = MakeTable("ECatTbl", "C:\\Quillion\\Data\\mailcats");
  EmailTbl = MakeTable("EmailTbl", "C:\\Quillion\\Data\\email");
  WebMarksTbl = MakeTable("WebMarksTbl", "C:\\Quillion\\Data\\webmarks");
  RefDocTbl = MakeTable("RefDocTbl", "C:\\Quillion\\Data\\refdocs");
  // Must be a TClApptsTable: ClApptsTblFilterFrom casts this pointer without checking it.
  ClApptsTbl = MakeTable("ClApptsTbl", "C:\\Quillion\\Data\\calappts", new TClApptsTable(this));

  CbContSrc = MakeSource("CbContSrc", CbContTbl);
  CbNotesSrc = MakeSource("CbNotesSrc", CbNotesTbl);
  ClApptsSrc = MakeSource("ClApptsSrc", ClApptsTbl);
  ClTasksSrc = MakeSource("ClTasksSrc", ClTasksTbl);
  EmailSrc = MakeSource("EmailSrc", EmailTbl);
  ECatSrc = MakeSource("ECatSrc", ECatTbl);
  WebMarksSrc = MakeSource("WebMarksSrc", WebMarksTbl);
  RefDocSrc = MakeSource("RefDocSrc", RefDocTbl);
  MlAcctSrc = MakeSource("MlAcctSrc", MlAcctTbl);
  // Typing in a bound control does not start an edit of an account; the table has to be put into
  // edit state explicitly.
  MlAcctSrc->SetAutoEdit(false);

  CbContTbl->SetIndexName("lastname.idx");
  CbNotesTbl->SetIndexName("RecordNumber");
  // Makes the notes a detail of the contacts: only notes with the current contact's RecordNumber
  // are visible.
  CbNotesTbl->SetMasterSource(CbContSrc);
  CbNotesTbl->SetMasterFields("RecordNumber");
  ClApptsTbl->SetIndexName("datetimeidx");
  // Without a main window the list starts from today. The table is normally still closed here, so
  // the day is just stored and takes effect on opening.
  ClApptsTblFilterFrom(MnForm ? MnForm->CalendarDate() : ::Date());
  ClApptsTbl->SetFiltered(true);
  ClTasksTbl->SetIndexName("taskdate");
  EmailTbl->SetIndexName("mltime.idx");
  WebMarksTbl->SetIndexName("wmcategory");
  // Limits the table to rows with this RecordName; other rows are invisible through RefDocTbl.
  RefDocTbl->SetFilter("RecordName = 'SetupRecord'");
  RefDocTbl->SetFiltered(true);
  EmailTbl->AfterPost = [this](TDataSet* d) { EmailTblAfterPost(d); };
  EmailTbl->AfterOpen = [this](TDataSet* d) { EmailTblAfterOpen(d); };
  // A table that is already open has passed its AfterOpen event, so the handler is called by hand.
  if (EmailTbl->Active()) EmailTblAfterOpen(EmailTbl);
  RefDocTbl->AfterPost = [this](TDataSet* d) { RefDocTblAfterPost(d); };
  CbContTbl->AfterPost = [this](TDataSet* d) { CbContTblAfterPost(d); };
  MlAcctTbl->BeforePost = [this](TDataSet* d) { MlAcctTblBeforePost(d); };
  MlAcctTbl->AfterPost = [this](TDataSet* d) { MlAcctTblAfterPost(d); };
  MlAcctTbl->AfterDelete = [this](TDataSet* d) { MlAcctTblAfterDelete(d); };

  ClQuery = new TQdbQuery(this);
  ClQuery->SetName("ClQuery");
  WmQuery = new TQdbQuery(this);
  WmQuery->SetName("WmQuery");
  // The same lock retry settings as MakeTable gives the tables.
  for (TQdbQuery* query : {ClQuery, WmQuery}) {
    query->SetLockRetryCount(15);
    query->SetLockWaitTime(100);
  }

  MlqmPOP = new TqmPOP(this);
  MlqmPOP->SetName("MlqmPOP");
  MlqmPOP->SetTimeOut(120);
  MlRmtPOP = new TqmRemotePOP(this);
  MlRmtPOP->SetName("MlRmtPOP");
  MlRmtPOP->SetTimeOut(120);
  MlqmMsg = new TqmMessage(this);
  MlqmMsg->SetName("MlqmMsg");
  MlSMTP = new TqmSMTP(this);
  MlSMTP->SetName("MlSMTP");
  // MlSMTP sends whatever MlqmMsg holds, so the message is filled in there and not on the sender.
  MlSMTP->MailMessage = MlqmMsg;
  MlqsRas1 = new TqsRas(this);
  MlqsRas1->SetName("MlqsRas1");
  MlqsRas1->ForceService = false;
  MlqsRas1->MinimizeAtConnect = true;
  Dialer1 = new TDialer(this);
  Dialer1->SetName("Dialer1");
  MlDirImages = new TImageList(this, 16, 16);
  MlDirImages->SetName("MlDirImages");
  // Folder pictures: closed and open pairs (any, trash, ..., in and out, sent).
  const TColor folderColors[] = {clOlive, clOlive, clGray,  clGray, clTeal,
                                 clTeal,  clNavy,  clNavy,  clGreen, clGreen};
  const char* folderLetters[] = {"F", "F", "T", "T", "F", "F", "M", "M", "S", "S"};
  // The two arrays run in step and both need ten entries. Images are found by position, so new
  // ones belong at the end: 2 and 3 are the grey T pair, 8 and 9 the green S pair.
  for (int i = 0; i < 10; ++i) MlDirImages->Add(LetterGlyph(folderLetters[i], folderColors[i], 16));

  SpellDlg1 = CreateSpellDlg1(this);

  ComPort = new TQcComPort(this);
  ComPort->SetName("ComPort");
  // The stored settings of the suite's serial port (it opens only for a
  // fax transfer, on the port number of the settings).
  ComPort->SetComNumber(4);
  ComPort->SetInSize(8192);
  ComPort->SetOutSize(8192);
  ComPort->SetHWFlowOptions({hwfUseRTS, hwfRequireCTS});
  // About nine tenths of the input size of 8192, and 819 below is about one tenth; a change of the
  // buffer size should carry both along.
  ComPort->SetBufferFull(7372);
  ComPort->SetBufferResume(819);
  ComPort->SetTraceName("QCOM.TRC");
  ComPort->SetLogName("QCOM.LOG");
  ComPort->SetTapiMode(tmOff);
  FaxStat = new TQcFaxStatus(this);
  FaxStat->SetName("FaxStat");
  FaxLog = new TQcFaxLog(this);
  FaxLog->SetName("FaxLog");
  SendFax = new TQcSendFax(this);
  SendFax->SetName("SendFax");
  RecvFax = new TQcReceiveFax(this);
  RecvFax->SetName("RecvFax");
  // The casts give the list a single element type, so sender and receiver can share the loop. The
  // order matters, because the receiver has to be attached last.
  for (TQcCustomAbstractFax* fax : {static_cast<TQcCustomAbstractFax*>(SendFax),
                                     static_cast<TQcCustomAbstractFax*>(RecvFax)}) {
    fax->SetComPort(ComPort);
    fax->SetStatusDisplay(FaxStat);
    fax->SetFaxLog(FaxLog);
    fax->SetFaxFileExt("QFX");
  }
  SendFax->SetFaxClass(fcUnknown);
  SendFax->SetExitOnError(true);
  SendFax->SetDialAttempts(1);
  SendFax->SetDialRetryWait(10);
  SendFax->SetHeaderLine("$D  $T  $F  $I  $P of $N");
  RecvFax->SetOneFax(true);
  RecvFax->SetConstantStatus(true);
  // "Receive a Fax" waits for one fax: a failed call ends the session (and
  // is told), rather than going back to waiting with the user none the wiser.
  RecvFax->SetExitOnError(true);
  // The receiver was attached last: the status window and the log are its.
  FaxLog->SetFaxHistoryName("QCFAX.HIS");
  FaxConv = new TQcFaxConverter(this);
  FaxConv->SetName("FaxConv");
  FaxConv->SetInputDocumentType(idText);
  FaxConv->SetOptions({coCenterImage, coYield});
  FaxConv->SetTopMargin(5);
  FaxConv->SetLeftMargin(96);
  FaxConv->SetLinesPerPage(55);
  FaxConv->SetFontFile("QCFAX.FNT");
  FaxConv->SetFontType(ffStandard);
  Encrypt = new TqnScrambler(this);
  Encrypt->SetName("Encrypt");
  // Needed before the first edited password is posted, as MlAcctTblBeforePost scrambles with this
  // object.
  Encrypt->Key = ScramblerKey();

  BuildMenus();
  TimerBackup = new TTimer(this);
  TimerBackup->SetName("TimerBackup");
  // A timer with interval 0 does not fire; the backup and mail timers stay idle until they are
  // given an interval.
  TimerBackup->SetInterval(0);
  TimerBackup->OnTimer = [this](TObject* s) { TimerBackupTimer(s); };
  TimerCkMail = new TTimer(this);
  TimerCkMail->SetName("TimerCkMail");
  TimerCkMail->SetInterval(0);
  TimerCkMail->OnTimer = [this](TObject* s) { TimerCkMailTimer(s); };

  BindMailEvents();
  // Assigned last, when the tables, queries, spelling dialog and fax receiver that DataModCreate
  // uses all exist.
  OnCreate = [this](TObject* s) { DataModCreate(s); };
  Created();
} catch (...) {
  // A module that could not be made is no module to reach; the failure
  // goes on to the caller (a function-try-block rethrows).
  if (DataMod == this) DataMod = nullptr;
}

TDataMod::~TDataMod() {
  // Leaves the pointer alone if it already refers to another module.
  if (DataMod == this) DataMod = nullptr;
}

// Uses the table passed in as made, or creates a plain one. Either way it gets the common lock
// settings.
TQdbTable* TDataMod::MakeTable(const std::string& name, const std::string& designPath, TQdbTable* made) {
  TQdbTable* table = made ? made : new TQdbTable(this);
  table->SetName(name);
  // Only the last part of this path survives: DataModCreate turns "C:\Quillion\Data\contacts" into
  // AppDir + "Data/contacts".
  table->SetTableName(designPath);
  table->SetLockRetryCount(15);
  table->SetLockWaitTime(100);
  // Posting does not force a flush by itself, which is why the AfterPost handlers of mail,
  // reference documents and contacts call FlushBuffers.
  table->SetForceBufferFlush(false);
  return table;
}

TDataSource* TDataMod::MakeSource(const std::string& name, TDataSet* dataSet) {
  auto* source = new TDataSource(this);
  source->SetName(name);
  source->SetDataSet(dataSet);
  return source;
}

// Listed in creation order, which DataModCreate follows when opening. A table left out here would
// keep its designed path and stay closed.
std::vector<TQdbTable*> TDataMod::Tables() const {
  return {CbNotesTbl, ClTasksTbl, CbContTbl, MlAcctTbl, ECatTbl,
          EmailTbl,   WebMarksTbl, RefDocTbl, ClApptsTbl};
}

void TDataMod::DataModCreate(TObject*) {
  SpellDlg1->DictionaryPath = AppDir + "Dict/";
  RecvFax->SetDestinationDir(AppDir + "Fax-Recv/");
  for (TQdbTable* table : Tables()) {
    // Closed first, because the table is about to be given another file.
    table->Close();
    table->SetTableName(AppDir + "Data/" + ExtractFileName(table->TableName()));
    try {
      table->Open();
    } catch (EQdbEngineError& e) {
      NameDamagedTable(e, table->TableName());
      // Rethrows the same exception object, now with the table named in its message. The first
      // table that fails ends the start-up sequence, so later ones are not opened.
      throw;
    }
    // Comes after Open because the check reads the fields from the open cursor.
    CheckSuiteFields(*table);
  }
  ClQuery->Close();
  TStringList lines;
  for (const std::string& line : ClQueryLines(AppDir)) lines.Add(line);
  ClQuery->SetSQL(lines);
  // The stored value of the search text until the first search sets it.
  // The query opens with the first search (which sets its own text): opened
  // here with "%" it would read every appointment at every start, a start-up
  // that grows with the calendar for a list nobody has asked for yet.
  ClQuery->ParamByName("searchstring")->SetAsString("%");
  ShortTimeDisplay(ClApptsTbl);
  WmQuery->Close();
  lines.Clear();
  for (const std::string& line : WmQueryLines(AppDir)) lines.Add(line);
  // This query only gets its text here and, like ClQuery, is not opened.
  WmQuery->SetSQL(lines);
}

void TDataMod::TimerBackupTimer(TObject*) {
  if (!MnForm) return;
  // One backup that cannot be written must not leave the later documents
  // without theirs: every modified document gets its slot, and the first
  // failure is reported once for the whole tick. Each backup is written
  // whole beside its name and renamed over it (SaveDocumentTo), so a failed
  // write leaves the earlier backup as it was.
  int n = 1;
  std::string failure;
  for (int i = 0; i < MnForm->DocumentCount(); ++i) {
    // Unmodified documents take no slot: if documents 0 and 2 are modified, they go to BK000001
    // and BK000002. A slot therefore does not identify a document from one tick to the next.
    if (!MnForm->DocumentModified(i)) continue;
    try {
      MnForm->SaveDocumentTo(i, AppDir + "Backup/" + BackupFileName(n));
    } catch (const Exception& e) {
      // Only the first message is kept; the loop goes on to the next document.
      if (failure.empty()) failure = e.Message();
    }
    // Advances after a failure too, so the next document does not write to the slot that just
    // failed.
    ++n;
  }
  if (!failure.empty()) ErrorBox(failure);
}

// The cast relies on the constructor having created ClApptsTbl as a TClApptsTable.
void TDataMod::ClApptsTblFilterFrom(TDateTime day) { static_cast<TClApptsTable*>(ClApptsTbl)->SetFirstDay(day); }

void TClApptsTable::SetFirstDay(TDateTime day) {
  // The whole part of a TDateTime is the day, so the cast drops the time: 36000.75 becomes 36000,
  // and appointments earlier on that day stay in the list.
  FFirstDay = static_cast<double>(static_cast<int64_t>(day));
  // On a closed table the day is only remembered; DoAfterOpen applies it.
  if (!Active()) return;
  if (Filtered()) ApplyDayRange();
  Refresh();
}

// For this table Filtered also switches an index range on and off, so rows before the first day
// are skipped by key instead of being tested one at a time.
void TClApptsTable::SetFiltered(bool value) {
  // Worked out before the base call, which changes what Filtered() returns. It is true only when
  // an active range is being switched off.
  const bool lift = Active() && Filtered() && !value;
  TQdbTable::SetFiltered(value);
  if (!Active()) return;
  if (value) {
    ApplyDayRange();
  } else if (lift) {
    CancelRange();
    // With the range gone, the table moves to the start of the full index.
    First();
  }
}

void TClApptsTable::DoAfterOpen() {
  // The range is set before the base class runs, so an AfterOpen handler already sees the limited
  // rows.
  if (Filtered()) ApplyDayRange();
  TQdbTable::DoAfterOpen();
}

// From the first day's earliest key to the end of the index.
void TClApptsTable::ApplyDayRange() { SetRange({Variant::FromDateTime(FFirstDay)}, {}); }

// Writes a posted mail out at once, since ForceBufferFlush is off for these tables; the handlers
// for RefDocTbl and CbContTbl do the same.
void TDataMod::EmailTblAfterPost(TDataSet*) { EmailTbl->FlushBuffers(); }

void TDataMod::EmailTblAfterOpen(TDataSet*) {
  TField* name = EmailTbl->FindField("SenderName");
  // Both fields are needed by the handler below; a mail table that lacks either keeps its normal
  // display.
  if (!name || !EmailTbl->FindField("MailCategory")) return;
  // The mail list's last column shows the mark of a Sent mail that left
  // without the server's answer, and nothing else of the field.
  name->OnGetText = [](TField* field, std::string& text, bool display) {
    text = field->AsString();
    // When the text is wanted for something other than display, such as editing, the stored value
    // is returned unchanged.
    if (!display) return;
    if (text != kUnconfirmedMark || field->DataSet()->FieldByName("MailCategory")->AsString() != "Sent") text.clear();
  };
}
void TDataMod::RefDocTblAfterPost(TDataSet*) { RefDocTbl->FlushBuffers(); }
void TDataMod::CbContTblAfterPost(TDataSet*) { CbContTbl->FlushBuffers(); }

void TDataMod::MlAcctTblBeforePost(TDataSet*) {
  // Without this flag, posting a change to another field would scramble the already scrambled
  // password a second time.
  if (!PasswordEdited) return;
  TField* password = MlAcctTbl->FieldByName("PopPassword");
  // A scrambled text is 2 x (n + 1) hex digits; one cut to the field's
  // size could never be read back.
  const int longest = password->Size() / 2 - 1;
  if (static_cast<int>(password->AsString().size()) > longest) {
    // Thrown before anything is changed: the row is not posted, and PasswordEdited stays set, so
    // the next attempt is checked again.
    throw EDatabaseError("The password can be at most " + std::to_string(longest) + " characters long");
  }
  Encrypt->Action = atEncryption;
  Encrypt->Input = password->AsString();
  try {
    Encrypt->Execute();
  } catch (...) {
    // Nothing typed may reach the table unscrambled.
    password->Clear();
    PasswordEdited = false;
    // Passing the exception on stops the post. The field is empty by now, so there is nothing left
    // that needs scrambling and the flag can be down.
    throw;
  }
  // The scrambled text replaces the typed one in the row being posted. The flag is lowered only
  // after that, so later posts leave the value alone.
  password->SetAsString(Encrypt->Output);
  PasswordEdited = false;
}

void TDataMod::MlAcctTblAfterPost(TDataSet*) {
  // The setup window need not exist when an account is saved or deleted.
  if (SetupForm) SetupForm->ShowAccountCount();
}

void TDataMod::MlAcctTblAfterDelete(TDataSet*) {
  if (SetupForm) SetupForm->ShowAccountCount();
}

// Runs a main window handler by its name, with no sender. The name is a plain string, so a renamed
// handler is not noticed by the compiler.
void TDataMod::CallMain(const char* handler) {
  if (MnForm) MnForm->RunHandler(handler, nullptr);
}

void TDataMod::Exit1Click(TObject*) { CallMain("MnBtnExitClick"); }
void TDataMod::AddaNewContact1Click(TObject*) { CallMain("CbBtnAddClick"); }
void TDataMod::AddaNewWebMark1Click(TObject*) { CallMain("WmBtnAddClick"); }
void TDataMod::AddaCalendarTask1Click(TObject*) { CallMain("ClBtnTaskAddClick"); }
void TDataMod::AddanAppointment1Click(TObject*) { CallMain("ClBtnApptAddClick"); }
void TDataMod::ReferenceDocuments1Click(TObject*) { CallMain("BtnRefDocFileClick"); }
void TDataMod::PaymentCalculator1Click(TObject*) { CallMain("BtnAmortClick"); }
void TDataMod::ConvertUSMetric1Click(TObject*) { CallMain("BtnConvertClick"); }
void TDataMod::SystemInformation1Click(TObject*) { CallMain("BtnSysInfoClick"); }
void TDataMod::MemoryInformation1Click(TObject*) { CallMain("BtnMemInfoClick"); }
void TDataMod::ViewSentFaxes1Click(TObject*) { CallMain("BtnViewSentFaxesClick"); }
void TDataMod::DataModuleFormViewSentFaxLog1Click(TObject*) { CallMain("BtnSentFaxLogClick"); }
void TDataMod::DataModuleFormQnZip1Click(TObject*) { CallMain("BtnZipClick"); }
void TDataMod::DataModuleFormViewReceivedFaxLog1Click(TObject*) { CallMain("BtnRecvFaxLogClick"); }
void TDataMod::DataModuleFormViewReceivedFaxes1Click(TObject*) { CallMain("BtnViewRecvFaxesClick"); }
void TDataMod::DataModuleFormDrivesInformation1Click(TObject*) { CallMain("BtnDrvInfoClick"); }
void TDataMod::DataModuleFormVideoInformation1Click(TObject*) { CallMain("BtnVidInfoClick"); }
void TDataMod::DataModuleFormReceiveaFax1Click(TObject*) { CallMain("BtnRecvFaxClick"); }
void TDataMod::DataModuleFormPGPactions1Click(TObject*) { CallMain("BtnPgpClick"); }
void TDataMod::DataModuleFormYearlyCalendar1Click(TObject*) { CallMain("BtnYearCalClick"); }
void TDataMod::DataModuleFormSecureFileDelete1Click(TObject*) { CallMain("BtnWipeFileClick"); }
void TDataMod::DataModuleFormAddanEmailfromClipboard1Click(TObject*) { CallMain("BtnAddEmailClick"); }
void TDataMod::DataModuleFormInternetDomainCodes1Click(TObject*) { CallMain("BtnEmailDomainClick"); }
void TDataMod::DataModuleFormMixMasterUpdate1Click(TObject*) { CallMain("BtnMixClick"); }
void TDataMod::DataModuleFormCountryPhoneCodes1Click(TObject*) { CallMain("BtnCoPhoneCodesClick"); }
void TDataMod::DataModuleFormPortConnections1Click(TObject*) { CallMain("BtnNetStatClick"); }
void TDataMod::DataModuleFormDiskUsageDupFiles1Click(TObject*) { CallMain("BtnDiskUsageClick"); }
void TDataMod::DataModuleFormMonthCalendar1Click(TObject*) { CallMain("ClBtnMonthViewClick"); }

void TDataMod::BuildTrayMenu() {
  TrayMenu = new TPopupMenu(this);
  TrayMenu->SetName("TrayMenu");
  using Handler = void (TDataMod::*)(TObject*);
  struct Bound {
    const char* item;
    Handler handler;
  };
  // Pairs item names with methods. The order here has no effect, as the menu follows
  // TrayMenuEntries, but the names must match exactly.
  const Bound bound[] = {
      {"AddaNewContact1", &TDataMod::AddaNewContact1Click},
      {"AddaNewWebMark1", &TDataMod::AddaNewWebMark1Click},
      {"AddaCalendarTask1", &TDataMod::AddaCalendarTask1Click},
      {"AddanAppointment1", &TDataMod::AddanAppointment1Click},
      {"MonthCalendar1", &TDataMod::DataModuleFormMonthCalendar1Click},
      {"YearlyCalendar1", &TDataMod::DataModuleFormYearlyCalendar1Click},
      {"CountryPhoneCodes1", &TDataMod::DataModuleFormCountryPhoneCodes1Click},
      {"AddanEmailfromClipboard1", &TDataMod::DataModuleFormAddanEmailfromClipboard1Click},
      {"InternetDomainCodes1", &TDataMod::DataModuleFormInternetDomainCodes1Click},
      {"ReferenceDocuments1", &TDataMod::ReferenceDocuments1Click},
      {"ViewSentFaxLog1", &TDataMod::DataModuleFormViewSentFaxLog1Click},
      {"ViewSentFaxes1", &TDataMod::ViewSentFaxes1Click},
      {"ViewReceivedFaxLog1", &TDataMod::DataModuleFormViewReceivedFaxLog1Click},
      {"ViewReceivedFaxes1", &TDataMod::DataModuleFormViewReceivedFaxes1Click},
      {"SystemInformation1", &TDataMod::SystemInformation1Click},
      {"MemoryInformation1", &TDataMod::MemoryInformation1Click},
      {"DrivesInformation1", &TDataMod::DataModuleFormDrivesInformation1Click},
      {"VideoInformation1", &TDataMod::DataModuleFormVideoInformation1Click},
      {"PaymentCalculator1", &TDataMod::PaymentCalculator1Click},
      {"ConvertUSMetric1", &TDataMod::ConvertUSMetric1Click},
      {"QnZip1", &TDataMod::DataModuleFormQnZip1Click},
      {"DiskUsageDupFiles1", &TDataMod::DataModuleFormDiskUsageDupFiles1Click},
      {"ReceiveaFax1", &TDataMod::DataModuleFormReceiveaFax1Click},
      {"PGPactions1", &TDataMod::DataModuleFormPGPactions1Click},
      {"SecureFileDelete1", &TDataMod::DataModuleFormSecureFileDelete1Click},
      {"MixMasterUpdate1", &TDataMod::DataModuleFormMixMasterUpdate1Click},
      {"PortConnections1", &TDataMod::DataModuleFormPortConnections1Click},
      {"Exit1", &TDataMod::Exit1Click},
  };
  for (const TTrayMenuEntry& entry : TrayMenuEntries()) {
    // Stays empty for entries without a match, such as the separators N1 to N4.
    TNotifyEvent onClick;
    for (const Bound& b : bound)
      if (std::string(b.item) == entry.ItemName) {
        // Copied into a local so the lambda can hold it by value; bound is gone once this method
        // returns, long before a click.
        Handler handler = b.handler;
        onClick = [this, handler](TObject* s) { (this->*handler)(s); };
      }
    TMenuItem* item = TrayMenu->Items().Add(entry.ItemName, entry.Caption, onClick);
    // Starts a new menu column at this item; in the present list that is System Information.
    if (entry.NewColumn) item->Break = mbBreak;
  }
}

void TDataMod::BuildMenus() {
  BuildTrayMenu();
  WpMenu = new TPopupMenu(this);
  WpMenu->SetName("WpMenu");
  TMenuItem& wp = WpMenu->Items();
  // The items of this menu are added without handlers; BindWpMenu is called once they are all in
  // place.
  wp.Add("Cut1", "Cut");
  wp.Add("Copy1", "Copy");
  wp.Add("Paste1", "Paste");
  wp.Add("SelectAll1", "Select All");
  wp.Add("N5", "-");
  TMenuItem* format = wp.Add("Format1", "Format");
  const char* formats[][2] = {{"Left1", "Left"}, {"Center1", "Center"}, {"Right1", "Right"},
                              {"Bullet1", "Bullet"}};
  for (auto& f : formats) {
    TMenuItem* item = format->Add(f[0], f[1]);
    // The four alignment items form one radio group, so checking one of them clears the others.
    item->RadioItem = true;
    item->GroupIndex = 1;
  }
  // Item 0 is Left, the choice the group starts with.
  format->Items(0)->Checked = true;
  TMenuItem* insert = wp.Add("Insert1", "Insert");
  insert->Add("Character1", "Character");
  insert->Add("InsertFile1", "File");
  insert->Add("PGPpublickey1", "PGP public key");
  wp.Add("N6", "-");
  wp.Add("DocStats1", "Doc Stats");
  BindWpMenu();

  MlMenu = new TPopupMenu(this);
  MlMenu->SetName("MlMenu");
  MlMenu->OnPopup = [this](TObject* s) { MlMenuPopup(s); };
  MlMenu->Items().Add("MlMiBigView", "Big View", [this](TObject* s) { MlMiBigViewClick(s); });
  MlMenu->Items().Add("MlMiCopy", "Copy", [this](TObject* s) { MlMiCopyClick(s); });
  MlMenu->Items().Add("Close1", "Close", [this](TObject* s) { Close1Click(s); });
  MlMenu->Items().Add("SelectAllandCopy1", "Select All and Copy",
                      [this](TObject* s) { SelectAllandCopy1Click(s); });
}

// One menu serves both the main window's mail view and the big view window. The items are switched
// just before the menu appears: copying and Big View for the main window, Close for another one.
void TDataMod::MlMenuPopup(TObject*) {
  QWidget* active = QApplication::activeWindow();
  // No active window counts as the main window.
  const bool main = !active || active == MnForm;
  MlMenu->FindItem("MlMiBigView")->Visible = main;
  MlMenu->FindItem("MlMiCopy")->Visible = main;
  MlMenu->FindItem("SelectAllandCopy1")->Visible = main;
  MlMenu->FindItem("Close1")->Visible = !main;
  // Copy is greyed out when nothing is selected in the mail view or there is no main window.
  MlMenu->FindItem("MlMiCopy")->Enabled = MnForm && MnForm->MailViewHasSelection();
}

void TDataMod::MlMiBigViewClick(TObject*) {
  if (!MnForm) return;
  auto* view = new TMlBigViewForm(MnForm);
  THourglass hourglass;
  // The window gets its own plain text copy of the mail, so formatting is not carried over and the
  // main view is not touched.
  view->MlBvRichEdit->setPlainText(MnForm->MlRichEdit->toPlainText());
  view->MlBvRichEdit->moveCursor(QTextCursor::Start);
  // Gives the big view the same popup menu; MlMenuPopup then offers Close there.
  MlMenu->AttachTo(view->MlBvRichEdit);
  view->ShowModal();
  // ShowModal returns after the window is closed, and the form is freed here instead of staying
  // with its owner until the program ends.
  delete view;
}

void TDataMod::MlMiCopyClick(TObject*) {
  if (MnForm) MnForm->CopyMailView(false);
}

void TDataMod::Close1Click(TObject*) {
  // Closes whichever form is active when the item is chosen. The cast gives null for no window or
  // one that is not a TForm, and then nothing happens.
  if (auto* form = dynamic_cast<TForm*>(QApplication::activeWindow())) form->Close();
}

void TDataMod::SelectAllandCopy1Click(TObject*) {
  // Differs from MlMiCopyClick only in the argument: true here, false for copying the selection.
  if (MnForm) MnForm->CopyMailView(true);
}
