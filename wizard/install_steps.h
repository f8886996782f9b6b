// The two ends of an installation run, as file work on the workstation:
// completing a run whose new base is complete, and rolling back one that
// failed, was cancelled or was cut short. Both take everything from the
// run's journal (install_journal.h), so a later start can finish what a
// killed installer left; every step may be repeated, and the journal is
// deleted last, only when every step went.
//
// Completion: the backups deleted when the split asked for it (first: the
// journal says the new base is complete, so the replaced one is of no
// further use), the register's installed-set record (name, kind, the chosen
// segments; more than 20 become "0") and the target's base record (its
// sizes, the kind and the value at 24 from PRIMARY), [Setup] Source = the
// folder of the sets, [Setup] InstalledFrom = the base name of the set the
// base came from (a key of the installer's own, which the reference
// system's clients do not read), the lock file deleted, [Environment]
// Data = "\" + the target's folder name.
//
// Roll-back: every file of the target's base that was not there before the
// run (by identity, so an installed base that the split never reached is
// left alone) is deleted; every backup NAME!xxx becomes NAME.xxx again;
// [Environment] Data gets its saved value back (when it was locked); the
// lock file is deleted.
#pragma once

#include <string>
#include <vector>

#include "wizard/install_journal.h"

namespace veltra::wizard {

// [Setup] key naming the set (its base name) the installed base came from.
constexpr char kInstalledFromKey[] = "InstalledFrom";

// The workstation's files (system paths).
struct WorkstationFiles {
  std::string ini;       // ..\veltra.ini
  std::string reg;       // ..\bases.org
  std::string journal;   // ..\veltra.run
};

[[nodiscard]] bool completeRun(const WorkstationFiles& files, const InstallJournal& journal);
[[nodiscard]] bool rollBackRun(const WorkstationFiles& files, const InstallJournal& journal);

// Carries the run out as its journal says: completed when it is committed,
// rolled back otherwise. A step that fails is tried again with the whole
// pass (up to kCarryOutAttempts passes; each repeats only what is still to
// do), so that an error that passes (a medium that was busy, room that the
// deleted backups free) does not leave the workstation locked. True only
// when the files then show the run's end (runCompleted / runRolledBack).
constexpr int kCarryOutAttempts = 3;
[[nodiscard]] bool carryOut(const WorkstationFiles& files, const InstallJournal& journal);

// What the files show, checked rather than assumed. Rolled back: no
// journal, lock file or backup; [Environment] Data as it was; the target's
// base files exactly those the run found. Completed: no journal, lock file
// (nor backup, when they were to be deleted); Data names the target's
// folder; the register records the
// target; its three files are there.
bool runRolledBack(const WorkstationFiles& files, const InstallJournal& journal);
bool runCompleted(const WorkstationFiles& files, const InstallJournal& journal);

// Syncs every file of the base at `target` (a path without extension) and
// then its folder, so that the base is on the disk before a record says it
// is complete. False when a file cannot be synced (or there is none).
[[nodiscard]] bool syncBase(const std::string& target);

// Removes what killed processes left in the workstation `workstation`
// (a folder): replaceFile's temporaries of veltra.ini, bases.org, the
// journal and the log (the caller holds the installer lock, so no process that could
// still finish them is running), and in each of `dataFolders` the split's
// scratch files NAME.spill-* and its lock files NAME.split-lock whose lock
// can be taken (no split of NAME is running). The number of files removed.
int removeLeftovers(const std::string& workstation, const std::vector<std::string>& dataFolders);

// "\" followed by the name of the folder that holds `target`.
std::string dataEntryFor(const std::string& target);

}  // namespace veltra::wizard
