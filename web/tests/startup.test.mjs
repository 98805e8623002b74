// Start-up: splash hand-over, timing log, restored session, early relay
// values, the about dialog, and the page opened without any bridge.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, cables, cableEnds, toggleText } from './support/harness.mjs';
import { PARALLEL } from './support/harness.mjs';

let env;
before(async () => { env = await launchBrowser(); });
after(async () => { await env?.close(); });

async function withPage(options, fn) {
  const p = await openPage(env, options);
  try { await fn(p); } finally { await p.close(); }
}

describe('start-up', PARALLEL, () => {
  test('the page ends the splash and sends its timing messages to the host', async () => {
    await withPage({}, async (p) => {
      await p.page.waitForTimeout(600); // past the load fallback too
      assert.ok((await p.calls('hideLoadingOverlay')).length >= 1);
      const msgs = (await p.calls('logTiming')).map((a) => a[0]);
      assert.ok(msgs.length > 0, 'timing messages sent');
      const timing = msgs.filter((m) => typeof m === 'string' && m.startsWith('WEBVIEW_TIMING: '));
      assert.ok(timing.length > 0, `messages: ${msgs.slice(0, 5).join(' | ')}`);
      for (const m of timing) assert.match(m, /^WEBVIEW_TIMING: .+ @ \d+\.\dms$/);
      assert.ok(timing.some((m) => m.includes('JUCE imports complete')), 'import label');
      assert.deepEqual(p.errors, []);
      assert.deepEqual(await p.unknownCalls(), []);
    });
  });

  test('start-up asks once each for user presets, impulse-response status and product information', async () => {
    await withPage({}, async (p) => {
      await p.page.waitForTimeout(200);
      for (const n of ['listUserPresets', 'getIRStatus', 'getPluginInfo']) assert.equal((await p.calls(n)).length, 1, n);
      assert.equal(await p.eval(() => document.getElementById('ir-filename').textContent), '4 x 12 Cabinet');
      const clearShown = await p.eval(() => getComputedStyle(document.getElementById('clear-ir-btn')).display !== 'none');
      assert.equal(clearShown, true);
    });
  });

  const RESTORED = [
    { name: 'cables and a guitar cable to jack 4', routing: [[2, 5], [0, 9]], inputDest: 4, expect: ['guitar-signal>node-4', 'node-1>node-10', 'node-3>node-6'] },
    { name: 'only cables, normal input', routing: [[10, 3]], inputDest: 0, expect: ['speaker-out>node-4'] },
    { name: 'cabinet input draws no guitar cable', routing: [], inputDest: 11, expect: [] },
    { name: 'guitar cable only', routing: [], inputDest: 10, expect: ['guitar-signal>node-10'] },
  ];
  for (const c of RESTORED) {
    test(`a restored session shows its patchbay: ${c.name}`, async () => {
      await withPage({ host: { routing: c.routing, inputDest: c.inputDest } }, async (p) => {
        await p.page.waitForTimeout(300);
        assert.deepEqual(cableEnds(await cables(p)), c.expect, 'drawn while collapsed');
        await p.openPanel('right-panel');
        const list = await cables(p);
        assert.deepEqual(cableEnds(list), c.expect);
        const sent = (await p.calls()).filter(([n]) => n === 'setRouting' || n === 'setInputDest');
        assert.deepEqual(sent, [], 'drawing the restored state sends nothing back');
        assert.equal((await p.calls('getRoutingState')).length >= 1, true);
      });
    });
  }

  const EARLY = [
    { name: 'answered before the page binds its controls', relayDelay: 'sync' },
    { name: 'answered right away', relayDelay: 0 },
    { name: 'answered late', relayDelay: 700 },
  ];
  for (const e of EARLY) {
    test(`initial relay values ${e.name} show on the controls`, async () => {
      await withPage({
        relayDelay: e.relayDelay,
        params: { bass: 7.5, input_trim: 6, variac_voltage: 1, autogain: false, bypass: true, mod_beef: true, spectrum_viz: false, oversampling: 3, mod_gain_boost: 2 },
      }, async (p) => {
        await p.page.waitForTimeout(typeof e.relayDelay === 'number' ? e.relayDelay + 200 : 200);
        await p.settle();
        const bass = await p.rotation('#bass-knob .knob-inner');
        assert.ok(Math.abs(bass - 67.5) < 0.6, `bass pointer ${bass}`);
        const trim = await p.rotation('#input-trim-knob');
        assert.ok(Math.abs(trim - 67.5) < 0.6, `input trim pointer ${trim}`);
        const variac = await p.eval(() => {
          const el = document.querySelector('#variac-knob .knob-inner') || document.querySelector('#variac-knob [class*="inner"]');
          const m = new DOMMatrix(getComputedStyle(el).transform === 'none' ? undefined : getComputedStyle(el).transform);
          return (Math.atan2(m.b, m.a) * 180) / Math.PI;
        });
        assert.ok(Math.abs(variac + 67.5) < 0.6, `variac pointer ${variac}`);
        const cls = await p.eval(() => ['autogain-toggle', 'bypass-btn', 'mod-beef', 'spectrum-toggle'].map((id) => document.getElementById(id).classList.contains('active')));
        assert.deepEqual(cls, [false, false, true, false]);
        assert.equal(await toggleText(p, 'oversampling'), '8x');
        // nothing is sent back just because values arrived
        const sent = (await p.relayLog()).filter((x) => x.eventType === 'valueChanged');
        assert.deepEqual(sent, []);
      });
    });
  }
});

