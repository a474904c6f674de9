# bash completion for tdsjson; installed as
# share/bash-completion/completions/tdsjson, or source it from ~/.bashrc.
#
# Completes the option names (one dash, as the usage text writes them) and,
# after an option, what kind of value it takes: host names after -host, the
# usual ports after -port, nothing for texts the shell cannot know (user,
# password, database, query), so a Tab there never fills in a file name.
# Uses bash builtins only: it works without the bash-completion package.

_tdsjson() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local options="-db -host -password -port -query -user -help"

  # Which option the word being completed is the value of. With "=" in
  # COMP_WORDBREAKS (the default) bash splits -port=14 into "-port" "=" "14";
  # without it the word stays whole.
  local name=""
  if [[ $cur == -*=* ]]; then
    name=${cur%%=*}
    cur=${cur#*=}
  elif [[ $cur == = ]]; then
    name=$prev
    cur=""
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    name=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $prev == -* && $prev != *=* ]]; then
    name=$prev
  fi
  name=${name#-}
  name=${name#-}

  COMPREPLY=()
  case $name in
    host)
      # host\instance is also accepted; only the host part can be offered.
      COMPREPLY=($(compgen -A hostname -- "$cur"))
      return 0
      ;;
    port)
      # 1433 is the default instance's port; 0 asks the SQL Server Browser
      # for a named instance's port.
      COMPREPLY=($(compgen -W "1433 0" -- "$cur"))
      return 0
      ;;
    user | password | db | query)
      return 0
      ;;
  esac

  if [[ $cur == --* ]]; then
    COMPREPLY=($(compgen -W "${options//-/--}" -- "$cur"))
  elif [[ $cur == -* || -z $cur ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  fi
  return 0
}

complete -F _tdsjson tdsjson
