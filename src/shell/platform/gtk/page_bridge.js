// window.__PAVORA__, the page's side of the shell (docs/shell-bridge.md). Injected into the top
// frame before any page script. The page cannot reach the script message handlers itself: they
// live in the shell's own script world (bridge_world.js), which only exists in the top frame of
// a page served from pavora://localhost/. Calls cross over as "pavora-bridge-call" events and
// answers come back as "pavora-bridge-reply" events.
(() => {
  'use strict';
  if (window.__PAVORA__) return;

  // A listener that never settles must not stop the app's output for good.
  const DISPATCH_WAIT_MS = 5000;
  const listeners = new Map(); // event name -> Set of handlers
  const pending = new Map(); // call id -> {resolve, reject}
  let nextId = 1;

  window.addEventListener('pavora-bridge-reply', (e) => {
    const reply = e.detail;
    const call = reply && pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value);
    else call.reject(reply.value);
  });

  function call(kind, body) {
    return new Promise((resolve, reject) => {
      let json;
      try {
        json = JSON.stringify(body);
      } catch (err) {
        reject(String(err));
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      window.dispatchEvent(
        new CustomEvent('pavora-bridge-call', { detail: id + '\n' + kind + '\n' + json }),
      );
    });
  }

  const shell = {
    invoke(cmd, args) {
      return call('invoke', { cmd, args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      // Each registration gets its own entry, so the same function added twice is removed once.
      const entry = (payload) => handler(payload);
      set.add(entry);
      return Promise.resolve(() => {
        set.delete(entry);
      });
    },
    // A session's log as text (at most its last `maxBytes` when given), read from the app's
    // own address rather than through a command answer: far cheaper for a long log. Rejects
    // with the shell's error text, as invoke() does.
    readSessionLog(internalId, maxBytes) {
      const query = typeof maxBytes === 'number' ? '?maxBytes=' + maxBytes : '';
      const address = 'pavora://localhost/session-log/' + encodeURIComponent(internalId) + query;
      return fetch(address).then((response) => {
        if (!response.ok) {
          return response.text().then((text) => {
            throw text;
          });
        }
        return new Response(response.body.pipeThrough(new DecompressionStream('gzip'))).text();
      });
    },
    // How many calls wait for their answer: while one does, the page keeps its own work short
    // so the answer is not left behind it.
    callsWaiting() {
      return pending.size;
    },
    pickFolder(options) {
      const title = options && typeof options.title === 'string' ? options.title : '';
      return call('pickFolder', { title });
    },
    // The desktop's clipboard, or with `primary` the X primary selection: writeClipboard
    // resolves with true, readClipboard with the text there (null when there is none).
    writeClipboard(text, primary) {
      return call('clipboard', { op: 'write', text: String(text), primary: primary === true });
    },
    readClipboard(primary) {
      return call('clipboard', { op: 'read', primary: primary === true });
    },
    // Returns a promise when a listener returned one (it cannot take more yet): the shell holds
    // back further batches until it settles, at most DISPATCH_WAIT_MS.
    __dispatch(batch) {
      const waits = [];
      for (const [event, payload] of batch) {
        const set = listeners.get(event);
        if (!set) continue;
        for (const handler of Array.from(set)) {
          try {
            const result = handler(payload);
            if (result && typeof result.then === 'function') waits.push(result);
          } catch (err) {
            console.error('[pavora] listener for ' + event + ' failed:', err);
          }
        }
      }
      if (waits.length === 0) return undefined;
      let timer;
      const bounded = new Promise((done) => {
        timer = setTimeout(done, DISPATCH_WAIT_MS);
      });
      const settled = () => clearTimeout(timer);
      return Promise.race([Promise.all(waits), bounded]).then(settled, settled);
    },
  };

  Object.defineProperty(window, '__PAVORA__', {
    value: Object.freeze(shell),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
