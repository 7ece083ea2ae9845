#pragma once

namespace zephra::host {

// Injected into every page before its own scripts: the page's end of the bridge
// (`window.__ZEPHRA_HOST__`) and the link opener for target="_blank" links.
inline constexpr const char *HOST_SCRIPT = R"JS((() => {
  if (window.__ZEPHRA_HOST__) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const post = (message) => window.webkit.messageHandlers.zephra.postMessage(JSON.stringify(message));
  const host = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        post({ id, command, args: args ?? {} });
      });
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
    __resolve(id, outcome) {
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (outcome.ok) entry.resolve(outcome.result);
      else entry.reject({ message: outcome.error, code: outcome.code ?? "failed" });
    },
    __emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) {
        try { handler(payload); } catch (error) { console.error(error); }
      }
    },
  };
  Object.defineProperty(window, "__ZEPHRA_HOST__", { value: Object.freeze(host) });
  document.addEventListener("click", (event) => {
    const anchor = event.target instanceof Element ? event.target.closest("a") : null;
    if (!anchor || anchor.target !== "_blank") return;
    const href = anchor.href;
    if (/^(https?:\/\/|mailto:|tel:)/.test(href)) {
      event.preventDefault();
      host.invoke("plugin:shell|open", { path: href }).catch((error) => console.error(error));
    }
  }, true);
})();)JS";

} // namespace zephra::host
