#include "shell/given_up.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace shell {
namespace {

// The address as a script's string literal; "</" is broken up so that no text can end the script element.
std::string script_string(std::string_view text) {
  std::string literal = nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  for (std::size_t at = literal.find("</"); at != std::string::npos; at = literal.find("</", at)) {
    literal.replace(at, 2, "<\\/");
  }
  return literal;
}

}  // namespace

std::string_view given_up_sentence(std::string_view label) {
  return label == "main" ? "The lesson list stopped working." : "This lesson stopped working.";
}

std::string given_up_page(std::string_view label, std::string_view restart_uri) {
  return fmt::format(R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{0}</title>
<style>
  html, body {{ height: 100%; margin: 0; }}
  body {{ display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 16px;
         font: 16px/1.5 system-ui, sans-serif; color: #333; background: #fff; }}
  button {{ font: inherit; padding: 6px 20px; border: 1px solid #1e9fff; border-radius: 2px; background: #1e9fff;
           color: #fff; cursor: pointer; }}
  button:focus {{ outline: 2px solid #0b6fbf; outline-offset: 2px; }}
</style>
</head>
<body>
<p id="stopped">{0}</p>
<button id="again" type="button" autofocus>Start it again</button>
<script>
  const again = () => location.replace({1});
  document.getElementById('again').addEventListener('click', again);
  document.addEventListener('keydown', (event) => {{
    if (event.key === 'Enter' || event.key === 'F5') {{
      event.preventDefault();
      again();
    }}
  }});
  document.getElementById('again').focus();
</script>
</body>
</html>
)HTML",
                     given_up_sentence(label), script_string(restart_uri));
}

}  // namespace shell
