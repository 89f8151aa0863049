// The page a window shows once it has given up loading its own page again (shell::ReloadBudget): one
// sentence saying what stopped working, and a button to start it again. Written by the program, so it shows
// whatever the program's own pages can no longer do.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The sentence for the window labelled `label`: the main window holds the lesson list, any other a lesson.
std::string_view given_up_sentence(std::string_view label);

// The whole page, HTML with its style and script inline (it loads nothing). Its button, Enter and F5 all go
// to `restart_uri`, the page that was given up; the backend takes that navigation as the user's wish to try
// again.
std::string given_up_page(std::string_view label, std::string_view restart_uri);

}  // namespace shell
