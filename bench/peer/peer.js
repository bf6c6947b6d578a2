// The comparison page: one xterm.js widget with the app's options, fed from a WebSocket that
// carries a pseudo-terminal's output; reports the time until the end line is on screen.
(() => {
  const params = new URLSearchParams(location.search);
  const box = document.getElementById('term');
  box.style.setProperty('--w', `${params.get('w')}px`);
  box.style.setProperty('--h', `${params.get('h')}px`);
  const term = new Terminal({
    convertEol: true,
    cursorBlink: true,
    fontFamily: 'Menlo, Monaco, "Courier New", monospace',
    theme: { background: '#0b1220', foreground: '#e3e8f2' },
  });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open(box);
  fit.fit();
  const endLine = params.get('end');
  const rows = box.querySelector('.xterm-rows');
  const report = (body) => fetch('/done', { method: 'POST', body: JSON.stringify(body) });

  const ws = new WebSocket(`ws://${location.host}/pty`);
  let start = 0;
  ws.onopen = () => {
    start = performance.now();
    ws.send(JSON.stringify({ start: true, cols: term.cols, rows: term.rows }));
    const watch = () => {
      if (rows.textContent.includes(endLine)) {
        report({ ms: performance.now() - start, cols: term.cols, rows: term.rows });
      } else {
        requestAnimationFrame(watch);
      }
    };
    requestAnimationFrame(watch);
  };
  ws.onmessage = (event) => term.write(event.data);
  term.onData((text) => ws.send(JSON.stringify({ input: text })));
  ws.onerror = () => report({ error: 'websocket failed' });
})();
