// Tiny static server that hands the page and its resources to the browser the
// same way the editor's resource provider does.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.resolve(here, '..', '..');
export const juceJsDir = process.env.TORVEXEL_JUCE_JS_DIR
  ? path.resolve(process.env.TORVEXEL_JUCE_JS_DIR)
  : path.resolve(webDir, '..', 'third_party', 'juce', 'modules', 'juce_gui_extra', 'native', 'javascript');

const routes = {
  '/': [() => path.join(webDir, 'index.html'), 'text/html; charset=utf-8'],
  '/index.html': [() => path.join(webDir, 'index.html'), 'text/html; charset=utf-8'],
  '/quarn-audio-logo.png': [() => path.join(webDir, 'quarn-audio-logo.png'), 'image/png'],
  '/js/juce/index.js': [() => path.join(juceJsDir, 'index.js'), 'text/javascript; charset=utf-8'],
  '/js/juce/check_native_interop.js': [() => path.join(juceJsDir, 'check_native_interop.js'), 'text/javascript; charset=utf-8'],
};

export function readInteropSource() {
  return fs.readFileSync(path.join(juceJsDir, 'check_native_interop.js'), 'utf8');
}

export function pageExists() {
  return fs.existsSync(path.join(webDir, 'index.html'));
}

// The live readings the editor serves at /readings.json. Until a test sets some (server.readings)
// there are none: the answer is empty (204), the page reads nothing from it and asks again a
// second later, so the scripts other tests push are not overwritten.
// Readings with the meters at their floor, no spectrum and the supply at its nominal voltages:
export function floorReadings() {
  return { meters: [-60, -60, -60, -60], spectrum: null, voltages: [120, 480, 32], autogain: 0 };
}

export async function startServer() {
  const requests = [];
  const state = { readings: undefined };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/readings.json') {
      // Asked for 30 times a second: counted, not listed among the requests.
      state.readingsRequests = (state.readingsRequests || 0) + 1;
      if (state.readings === undefined) {
        res.writeHead(204);
        res.end();
      } else if (state.readings === null) {
        res.writeHead(404, { 'content-type': 'text/plain' });
        res.end('not found');
      } else {
        res.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
        res.end(typeof state.readings === 'string' ? state.readings : JSON.stringify(state.readings));
      }
      return;
    }
    requests.push(url.pathname);
    if (url.pathname === '/favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    const route = routes[url.pathname];
    if (!route) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    fs.readFile(route[0](), (err, data) => {
      if (err) {
        res.writeHead(404, { 'content-type': 'text/plain' });
        res.end('not found');
        return;
      }
      res.writeHead(200, { 'content-type': route[1], 'cache-control': 'no-store' });
      res.end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    // What /readings.json answers: an object (sent as JSON), a text as it is, null for 404, or
    // undefined for an empty answer.
    set readings(value) { state.readings = value; },
    get readingsRequests() { return state.readingsRequests || 0; },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
