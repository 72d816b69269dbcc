# fish completion of kx520ctl: commands, options, and for a BRIDGE the names of the inventory and
# the MAC addresses of the last `kx520ctl list`. kx520ctl itself says what there is
# (kx520ctl __complete ...), so this script never goes out of date.

# The command of the command line being completed, when one is typed already.
function __kx520ctl_command
    set -l words (commandline -opc)
    set -l takes_value (kx520ctl __complete options 2>/dev/null | string match -r '^\S+(?= )')
    set -l i 2
    while test $i -le (count $words)
        if contains -- $words[$i] $takes_value
            set i (math $i + 2)
            continue
        end
        if not string match -q -- '-*' $words[$i]
            echo $words[$i]
            return 0
        end
        set i (math $i + 1)
    end
    return 1
end

function __kx520ctl_options
    set -l command (__kx520ctl_command)
    kx520ctl __complete options $command 2>/dev/null | string replace -r ' .*' ''
end

function __kx520ctl_wants_bridge
    set -l command (__kx520ctl_command); or return 1
    not contains -- $command keygen list
end

# The names of the inventory typed on the line (--inventory), or else of the default one, and
# the MAC addresses of the last list.
function __kx520ctl_bridges
    set -l words (commandline -opc)
    set -l inventory
    set -l i 2
    while test $i -le (count $words)
        if test "$words[$i]" = --inventory; and test $i -lt (count $words)
            set inventory $words[(math $i + 1)]
        else if string match -q -- '--inventory=*' $words[$i]
            set inventory (string replace -- '--inventory=' '' $words[$i])
        end
        set i (math $i + 1)
    end
    set inventory (string replace -r -- '^~/' "$HOME/" $inventory)
    if test -n "$inventory"
        kx520ctl --inventory $inventory __complete bridges 2>/dev/null
    else
        kx520ctl __complete bridges 2>/dev/null
    end
end

complete -c kx520ctl -f
complete -c kx520ctl -n 'not __kx520ctl_command' -a '(kx520ctl __complete commands 2>/dev/null)'
complete -c kx520ctl -n 'string match -q -- "-*" (commandline -ct)' -a '(__kx520ctl_options)'
complete -c kx520ctl -n __kx520ctl_wants_bridge -a '(__kx520ctl_bridges)'
complete -c kx520ctl -n __kx520ctl_wants_bridge -F
