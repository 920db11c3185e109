/*
 * Builds the bash, zsh and fish completion scripts as text from the command tree, and tells
 * whether a command line would print one. Each generator gathers command names and flag spellings,
 * escapes descriptions and word lists for its shell, and fills a template. The names end up as
 * literals in the script, so a script saved earlier does not follow later changes to the tree. The
 * bash and fish scripts find the current command with the same word scan, and a change to one scan
 * needs the same change in the other.
 */
#include "commands/completion.h"

#include <fmt/format.h>

#include <vector>

#include "commands/help.h"
#include "commands/root.h"

namespace vesko::commands {
namespace {

// The shells split these lists at blanks again, so a word must not contain one. No words give an
// empty string.
std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Every spelling of the flags: "--encrypt -e --exp -x ...".
std::string flagWords(const CommandDef& cmd, std::optional<FlagType> only = std::nullopt) {
  std::vector<std::string> words;
  for (const auto& f : FlagsWithHelp(cmd)) {
    // Asking for kText alone yields the flags that take the next word as their value: --exp and -x
    // stay, --encrypt and -e drop out.
    if (only && f.type != *only) continue;
    words.push_back("--" + f.long_name);
    if (f.short_name != 0) words.push_back(std::string("-") + f.short_name);
  }
  return join(words);
}

// Covers one level of the tree: for the root the command names, for the completion command its
// shells, "bash fish zsh".
std::string commandWords(const CommandDef& cmd) {
  std::vector<std::string> words;
  for (const CommandDef* s : SortedSubcommands(cmd)) words.push_back(s->name);
  return join(words);
}

// Single-quoted for the shell: ' becomes '\''.
std::string shellQuote(std::string_view text) {
  // A single-quoted string cannot hold a quote, so it is closed, an escaped quote is added, and it
  // is opened again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// Inside a zsh description [..] and _describe "name:text" entries.
std::string zshText(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A bare ':' would end the name or description field and a bare ']' the flag's description, so
    // "a:b" becomes "a\:b".
    if (c == '[' || c == ']' || c == ':' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

// The script scans the words before the cursor. In "vesko -x 2h wh", -x is in value_flags, so 2h
// is skipped, cmd stays empty and "wh" completes to whoami. In "vesko report.pdf lo", cmd becomes
// @paths and only file names are offered. A word such as --exp=2h carries its own value and skips
// nothing. The lists are padded with blanks before matching, so only whole words count.
std::string BashCompletion(const CommandDef& root) {
  const CommandDef* completion = FindSub(root, "completion");
  std::string shells = completion != nullptr ? commandWords(*completion) : "";
  // In this template a single brace pair is a fmt argument and a doubled brace prints as one, so
  // each brace meant for bash must be written twice.
  return fmt::format(
      R"(# bash completion for {name}
# Load it in the current shell with:  source <({name} completion bash)

_{name}() {{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local root_flags={root_flags}
    local value_flags={value_flags}
    local commands={commands}
    local cmd="" skip=0 i w
    COMPREPLY=()

    # The first word that is neither a flag nor a flag's value names the command, as
    # the program itself decides; after "--" every word is a path.
    for (( i = 1; i < COMP_CWORD; i++ )); do
        w="${{COMP_WORDS[i]}}"
        if (( skip )); then skip=0; continue; fi
        if [[ $w == -- ]]; then cmd="${{cmd:-@paths}}"; break; fi
        if [[ $w == -* ]]; then
            if [[ -z $cmd && $w != *=* && " $value_flags " == *" $w "* ]]; then skip=1; fi
            continue
        fi
        if [[ -z $cmd ]]; then
            if [[ " $commands " == *" $w "* ]]; then cmd=$w; else cmd=@paths; fi
        fi
    done

    # The value of a root flag: nothing to offer.
    if (( skip )); then return 0; fi

    case "$cmd" in
        ""|@paths)
            if [[ $cur == -* ]]; then
                COMPREPLY=( $(compgen -W "$root_flags" -- "$cur") )
                return 0
            fi
            if [[ -z $cmd ]]; then
                COMPREPLY=( $(compgen -W "$commands" -- "$cur") )
                (( ${{#COMPREPLY[@]}} )) && return 0
            fi
            # The paths to upload: files and folders, names with blanks kept whole.
            compopt -o filenames 2>/dev/null
            local IFS=$'\n'
            COMPREPLY=( $(compgen -f -- "$cur") )
            ;;
        completion)
            if [[ $cur == -* ]]; then
                COMPREPLY=( $(compgen -W "--help -h" -- "$cur") )
            else
                COMPREPLY=( $(compgen -W {shells} -- "$cur") )
            fi
            ;;
        help)
            COMPREPLY=( $(compgen -W "$commands" -- "$cur") )
            ;;
        *)
            if [[ $cur == -* ]]; then
                COMPREPLY=( $(compgen -W "--help -h" -- "$cur") )
            fi
            ;;
    esac
    return 0
}}

complete -F _{name} {name}
)",
      fmt::arg("name", root.name), fmt::arg("root_flags", shellQuote(flagWords(root))),
      fmt::arg("value_flags", shellQuote(flagWords(root, FlagType::kText))),
      fmt::arg("commands", shellQuote(commandWords(root))), fmt::arg("shells", shellQuote(shells)));
}

// In the script, '*::arg:->rest' narrows $words to the remaining arguments, which is why $words[1]
// is the command there. The closing test serves both ways of loading: autoloaded from $fpath, the
// file body is itself the function and must call the one it just defined; sourced, it registers
// that function with compdef.
std::string ZshCompletion(const CommandDef& root) {
  std::string commands;
  for (const CommandDef* s : SortedSubcommands(root)) {
    // zshText runs before shellQuote, so its backslashes reach _describe intact. The colon between
    // the two parts stays bare because it separates name from description.
    commands += fmt::format("        {}\n",
                            shellQuote(zshText(s->name) + ":" + zshText(s->short_text)));
  }
  std::string flags;
  for (const auto& f : FlagsWithHelp(root)) {
    // The ":exp:" suffix tells _arguments that the flag takes a value; its empty action offers no
    // choices for it.
    std::string value = f.type == FlagType::kText ? ":" + zshText(f.long_name) + ":" : "";
    if (f.short_name != 0) {
      // For -x this gives '(-x --exp)'{-x,--exp}'[Expiration duration]:exp:'. The group in
      // parentheses stops offering both spellings once one is given, and the braces stay outside
      // the quotes so that zsh expands them into two specs.
      flags += fmt::format("        '(-{0} --{1})'{{-{0},--{1}}}'[{2}]{3}' \\\n", f.short_name,
                           f.long_name, zshText(f.help), value);
    } else {
      flags += fmt::format("        '--{0}[{1}]{2}' \\\n", f.long_name, zshText(f.help), value);
    }
  }
  const CommandDef* completion = FindSub(root, "completion");
  std::string shells = completion != nullptr ? commandWords(*completion) : "";
  return fmt::format(R"(#compdef {name}
# zsh completion for {name}
# Load it in the current shell with:  source <({name} completion zsh)
# or save it as _{name} in a directory of $fpath.

_{name}() {{
    local -a commands
    commands=(
{commands}    )
    local state
    _arguments -s \
{flags}        '1: :->first' \
        '*::arg:->rest'
    case $state in
        first)
            _describe -t commands '{name} command' commands
            _files
            ;;
        rest)
            case $words[1] in
                completion) _values 'shell' {shells} ;;
                help) _describe -t commands '{name} command' commands ;;
                {plain}) _arguments '(-h --help)'{{-h,--help}}'[help]' ;;
                *) _files ;;
            esac
            ;;
    esac
}}

