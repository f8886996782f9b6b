# bash completion of the veltra programs, installed once under each program's
# name. Options are taken from the program's own --help, so they stay in step
# with it; the commands of vbase and vfile complete as the first word, and
# everything else completes as a file name.
_veltra_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]} program=${COMP_WORDS[0]}
  COMPREPLY=()
  if [[ $cur == -* ]]; then
    local options
    options=$("$program" --help 2>/dev/null | grep -oE -- '(^|[][[:space:]|,(])--?[a-zA-Z?][a-zA-Z-]*' |
      sed 's/^[][[:space:]|,(]//' | sort -u)
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi
  if ((COMP_CWORD == 1)); then
    case ${program##*/} in
      vbase) mapfile -t COMPREPLY < <(compgen -W "create check indexes dump streams docs doc" -- "$cur"); return ;;
      vfile) mapfile -t COMPREPLY < <(compgen -W "info pack copy" -- "$cur"); return ;;
    esac
  fi
}
complete -o default -F _veltra_complete vinstall vsetup vsplit vbase vfile vmkdist
