// Preset menu, save/load buttons and the patchbay redraw after a preset load.
import { describe, test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, chooseMenuItem, menuItems, toggleText, cables, cableEnds } from './support/harness.mjs';
import { PARALLEL } from './support/harness.mjs';
import { hostScript } from './support/hostScripts.mjs';

let env;
before(async () => { env = await launchBrowser(); });
after(async () => { await env?.close(); });

const FACTORY = ['Factory Init', 'Crunch Classic', 'High Gain Lead', 'Brown Sound', 'Angry', 'Node Chaos', 'Plexi-Like', 'Insane', 'Lead Feedback', 'Sludge Vacuum', 'Spitty'];
const SEPARATOR = '───────────';
const GOLD = 'rgb(212, 175, 55)';

async function withPage(options, fn) {
  const p = await openPage(env, options);
  try {
    await fn(p);
    assert.deepEqual(await p.unknownCalls(), [], 'unregistered functions called');
  } finally {
    await p.close();
  }
}

const order = async (p, names) => (await p.calls()).map(([n]) => n).filter((n) => names.includes(n));
const guitarCables = (list) => list.filter((c) => c.classes.includes('guitar-cable') || cableEnds([c])[0].startsWith('guitar-signal'));

describe('factory presets', PARALLEL, () => {
  const CASES = [
    { item: 'Brown Sound', index: 3, routing: [[0, 1], [1, 10]], inputDest: 2, expect: ['guitar-signal>node-2', 'node-1>node-2', 'node-2>speaker-out'] },
    { item: 'Spitty', index: 10, routing: [[4, 7]], inputDest: 0, expect: ['node-5>node-8'] },
    { item: 'Factory Init', index: 0, routing: [], inputDest: 10, expect: ['guitar-signal>node-10'] },
    { item: 'Insane', index: 7, routing: [[9, 2]], inputDest: 11, expect: ['node-10>node-3'] },
  ];
  for (const c of CASES) {
    test(`choosing "${c.item}" loads preset ${c.index}, then draws the host's cables and guitar cable`, async () => {
      // an earlier preset whose cables must all disappear
      await withPage({ host: { factory: { [c.index]: { inputDest: c.inputDest, routing: c.routing }, 9: { inputDest: 4, routing: [[2, 3], [5, 6]] } } } }, async (p) => {
        await chooseMenuItem(p, 'preset', 'Sludge Vacuum');
        await p.page.waitForTimeout(300);
        assert.equal((await cables(p)).length, 3, 'earlier preset drawn');
        await p.clearLogs();
        await chooseMenuItem(p, 'preset', c.item);
        await p.waitForCall('getRoutingState');
        await p.page.waitForTimeout(300);
        assert.deepEqual(await p.calls('loadPreset'), [[c.index]]);
        assert.deepEqual(await order(p, ['loadPreset', 'getRoutingState']), ['loadPreset', 'getRoutingState']);
        assert.equal(await toggleText(p, 'preset'), c.item);
        assert.deepEqual(cableEnds(await cables(p)), c.expect);
        const sent = (await p.calls()).filter(([n]) => n === 'setRouting' || n === 'setInputDest');
        assert.deepEqual(sent, [], 'drawing a preset sends nothing back');
        const panels = await p.eval(() => ['center-panel', 'right-panel'].map((id) => document.getElementById(id).classList.contains('collapsed')));
        assert.deepEqual(panels, [true, true], 'panels unchanged by the preset');
      });
    });
  }

  describe('failed loads', { concurrency: 1 }, () => {
    const FAILURES = [
      { name: 'the text {}', answer: '{}' },
      { name: 'false', answer: false },
      { name: 'an array text', answer: '[1,2]' },
      { name: 'text that is not JSON', answer: 'oops' },
      { name: 'a number', answer: 7 },
    ];
    let p;
    let before;
    beforeEach(async () => {
      if (p) return;
      p = await openPage(env, { host: { factory: { 1: { inputDest: 3, routing: [[2, 5]] }, 4: { answer: '{}', routing: [[7, 8]] } } } });
      await chooseMenuItem(p, 'preset', 'Crunch Classic');
      await p.page.waitForTimeout(300);
      before = cableEnds(await cables(p));
      assert.deepEqual(before, ['guitar-signal>node-3', 'node-3>node-6']);
    });
    afterEach(async () => {
      // the host's routing goes back to the drawn state for the next case
      await p.setHost({ routing: [[2, 5]], inputDest: 3 });
    });
    after(async () => { await p?.close(); });
    for (const f of FAILURES) {
      test(`a load answered with ${f.name} returns the menu to the previous choice and keeps the cables`, async () => {
        await p.setAnswer('loadPreset', f.answer);
        await chooseMenuItem(p, 'preset', 'Angry');
        await p.page.waitForTimeout(400);
        await p.clearAnswer('loadPreset');
        assert.equal(await toggleText(p, 'preset'), 'Crunch Classic');
        const sel = (await menuItems(p, 'preset')).filter((i) => i.selected).map((i) => i.text);
        assert.deepEqual(sel, ['Crunch Classic']);
        assert.deepEqual(cableEnds(await cables(p)), before);
      });
    }
  });

  const ORDERS = [
    { name: 'the older answer arrives first', release: [0, 0] },
    { name: 'the newer answer arrives first', release: [1, 0] },
  ];
  for (const o of ORDERS) {
    test(`two choices in quick succession draw the newer preset once (${o.name})`, async () => {
      await withPage({ hold: ['loadPreset'] }, async (p) => {
        await chooseMenuItem(p, 'preset', 'Angry');
        await chooseMenuItem(p, 'preset', 'Insane');
        assert.equal(await p.pending('loadPreset'), 2);
        // the host has applied both by now; its routing is the newer preset's
        await p.setHost({ routing: [[1, 6], [6, 10]], inputDest: 5 });
        const hints = (d) => `{"expandCircuitPanel":false,"expandPatchbayPanel":false,"inputDest":${d}}`;
        const older = hints(3);
        const newer = hints(5);
        if (o.release[0] === 0) {
          await p.release('loadPreset', 0, older);
          await p.page.waitForTimeout(20);
          await p.release('loadPreset', 0, newer);
        } else {
          await p.release('loadPreset', 1, newer);
          await p.page.waitForTimeout(20);
          await p.release('loadPreset', 0, older);
        }
        await p.page.waitForTimeout(600);
        assert.equal(await toggleText(p, 'preset'), 'Insane');
        assert.deepEqual(cableEnds(await cables(p)), ['guitar-signal>node-5', 'node-2>node-7', 'node-7>speaker-out']);
      });
    });
  }

  test('a preset loaded while the patchbay is collapsed has the right shape once opened', async () => {
    await withPage({ host: { factory: { 2: { inputDest: 1, routing: [[0, 8]] } } } }, async (p) => {
      await chooseMenuItem(p, 'preset', 'High Gain Lead');
      await p.page.waitForTimeout(400);
      await p.openPanel('right-panel');
      const list = await cables(p);
      assert.deepEqual(cableEnds(list), ['guitar-signal>node-1', 'node-1>node-9']);
      const c = list.find((x) => cableEnds([x])[0] === 'node-1>node-9');
      assert.ok(Math.abs(c.nums[2] - 125.2) < 0.02 && Math.abs(c.nums[3] - 280) < 0.02, `control point ${c.nums.slice(2, 4)}`);
      assert.ok(Math.abs(c.arrow.x - 91.6) < 0.02 && Math.abs(c.arrow.y - 280) < 0.02, `arrow ${c.arrow.x},${c.arrow.y}`);
    });
  });
});

