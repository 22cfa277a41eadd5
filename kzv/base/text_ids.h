// The numbers of KZV's texts by name. The texts themselves are in
// string_table.cc; the site's documentation knows them by these numbers, so
// a number never changes, and code names a text here rather than by digits.
#pragma once

namespace kzv::text_id {

// Messages, titles and states.
inline constexpr unsigned kFileNotFound = 2000;
inline constexpr unsigned kDiscardChanges = 2001;
inline constexpr unsigned kCashierExists = 2002;
inline constexpr unsigned kSupervisorExists = 2003;
inline constexpr unsigned kUnknownSupervisor = 2005;
inline constexpr unsigned kWrongPassword = 2006;
inline constexpr unsigned kDatabaseNotOpened = 2007;
inline constexpr unsigned kSupervisorIncomplete = 2009;
inline constexpr unsigned kSaveChanges = 2010;
inline constexpr unsigned kCurrentSupervisorNotDeleted = 2011;
inline constexpr unsigned kDeleteSupervisor = 2012;
inline constexpr unsigned kCashierIncomplete = 2013;
inline constexpr unsigned kBadDate = 2014;
inline constexpr unsigned kDeleteCashier = 2015;
inline constexpr unsigned kDevicesStarting = 2016;
inline constexpr unsigned kEventLogPrintTitle = 2017;
inline constexpr unsigned kComPortNotOpened = 2018;
inline constexpr unsigned kStatusTitle = 2022;
inline constexpr unsigned kCashierTitle = 2023;
inline constexpr unsigned kSupervisorTitle = 2024;
inline constexpr unsigned kTerminalSilent = 2026;
inline constexpr unsigned kEnrollStartFailed = 2027;
inline constexpr unsigned kTransmissionFault = 2028;
inline constexpr unsigned kVideoFault = 2029;
inline constexpr unsigned kPlacementTimeout = 2030;
inline constexpr unsigned kPrismDirty = 2031;
inline constexpr unsigned kPoorImage = 2032;
inline constexpr unsigned kQuality = 2033;
inline constexpr unsigned kQualityPoor = 2034;
inline constexpr unsigned kQualityMedium = 2035;
inline constexpr unsigned kQualityGood = 2036;
inline constexpr unsigned kEnrollmentFailed = 2037;
inline constexpr unsigned kBadTemplate = 2038;
inline constexpr unsigned kVerifyStartFailed = 2039;
inline constexpr unsigned kMatchScore = 2040;
inline constexpr unsigned kNotMatched = 2041;
inline constexpr unsigned kMatched = 2042;
inline constexpr unsigned kActive = 2043;
inline constexpr unsigned kBoardSettingsRefused = 2044;
inline constexpr unsigned kBoardNotInitialised = 2045;
inline constexpr unsigned kNotAnEventLogFile = 2046;
inline constexpr unsigned kCurrentEventLog = 2047;
inline constexpr unsigned kValidToBeforeFrom = 2048;
inline constexpr unsigned kBoardEnrolled = 2049;
inline constexpr unsigned kBoardEnrolFailed = 2050;
inline constexpr unsigned kFatalError = 2051;
inline constexpr unsigned kBoardMatched = 2052;
inline constexpr unsigned kBoardNotMatched = 2053;
inline constexpr unsigned kTextLogNotOpened = 2054;
inline constexpr unsigned kPasswordsDiffer = 2055;
inline constexpr unsigned kModuleEnrolNotStarted = 2058;
inline constexpr unsigned kModuleAbortRefused = 2059;
// The operator interface's own messages.
inline constexpr unsigned kFingerNotEnrolled = 2100;
inline constexpr unsigned kNoAlarmFinger = 2101;
inline constexpr unsigned kFieldRefused = 2102;
inline constexpr unsigned kFieldRefusedInBox = 2103;
inline constexpr unsigned kAccessTimesDropped = 2104;
// The reader test window ("Ravelok-Test").
inline constexpr unsigned kTestNameIsCashier = 2110;
inline constexpr unsigned kTestReaderBusy = 2111;
inline constexpr unsigned kSensorTestRefused = 2112;
inline constexpr unsigned kTestBitmapRefused = 2113;
inline constexpr unsigned kSoundRefused = 2114;
inline constexpr unsigned kTestEnrolRefused = 2115;
inline constexpr unsigned kTestIdentifyRefused = 2116;
inline constexpr unsigned kTestDeleteRefused = 2117;
inline constexpr unsigned kTestEnrolled = 2118;
inline constexpr unsigned kTestIdentified = 2119;
inline constexpr unsigned kTestNotIdentified = 2120;
inline constexpr unsigned kTestDeleted = 2121;
inline constexpr unsigned kTestEnrolFailed = 2122;
inline constexpr unsigned kTestIdentifyFailed = 2123;
inline constexpr unsigned kTestDeleteFailed = 2124;
inline constexpr unsigned kSoundNumberMissing = 2125;
inline constexpr unsigned kSoundFileMissing = 2126;
inline constexpr unsigned kSoundFileUnplayable = 2127;
inline constexpr unsigned kBadIoBit = 2600;
inline constexpr unsigned kIoBitTaken = 2601;

// Events ("%1" the cashier's or supervisor's name, "%2" the cashier number).
inline constexpr unsigned kBothDoorsOpen = 2500;
inline constexpr unsigned kInvalidNumber = 2503;
inline constexpr unsigned kRefusedLocked = 2504;
inline constexpr unsigned kRefusedSeparation = 2505;
inline constexpr unsigned kRefusedFinger = 2506;
inline constexpr unsigned kWeightRegistered = 2507;
inline constexpr unsigned kFirstFingerRegisteredQuality = 2508;
inline constexpr unsigned kRegistrationFailed = 2509;
inline constexpr unsigned kInnerReleased = 2510;
inline constexpr unsigned kNotEntered = 2511;
inline constexpr unsigned kSupervisorLoggedIn = 2512;
inline constexpr unsigned kSupervisorLoggedOut = 2513;
inline constexpr unsigned kSupervisorCreated = 2514;
inline constexpr unsigned kSupervisorChanged = 2515;
inline constexpr unsigned kSupervisorDeleted = 2516;
inline constexpr unsigned kCashierCreated = 2517;
inline constexpr unsigned kCashierChanged = 2518;
inline constexpr unsigned kCashierDeleted = 2519;
inline constexpr unsigned kProgramStart = 2520;
inline constexpr unsigned kProgramEnd = 2521;
inline constexpr unsigned kRefusedOutsideTimes = 2524;
inline constexpr unsigned kBoardTransmissionFault = 2525;
inline constexpr unsigned kBoardVideoFault = 2526;
inline constexpr unsigned kBoardPrismDirty = 2527;
inline constexpr unsigned kBoardTemplateProblem = 2528;
inline constexpr unsigned kSecondFingerRegisteredQuality = 2529;
inline constexpr unsigned kRegisteringFailedQuality = 2530;
inline constexpr unsigned kFingerNotMatched = 2531;
inline constexpr unsigned kUnknownUserLogin = 2532;
inline constexpr unsigned kWrongPasswordLogin = 2533;
inline constexpr unsigned kSilentAlarmByNumber = 2534;
inline constexpr unsigned kFirstFingerRegistered = 2535;
inline constexpr unsigned kSecondFingerRegistered = 2536;
inline constexpr unsigned kFingerAlreadyEnrolled = 2537;
inline constexpr unsigned kRegisteringFailed = 2538;
inline constexpr unsigned kFingerNotRecognised = 2539;
inline constexpr unsigned kFingerNotUnique = 2540;
inline constexpr unsigned kSecondFingerSuffix = 2541;
inline constexpr unsigned kFirstFingerSuffix = 2542;
inline constexpr unsigned kUnknownPerson = 2543;
inline constexpr unsigned kUnknownException = 2544;
inline constexpr unsigned kReaderUnreachable = 2545;
inline constexpr unsigned kFingerFileNotOpened = 2546;
inline constexpr unsigned kFingerNotDeleted = 2547;
inline constexpr unsigned kOccupiedTooLong = 61456;
inline constexpr unsigned kEnrolmentFailed = 61448;
inline constexpr unsigned kBadTimeSpan = 61449;
inline constexpr unsigned kSilentAlarmByFinger = 61457;
// Added to a failed enrolment when the capture could not start.
inline constexpr unsigned kNobodyOnScale = 61458;

// Export and import of cashiers.
inline constexpr unsigned kExportDone = 61450;
inline constexpr unsigned kImportCashierExists = 61451;
inline constexpr unsigned kImportDone = 61452;
inline constexpr unsigned kNotAnImportFile = 61453;
inline constexpr unsigned kCashierExported = 61454;
inline constexpr unsigned kCashierImported = 61455;
inline constexpr unsigned kExportFailed = 61459;
inline constexpr unsigned kCashierNotExported = 61460;
inline constexpr unsigned kLineNotImported = 61461;
inline constexpr unsigned kImportIncomplete = 61462;
inline constexpr unsigned kImportBadId = 61463;
inline constexpr unsigned kImportBadName = 61464;
inline constexpr unsigned kImportNameTaken = 61465;
inline constexpr unsigned kImportBadDate = 61466;
inline constexpr unsigned kImportBadMeasurement = 61467;
inline constexpr unsigned kImportTimesSkipped = 61468;

// Device-bus and protocol-monitor messages.
inline constexpr unsigned kCommandOutOfRange = 9011;
inline constexpr unsigned kFilterOutOfRange = 9012;
inline constexpr unsigned kSlaveOutOfRange = 9013;
inline constexpr unsigned kSlaveNotInitialised = 9015;
inline constexpr unsigned kBadMessage = 9016;
inline constexpr unsigned kBadHexInput = 9017;
inline constexpr unsigned kFileNotCreated = 9018;

// Outputs a program that ended, or died, left on; found at the next start.
inline constexpr unsigned kInnerReleaseFoundOn = 61480;
inline constexpr unsigned kOuterReleaseFoundOn = 61481;
inline constexpr unsigned kSilentAlarmFoundOn = 61482;

// The event export's journal, in the text log.
inline constexpr unsigned kExportJournalUnreadable = 61483;
inline constexpr unsigned kExportJournalNotCleared = 61484;

// An export that could not be written or completed (its file), in the text log.
inline constexpr unsigned kEventExportFailed = 61500;
// The program's end asked for by a signal (its name), in the text log.
inline constexpr unsigned kEndedBySignal = 61501;

// A site folder another account could swap since it was set up, in the
// text log at start.
inline constexpr unsigned kSiteNotOwn = 61520;
inline constexpr unsigned kSiteOpen = 61521;
inline constexpr unsigned kSiteAboveOtherOwner = 61522;
inline constexpr unsigned kSiteAboveOpen = 61523;
// As kSiteOpen and kSiteAboveOpen where the folder's group holds other
// accounts (the group named).
inline constexpr unsigned kSiteOpenToGroup = 61600;
inline constexpr unsigned kSiteAboveOpenToGroup = 61601;

// A file the program writes that is a symbolic link: refused, in the text
// log (the event log where the text log itself is the link).
inline constexpr unsigned kFileIsLink = 61620;
// A folder the program writes into (its path, and its real path after a
// link) that another account could change, in the text log at start; as
// the site's texts above, for the folder itself and for a folder above it.
inline constexpr unsigned kWrittenFolderNotOwn = 61621;
inline constexpr unsigned kWrittenFolderOpen = 61622;
inline constexpr unsigned kWrittenFolderOpenToGroup = 61623;
inline constexpr unsigned kWrittenFolderAboveOtherOwner = 61624;
inline constexpr unsigned kWrittenFolderAboveOpen = 61625;
inline constexpr unsigned kWrittenFolderAboveOpenToGroup = 61626;
// A settings file (its path) that is a symbolic link: not read, the start
// ends; in a message box and the text log.
inline constexpr unsigned kSettingsFileIsLink = 61627;
// A file of the database (its path) that others could read or write, in
// the text log at start: made owner-only when it is the account's own,
// else (another account's) named as a warning.
inline constexpr unsigned kDatabaseFileClosed = 61628;
inline constexpr unsigned kDatabaseFileOpen = 61629;
// The single-instance lock has no folder of the account's own (the folder
// inside the site that is not one); the start goes on without it. In the
// text log at start and on standard error.
inline constexpr unsigned kLockFolderNotOwn = 61630;
// As kLockFolderNotOwn where the lock's name in its folder (named) would be
// longer than a socket's name may be.
inline constexpr unsigned kLockPathTooLong = 61631;
// Another account's link on the way to the site (the link, the site) or
// to a folder the program writes into (the link, the folder as in the
// texts above), lying in a sticky folder: its owner could point it at
// another folder. In the text log at start.
inline constexpr unsigned kSiteLinkOtherOwner = 61632;
inline constexpr unsigned kWrittenFolderLinkOtherOwner = 61633;
// A second start for the same site (its folder) hands over to the running
// program and ends, on standard error; the running program's text-log
// line for it.
inline constexpr unsigned kHandedOverToRunning = 61634;
inline constexpr unsigned kSecondStartHandedOver = 61635;
// The single-instance lock (its name) cannot be taken: the start ends
// before the text log is open, so this goes to standard error.
inline constexpr unsigned kLockNotTaken = 61636;

// An output of the status window whose switching the I/O device has not
// confirmed yet; it shows as on until it has.
inline constexpr unsigned kOutputOffUnconfirmed = 61540;
inline constexpr unsigned kOutputOnUnconfirmed = 61541;
// Beside the status window's inputs while the I/O device does not answer:
// the lights show what it last reported.
inline constexpr unsigned kInputsNotCurrent = 61542;

// The bus I/O module's silences, in the text log: it stopped answering
// (its port), it answers again (port, seconds, the commands that waited),
// and the pieces of that list.
inline constexpr unsigned kIoModuleSilent = 61560;
inline constexpr unsigned kIoModuleAnswersAgain = 61561;
inline constexpr unsigned kIoModuleNothingWaited = 61562;
inline constexpr unsigned kIoModuleCommandOn = 61563;
inline constexpr unsigned kIoModuleCommandOff = 61564;
inline constexpr unsigned kIoModuleOutputTueroeffnerInnen = 61565;
inline constexpr unsigned kIoModuleOutputMotorschlossAussen = 61566;
inline constexpr unsigned kIoModuleOutputAlarmsummer = 61567;
inline constexpr unsigned kIoModuleOutputSchleusefreiInnen = 61568;
inline constexpr unsigned kIoModuleOutputAussenFrei = 61569;
inline constexpr unsigned kIoModuleOutputStillerAlarm = 61570;
inline constexpr unsigned kIoModuleOutputNumber = 61571;
inline constexpr unsigned kIoModuleAskOutputs = 61572;

// A name or password that would not show what it is (kzv/base/shown_text.h):
// the field, then the reason.
inline constexpr unsigned kCashierNameNotShown = 61550;
inline constexpr unsigned kSupervisorNameNotShown = 61551;
inline constexpr unsigned kPasswordNotShown = 61552;
inline constexpr unsigned kShownControl = 61553;
inline constexpr unsigned kShownInvisible = 61554;
inline constexpr unsigned kShownUnassigned = 61555;
inline constexpr unsigned kShownNothing = 61556;
inline constexpr unsigned kShownStartsWithMark = 61557;
inline constexpr unsigned kShownStartsWithBlank = 61558;
inline constexpr unsigned kShownEndsWithBlank = 61559;

// The frame's idle text.
inline constexpr unsigned kReady = 57345;

}  // namespace kzv::text_id
