// The installer dialog's texts: the numbered string table (101..159) and the
// few fixed texts of the dialog, its message boxes and its version check.
//
// Every text is returned as cp1251 bytes, the code page of the window; a
// face converts them for display (support::toUtf8(kCp1251, ...)). An unknown
// number gives an empty text. Texts with printf conversions (%s, %d) are
// filled with formatText.
#pragma once

#include <string>

namespace veltra::wizard {

// The numbers the dialog uses by name.
enum TextId : int {
  kTextTitle = 101,            // window title, single-instance check
  kTextSelectFolder = 102,     // folder picker title
  kTextInsertFile = 103,       // wait for medium, by file path
  kTextCancelCaption = 104,
  kTextCancelQuestion = 105,
  kTextQuestionCaption = 107,  // the sink's questions
  kTextChooseSet = 108,
  kTextSetEmpty = 109,
  kTextBadCombination = 110,
  kTextMultiDisk = 111,
  kTextInstalled = 115,
  kTextUnknown = 116,
  kTextPreparing = 117,
  kTextFailure = 118,
  kTextStarting = 119,
  kTextNoSuchSet = 125,
  kTextNothingToUpdate = 126,
  kTextNoDistribution = 127,
  kTextWillInstall = 128,
  kTextSpaceNeeded = 129,
  kTextFreeSpace = 130,
  kTextSpaceNeededText = 138,
  kTextElapsed = 141,
  kTextNoIni = 144,
  kTextAnalysing = 146,
  kTextSearching = 147,
  kTextChooseBlocks = 148,
  kTextCritical = 150,
  kTextUnpackQuestion = 151,
  kTextSpaceNeededPacked = 152,
  kTextNoSpace = 153,
  kTextExit = 155,
  kTextInsertDisk = 156,
  kTextWaitingForWorkstations = 157,
  kTextLockNotReleased = 158,
  kTextMaybeNoSpace = 159,
};

// The string table entry, cp1251; "" for a number the table lacks.
const char* text(int id);

// The entry filled like printf with one string, one number or two numbers.
std::string formatText(int id, const std::string& value);
std::string formatText(int id, int value);
std::string formatText(int id, int first, int second);

// Fixed texts of the dialog (cp1251).
extern const char kDialogCaption[];    // "Мастер установки данных: версия 5.2.0"
extern const char kAboutText[];        // "Версия 5.2.0"
extern const char kAttentionCaption[]; // "Внимание !"
extern const char kBrowseButton[];     // "&Обзор"
extern const char kCancelButton[];     // "&Отмена"
extern const char kNextButton[];       // "&Далее >"
extern const char kHelpButton[];       // "&Справка"
// The status line from the moment Cancel is answered Yes until the run has
// been rolled back (our wording).
extern const char kCancellingText[];
// The start fails because the register of installed bases cannot be read or
// holds no PRIMARY record (our own wording).
extern const char kRegisterDamaged[];
// The installation run's own lines (our wording): another installer works
// on the workstation; a start rolled back, or completed, a run that ended
// without finishing; such a run can be neither.
extern const char kInstallerBusy[];
extern const char kRecoveredBack[];
extern const char kRecoveredForward[];
extern const char kRecoveryFailed[];

// The version check's boxes and the program folder's (plain ASCII).
extern const char kReExecuteText[];        // "ReExecute programm."
extern const char kReExecuteCaption[];     // "EXIT: Version control -> Add module."
extern const char kBadModuleCaption[];     // "ERROR: Version control -> Bad module !"
extern const char kBadModuleName[];        // "Kolvane32.exe", after the program folder
extern const char kBadFolderCaption[];     // "ERROR: Bad format Folder !"
extern const char kCantChangeFolderCaption[];  // "ERROR: Can't change Folder !"
extern const char kHelpFileName[];         // "KOLVN32.HLP", in the program folder
extern const char kCreateThreadCaption[];  // "CreateThread - Error:"

}  // namespace veltra::wizard
