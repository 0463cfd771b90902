// Completion scripts written out from the command tree: each holds a table of command paths with
// their sub-command words and flags, and a little code that walks the typed words through it.
#include "cmd/completion.h"

#include <ostream>
#include <vector>

namespace cmd {
namespace {

struct Word {
  std::string text;
  std::string description;
};

// What may follow the command path: its sub-command words and its flags (both forms).
struct Node {
  std::string path;
  std::vector<Word> commands;
  std::vector<Word> flags;
};

std::vector<Word> FlagWords(const Command& c) {
  std::vector<Word> out;
  for (const Flag& f : c.Flags()) {
    out.push_back({std::string("-") + f.shorthand, f.usage});
    out.push_back({"--" + f.name, f.usage});
  }
  return out;
}

std::vector<Word> CommandWords(const Command& c) {
  std::vector<Word> out;
  for (const Command* child : c.SortedChildren()) out.push_back({child->Name(), child->short_text});
  return out;
}

void CollectTree(const Command& c, std::vector<Node>& nodes) {
  nodes.push_back({c.Path(), CommandWords(c), FlagWords(c)});
  for (const Command* child : c.SortedChildren()) CollectTree(*child, nodes);
}

// The help command takes command paths: "tarnwick help completion" goes on like "tarnwick completion".
void CollectHelpTopics(const Command& c, const Command& help, std::vector<Node>& nodes) {
  const std::string root = c.Root().Name();
  nodes.push_back({root + " help" + c.Path().substr(root.size()), CommandWords(c), FlagWords(help)});
  for (const Command* child : c.SortedChildren()) CollectHelpTopics(*child, help, nodes);
}

std::vector<Node> Nodes(const Command& root) {
  std::vector<Node> nodes;
  CollectTree(root, nodes);
  if (const Command* help = root.Child("help")) {
    std::erase_if(nodes, [&](const Node& n) { return n.path == help->Path(); });
    CollectHelpTopics(root, *help, nodes);
  }
  return nodes;
}

std::string Joined(const std::vector<Word>& words) {
  std::string s;
  for (const Word& w : words) s += (s.empty() ? "" : " ") + w.text;
  return s;
}

// Single-quoted for sh-like shells: a quote inside ends the quoting, is escaped and reopens it.
std::string ShQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string FishQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string PsQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string Bash(const Command& root) {
  const std::string n = root.Name();
  std::string s = "# bash completion for " + n + "\n"
                  "# Load it in the current shell with: source <(" + n + " completion bash)\n\n"
                  "__" + n + "_node() {\n"
                  "    case \"$1\" in\n";
  for (const Node& node : Nodes(root)) {
    s += "        " + ShQuote(node.path) + ") __" + n + "_cmds=" + ShQuote(Joined(node.commands)) + "; __" + n +
         "_flags=" + ShQuote(Joined(node.flags)) + " ;;\n";
  }
  s += "        *) __" + n + "_cmds=''; __" + n + "_flags='' ;;\n"
       "    esac\n"
       "}\n\n"
       "_" + n + "() {\n"
       "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" node=" + ShQuote(n) + " word i descend=1 dashdash=0\n"
       "    local __" + n + "_cmds __" + n + "_flags\n"
       "    __" + n + "_node \"$node\"\n"
       "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
       "        word=\"${COMP_WORDS[i]}\"\n"
       "        if ((dashdash)); then descend=0; continue; fi\n"
       "        if [[ $word == -- ]]; then dashdash=1; descend=0; continue; fi\n"
       "        [[ $word == -?* ]] && continue\n"
       "        if ((descend)) && [[ \" $__" + n + "_cmds \" == *\" $word \"* ]]; then\n"
       "            node=\"$node $word\"\n"
       "            __" + n + "_node \"$node\"\n"
       "        else\n"
       "            descend=0\n"
       "        fi\n"
       "    done\n"
       "    local candidates=''\n"
       "    if ((!dashdash)) && [[ $cur == -* ]]; then\n"
       "        candidates=\"$__" + n + "_flags\"\n"
       "    elif ((descend)); then\n"
       "        candidates=\"$__" + n + "_cmds\"\n"
       "    fi\n"
       "    COMPREPLY=($(compgen -W \"$candidates\" -- \"$cur\"))\n"
       "}\n\n"
       "complete -F _" + n + " " + n + "\n";
  return s;
}

std::string ZshItems(const std::vector<Word>& words) {
  std::string s;
  for (const Word& w : words) {
    std::string item;
    for (char c : w.text) item += c == ':' ? std::string("\\:") : std::string(1, c);
    s += (s.empty() ? "" : " ") + ShQuote(item + ":" + w.description);
  }
  return s;
}

std::string Zsh(const Command& root) {
  const std::string n = root.Name();
  std::string s = "#compdef " + n + "\n"
                  "# zsh completion for " + n + "\n"
                  "# Load it after compinit with: source <(" + n + " completion zsh)\n"
                  "# or save it as _" + n + " in a directory of $fpath.\n\n"
                  "__" + n + "_node() {\n"
                  "  case \"$1\" in\n";
  for (const Node& node : Nodes(root)) {
    s += "    (" + ShQuote(node.path) + ") __" + n + "_cmds=(" + ZshItems(node.commands) + "); __" + n + "_flags=(" +
         ZshItems(node.flags) + ") ;;\n";
  }
  s += "    (*) __" + n + "_cmds=(); __" + n + "_flags=() ;;\n"
       "  esac\n"
       "}\n\n"
       "_" + n + "() {\n"
       "  local node=" + ShQuote(n) + " word i descend=1 dashdash=0\n"
       "  local -a __" + n + "_cmds __" + n + "_flags\n"
       "  __" + n + "_node \"$node\"\n"
       "  for (( i = 2; i < CURRENT; i++ )); do\n"
       "    word=${words[i]}\n"
       "    if (( dashdash )); then descend=0; continue; fi\n"
       "    if [[ $word == -- ]]; then dashdash=1; descend=0; continue; fi\n"
       "    [[ $word == -?* ]] && continue\n"
       "    if (( descend )) && (( ${__" + n + "_cmds[(I)${(b)word}:*]} )); then\n"
       "      node=\"$node $word\"\n"
       "      __" + n + "_node \"$node\"\n"
       "    else\n"
       "      descend=0\n"
       "    fi\n"
       "  done\n"
       "  if (( ! dashdash )) && [[ ${words[CURRENT]} == -* ]]; then\n"
       "    _describe -t flags 'flag' __" + n + "_flags\n"
       "  elif (( descend )); then\n"
       "    _describe -t commands 'command' __" + n + "_cmds\n"
       "  fi\n"
       "}\n\n"
       "if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then\n"
       "  _" + n + " \"$@\"\n"
       "else\n"
       "  compdef _" + n + " " + n + "\n"
       "fi\n";
  return s;
}

std::string Fish(const Command& root) {
  const std::string n = root.Name();
  const std::vector<Node> nodes = Nodes(root);
  std::string s = "# fish completion for " + n + "\n"
                  "# Load it with: " + n + " completion fish | source\n"
                  "# or save it as ~/.config/fish/completions/" + n + ".fish\n\n"
                  "function __" + n + "_children\n"
                  "    switch $argv[1]\n";
  for (const Node& node : nodes) {
    if (node.commands.empty()) continue;
    s += "        case " + FishQuote(node.path) + "\n            printf '%s\\n' " + Joined(node.commands) + "\n";
  }
  s += "    end\n"
       "end\n\n"
       "# Whether the word being completed may be a sub-command word (cmd) or a flag (flag) of the\n"
       "# command path given first.\n"
       "function __" + n + "_at\n"
       "    set -l tokens (commandline -opc)\n"
       "    set -e tokens[1]\n"
       "    set -l node " + FishQuote(n) + "\n"
       "    set -l descend 1\n"
       "    set -l dashdash 0\n"
       "    for word in $tokens\n"
       "        if test $dashdash = 1\n"
       "            set descend 0\n"
       "        else if test \"$word\" = '--'\n"
       "            set dashdash 1\n"
       "            set descend 0\n"
       "        else if string match -q -- '-?*' $word\n"
       "            continue\n"
       "        else if test $descend = 1; and contains -- $word (__" + n + "_children $node)\n"
       "            set node \"$node $word\"\n"
       "        else\n"
       "            set descend 0\n"
       "        end\n"
       "    end\n"
       "    test \"$node\" = \"$argv[1]\"; or return 1\n"
       "    if test \"$argv[2]\" = cmd\n"
       "        test $descend = 1\n"
       "    else\n"
       "        test $dashdash = 0\n"
       "    end\n"
       "end\n\n"
       "complete -c " + n + " -f\n";
  for (const Node& node : nodes) {
    for (const Word& w : node.commands) {
      s += "complete -c " + n + " -n " + FishQuote("__" + n + "_at " + FishQuote(node.path) + " cmd") + " -a " +
           FishQuote(w.text) + " -d " + FishQuote(w.description) + "\n";
    }
    for (std::size_t i = 0; i + 1 < node.flags.size(); i += 2) {
      // Flags come in pairs: the short form, then the long one.
      s += "complete -c " + n + " -n " + FishQuote("__" + n + "_at " + FishQuote(node.path) + " flag") + " -s " +
           node.flags[i].text.substr(1) + " -l " + node.flags[i + 1].text.substr(2) + " -d " +
           FishQuote(node.flags[i].description) + "\n";
    }
  }
  return s;
}

std::string PsItems(const std::vector<Word>& words) {
  std::string s;
  for (const Word& w : words) {
    s += (s.empty() ? "" : ", ") + std::string("@{ Text = ") + PsQuote(w.text) + "; Description = " +
         PsQuote(w.description) + " }";
  }
  return "@(" + s + ")";
}

std::string PowerShell(const Command& root) {
  const std::string n = root.Name();
  std::string s = "# powershell completion for " + n + "\n"
                  "# Load it with: " + n + " completion powershell | Out-String | Invoke-Expression\n\n"
                  "Register-ArgumentCompleter -Native -CommandName " + PsQuote(n) + " -ScriptBlock {\n"
                  "    param($WordToComplete, $CommandAst, $CursorPosition)\n"
                  "    $nodes = @{\n";
  for (const Node& node : Nodes(root)) {
    s += "        " + PsQuote(node.path) + " = @{ Commands = " + PsItems(node.commands) + "; Flags = " +
         PsItems(node.flags) + " }\n";
  }
  s += "    }\n"
       "    $node = " + PsQuote(n) + "\n"
       "    $descend = $true\n"
       "    $dashdash = $false\n"
       "    foreach ($element in ($CommandAst.CommandElements | Select-Object -Skip 1)) {\n"
       "        if ($element.Extent.EndOffset -ge $CursorPosition) { break }\n"
       "        $word = $element.ToString()\n"
       "        if ($dashdash) { $descend = $false; continue }\n"
       "        if ($word -eq '--') { $dashdash = $true; $descend = $false; continue }\n"
       "        if ($word.Length -gt 1 -and $word.StartsWith('-')) { continue }\n"
       "        $children = @()\n"
       "        if ($nodes.ContainsKey($node)) { $children = @($nodes[$node].Commands | ForEach-Object { $_.Text }) }\n"
       "        if ($descend -and ($children -contains $word)) { $node = \"$node $word\" } else { $descend = $false }\n"
       "    }\n"
       "    $candidates = @()\n"
       "    if ($nodes.ContainsKey($node)) {\n"
       "        if (-not $dashdash -and $WordToComplete.StartsWith('-')) { $candidates = $nodes[$node].Flags }\n"
       "        elseif ($descend) { $candidates = $nodes[$node].Commands }\n"
       "    }\n"
       "    foreach ($candidate in $candidates) {\n"
       "        if ($candidate.Text.StartsWith($WordToComplete)) {\n"
       "            [System.Management.Automation.CompletionResult]::new($candidate.Text, $candidate.Text, "
       "'ParameterValue', $candidate.Description)\n"
       "        }\n"
       "    }\n"
       "}\n";
  return s;
}

base::Status RunScript(const Command& self, const std::vector<std::string>&) {
  self.Out() << CompletionScript(self.Root(), self.Name());
  return {};
}

Command ShellCommand(const std::string& root, const std::string& shell, const std::string& load) {
  return Command{
      .use = shell,
      .short_text = "Generate the autocompletion script for " + shell,
      .long_text = "Generate the autocompletion script for " + shell + ".\n\nTo load the completions in this shell:\n\n  " +
                   load + "\n\nThe script lists the commands and flags itself, so completing never runs " + root + ".",
      .run = RunScript,
      .no_args = true,
  };
}

}  // namespace

void AddCompletionCommand(Command& root) {
  const std::string n = root.Name();
  Command completion{
      .use = "completion",
      .short_text = "Generate the autocompletion script for the specified shell",
      .long_text = "Generate the autocompletion script for " + n +
                   " for the specified shell.\nEach shell's sub-command shows how to load its script.",
  };
  completion.Add(ShellCommand(n, "bash", "source <(" + n + " completion bash)"));
  completion.Add(ShellCommand(n, "fish", n + " completion fish | source"));
  completion.Add(ShellCommand(n, "powershell", n + " completion powershell | Out-String | Invoke-Expression"));
  completion.Add(ShellCommand(n, "zsh", "source <(" + n + " completion zsh)"));
  root.Add(std::move(completion));
}

std::string CompletionScript(const Command& root, std::string_view shell) {
  if (shell == "bash") return Bash(root);
  if (shell == "zsh") return Zsh(root);
  if (shell == "fish") return Fish(root);
  if (shell == "powershell") return PowerShell(root);
  return "";
}

}  // namespace cmd
