/*
 * Holds the JavaScript template run in each page and renders it by putting the base host in as a
 * JSON string literal. In the top frame of a page on the base host or one of its subdomains, the
 * script catches unmodified left clicks on links without a download attribute that leave for
 * another http or https site. It turns them into window.open with _blank, which reaches the
 * new-window handler.
 */
#include "src/page_script.h"

#include "sash/base/fatal.h"
#include "sash/url/json_string.h"

namespace quilo {
namespace {

// Runs inside an arrow function called at once: defines no global name,
// uses no page bridge and writes nothing to the console.
constexpr std::string_view kTemplate = R"JS((() => {
  if (window.top !== window) return;
  const baseHost = __BASE_HOST__;
  const isSameSite = (host) => host === baseHost || host.endsWith("." + baseHost);
  if (!isSameSite(location.hostname)) return;
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!link) return;
    if (!link.href || link.hasAttribute("download")) return;
    const target = (link.getAttribute("target") || "").toLowerCase();
    if (target !== "" && target !== "_self" && target !== "_top" && target !== "_parent") return;
    let url;
    try {
      url = new URL(link.href, location.href);
    } catch (error) {
      return;
    }
    if (url.protocol !== "http:" && url.protocol !== "https:") return;
    if (isSameSite(url.hostname)) return;
    event.preventDefault();
    window.open(url.href, "_blank");
  });
})();
)JS";

}  // namespace

std::string_view page_script_template() { return kTemplate; }

std::string render_page_script(std::string_view base_host) {
  auto literal = sash::url::to_json_string(base_host);
  // A host that to_json_string cannot encode is treated as impossible, so it stops the program.
  if (!literal) sash::fatal("ホスト名は JSON 文字列にできる: " + literal.error().message);
  std::string script;
  std::string_view rest = kTemplate;
  // Each pass copies the text before the next placeholder plus the literal, then skips past the
  // placeholder: A__BASE_HOST__B with host x.y gives A"x.y"B.
  for (auto at = rest.find(kBaseHostPlaceholder); at != std::string_view::npos;
       at = rest.find(kBaseHostPlaceholder)) {
    script.append(rest.substr(0, at));
    script.append(*literal);
    rest.remove_prefix(at + kBaseHostPlaceholder.size());
  }
  script.append(rest);
  return script;
}

}  // namespace quilo
