// Scripts the editor evaluates in the page. The texts come from the editor's own
// builder tool (torvexel-page-scripts) so that the page is tested against what
// the host really sends. While the tool has not been built, an equivalent text
// is composed here so the suite stays usable; setting TORVEXEL_PAGE_SCRIPTS
// makes the tool mandatory.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { execFileSync } from 'node:child_process';
import { webDir } from './server.mjs';

const explicitTool = process.env.TORVEXEL_PAGE_SCRIPTS;
const toolPath = explicitTool
  ? path.resolve(explicitTool)
  : path.resolve(webDir, '..', 'build', 'tests', 'torvexel-page-scripts');

let warned = false;

export function toolAvailable() {
  return fs.existsSync(toolPath);
}

export function hostScript(kind, ...args) {
  const argv = [kind, ...args.map((a) => String(a))];
  if (fs.existsSync(toolPath)) {
    return execFileSync(toolPath, argv, { encoding: 'utf8' });
  }
  if (explicitTool) {
    throw new Error(`TORVEXEL_PAGE_SCRIPTS is set to ${explicitTool} but no such program exists`);
  }
  if (!warned) {
    warned = true;
    process.stderr.write(`# page-script tool not found at ${toolPath}; composing host scripts locally\n`);
  }
  return composeLocally(argv);
}

const quoteForScript = (s) => s.replaceAll("'", "\\'");
const quoteForJson = (s) => s.replaceAll('"', '\\"');
const fixed6 = (v) => Number(v).toFixed(6);
const plainDouble = (v) => {
  const n = Number(v);
  if (Number.isInteger(n)) return String(n);
  return String(Number(n.toPrecision(6)));
};

function composeLocally([kind, ...a]) {
  switch (kind) {
    case 'meters':
      return `if (typeof window.updateMeters === 'function') { window.updateMeters(${a.map(fixed6).join(', ')}); }`;
    case 'spectrum':
      return `if (typeof window.updateSpectrum === 'function') { window.updateSpectrum([${a.map(plainDouble).join(',')}]); }`;
    case 'voltage':
      return `if (typeof window.updateVoltageMeters === 'function') { window.updateVoltageMeters(${a.map((v) => Math.trunc(Number(v))).join(', ')}); }`;
    case 'autogain':
      return `if (typeof window.updateAutogainStatus === 'function') { window.updateAutogainStatus(${Math.trunc(Number(a[0]))}); }`;
    case 'ir-status':
      return `if (typeof window.updateIRStatus === 'function') { window.updateIRStatus(${a[0] === 'true' ? 'true' : 'false'}, '${quoteForScript(a[1] ?? '')}'); }`;
    case 'ir-cleared':
      return "if (typeof window.updateIRStatus === 'function') { window.updateIRStatus(false, ''); }";
    case 'preset-saved':
      return `if (typeof window.onPresetSaved === 'function') { window.onPresetSaved('${quoteForScript(a[0])}'); }`;
    case 'user-preset-loaded': {
      const [name, ec, ep, dest] = a;
      const hints = `{"expandCircuitPanel":${ec},"expandPatchbayPanel":${ep},"inputDest":${Math.trunc(Number(dest))},"presetName":"${quoteForJson(name)}"}`;
      return `if (typeof window.onUserPresetLoaded === 'function') { window.onUserPresetLoaded(${hints}); } else if (typeof window.onPresetLoaded === 'function') { window.onPresetLoaded('${quoteForScript(name)}'); }`;
    }
    default:
      throw new Error(`unknown host script kind ${kind}`);
  }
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
