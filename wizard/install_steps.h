// The two ends of an installation run, as file work on the workstation:
// completing a run whose new base is complete, and rolling back one that
// failed, was cancelled or was cut short. Both take everything from the
// run's journal (install_journal.h), so a later start can finish what a
// killed installer left; every step may be repeated, and the journal is
// deleted last, only when every step went.
//
// Completion: the register's installed-set record (name, kind, the chosen
// segments; more than 20 become "0") and the target's base record (its
// sizes, the kind and the value at 24 from PRIMARY), [Setup] Source = the
// folder of the sets, [Setup] InstalledFrom = the base name of the set the
// base came from (a key of the installer's own, which the reference
// system's clients do not read), the backups deleted when the split asked for it, the
// lock file deleted, [Environment] Data = "\" + the target's folder name.
//
// Roll-back: every file of the target's base that was not there before the
// run (by identity, so an installed base that the split never reached is
// left alone) is deleted; every backup NAME!xxx becomes NAME.xxx again;
// [Environment] Data gets its saved value back (when it was locked); the
// lock file is deleted.
#pragma once

#include <string>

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

// "\" followed by the name of the folder that holds `target`.
std::string dataEntryFor(const std::string& target);

}  // namespace veltra::wizard