if [ "$funcstack[1]" = "_{name}" ]; then
    _{name} "$@"
else
    compdef _{name} {name}
fi
)",
                     fmt::arg("name", root.name), fmt::arg("commands", commands),
                     fmt::arg("flags", flags), fmt::arg("shells", shells), fmt::arg("plain", [&] {
                       // Joins the remaining commands into one case pattern, such as
                       // "login|logout". The two left out have branches of their own in the
                       // script.
                       std::string out;
                       for (const CommandDef* s : SortedSubcommands(root)) {
                         if (s->name == "completion" || s->name == "help") continue;
                         if (!out.empty()) out += '|';
                         out += s->name;
                       }
                       return out;
                     }()));
}

std::string FishCompletion(const CommandDef& root) {
  std::string value_flags;
  for (const auto& f : FlagsWithHelp(root)) {
    if (f.type != FlagType::kText) continue;
    // Each spelling brings its own leading blank, because the template puts the list directly
    // after the word "case".
    value_flags += " --" + f.long_name;
    if (f.short_name != 0) value_flags += std::string(" -") + f.short_name;
  }
  // The command is found as the program finds it (and as the bash script does), so the
  // value of -x is never taken for a command and the words after a path are paths too.
  std::string out = fmt::format(R"(# fish completion for {name}
# Load it in the current shell with:  {name} completion fish | source

# The command the words before the cursor name: the first word that is neither a flag nor
# a flag's value; "@paths" when that word names no command or follows "--"; nothing yet
# when there is no such word.
function __{name}_command
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    for w in $words
        if test $skip = 1
            set skip 0
            continue
        end
        switch $w
            case --
                echo @paths
                return
            case{value_flags}
                set skip 1
            case '-*'
            case {commands}
                echo $w
                return
            case '*'
                echo @paths
                return
        end
    end
end

# Whether that command is one of the arguments ("" for none yet).
function __{name}_at
    set -l cmd (__{name}_command)
    contains -- "$cmd" $argv
end

)",
                                fmt::arg("name", root.name), fmt::arg("value_flags", value_flags),
                                fmt::arg("commands", commandWords(root)));
  // At the root the command names come with the file names: both can follow "vesko".
  const std::string at_root = fmt::format("__{}_at \"\"", root.name);
  // The condition holds while the scan prints nothing, that is, before any command or path.
  // Without -f, fish keeps offering file names beside the commands.
  for (const CommandDef* s : SortedSubcommands(root)) {
    out += fmt::format("complete -c {} -n {} -a {} -d {}\n", root.name, shellQuote(at_root),
                       s->name, shellQuote(s->short_text));
  }
  // Root flags stay on offer after a path, so the condition accepts @paths as well as the empty
  // result, but no subcommand.
  const std::string uploading = fmt::format("__{}_at \"\" @paths", root.name);
  for (const auto& f : FlagsWithHelp(root)) {
    // For exp this gives -s x -l exp -x. The last -x is fish's own option, not the flag's short
    // name: it says that a value is required and that no file names are offered for it.
    out += fmt::format("complete -c {} -n {}{}{} -l {}{} -d {}\n", root.name, shellQuote(uploading),
                       f.short_name != 0 ? " -s " : "",
                       f.short_name != 0 ? std::string(1, f.short_name) : "", f.long_name,
                       f.type == FlagType::kText ? " -x" : "", shellQuote(f.help));
  }
  // The argument may hold several names separated by blanks; the condition is then true for any
  // one of them.
  const auto at = [&](std::string_view command) {
    return shellQuote(fmt::format("__{}_at {}", root.name, command));
  };
  if (const CommandDef* completion = FindSub(root, "completion")) {
    for (const CommandDef* s : SortedSubcommands(*completion)) {
      out += fmt::format("complete -c {} -n {} -f -a {} -d {}\n", root.name, at("completion"),
                         s->name, shellQuote(s->short_text));
    }
  }
  // The whole list is quoted as a single -a argument, which fish splits into separate choices.
  out += fmt::format("complete -c {} -n {} -f -a {}\n", root.name, at("help"),
                     shellQuote(commandWords(root)));
  // Every subcommand gets -h and --help, completion and help included.
  for (const CommandDef* s : SortedSubcommands(root)) {
    out += fmt::format("complete -c {} -n {} -s h -l help -d {}\n", root.name, at(s->name),
                       shellQuote("help for " + s->name));
  }
  // The subcommands take no file names.
  out += fmt::format("complete -c {} -n {} -f\n", root.name, at(commandWords(root)));
  return out;
}

bool RunsCompletion(const std::vector<std::string>& args) {
  auto inv = ParseCommandLine(args);
  // A line that does not parse runs no command at all, completion included.
  if (!inv) return false;
  // The chain starts with the root, so index 1 is the first subcommand. "completion bash" has
  // completion there and counts; "help completion bash" does not, and a line that runs the root
  // itself has no second entry.
  return inv->chain.size() >= 2 && inv->chain[1]->name == "completion";
}

}  // namespace vesko::commands
