// Keystroke echo, measured in the page: each key is a keyboard event on the widget's own
// text area (the path a real key press takes through the widget), timed until the rows the
// widget has rendered show the line with that key's echo. The program behind the terminal is a
// plain `cat` in canonical mode, so the echo comes from the pseudo-terminal itself. Shared by the
// peer's page and the script the bench runs in Pavora's window. Besides the samples it gives
// each key's start (page clock) and the page's frame intervals while the keys ran: a widget
// draws in animation frames, so an echo shows one frame after it arrives at best.
// Each key comes `pauseMs` after the last echo showed, plus up to `jitterMs` at random: with no
// jitter every key falls at the same point of the frame, as frames come at a steady rate; with a
// frame's worth, keys fall anywhere in it, as a user's do.
// eslint-disable-next-line no-unused-vars
async function echoProbe(box, count, pauseMs, jitterMs = 0) {
  const rows = box.querySelector('.xterm-rows');
  const area = box.querySelector('textarea');
  if (!rows || !area) return { error: 'no terminal widget in the page' };
  // As a browser does: no keypress after a keydown the page cancelled.
  const press = (key, keyCode) => {
    let cancelled = false;
    for (const type of ['keydown', 'keypress', 'keyup']) {
      if (type === 'keypress' && cancelled) continue;
      const init = { key, keyCode, which: keyCode, bubbles: true, cancelable: true };
      if (type === 'keypress') init.charCode = key === 'Enter' ? 13 : key.charCodeAt(0);
      const event = new KeyboardEvent(type, init);
      // Engines that ignore the legacy fields of the init dictionary still get them.
      for (const field of ['keyCode', 'which', 'charCode']) {
        if (field in init && event[field] !== init[field]) {
          Object.defineProperty(event, field, { get: () => init[field] });
        }
      }
      if (!area.dispatchEvent(event) && type === 'keydown') cancelled = true;
    }
  };
  const trimmed = (row) => row.textContent.replace(/[\s\u00a0]+$/, '');
  const shows = (line) => {
    for (const row of rows.children) if (trimmed(row) === line) return true;
    return false;
  };
  const until = (check) =>
    new Promise((resolve, reject) => {
      const start = performance.now();
      let timer = 0;
      const observer = new MutationObserver(() => {
        if (!check()) return;
        observer.disconnect();
        clearTimeout(timer);
        resolve(performance.now() - start);
      });
      observer.observe(rows, { childList: true, subtree: true, characterData: true });
      timer = setTimeout(() => {
        observer.disconnect();
        reject(new Error('no echo within 10 s'));
      }, 10000);
    });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  area.focus();
  const samples = [];
  const starts = [];
  const frames = [];
  let lastFrame = null;
  let framing = true;
  const frame = (at) => {
    if (lastFrame !== null) frames.push(at - lastFrame);
    lastFrame = at;
    if (framing) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  let line = '';
  try {
    for (let i = 0; i < count; i++) {
      if (line.length === 40) {
        press('Enter', 13);
        line = '';
        await sleep(pauseMs * 2);
      }
      const key = String.fromCharCode(97 + Math.floor(Math.random() * 26));
      line += key;
      const expected = line;
      const echoed = until(() => shows(expected));
      const start = performance.now();
      starts.push(start);
      press(key, key.toUpperCase().charCodeAt(0));
      await echoed;
      samples.push(performance.now() - start);
      await sleep(pauseMs + Math.random() * jitterMs);
    }
  } catch (error) {
    return { error: `${error.message} after ${samples.length} keys; rows: ${rows.textContent}` };
  } finally {
    framing = false;
  }
  return { samples, starts, frames };
}
