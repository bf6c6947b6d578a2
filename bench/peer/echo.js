// The peer's keystroke echo page: one shown xterm.js widget running `cat`, and `bg` hidden ones
// (the tabs a user is not looking at) fed by their own busy commands, each over its own
// WebSocket with xterm.js's documented flow control: the page acknowledges what each widget has
// written, from its write callbacks, so the server pauses a pseudo-terminal the page is behind on.
(() => {
  const params = new URLSearchParams(location.search);
  const background = Number(params.get('bg') ?? 0);
  const keys = Number(params.get('keys') ?? 200);
  const jitter = Number(params.get('jitter') ?? 0);
  const ready = params.get('ready');
  const report = (body) => fetch('/done', { method: 'POST', body: JSON.stringify(body) });
  const ACK_CHARS = 100000;

  function openTerminal(name, hidden) {
    const box = document.createElement('div');
    box.className = hidden ? 'term term--hidden' : 'term';
    box.style.setProperty('--w', `${params.get('w')}px`);
    box.style.setProperty('--h', `${params.get('h')}px`);
    document.getElementById('terms').appendChild(box);
    const term = new Terminal({
      convertEol: true,
      cursorBlink: true,
      fontFamily: 'Menlo, Monaco, "Courier New", monospace',
      theme: { background: '#0b1220', foreground: '#e3e8f2' },
    });
    const fit = new FitAddon.FitAddon();
    term.loadAddon(fit);
    term.open(box);
    if (!hidden) fit.fit();
    const ws = new WebSocket(`ws://${location.host}/pty?name=${name}`);
    let written = 0;
    ws.onopen = () => {
      ws.send(JSON.stringify({ start: true, flow: true, cols: term.cols, rows: term.rows }));
    };
    ws.onmessage = (event) => {
      const data = event.data;
      term.write(data, () => {
        written += data.length;
        if (written >= ACK_CHARS) {
          ws.send(JSON.stringify({ ack: written }));
          written = 0;
        }
      });
    };
    term.onData((text) => ws.send(JSON.stringify({ input: text })));
    ws.onerror = () => report({ error: `websocket ${name} failed` });
    return { box, term };
  }

  for (let i = 0; i < background; i++) openTerminal('busy', true);
  const shown = openTerminal('echo', false);
  const rows = shown.box.querySelector('.xterm-rows');
  const waitReady = () => {
    if (!rows.textContent.includes(ready)) {
      requestAnimationFrame(waitReady);
      return;
    }
    // Past the background terminals' start before the first key.
    setTimeout(() => {
      echoProbe(shown.box, keys, 30, jitter).then(
        (result) => report({ ...result, cols: shown.term.cols, rows: shown.term.rows }),
        (error) => report({ error: String(error) }),
      );
    }, 2000);
  };
  requestAnimationFrame(waitReady);
})();
