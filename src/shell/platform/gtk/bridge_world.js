// Runs in the shell's own script world, the only world in which the "invoke", "pickFolder" and
// "clipboard" message handlers exist. Injected into the top frame only; it also refuses to serve
// any page that is not ours, so a frame or a foreign document can never reach the backend.
(() => {
  'use strict';
  if (window.top !== window || location.protocol !== 'pavora:' || location.host !== 'localhost') {
    return;
  }
  const handlers = window.webkit.messageHandlers;

  function reply(id, ok, value) {
    window.dispatchEvent(new CustomEvent('pavora-bridge-reply', { detail: { id, ok, value } }));
  }

  window.addEventListener('pavora-bridge-call', (e) => {
    if (typeof e.detail !== 'string') return;
    const first = e.detail.indexOf('\n');
    const second = e.detail.indexOf('\n', first + 1);
    if (first < 0 || second < 0) return;
    const id = Number(e.detail.slice(0, first));
    const kind = e.detail.slice(first + 1, second);
    const handler =
      kind === 'pickFolder'
        ? handlers.pickFolder
        : kind === 'clipboard'
          ? handlers.clipboard
          : handlers.invoke;
    handler.postMessage(e.detail.slice(second + 1)).then(
      (value) => reply(id, true, value),
      (err) => reply(id, false, err instanceof Error ? err.message : String(err)),
    );
  });
})();
