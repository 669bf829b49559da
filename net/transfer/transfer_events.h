#pragma once
// The messages a transfer connection posts or sends to its owner (the download window), and
// the messages its own window handles. wParam of every event is the connection's id (its
// segment number, -1 when it has none); the lParam of each is described with it.
#include <cstdint>

#include "platform/event_loop.h"

namespace transfer {

// ---- Events to the owner ----
inline constexpr uint32_t kEvRetryChosen = WM_USER + 106;      // the user chose Retry
inline constexpr uint32_t kEvStopped = WM_USER + 1200;         // the connection stopped
inline constexpr uint32_t kEvStatusChanged = WM_USER + 1201;   // read StatusText()
inline constexpr uint32_t kEvProgressStep = WM_USER + 1204;    // no action
inline constexpr uint32_t kEvBusyReport = WM_USER + 1208;      // read BusyText(); sent
inline constexpr uint32_t kEvLoginNeeded = WM_USER + 1209;     // 1 FTP, 0 HTTP
inline constexpr uint32_t kEvResumeState = WM_USER + 1220;     // 1 reset, 0 from 0, resumable
inline constexpr uint32_t kEvRunOver = WM_USER + 1221;         // close the window
inline constexpr uint32_t kEvGaveUp = WM_USER + 1222;          // end the item as failed
inline constexpr uint32_t kEvStage = WM_USER + 1223;           // see the Stage values
inline constexpr uint32_t kEvReconnecting = WM_USER + 1224;    // 1 reconnect/reset, 2 new item
inline constexpr uint32_t kEvConnectBegins = WM_USER + 1226;   // no action
inline constexpr uint32_t kEvNoMoreWork = WM_USER + 1227;      // the connection is done
inline constexpr uint32_t kEvLoginChanged = WM_USER + 1228;    // no action
inline constexpr uint32_t kEvFailureShown = WM_USER + 1229;    // 1: pause after time-outs
inline constexpr uint32_t kEvKeepFtpDir = WM_USER + 1242;      // sent; the owner answers 0
inline constexpr uint32_t kEvMovedItem = WM_USER + 1243;       // new * 65536 + old
inline constexpr uint32_t kEvSecondHidden = WM_USER + 1245;    // sent; answer 1 = yes
inline constexpr uint32_t kEvOwnerHidden = WM_USER + 1246;     // sent; answer 1 = yes
inline constexpr uint32_t kEvBodyBegins = WM_USER + 1247;      // 1 above byte 0
inline constexpr uint32_t kEvAcceptNextItem = WM_USER + 1248;  // sent; answer 1 = accepted
inline constexpr uint32_t kEvNotNeeded = WM_USER + 1251;       // remove this connection
inline constexpr uint32_t kEvNewAlternate = WM_USER + 1252;    // lParam: its slot
inline constexpr uint32_t kEvFtpLoginFailed = WM_USER + 1253;
inline constexpr uint32_t kEvAllSegmentsDone = WM_USER + 1254;
inline constexpr uint32_t kEvCheckAgain = WM_USER + 1255;  // FTP, lParam 10
inline constexpr uint32_t kEvTookSegment = WM_USER + 1257;
inline constexpr uint32_t kEvItemCompleteStay = WM_USER + 1262;  // complete, owner stays open
inline constexpr uint32_t kEvAddressPrepared = WM_USER + 1263;   // no action
inline constexpr uint32_t kEvRedirected = WM_USER + 1264;
inline constexpr uint32_t kEvWebLogin = WM_USER + 1266;  // no action
inline constexpr uint32_t kEvNotFound = WM_USER + 1268;  // 0 HTTP, 1 FTP
inline constexpr uint32_t kEvNoSegmentLeft = WM_USER + 1270;
inline constexpr uint32_t kEvPeerEnded = WM_USER + 1282;  // no action
inline constexpr uint32_t kEvFinishingTorrent = WM_USER + 1284;
inline constexpr uint32_t kEvTorrentStopped = WM_USER + 1288;
inline constexpr uint32_t kEvVerifyWholeFile = WM_USER + 1290;  // sent; answer 1 = passed
// The file on the server is not the one whose bytes are here: start it over (lParam: its size).
inline constexpr uint32_t kEvFileReplaced = WM_USER + 1292;

// lParam values of kEvStage.
enum Stage : intptr_t {
  kStageDataStarted = 0,
  kStageFinishedWithData = 1,
  kStageFinishedNoData = 2,
  kStageRequestStarting = 3,
  kStageBusyWait = 5,
  kStageProbing = 10,
  kStageProbeDone = 12,
};

// ---- Messages of the connection's own window ----
inline constexpr uint32_t kMsgFtpStep = WM_USER + 73;
inline constexpr uint32_t kMsgProbeReport = WM_USER + 109;
inline constexpr uint32_t kMsgProbeDone = WM_USER + 110;
inline constexpr uint32_t kMsgStartRequest = WM_USER + 1244;  // posted by the owner
inline constexpr uint32_t kMsgLookupDone = WM_USER + 1258;
inline constexpr uint32_t kMsgLookupBlocking = WM_USER + 1260;
inline constexpr uint32_t kMsgLookupDeferred = WM_USER + 1261;
inline constexpr uint32_t kMsgFinishNow = WM_USER + 1267;     // posted by the owner
inline constexpr uint32_t kMsgBodyComplete = WM_USER + 1300;  // every expected byte arrived

// Timer ids of the connection's window.
inline constexpr uintptr_t kTimerTick = 1000;
inline constexpr uintptr_t kTimerStart = 4;
inline constexpr uintptr_t kTimerHttpSpeedWait = 7;
inline constexpr uintptr_t kTimerFtpSpeedWait = 8;
inline constexpr uintptr_t kTimerSecureData = 12;

}  // namespace transfer