describe('user presets', PARALLEL, () => {
  test('with no user presets the menu has exactly the built-in items', async () => {
    await withPage({}, async (p) => {
      await p.waitForCall('listUserPresets');
      await p.page.waitForTimeout(100);
      assert.deepEqual((await menuItems(p, 'preset')).map((i) => i.text), FACTORY);
    });
  });

  test('listed user presets follow a disabled separator as gold items; choosing one loads it by name', async () => {
    await withPage({ host: { userPresets: ['A', 'B'], user: { B: { inputDest: 6, routing: [[3, 4]] } } } }, async (p) => {
      await p.page.waitForTimeout(100);
      const items = await menuItems(p, 'preset');
      assert.deepEqual(items.map((i) => i.text), [...FACTORY, SEPARATOR, 'A', 'B']);
      assert.equal(items[11].pointerEvents, 'none');
      assert.ok(Math.abs(items[11].opacity - 0.5) < 0.01, 'separator at half opacity');
      assert.deepEqual([items[12].color, items[13].color], [GOLD, GOLD]);
      await p.clearLogs();
      await chooseMenuItem(p, 'preset', 'B');
      await p.page.waitForTimeout(400);
      assert.deepEqual(await p.calls('loadUserPresetByName'), [['B']]);
      assert.deepEqual(await p.calls('loadPreset'), []);
      assert.deepEqual(cableEnds(await cables(p)), ['guitar-signal>node-6', 'node-4>node-5']);
    });
  });

  const SAVES = [
    { name: 'both side panels closed', open: [], args: [false, true, true] },
    { name: 'centre panel open', open: ['center-panel'], args: [false, false, true] },
    { name: 'patchbay open', open: ['right-panel'], args: [false, true, false] },
  ];
  for (const s of SAVES) {
    test(`save button with ${s.name} stores the panel state, then opens the dialog`, async () => {
      await withPage({ hold: ['setPanelState'] }, async (p) => {
        for (const panel of s.open) await p.openPanel(panel);
        await p.clearLogs();
        await p.page.click('#save-preset-btn');
        await p.waitForCall('setPanelState');
        await p.page.waitForTimeout(100);
        assert.deepEqual(await p.calls('showSavePresetDialog'), [], 'dialog waits for the panel state');
        await p.release('setPanelState', 0, true);
        await p.waitForCall('showSavePresetDialog');
        assert.deepEqual(await p.calls('setPanelState'), [s.args]);
      });
    });
  }

  const SAVED = [
    { name: 'a built-in name selects that item', listed: [], saved: 'Angry', items: FACTORY, shows: 'Angry' },
    { name: 'a new name without user presets is added with no separator', listed: [], saved: 'My Tone', items: [...FACTORY, 'My Tone'], shows: 'My Tone' },
    { name: 'a new name after user presets is appended', listed: ['A', 'B'], saved: 'C', items: [...FACTORY, SEPARATOR, 'A', 'B', 'C'], shows: 'C' },
    { name: 'an existing user name selects it', listed: ['A', 'B'], saved: 'A', items: [...FACTORY, SEPARATOR, 'A', 'B'], shows: 'A' },
  ];
  for (const s of SAVED) {
    test(`after saving, ${s.name}`, async () => {
      await withPage({ host: { userPresets: s.listed } }, async (p) => {
        await p.page.waitForTimeout(100);
        await p.clearLogs();
        const r = await p.runHostScript(hostScript('preset-saved', s.saved));
        assert.ok(r.ok, r.error);
        await p.page.waitForTimeout(100);
        const items = await menuItems(p, 'preset');
        assert.deepEqual(items.map((i) => i.text), s.items);
        assert.equal(await toggleText(p, 'preset'), s.shows);
        assert.deepEqual(items.filter((i) => i.selected).map((i) => i.text), [s.shows]);
        assert.deepEqual((await p.calls()).filter(([n]) => n.startsWith('load')), [], 'nothing loaded');
      });
    });
  }

  test('load button opens the dialog; the loaded preset is added and its cables drawn, panels untouched', async () => {
    await withPage({}, async (p) => {
      await p.page.click('#load-preset-btn');
      await p.waitForCall('showLoadPresetDialog');
      await p.setHost({ routing: [[2, 9]], inputDest: 3 });
      const r = await p.runHostScript(hostScript('user-preset-loaded', 'Mine', 'true', 'false', 3));
      assert.ok(r.ok, r.error);
      await p.page.waitForTimeout(400);
      assert.equal(await toggleText(p, 'preset'), 'Mine');
      assert.deepEqual((await menuItems(p, 'preset')).map((i) => i.text), [...FACTORY, 'Mine']);
      assert.deepEqual(cableEnds(await cables(p)), ['guitar-signal>node-3', 'node-3>node-10']);
      const panels = await p.eval(() => ['center-panel', 'right-panel'].map((id) => document.getElementById(id).classList.contains('collapsed')));
      assert.deepEqual(panels, [true, true]);
      assert.equal(guitarCables(await cables(p)).length, 1);
    });
  });
});
