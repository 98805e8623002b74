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

export async function startServer() {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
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
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
