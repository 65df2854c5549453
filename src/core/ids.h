#pragma once

// Numbers of the main window's controls, commands and timers. They name controls in the Qt
// window (object names "id<number>") and key the session's command and timer tables.
namespace koru::ids {

// Main window controls.
inline constexpr int kConsole = 1000;
inline constexpr int kConnect = 1001;
inline constexpr int kBinaryEdit[4] = {1002, 1004, 1008, 1010};
inline constexpr int kBinarySend[4] = {1003, 1005, 1009, 1011};
inline constexpr int kAsciiEdit[4] = {1012, 1014, 1016, 1018};
inline constexpr int kAsciiSend[4] = {1013, 1015, 1017, 1019};
inline constexpr int kPeriodicSwitch[4] = {1006, 1020, 1022, 1024};
inline constexpr int kPeriodicConfig[4] = {1007, 1021, 1023, 1025};
inline constexpr int kResponseSwitch[4] = {1026, 1034, 1036, 1038};
inline constexpr int kResponseConfig[4] = {1027, 1035, 1037, 1039};
inline constexpr int kTimeStamp = 1028;
inline constexpr int kBinaryMode = 1029;
inline constexpr int kReaderModeFraming = 1032;
inline constexpr int kAddLineFeed = 1033;
inline constexpr int kConnectionConfig = 1040;
inline constexpr int kSaveConfig = 1041;
inline constexpr int kAnalyze = 1042;
inline constexpr int kReaderModeCombo = 1051;
inline constexpr int kModelEdit = 1069;
inline constexpr int kWriteToFile = 1073;
inline constexpr int kGroupSendBinary = 1079;
inline constexpr int kPicture = 1080;
inline constexpr int kGroupSendAscii = 1081;
inline constexpr int kGroupPeriodic = 1082;
inline constexpr int kGroupResponse = 1083;

// Commands (context menu, accelerators).
inline constexpr int kCmdAboutSystemMenu = 16;
inline constexpr int kCmdClear = 32780;
inline constexpr int kCmdWriteToFile = 32781;
inline constexpr int kCmdReceptionTest = 32783;
inline constexpr int kCmdSendOrder = 32784;
inline constexpr int kCmdAbout = 32785;
inline constexpr int kCmdExecuteScript = 32787;
inline constexpr int kCmdExecuteLastScript = 32791;
inline constexpr int kCmdSequence1[2] = {32795, 32796};
inline constexpr int kCmdSequence2[2] = {32797, 32798};
inline constexpr int kCmdSequence3[2] = {32799, 32800};
inline constexpr int kCmdKvrRead = 1300;
inline constexpr int kCmdKvrWrite = 1301;
inline constexpr int kCmdZoltTagList = 1303;
// The model edit lost the focus or took Enter: the moment to report a malformed model.
inline constexpr int kCmdModelEditDone = 1304;

// Timers.
inline constexpr int kTimerScriptResume = 105;
inline constexpr int kTimerConnectionClock = 108;
inline constexpr int kTimerPeriodic[4] = {111, 112, 113, 114};
inline constexpr int kTimerResponse[4] = {160, 161, 162, 163};
inline constexpr int kTimerDuplication = 1302;
// Reports what befell the CSV log (stopped, closed, made again) from the event loop, never from
// inside a paint or a decoder.
inline constexpr int kTimerLogFailure = 1074;
// Tries again, every few seconds, a CSV log that stopped for lack of room.
inline constexpr int kTimerLogRetry = 1075;

// Status line panes.
inline constexpr int kPaneStatus = 0;
inline constexpr int kPaneConnectionTime = 1;
inline constexpr int kPaneParameters = 2;
inline constexpr int kPaneMode = 3;
inline constexpr int kPaneDemo = 4;  // empty but in a demo

}  // namespace koru::ids
