# SPDX-License-Identifier: MIT
# bash completion of velkproxy(1).  The words come from the command itself
# (velkproxy --completion-words), so verbs, options and keys stay its own.
_velkproxy() {
    local cmd=$1 cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local words i verb=
    COMPREPLY=()
    # The verb is the first word after the command; exec's command begins
    # at its first operand or after "--".
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ -z $verb && ${COMP_WORDS[i]} != -* ]]; then
            verb=${COMP_WORDS[i]}
        elif [[ $verb == exec && ${COMP_WORDS[i]} == -- ]]; then
            # The command comes next; what follows it is its own.
            if ((i == COMP_CWORD - 1)); then
                COMPREPLY=($(compgen -c -- "$cur"))
            else
                COMPREPLY=($(compgen -f -- "$cur"))
            fi
            return
        elif [[ $verb == exec && ${COMP_WORDS[i]} != -* ]]; then
            COMPREPLY=($(compgen -f -- "$cur"))
            return
        fi
    done
    if [[ -z $verb ]]; then
        words="$("$cmd" --completion-words verbs 2>/dev/null) --help --version"
        COMPREPLY=($(compgen -W "$words" -- "$cur"))
        return
    fi
    # "KEY=VALUE" comes as KEY, "=" and VALUE when = breaks words.
    if [[ $verb == set && ( $prev == = || $cur == = ) ]]; then
        local key=${COMP_WORDS[COMP_CWORD-2]}
        [[ $cur == = ]] && key=$prev && cur=
        if "$cmd" --completion-words switches 2>/dev/null | grep -qx -- "$key"; then
            COMPREPLY=($(compgen -W "yes no" -- "$cur"))
        elif [[ $key == proxy_pwd ]]; then
            COMPREPLY=(-)
        fi
        return
    fi
    if [[ $verb == interfaces && $prev == --mode ]]; then
        COMPREPLY=($(compgen -W "no-master no-slave all" -- "$cur"))
        return
    fi
    # "--format=VALUE" comes as the option, "=" and VALUE when = breaks
    # words, and whole when it does not.
    local option=$prev value=$cur whole=
    if [[ $prev == = ]]; then
        option=${COMP_WORDS[COMP_CWORD-2]}
    elif [[ $cur == = ]]; then
        value=
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} value=${cur#*=} whole=$option=
    fi
    if [[ $option == --format || $option == --env-format ]]; then
        COMPREPLY=($(compgen -W "shell systemd" -P "$whole" -- "$value"))
        return
    fi
    if [[ $verb == watch && ( $prev == --env || $prev == --credential-env || $prev == --pac ) ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        words=$("$cmd" --completion-words options "$verb" 2>/dev/null)
        COMPREPLY=($(compgen -W "$words" -- "$cur"))
        return
    fi
    case $verb in
        get)
            words=$("$cmd" --completion-words keys 2>/dev/null)
            COMPREPLY=($(compgen -W "$words" -- "$cur"))
            ;;
        set)
            words=$("$cmd" --completion-words keys 2>/dev/null)
            COMPREPLY=($(compgen -W "$words" -S = -- "$cur"))
            compopt -o nospace 2>/dev/null
            ;;
        exec)
            COMPREPLY=($(compgen -c -- "$cur"))
            ;;
    esac
}
complete -F _velkproxy velkproxy
