// The comparison stack most terminal front ends use: node-pty -> ws -> xterm.js in a browser.
// Serves the page and the app's own xterm.js build (same version), runs `command` in a
// pseudo-terminal once the page asks, and resolves with the page's report. A page may open
// several terminals (`/pty?name=...` runs `commands[name]`) and may ask for the flow control
// xterm.js documents: the page acknowledges what its widget has written (write callbacks) and
// the pseudo-terminal is paused while too much is sent but not yet acknowledged.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const pty = require('node-pty');
const { WebSocketServer } = require('ws');

// Characters sent but not acknowledged past which the pseudo-terminal is paused, and below which
// it resumes (the watermarks of xterm.js's flow control guide).
const HIGH_WATERMARK = 500000;
const LOW_WATERMARK = 100000;

export async function startPeer({ command, commands = {}, cwd, uiModules }) {
  const files = {
    '/': [join(here, 'page.html'), 'text/html'],
    '/peer.js': [join(here, 'peer.js'), 'text/javascript'],
    '/echo.html': [join(here, 'echo.html'), 'text/html'],
    '/echo.js': [join(here, 'echo.js'), 'text/javascript'],
    '/echo_probe.js': [join(here, 'echo_probe.js'), 'text/javascript'],
    '/xterm/lib/xterm.js': [join(uiModules, '@xterm/xterm/lib/xterm.js'), 'text/javascript'],
    '/xterm/css/xterm.css': [join(uiModules, '@xterm/xterm/css/xterm.css'), 'text/css'],
    '/fit/lib/addon-fit.js': [
      join(uiModules, '@xterm/addon-fit/lib/addon-fit.js'),
      'text/javascript',
    ],
  };
  let finish;
  const report = new Promise((done) => {
    finish = done;
  });
  const server = createServer((req, res) => {
    const path = req.url.split('?')[0];
    if (req.method === 'POST' && path === '/done') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        res.end();
        finish(JSON.parse(body));
      });
      return;
    }
    const file = files[path];
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': file[1] }).end(readFileSync(file[0]));
  });
  const wss = new WebSocketServer({ server, path: '/pty' });
  const children = [];
  let closing = false;
  wss.on('connection', (socket, req) => {
    const name = new URL(req.url, 'http://peer').searchParams.get('name');
    const run = (name && commands[name]) ?? command;
    let child = null;
    let exited = false;
    let flow = false;
    let unacked = 0;
    let paused = false;
    socket.on('message', (raw) => {
      // The page still answers while the bench takes the stack down.
      if (closing) return;
      const msg = JSON.parse(String(raw));
      if (typeof msg.ack === 'number' && child) {
        unacked = Math.max(0, unacked - msg.ack);
        if (paused && unacked < LOW_WATERMARK) {
          paused = false;
          child.resume();
        }
      } else if (msg.start && !child) {
        flow = msg.flow === true;
        // node-pty loses the last bytes of a command that exits right after a burst: the
        // command ends with a pause, and the page stops its clock at the end line, not the exit.
        child = pty.spawn('sh', ['-c', run], {
          name: 'xterm-256color',
          cols: msg.cols,
          rows: msg.rows,
          cwd,
          env: process.env,
        });
        children.push(child);
        child.onData((data) => {
          socket.send(data);
          if (!flow) return;
          unacked += data.length;
          if (!paused && unacked > HIGH_WATERMARK) {
            paused = true;
            child.pause();
          }
        });
        child.onExit(() => {
          exited = true;
        });
      } else if (typeof msg.input === 'string' && child && !exited) {
        // The page's answers to the recorded queries; none after the command has ended.
        child.write(msg.input);
      }
    });
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    report,
    close() {
      closing = true;
      for (const child of children) child.kill();
      wss.close();
      server.close();
    },
  };
}
