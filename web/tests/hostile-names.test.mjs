// Names chosen by the user (preset and file names) and texts from the host
// must reach the page as text, never as markup or code.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, menuItems, toggleText } from './support/harness.mjs';
import { PARALLEL } from './support/harness.mjs';
import { hostScript, whatScriptDelivers } from './support/hostScripts.mjs';

let env;
before(async () => { env = await launchBrowser(); });
after(async () => { await env?.close(); });

const NAMES = [
  '<img src=x onerror=window.__pwned=1>',
  'Lead\\solo',
  'a"b',
  "it's",
  'line1\nline2',
  '</script><script>window.__pwned=1</script>',
  'para\u2028graph\u2029end',
  '<b>bold</b> & &amp;',
  "'); window.__pwned=1; ('",
  'tab\there',
  'Café 🎸',
];
const label = (n) => JSON.stringify(n);
const FACTORY_COUNT = 11;


async function snapshot(p) {
  return p.eval(() => ({
    imgs: document.querySelectorAll('img').length,
    scripts: document.querySelectorAll('script').length,
    bold: document.querySelectorAll('b').length,
  }));
}

async function expectClean(p, before) {
  await p.page.waitForTimeout(250);
  assert.equal(await p.eval(() => window.__pwned), undefined, 'injected code ran');
  assert.deepEqual(await snapshot(p), before, 'elements were injected');
}

describe('user preset list', PARALLEL, () => {
  test(`listUserPresets with ${NAMES.map(label).join(', ')}: shown as text and loaded by exact name`, async () => {
    const p = await openPage(env, { host: { userPresets: NAMES } });
    try {
      const before = await snapshot(p);
      await expectClean(p, before);
      const items = (await menuItems(p, 'preset')).map((i) => i.text);
      assert.deepEqual(items.slice(FACTORY_COUNT), ['───────────', ...NAMES]);
      for (let i = 0; i < NAMES.length; i++) {
        await p.clearLogs();
        await p.page.click('#preset-selector-toggle');
        await p.page.locator('#preset-selector-menu > *').nth(FACTORY_COUNT + 1 + i).click();
        await p.page.waitForTimeout(120);
        assert.deepEqual(await p.calls('loadUserPresetByName'), [[NAMES[i]]], `item ${label(NAMES[i])}`);
        assert.equal(await p.eval(() => document.getElementById('preset-selector-toggle').textContent), NAMES[i]);
      }
      await expectClean(p, before);
    } finally {
      await p.close();
    }
  });
});

const SCRIPTS = [
  { kind: 'preset-saved', fn: 'onPresetSaved', args: (n) => [n], pick: (a) => a[0] },
  { kind: 'user-preset-loaded', fn: 'onUserPresetLoaded', args: (n) => [n, 'false', 'false', 0], pick: (a) => a[0].presetName },
];

describe('host scripts carrying preset names', PARALLEL, () => {
  for (const s of SCRIPTS) {
    test(`${s.kind} with every hostile name`, async () => {
      const p = await openPage(env);
      try {
        const before = await snapshot(p);
        let expected = [];
        for (const name of NAMES) {
          const script = hostScript(s.kind, ...s.args(name));
          const oracle = whatScriptDelivers(script, s.fn);
          assert.ok(oracle.delivered, `${label(name)}: the host's script does not call ${s.fn}: ${oracle.error}`);
          assert.equal(s.pick(oracle.args), name, `${label(name)}: the host's script delivers another text`);
          const r = await p.runHostScript(script);
          assert.ok(r.ok, `${label(name)}: script failed in the page: ${r.error}`);
          await p.page.waitForTimeout(120);
          const items = (await menuItems(p, 'preset')).map((i) => i.text);
          expected = [...expected, name];
          assert.equal(await p.eval(() => document.getElementById('preset-selector-toggle').textContent), name, label(name));
          assert.deepEqual(items.slice(FACTORY_COUNT), expected, label(name));
        }
        await expectClean(p, before);
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    });
  }
});

describe('impulse-response name and product information', PARALLEL, () => {
  test('updateIRStatus shows every name as plain text', async () => {
    const p = await openPage(env);
    try {
      const before = await snapshot(p);
      for (const name of NAMES) {
        for (const file of [name, name + '.wav']) {
          const script = hostScript('ir-status', 'true', file);
          const oracle = whatScriptDelivers(script, 'updateIRStatus');
          assert.ok(oracle.delivered && oracle.args[1] === file, `${label(file)}: the host's script delivers another text`);
          const r = await p.runHostScript(script);
          assert.ok(r.ok, `${label(file)}: ${r.error}`);
          const want = name;
          const shown = await p.eval(() => document.getElementById('ir-filename').textContent);
          assert.equal(shown, want, `shown for ${label(file)}`);
        }
      }
      await expectClean(p, before);
    } finally {
      await p.close();
    }
  });

  for (const name of NAMES) {
    test(`getPluginInfo with company and address ${label(name)}`, async () => {
      const info = { name: 'TorVexel', version: '1.0.63', company: name, website: 'https://example.invalid/' + name, year: '2026' };

      const p = await openPage(env, { host: { info } });
      try {
        const before = await snapshot(p);
        await p.page.waitForTimeout(100);
        const shown = await p.eval(() => ({
          copyright: document.getElementById('about-copyright').textContent,
          url: document.getElementById('about-url').textContent,
          version: document.getElementById('about-version').textContent,
        }));
        assert.equal(shown.copyright, '© 2026 ' + name);
        assert.equal(shown.url, info.website.replace(/^https?:\/\//, ''));
        assert.equal(shown.version, 'v1.0.63');
        await expectClean(p, before);
      } finally {
        await p.close();
      }
    });
  }
});
