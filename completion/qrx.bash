# Bash completion for qrx: the commands, each command's options, the values
# of --level, --overwrite and --stub, and files and folders. Installed as
# share/bash-completion/completions/qrx.

_qrx() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local commands="create list test extract help"
  if ((cword == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help -h --version -V version" -- "$cur")
    return
  fi

  local command=${words[1]} options
  case $command in
    create) options="-o --output --level --threads --container --stub -x --exclude --help -h --" ;;
    list | test) options="--offset --help -h --" ;;
    extract) options="--offset -C --overwrite --help -h --" ;;
    help)
      ((cword == 2)) && mapfile -t COMPREPLY < <(compgen -W "create list test extract" -- "$cur")
      return
      ;;
    *) return ;;
  esac

  # After "--" every word is a file.
  local i
  for ((i = 2; i < cword; i++)); do
    if [[ ${words[i]} == -- ]]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      compopt -o filenames 2>/dev/null
      return
    fi
  done

  case $prev in
    --level)
      mapfile -t COMPREPLY < <(compgen -W "fast normal best" -- "$cur")
      return
      ;;
    --overwrite)
      mapfile -t COMPREPLY < <(compgen -W "ask always never" -- "$cur")
      return
      ;;
    --stub)
      # The stubs qrx carries, or the path of a sealed stub.
      mapfile -t COMPREPLY < <(compgen -W "linux windows dos" -- "$cur"; compgen -f -- "$cur")
      compopt -o filenames 2>/dev/null
      return
      ;;
    -C)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      compopt -o filenames 2>/dev/null
      return
      ;;
    --threads | --offset | -x | --exclude)
      return  # a number, a pattern
      ;;
    -o | --output)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      compopt -o filenames 2>/dev/null
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
  fi
}
complete -F _qrx qrx
