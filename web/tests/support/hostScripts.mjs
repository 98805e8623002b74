// Scripts the editor evaluates in the page. The texts come from the editor's own
// builder tool (torvexel-page-scripts), so the page is tested against what the
// host really sends; the tool is built with the application (TORVEXEL_PAGE_SCRIPTS
// names it, default build/tests/torvexel-page-scripts).
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { execFileSync } from 'node:child_process';
import { webDir } from './server.mjs';

const toolPath = path.resolve(process.env.TORVEXEL_PAGE_SCRIPTS
  ?? path.join(webDir, '..', 'build', 'tests', 'torvexel-page-scripts'));

export function toolAvailable() {
  return fs.existsSync(toolPath);
}

export function hostScript(kind, ...args) {
  if (!fs.existsSync(toolPath)) {
    throw new Error(`the host's script tool ${toolPath} does not exist: build it (cmake --build build --target torvexel-page-scripts) or set TORVEXEL_PAGE_SCRIPTS`);
  }
  return execFileSync(toolPath, [kind, ...args.map((a) => String(a))], { encoding: 'utf8' });
}

// Runs a host script against a recording stand-in for the page's global object,
// outside the browser, and reports what the page function would receive. This
// is the oracle for texts that the host's quoting changes (backslashes) or
// cannot carry (line breaks).
export function whatScriptDelivers(script, fnName) {
  const received = [];
  const win = {};
  win[fnName] = (...args) => received.push(args);
  try {
    vm.runInNewContext(script, { window: win });
  } catch (error) {
    return { delivered: false, error: String(error) };
  }
  return received.length ? { delivered: true, args: received[0] } : { delivered: false, error: 'not called' };
}
