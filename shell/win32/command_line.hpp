// Windows passes a program one command line, which the program's C runtime splits back into arguments
// (CommandLineToArgvW follows the same rules). This writes the line that splits into exactly the given arguments.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace shell {

// One argument after the first, quoted only when it has to be: an empty one, or one holding a blank, a tab, a
// line break or a quotation mark, goes in quotation marks, with every quotation mark and every run of
// backslashes before one (or before the closing mark) escaped. UTF-8 in, UTF-8 out: the rules touch only ASCII.
std::string quote_argument(std::string_view argument);

// The whole line: the program name in quotation marks (it is split by simpler rules, and a file name holds no
// quotation mark), then each further argument quoted as above, separated by single blanks.
std::string command_line(std::span<const std::string> argv);

}  // namespace shell
