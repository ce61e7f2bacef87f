// Runs the rendered page script in a small stand-in for a page and checks
// its behaviour statement by statement. Usage: node page_script_harness.js <script-file>
// (base host "quilo.app"). Prints each failure; exits 1 when there is one.
"use strict";
const fs = require("fs");
const vm = require("vm");

const script = fs.readFileSync(process.argv[2], "utf8");
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); };

class Node {}
class HTMLAnchorElement extends Node {
  constructor(href, attributes = {}) {
    super();
    this.href = href;
    this.attributes = attributes;
  }
  hasAttribute(name) { return Object.prototype.hasOwnProperty.call(this.attributes, name); }
  getAttribute(name) { return this.hasAttribute(name) ? this.attributes[name] : null; }
}
class HTMLAreaElement extends Node {
  constructor(href) { super(); this.href = href; }
}

// A page at `pageUrl`; `topLevel` false makes it a sub-frame document.
function loadPage(pageUrl, topLevel = true) {
  const listeners = [];
  const opened = [];
  const logged = [];
  const page = {
    location: { href: pageUrl, hostname: new URL(pageUrl).hostname },
    HTMLAnchorElement, URL,
    console: new Proxy({}, { get: () => (...args) => logged.push(args) }),
    addEventListener(type, listener, options) { listeners.push({ type, listener, options }); },
    open(href, target) { opened.push([href, target]); return null; },
  };
  page.window = page;
  page.top = topLevel ? page : {};
  const context = vm.createContext(page);
  const before = Object.keys(page).sort().join();
  vm.runInContext(script, context);
  check(Object.keys(page).sort().join() === before, `${pageUrl}: the script defined a global name`);
  check(logged.length === 0, `${pageUrl}: the script wrote to the console`);
  return { page, listeners, opened, context };
}

function click(loaded, path, fields = {}) {
  const event = Object.assign(
    { defaultPrevented: false, button: 0, metaKey: false, ctrlKey: false, shiftKey: false, altKey: false },
    fields);
  event.composedPath = () => path;
  event.preventDefault = () => { event.defaultPrevented = true; };
  loaded.opened.length = 0;
  for (const { type, listener } of loaded.listeners) if (type === "click") listener(event);
  return { prevented: event.defaultPrevented && !fields.defaultPrevented, opened: loaded.opened.slice() };
}

const service = loadPage("https://quilo.app/dashboard");
check(service.listeners.length === 1 && service.listeners[0].type === "click" &&
      service.listeners[0].options === undefined, "one click listener with default options on a service page");

// The script runs once per document; a second run in the same realm must
// not collide with names of the first (it declares none at top level).
try { vm.runInContext(script, service.context); } catch (e) { failures.push("second run threw: " + e); }

check(loadPage("https://acme.quilo.app/", true).listeners.length === 1, "tenant page gets the listener");
check(loadPage("https://a.b.acme.quilo.app:8443/", true).listeners.length === 1, "deep tenant page gets the listener");
check(loadPage("https://example.com/").listeners.length === 0, "another site's page gets no listener");
check(loadPage("https://evilquilo.app/").listeners.length === 0, "suffix without dot is another site");
check(loadPage("https://quilo.app/frame", false).listeners.length === 0, "a sub-frame document gets no listener");

const page = loadPage("https://acme.quilo.app/projects/1");
const outside = (fields, path, label) => {
  const r = click(page, path, fields);
  check(r.prevented && r.opened.length === 1 && r.opened[0][1] === "_blank", label + ": expected hand-over");
  return r;
};
const ignored = (fields, path, label) => {
  const r = click(page, path, fields);
  check(!r.prevented && r.opened.length === 0, label + ": expected the click to be left alone");
};
const a = (href, attributes) => new HTMLAnchorElement(href, attributes);
const span = new Node();

const r = outside({}, [span, a("https://example.com/x?y#z"), new Node()], "plain click on another site");
check(r.opened[0][0] === "https://example.com/x?y#z", "opens the link's href");
outside({}, [a("https://evilquilo.app/")], "host ending with the base host's text");
outside({}, [a("http://quilo.app.example.com/")], "base host as a label of another site");
for (const target of ["_self", "_SELF", "_Top", "_parent", "_PARENT", ""])
  outside({}, [a("https://example.com/", { target })], `target "${target}"`);

for (const mod of ["metaKey", "ctrlKey", "shiftKey", "altKey"])
  ignored({ [mod]: true }, [a("https://example.com/")], mod);
ignored({ button: 1 }, [a("https://example.com/")], "middle button");
ignored({ button: 2 }, [a("https://example.com/")], "secondary button");
ignored({ defaultPrevented: true }, [a("https://example.com/")], "already prevented");
for (const href of ["https://quilo.app/", "http://quilo.app:8080/x", "https://acme.quilo.app/y",
                    "https://a.b.c.quilo.app/", "/relative/path", "other-page"])
  ignored({}, [a(href)], `same-site link ${href}`);
ignored({}, [a("https://example.com/", { target: "_blank" })], "target _blank");
ignored({}, [a("https://example.com/", { target: "_BLANK" })], "target _BLANK");
ignored({}, [a("https://example.com/", { target: "report" })], "named target");
ignored({}, [a("https://example.com/file.pdf", { download: "" })], "download attribute");
ignored({}, [a("")], "anchor without an address");
ignored({}, [new HTMLAreaElement("https://example.com/")], "image-map area");
ignored({}, [span, new Node()], "no anchor at all");
ignored({}, [a("mailto:someone@example.com")], "mailto link");
ignored({}, [a("tel:+81300000000")], "tel link");
ignored({}, [a("javascript:void(0)")], "javascript link");
ignored({}, [a("https://exa mple.com/")], "address the URL parser rejects");
// The first anchor on the path decides, not an outer one.
ignored({}, [span, a("https://acme.quilo.app/inner"), a("https://example.com/outer")], "inner same-site anchor");

if (failures.length) {
  for (const f of failures) console.log("FAIL: " + f);
  process.exit(1);
}
console.log("page script: all checks passed");
