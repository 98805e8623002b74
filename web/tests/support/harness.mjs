// Browser, server and page plumbing shared by every test file.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startServer, pageExists } from './server.mjs';
import { fakeBridgeScript } from './fakeBridge.mjs';

export const DESIGN_HEIGHT = 722;

// Tests that each open their own page can run side by side.
export const PARALLEL = { concurrency: Number(process.env.TORVEXEL_TEST_PAGES || 4) };

export async function launchBrowser() {
  const executablePath = process.env.CHROMIUM || '/usr/bin/chromium';
  if (!fs.existsSync(executablePath)) throw new Error(`no browser at ${executablePath} (set CHROMIUM)`);
  if (!pageExists()) throw new Error('web/index.html is missing');
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'torvexel-page-tests-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath,
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
    viewport: { width: 483, height: 578 },
    deviceScaleFactor: 1,
  });
  const server = await startServer();
  return {
    context,
    server,
    async close() {
      await context.close().catch(() => {});
      await server.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

// Opens the page behind a fake host. Returns a handle with the page and helpers.
// options: everything fakeBridgeScript takes, plus bridge:false for a page
// without any bridge, viewport {width,height}, initScripts [text], waitReady.
export async function openPage(env, options = {}) {
  const page = await env.context.newPage();
  const viewport = options.viewport || { width: 483, height: 578 };
  await page.setViewportSize(viewport);
  const errors = [];
  const consoleMessages = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => consoleMessages.push({ type: m.type(), text: m.text() }));

  const handle = new PageHandle(page, errors, consoleMessages);

  if (options.bridge !== false) {
    await page.exposeBinding('__fakeHostResize', async (_source, kind, w, h) => handle._resize(kind, w, h));
    await page.addInitScript({ content: fakeBridgeScript(options) });
  }
  for (const s of options.initScripts || []) await page.addInitScript({ content: s });

  await page.goto(env.server.url + '/');
  if (options.bridge !== false && options.waitReady !== false) {
    await handle.waitForCall('hideLoadingOverlay', { timeout: 5000 });
    await page.waitForTimeout(150);
    await handle.settle();
  } else {
    await page.waitForLoadState('load');
    await page.waitForTimeout(600);
  }
  return handle;
}

export class PageHandle {
  constructor(page, errors, consoleMessages) {
    this.page = page;
    this.errors = errors;
    this.console = consoleMessages;
    this.windowRequests = []; // [kind, w, h, appliedW, appliedH]
  }

  async close() {
    await this.page.close().catch(() => {});
  }

  // --- window sizing as the editor does it ---
  async _resize(kind, w, h) {
    const cur = this.page.viewportSize();
    let W;
    let H;
    const cw = clamp(Math.trunc(w), 400, 2240);
    const ch = clamp(Math.trunc(h), 250, 1400);
    if (kind === 'requestWindowResize') {
      const s = cur.height / DESIGN_HEIGHT;
      W = Math.trunc(cw * s);
      H = Math.trunc(ch * s);
    } else {
      // through the start-up constrainer (242x289 .. 1205x867) keeping w/h
      W = cw;
      H = ch;
      const f = Math.min(1, 1205 / W, 867 / H);
      W = Math.round(W * f);
      H = Math.round(H * f);
      const g = Math.max(1, 242 / W, 289 / H);
      W = Math.round(W * g);
      H = Math.round(H * g);
    }
    this.windowRequests.push([kind, w, h, W, H]);
    if (W !== cur.width || H !== cur.height) await this.page.setViewportSize({ width: W, height: H });
  }

  // --- fake host access ---
  eval(fn, arg) {
    return this.page.evaluate(fn, arg);
  }
  calls(name) {
    return this.page.evaluate((n) => (n ? window.__fakeHost.callsOf(n) : window.__fakeHost.calls.map((c) => [c.name, c.params])), name);
  }
  callCount(name) {
    return this.page.evaluate((n) => window.__fakeHost.calls.filter((c) => c.name === n).length, name);
  }
  relayLog(relay) {
    return this.page.evaluate((r) => window.__fakeHost.relayLog.filter((e) => !r || e.relay === r), relay);
  }
  async clearLogs() {
    await this.page.evaluate(() => {
      window.__fakeHost.calls.length = 0;
      window.__fakeHost.relayLog.length = 0;
    });
  }
  hostValue(name) {
    return this.page.evaluate((n) => window.__fakeHost.params[n].value, name);
  }
  async hostSet(name, value) {
    await this.page.evaluate(([n, v]) => window.__fakeHost.hostSet(n, v), [name, value]);
    await this.page.waitForTimeout(15);
  }
  hostState() {
    return this.page.evaluate(() => JSON.parse(JSON.stringify(window.__fakeHost.host)));
  }
  setHost(patch) {
    return this.page.evaluate((p) => Object.assign(window.__fakeHost.host, p), patch);
  }
  setAnswer(name, value) {
    return this.page.evaluate(([n, v]) => window.__fakeHost.setAnswer(n, v), [name, value]);
  }
  clearAnswer(name) {
    return this.page.evaluate((n) => window.__fakeHost.clearAnswer(n), name);
  }
  hold(name) {
    return this.page.evaluate((n) => window.__fakeHost.hold(n), name);
  }
  unhold(name) {
    return this.page.evaluate((n) => window.__fakeHost.unhold(n), name);
  }
  pending(name) {
    return this.page.evaluate((n) => window.__fakeHost.pending(n), name);
  }
  release(name, index, answer) {
    return this.page.evaluate(([n, i, a]) => window.__fakeHost.release(n, i, a === null ? undefined : a), [name, index ?? 0, answer === undefined ? null : answer]);
  }
  unknownCalls() {
    return this.page.evaluate(() => window.__fakeHost.unknownCalls.map((c) => c.name));
  }

  async waitForCall(name, { count = 1, timeout = 3000 } = {}) {
    await this.page.waitForFunction(
      ([n, c]) => window.__fakeHost && window.__fakeHost.calls.filter((x) => x.name === n).length >= c,
      [name, count],
      { timeout },
    );
  }

  // Evaluates a script the way the editor's evaluateJavascript does.
  async runHostScript(script) {
    try {
      await this.page.evaluate((s) => {
        (0, eval)(s);
      }, script);
      return { ok: true };
    } catch (error) {
      return { ok: false, error: String(error) };
    }
  }

  // Waits for pending timers, frames and running CSS animations/transitions.
  async settle(ms = 20) {
    await this.page.waitForTimeout(ms);
    await this.page.evaluate(async () => {
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const anims = document.getAnimations().filter((a) => {
        const t = a.effect && a.effect.getComputedTiming ? a.effect.getComputedTiming() : null;
        return t && t.iterations !== Infinity;
      });
      await Promise.race([Promise.all(anims.map((a) => a.finished.catch(() => {}))), new Promise((r) => setTimeout(r, 1500))]);
    });
  }

  // Ratio between on-screen pixels and the page's CSS pixels.
  pageScale() {
    return this.page.evaluate(() => {
      const c = document.querySelector('.plugin-container');
      return c.getBoundingClientRect().width / c.offsetWidth;
    });
  }

  // The page's scale once it has come to rest near `want` (the container eases its transform, and
  // a busy machine may be mid-transition when asked), or the last one seen after `ms`.
  async settledScale(want, tolerance, ms = 3000) {
    let scale = await this.pageScale();
    for (let waited = 0; Math.abs(scale - want) >= tolerance && waited < ms; waited += 100) {
      await this.page.waitForTimeout(100);
      scale = await this.pageScale();
    }
    return scale;
  }

  async center(selector) {
    const box = await this.page.locator(selector).boundingBox();
    if (!box) throw new Error(`${selector} has no box`);
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  }

  // Rotation in degrees of an element as drawn (its own and its ancestors' transforms within the container).
  rotation(selector) {
    return this.page.evaluate((sel) => {
      const el = document.querySelector(sel);
      const m = new DOMMatrix(getComputedStyle(el).transform === 'none' ? undefined : getComputedStyle(el).transform);
      return (Math.atan2(m.b, m.a) * 180) / Math.PI;
    }, selector);
  }

  // Waits until the page has stopped asking for window sizes and everything settled.
  async quiet(ms = 200) {
    let n = -1;
    while (n !== this.windowRequests.length) {
      n = this.windowRequests.length;
      await this.page.waitForTimeout(ms);
    }
    await this.settle();
  }

  async setPanel(which, open) {
    const isOpen = await this.page.evaluate((id) => !document.getElementById(id).classList.contains('collapsed'), which);
    if (isOpen !== open) {
      await this.page.click(`#${which === 'center-panel' ? 'center-toggle' : 'right-toggle'}`);
      await this.page.waitForTimeout(100);
      await this.settle();
      await this.quiet();
    }
  }

  openPanel(which) {
    return this.setPanel(which, true);
  }

  closePanel(which) {
    return this.setPanel(which, false);
  }
}

export const approx = (a, b, tol = 1e-6) => Math.abs(a - b) <= tol;

// --- custom dropdown menus ---
export async function menuItems(p, name) {
  return p.eval((n) => [...document.getElementById(`${n}-selector-menu`).children].map((el) => ({
    text: el.textContent.trim(),
    color: getComputedStyle(el).color,
    opacity: Number(getComputedStyle(el).opacity),
    pointerEvents: getComputedStyle(el).pointerEvents,
    selected: el.classList.contains('selected'),
  })), name);
}

export async function chooseMenuItem(p, name, text) {
  await p.page.click(`#${name}-selector-toggle`);
  await p.page.waitForTimeout(40);
  const index = await p.eval(([n, t]) => [...document.getElementById(`${n}-selector-menu`).children].findIndex((el) => el.textContent.trim() === t), [name, text]);
  if (index < 0) throw new Error(`no item "${text}" in ${name} menu`);
  await p.page.locator(`#${name}-selector-menu > *`).nth(index).click();
  await p.page.waitForTimeout(40);
}

export const toggleText = (p, name) => p.eval((n) => document.getElementById(`${n}-selector-toggle`).textContent.trim(), name);

// --- patchbay ---
// Every drawn cable with its path numbers and arrow placement, in panel pixels.
export function cables(p) {
  return p.eval(() => {
    const out = [];
    for (const path of document.querySelectorAll('#right-panel path.cable.user-cable')) {
      if (path.classList.contains('dragging') || !path.isConnected) continue;
      const svg = path.ownerSVGElement;
      const group = path.parentNode;
      const arrow = [...group.children].find((el) => el !== path && !el.classList.contains('cable'));
      let arrowAt = null;
      if (arrow) {
        const m = svg.getScreenCTM().inverse().multiply(arrow.getScreenCTM());
        arrowAt = { x: m.e, y: m.f, angle: (Math.atan2(m.b, m.a) * 180) / Math.PI };
      }
      const d = path.getAttribute('d') || '';
      const nums = (d.match(/-?\d*\.?\d+(?:e-?\d+)?/gi) || []).map(Number);
      const len = path.getTotalLength();
      const mid = path.getPointAtLength(len / 2);
      out.push({
        classes: [...path.classList],
        commands: d.replace(/[^A-Za-z]/g, '').toUpperCase(),
        nums,
        start: [nums[0], nums[1]],
        end: [nums[nums.length - 2], nums[nums.length - 1]],
        mid: [mid.x, mid.y],
        arrow: arrowAt,
        visible: getComputedStyle(path).visibility !== 'hidden',
      });
    }
    return out;
  });
}

export const JACKS = {
  'guitar-signal': [91, 89], 'node-1': [58, 150], 'node-2': [128, 150], 'node-3': [58, 215], 'node-4': [128, 215],
  'node-5': [58, 280], 'node-6': [128, 280], 'node-7': [58, 345], 'node-8': [128, 345], 'node-9': [58, 410],
  'node-10': [128, 410], 'speaker-out': [93, 466],
};
export function jackAt(pt) {
  for (const [id, c] of Object.entries(JACKS)) if (Math.hypot(c[0] - pt[0], c[1] - pt[1]) < 1) return id;
  return null;
}
export function cableEnds(list) {
  return list.map((c) => `${jackAt(c.start)}>${jackAt(c.end)}`).sort();
}

// Screen position of a point given in panel pixels.
export function panelToScreen(p, x, y) {
  return p.eval(([px, py]) => {
    const panel = document.getElementById('right-panel');
    const r = panel.getBoundingClientRect();
    const s = r.width / panel.offsetWidth;
    return { x: r.left + px * s, y: r.top + py * s };
  }, [x, y]);
}

export async function dragJack(p, from, to) {
  const a = await p.center(`#${from}`);
  const b = typeof to === 'string' ? await p.center(`#${to}`) : await panelToScreen(p, to[0], to[1]);
  await p.page.mouse.move(a.x, a.y);
  await p.page.mouse.down();
  for (let i = 1; i <= 6; i++) await p.page.mouse.move(a.x + ((b.x - a.x) * i) / 6, a.y + ((b.y - a.y) * i) / 6);
  await p.page.waitForTimeout(40);
  await p.page.mouse.up();
  await p.settle(100);
}

// A screen point on the stroke of the cable from jack `from` to jack `to`,
// at least minEnd panel pixels from both ends (or exactly `along` pixels of path from the start).
export function pointOnCable(p, from, to, { minEnd = 26, along = null } = {}) {
  return p.eval(([f, t, minEndPx, alongPx, jacks]) => {
    const near = (pt, c) => Math.hypot(pt.x - c[0], pt.y - c[1]);
    for (const path of document.querySelectorAll('#right-panel path.cable.user-cable')) {
      const len = path.getTotalLength();
      const a = path.getPointAtLength(0);
      const b = path.getPointAtLength(len);
      if (near(a, jacks[f]) > 1 || near(b, jacks[t]) > 1) continue;
      const svg = path.ownerSVGElement;
      const toScreen = (pt) => {
        const q = new DOMPoint(pt.x, pt.y).matrixTransform(svg.getScreenCTM());
        return { x: q.x, y: q.y };
      };
      if (alongPx !== null) return toScreen(path.getPointAtLength(alongPx));
      for (let i = 1; i < 40; i++) {
        const pt = path.getPointAtLength((len * (i + 10)) / 60);
        if (near(pt, jacks[f]) < minEndPx || near(pt, jacks[t]) < minEndPx) continue;
        const s = toScreen(pt);
        if (document.elementFromPoint(s.x, s.y) === path) return s;
      }
    }
    return null;
  }, [from, to, minEnd, along, JACKS]);
}