describe('about dialog', PARALLEL, () => {
  const CLIPBOARD = [
    { name: 'with the clipboard interface', hide: false },
    { name: 'without navigator.clipboard (fallback copy)', hide: true },
  ];
  for (const c of CLIPBOARD) {
    test(`opens from the logo, copies the address ${c.name}, closes on Escape`, async () => {
      const spy = `
        window.__copied = [];
        ${c.hide ? "Object.defineProperty(Navigator.prototype, 'clipboard', { configurable: true, get: () => undefined });" : "Object.defineProperty(Navigator.prototype, 'clipboard', { configurable: true, get: () => ({ writeText: async (t) => { window.__copied.push(t); } }) });"}
        const exec = Document.prototype.execCommand;
        Document.prototype.execCommand = function (cmd, ...rest) {
          if (cmd === 'copy') {
            const a = document.activeElement;
            const sel = a && 'value' in a && typeof a.value === 'string' ? a.value.substring(a.selectionStart, a.selectionEnd) : String(window.getSelection());
            window.__copied.push(sel);
            return true;
          }
          return exec.call(this, cmd, ...rest);
        };`;
      await withPage({ initScripts: [spy], host: { info: { name: 'TorVexel', version: '1.0.63', company: 'Quarn Audio', website: 'https://torvexel.example/amp', year: '2026' } } }, async (p) => {
        await p.page.waitForTimeout(100);
        const texts = await p.eval(() => ['about-version', 'about-copyright', 'about-url'].map((id) => document.getElementById(id).textContent.trim()));
        assert.deepEqual(texts, ['v1.0.63', '© 2026 Quarn Audio', 'torvexel.example/amp']);
        await p.page.click('#logo-btn');
        await p.page.waitForTimeout(250);
        assert.equal(await p.eval(() => document.getElementById('about-overlay').classList.contains('visible')), true);
        await p.page.click('#about-copy-btn');
        await p.page.waitForTimeout(200);
        assert.deepEqual(await p.eval(() => window.__copied), ['https://torvexel.example/amp']);
        const copied = await p.eval(() => [document.getElementById('about-copied').classList.contains('visible'), document.getElementById('about-copied').textContent.trim()]);
        assert.deepEqual(copied, [true, 'copied! 🤘']);
        await p.page.click('#about-title');
        assert.equal(await p.eval(() => document.getElementById('about-overlay').classList.contains('visible')), true, 'a click inside the dialog keeps it open');
        await p.page.keyboard.press('Escape');
        await p.page.waitForTimeout(100);
        assert.equal(await p.eval(() => document.getElementById('about-overlay').classList.contains('visible')), false);
        assert.deepEqual(p.errors, []);
      });
    });
  }
});

describe('page without a bridge', () => {
  test('lays out, logs no errors and its controls do not move', async () => {
    const p = await openPage(env, { bridge: false });
    try {
      const layout = await p.eval(() => {
        const c = document.querySelector('.plugin-container').getBoundingClientRect();
        return { w: c.width, h: c.height, jacks: document.querySelectorAll('#right-panel button[id^="node-"]').length };
      });
      assert.ok(layout.w > 400 && layout.h > 500, `content laid out ${layout.w} x ${layout.h}`);
      const before = await p.rotation('#bass-knob .knob-inner');
      const lit = () => p.eval(() => ['autogain-toggle', 'bypass-btn', 'mod-beef'].map((id) => document.getElementById(id).classList.contains('active')));
      const litBefore = await lit();
      const b = await p.center('#bass-knob');
      await p.page.mouse.move(b.x, b.y);
      await p.page.mouse.wheel(0, -100);
      await p.page.mouse.down();
      await p.page.mouse.move(b.x, b.y - 60, { steps: 6 });
      await p.page.mouse.up();
      await p.page.click('#autogain-toggle');
      await p.page.click('#bypass-btn');
      await p.page.mouse.move(b.x, b.y);
      await p.page.mouse.wheel(0, -100);
      await p.page.waitForTimeout(200);
      assert.equal(await p.rotation('#bass-knob .knob-inner'), before, 'knob unchanged');
      assert.deepEqual(await lit(), litBefore, 'switches unchanged');
      const errors = p.console.filter((m) => m.type === 'error').map((m) => m.text);
      assert.deepEqual([...p.errors, ...errors], []);
    } finally {
      await p.close();
    }
  });
});
