// Loaded by every test page: tells the test service (and so the test) what
// the page sees. Reports are beacons, so they survive the page going away.
(() => {
  const load = Math.random().toString(36).slice(2);
  const report = (kind, data) =>
    navigator.sendBeacon("/__report", JSON.stringify({ kind, load, page: location.href, ...data }));
  window.quiloReport = report;

  // Calls of window.open, the page script's included (it looks the function
  // up when it calls it, after this wrapper is in place).
  const open = window.open;
  window.open = function (...args) {
    const result = open.apply(window, args);
    report("open", { url: String(args[0]), target: String(args[1]), isNull: result === null });
    return result;
  };

  // Runs after the page script's own click listener (both on window, the
  // page script's added first): sees whether that listener cancelled the
  // click. Links marked data-keep are cancelled here, so that the web view's
  // own handling of modified clicks cannot take the page away.
  const onClick = (event) => {
    const node = event.composedPath().find((n) => n.dataset && n.dataset.case);
    report("click", {
      type: event.type, case: node ? node.dataset.case : null, prevented: event.defaultPrevented,
      button: event.button, ctrl: event.ctrlKey, shift: event.shiftKey, alt: event.altKey, meta: event.metaKey,
    });
    if (node && node.dataset.keep) event.preventDefault();
  };
  window.addEventListener("click", onClick);
  window.addEventListener("auxclick", onClick);

  const rects = () => {
    const out = {};
    for (const el of document.querySelectorAll("[data-rect]")) {
      const r = el.getBoundingClientRect();
      out[el.dataset.rect] = [r.left + r.width / 2, r.top + r.height / 2];
    }
    return out;
  };
  window.addEventListener("load", () => {
    report("loaded", { top: window.top === window, inner: [window.innerWidth, window.innerHeight], rects: rects(), cookie: document.cookie });
  });
})();
