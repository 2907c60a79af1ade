// The fax sending machine: one session sends the faxes the component hands
// it one at a time (FaxMsgNextFile), each an optional cover page (a QFX file
// or a text file) and the pages of a QFX file, over a Class 1, Class 2 or
// Class 2.0 modem. It is a state machine of 47 states run as the port's
// handler, entered once per trigger event; a state may pass through to the
// next within one entry.
//
// Class 1 is driven frame by frame (T.30 over "AT+FTH=3" / "AT+FRH=3", page
// data over "AT+FTM="); Class 2 and 2.0 let the modem run T.30 and are
// driven by "AT+FDT" / "AT+FET" and the modem's "+F" reports. ECM is never
// used in Class 1.
//
// Page data is paced by the port's output buffer and never dropped: every
// write is measured against the room left, and what does not fit waits in
// the engine for the next output-free event.
#ifndef QN_FAX_SEND_FAX_H
#define QN_FAX_SEND_FAX_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fax/fax_session.h"
#include "fax/qfx_file.h"
#include "platform/core/files.h"

struct TSendFaxEngine : TFaxEngine {
  TSendFaxEngine();
  ~TSendFaxEngine() override;

  bool SafeMode = true;  // kept, not consulted
  uint16_t MaxSendCount = 50;
  uint16_t BufferMinimum = 1000;
  bool PageFrameConnected = false;
  int32_t PageResendCount = 0;  // per fax
  int32_t PageResendLimit = 2;
  TFaxConverterData* Converter = nullptr;  // header and text cover rows
  uint8_t State = 1;
  std::string HeaderLine;

  // The fax file and the cover page.
  OSFile FaxFile;
  OSFile CoverQfx;  // a QFX cover while it is sent
  TQfxFileHeader CoverHeader{};
  bool CoverIsQfx = false;
  bool CoverTextOpen = false;
  std::vector<std::string> CoverLines;  // the text cover, read when opened
  TQfxPageIndex PageIndex;              // where the pages of the file being sent start
  size_t CoverLine = 0;
  char ResChar = ' ';
  char PrevResChar = ' ';
  bool StatusChanged = false;
  int32_t PostPageTries = 0;
  bool InDataPhase = false;  // the modem takes page data (after its CONNECT)
  // The session's hang-up trigger fired: the far side of the line is gone.
  bool LineLost = false;
  // Output that did not fit the port's buffer yet.
  std::string Pending;
  size_t PendingPos = 0;
};

// Allocates an engine (MaxSendCount 50, BufferMinimum 1000, SafeMode,
// resend limit 2, the text converter, DialAttempts 3) with the station id
// and window: 0, -8, or the converter's error.
int32_t CreateSendFaxEngine(std::unique_ptr<TSendFaxEngine>& engine, const std::string& stationId, HWND window);

// The start routine for StartFaxSession.
void SendFaxStart(TFaxEngine& engine);
// The port handler; also called directly with FaxMsgCancel.
void SendFaxHandler(uint32_t value, uint16_t message, uint16_t wParam, int32_t lParam);

// The sender's collector (on a data event): a line or frame completed.
// "ERROR" outside the states that expect it and a hang-up report outside
// the Class 2 page-end states give -8071; frames go to HandleSendFrame.
bool CollectResponse(TSendFaxEngine& engine);
// A received Class 1 frame (the response holds it): 0, -6005 (DCN), -8070
// (a page the remote cannot take); needSlower after FTT or RTN.
int32_t HandleSendFrame(TSendFaxEngine& engine, bool& needSlower, bool& final);

// Page-file helpers: 0 or an error code.
int32_t OpenFaxFile(TSendFaxEngine& engine, OSFile& file, const std::string& name);
int32_t SeekPage(TSendFaxEngine& engine, int32_t page);
int32_t NextPage(TSendFaxEngine& engine);
int32_t OpenCoverFile(TSendFaxEngine& engine);
// One line record of a page stored as lines: its bytes (at most 4096)
// padded to the minimum line length.
int32_t ReadPageLine(TSendFaxEngine& engine, std::string& line);

// Output helpers (every DLE doubled; see Pending).
void SendPageBlock(TSendFaxEngine& engine, const uint8_t* bytes, size_t count);
void SendRasterLine(TSendFaxEngine& engine, const uint8_t* bytes, size_t count);
void SendBlankLines(TSendFaxEngine& engine, int count);
void PadOutput(TSendFaxEngine& engine);
// Class 1 frames: SendFrame begins one (20 ms pause, FF, 13 final or 03),
// EndFrame ends it (DLE ETX); SendControlFrame sends a final frame of one
// control byte.
void SendFrame(TSendFaxEngine& engine, bool final);
void EndFrame(TSendFaxEngine& engine);
void SendControlFrame(TSendFaxEngine& engine, uint8_t fcf);

#endif  // QN_FAX_SEND_FAX_H
