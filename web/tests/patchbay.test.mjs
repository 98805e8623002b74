// Patchbay: cable geometry at several window scales, and what dragging,
// removing and re-grabbing cables tells the host.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openPage, approx, chooseMenuItem, cables, cableEnds, dragJack, pointOnCable, jackAt, JACKS,
} from './support/harness.mjs';
import { PARALLEL } from './support/harness.mjs';
import { hostScript } from './support/hostScripts.mjs';

let env;
before(async () => { env = await launchBrowser(); });
after(async () => { await env?.close(); });

const near = (a, b, tol = 0.02) => Math.abs(a - b) <= tol;
const angleNear = (a, b, tol = 0.05) => Math.abs(((a - b + 540) % 360) - 180) <= tol;

// Pairs the host reports after a preset load; each with its expected shape.
const SHAPES = [
  { pair: [0, 8], from: 'node-1', to: 'node-9', cmd: 'Q', ctrl: [[125.2, 280]], arrow: [91.6, 280], angle: 90 },
  { pair: [8, 0], from: 'node-9', to: 'node-1', cmd: 'Q', ctrl: [[-9.2, 280]], arrow: [24.4, 280], angle: -90 },
  { pair: [0, 1], from: 'node-1', to: 'node-2', cmd: 'C', ctrl: [[75.5, 114], [110.5, 114]], arrow: [93, 123], angle: 0 },
  { pair: [1, 0], from: 'node-2', to: 'node-1', cmd: 'C', ctrl: [[110.5, 186], [75.5, 186]], arrow: [93, 177], angle: 180 },
  { pair: [0, 3], from: 'node-1', to: 'node-4', cmd: 'C', ctrl: [[93.02, 168.1], [128.02, 168.1]], arrow: [83.71, 161.2], angle: 21.78, tol: 0.01 },
];
// Cables made by dragging on the same page (jacks untouched by the preset cables).
const DRAWN = [
  { from: 'node-6', to: 'node-10', cmd: 'Q', ctrl: [[179.6, 345]], arrow: [153.8, 345], angle: 90, cls: 'input-cable' },
  { from: 'guitar-signal', to: 'speaker-out', straight: true, arrow: [92, 277.5], angle: 90, cls: 'guitar-cable' },
];

function checkShape(c, s) {
  const tol = s.tol ?? 0.02;
  assert.ok(near(c.start[0], JACKS[s.from][0]) && near(c.start[1], JACKS[s.from][1]), `starts at ${s.from}: ${c.start}`);
  assert.ok(near(c.end[0], JACKS[s.to][0]) && near(c.end[1], JACKS[s.to][1]), `ends at ${s.to}: ${c.end}`);
  if (s.straight) {
    assert.ok(near(c.mid[0], (JACKS[s.from][0] + JACKS[s.to][0]) / 2, 0.1) && near(c.mid[1], (JACKS[s.from][1] + JACKS[s.to][1]) / 2, 0.1), `straight line, middle at ${c.mid}`);
  } else {
    assert.ok(c.commands.includes(s.cmd), `curve ${s.cmd} in ${c.commands}`);
    const ctrl = s.cmd === 'Q' ? [c.nums.slice(2, 4)] : [c.nums.slice(2, 4), c.nums.slice(4, 6)];
    s.ctrl.forEach((pt, i) => assert.ok(near(ctrl[i][0], pt[0], tol + 0.005) && near(ctrl[i][1], pt[1], tol + 0.005), `control point ${i}: ${ctrl[i]} expected ${pt}`));
  }
  assert.ok(c.arrow, 'cable has an arrow');
  assert.ok(near(c.arrow.x, s.arrow[0], tol + 0.005) && near(c.arrow.y, s.arrow[1], tol + 0.005), `arrow at ${c.arrow.x.toFixed(3)},${c.arrow.y.toFixed(3)} expected ${s.arrow}`);
  assert.ok(angleNear(c.arrow.angle, s.angle), `arrow angle ${c.arrow.angle.toFixed(3)} expected ${s.angle}`);
}

describe('cable geometry in panel pixels', PARALLEL, () => {
  for (const scale of [0.8, 1.0, 1.5]) {
    test(`window scale ${scale}: preset cables and dragged cables have the exact shapes`, async () => {
      const p = await openPage(env, {
        viewport: { width: Math.round(604 * scale), height: Math.round(722 * scale) },
        host: { factory: { 5: { inputDest: 0, routing: SHAPES.map((s) => s.pair) } } },
      });
      try {
        await p.openPanel('right-panel');
        await p.page.setViewportSize({ width: Math.round(726 * scale), height: Math.round(722 * scale) });
        await p.page.waitForTimeout(350);
        await p.settle();
        const shown = await p.settledScale(scale, 0.01);
        assert.ok(Math.abs(shown - scale) < 0.01, `page scale ${shown}`);
        await chooseMenuItem(p, 'preset', 'Node Chaos');
        await p.waitForCall('getRoutingState');
        await p.page.waitForTimeout(250);
        let list = await cables(p);
        for (const s of SHAPES) {
          const c = list.find((x) => jackAt(x.start) === s.from && jackAt(x.end) === s.to);
          assert.ok(c, `cable ${s.from} -> ${s.to} drawn; have ${cableEnds(list)}`);
          assert.ok(c.classes.includes('preset-cable'), `preset cable class: ${c.classes}`);
          checkShape(c, s);
        }
        for (const s of DRAWN) {
          await dragJack(p, s.from, s.to);
          list = await cables(p);
          const c = list.find((x) => jackAt(x.start) === s.from && jackAt(x.end) === s.to);
          assert.ok(c, `dragged cable ${s.from} -> ${s.to}; have ${cableEnds(list)}`);
          assert.ok(c.classes.includes(s.cls), `class ${s.cls} in ${c.classes}`);
          checkShape(c, s);
        }
      } finally {
        await p.close();
      }
    });
  }
});

// Each case runs on a fresh page with the patchbay open.
const DRAG_CASES = [
  {
    name: 'jack 3 to jack 6 connects node index 2 to 5',
    steps: [{ drag: ['node-3', 'node-6'] }],
    calls: [['setRouting', [2, 5, true]]],
    cables: ['node-3>node-6'],
  },
  {
    name: 'cabinet to jack 1 connects 10 to 0',
    steps: [{ drag: ['speaker-out', 'node-1'] }],
    calls: [['setRouting', [10, 0, true]]],
    cables: ['speaker-out>node-1'],
  },
  {
    name: 'guitar to the LOW jack sets the input destination 2',
    steps: [{ drag: ['guitar-signal', 'node-2'] }],
    calls: [['setInputDest', [2]]],
    cables: ['guitar-signal>node-2'],
  },
  {
    name: 'guitar to the cabinet sets the input destination 11',
    steps: [{ drag: ['guitar-signal', 'speaker-out'] }],
    calls: [['setInputDest', [11]]],
    cables: ['guitar-signal>speaker-out'],
  },
  {
    name: 'a cable ending at the guitar jack is drawn but sends nothing',
    steps: [{ drag: ['node-5', 'guitar-signal'] }],
    calls: [],
    cables: ['node-5>guitar-signal'],
  },
  {
    name: 'a drop on empty panel sends nothing and leaves no cable or drag marks',
    steps: [{ drag: ['node-5', [93, 250]] }],
    calls: [],
    cables: [],
  },
  {
    name: 'a drop back on the source jack sends nothing',
    steps: [{ drag: ['node-7', 'node-7'] }],
    calls: [],
    cables: [],
  },
  {
    name: 'clicking a cable away from its ends removes it and disconnects',
    steps: [{ drag: ['node-3', 'node-9'] }, { clickCable: ['node-3', 'node-9'] }],
    calls: [['setRouting', [2, 8, true]], ['setRouting', [2, 8, false]]],
    cables: [],
  },
  {
    name: 'clicking the guitar cable away from its ends resets the input destination',
    steps: [{ drag: ['guitar-signal', 'node-5'] }, { clickCable: ['guitar-signal', 'node-5'] }],
    calls: [['setInputDest', [5]], ['setInputDest', [0]]],
    cables: [],
  },
  {
    name: 'a click 15 px from a cable end keeps the cable',
    steps: [{ drag: ['node-7', 'node-8'] }, { clickAlong: ['node-7', 'node-8', 15] }],
    calls: [['setRouting', [6, 7, true]]],
    cables: ['node-7>node-8'],
  },
  {
    name: 'a press 15 px from the source end starts a new drag from that jack',
    steps: [{ drag: ['node-7', 'node-8'] }, { dragAlong: ['node-7', 'node-8', 15, 'node-10'] }],
    calls: [['setRouting', [6, 7, true]], ['setRouting', [6, 9, true]]],
    cables: ['node-7>node-10', 'node-7>node-8'],
  },
  {
    name: 'a press 15 px from the target end starts a new drag from the target jack',
    steps: [{ drag: ['node-3', 'node-5'] }, { dragAlongEnd: ['node-3', 'node-5', 15, 'node-6'] }],
    calls: [['setRouting', [2, 4, true]], ['setRouting', [4, 5, true]]],
    cables: ['node-3>node-5', 'node-5>node-6'],
  },
];

describe('dragging and removing cables', PARALLEL, () => {
  for (const c of DRAG_CASES) {
    test(c.name, async () => {
      const p = await openPage(env);
      try {
        await p.openPanel('right-panel');
        await p.clearLogs();
        for (const s of c.steps) {
          if (s.drag) await dragJack(p, s.drag[0], s.drag[1]);
          if (s.clickCable) {
            const pt = await pointOnCable(p, s.clickCable[0], s.clickCable[1]);
            assert.ok(pt, 'a clickable point on the cable');
            await p.page.mouse.click(pt.x, pt.y);
          }
          if (s.clickAlong || s.dragAlong || s.dragAlongEnd) {
            const [from, to, dist, target] = s.clickAlong || s.dragAlong || s.dragAlongEnd;
            let pt;
            if (s.dragAlongEnd) {
              const len = await p.eval(([f, t, jacks]) => {
                for (const path of document.querySelectorAll('#right-panel path.cable.user-cable')) {
                  const a = path.getPointAtLength(0);
                  if (Math.hypot(a.x - jacks[f][0], a.y - jacks[f][1]) < 1) return path.getTotalLength();
                }
                return null;
              }, [from, to, JACKS]);
              pt = await pointOnCable(p, from, to, { along: len - dist });
            } else pt = await pointOnCable(p, from, to, { along: dist });
            const hit = await p.eval(([x, y]) => {
              const el = document.elementFromPoint(x, y);
              return el && el.classList.contains('cable');
            }, [pt.x, pt.y]);
            assert.ok(hit, 'the point is on the cable stroke, above the jack');
            if (s.clickAlong) await p.page.mouse.click(pt.x, pt.y);
            else {
              const b = await p.center(`#${target}`);
              await p.page.mouse.move(pt.x, pt.y);
              await p.page.mouse.down();
              for (let i = 1; i <= 6; i++) await p.page.mouse.move(pt.x + ((b.x - pt.x) * i) / 6, pt.y + ((b.y - pt.y) * i) / 6);
              await p.page.waitForTimeout(40);
              await p.page.mouse.up();
            }
          }
          await p.settle(100);
        }
        const sent = (await p.calls()).filter(([n]) => n === 'setRouting' || n === 'setInputDest');
        assert.deepEqual(sent, c.calls);
        const list = await cables(p);
        assert.deepEqual(cableEnds(list), c.cables.slice().sort());
        const leftovers = await p.eval(() => ({
          dragLines: document.querySelectorAll('#right-panel .cable.dragging').length,
          marks: document.querySelectorAll('.drag-source, .drag-target').length,
        }));
        assert.deepEqual(leftovers, { dragLines: 0, marks: 0 });
        assert.deepEqual(await p.unknownCalls(), []);
      } finally {
        await p.close();
      }
    });
  }

  test('the cable equaliser popup works without calling unregistered functions', async () => {
    const p = await openPage(env);
    try {
      await p.openPanel('right-panel');
      await dragJack(p, 'node-3', 'node-9');
      const arrow = await p.eval(() => {
        const path = document.querySelector('#right-panel path.cable.user-cable');
        const arrowEl = [...path.parentNode.children].find((el) => el !== path && !el.classList.contains('cable'));
        const r = arrowEl.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      await p.page.mouse.move(arrow.x, arrow.y);
      await p.page.waitForTimeout(250);
      assert.equal(await p.eval(() => document.getElementById('cable-eq-popup').classList.contains('visible')), true, 'popup shown over the arrow');
      await p.page.mouse.click(arrow.x, arrow.y);
      await p.page.waitForTimeout(100);
      await p.eval(() => {
        const s = document.getElementById('cable-eq-low');
        s.value = '6';
        s.dispatchEvent(new Event('input', { bubbles: true }));
        s.dispatchEvent(new Event('change', { bubbles: true }));
      });
      await p.page.click('#cable-eq-phase');
      await p.page.waitForTimeout(100);
      assert.deepEqual(await p.unknownCalls(), []);
      assert.equal((await cables(p)).length, 1, 'clicking the arrow does not remove the cable');
      assert.equal(p.errors.length, 0, p.errors.join('\n'));
    } finally {
      await p.close();
    }
  });
});

// The cable equaliser: what the popup and the arrows show comes from the host, and every change
// goes to the host for the connection the cable stands for.
describe('cable equaliser settings held by the host', PARALLEL, () => {
  // Every drawn cable's ends, whether its arrow is gold, and its arrow's centre on screen.
  const arrows = (p) => p.eval(() => [...document.querySelectorAll('#right-panel path.cable.user-cable')].map((path) => {
    const arrow = [...path.parentNode.children].find((el) => el.classList.contains('cable-arrow'));
    const r = arrow.getBoundingClientRect();
    return { ends: path.parentNode.dataset.source + '>' + path.parentNode.dataset.target, gold: arrow.classList.contains('eq-set'),
      fill: getComputedStyle(arrow).fill, x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }));
  const popupValues = (p) => p.eval(() => ({
    low: Number(document.getElementById('cable-eq-low').value), mid: Number(document.getElementById('cable-eq-mid').value),
    high: Number(document.getElementById('cable-eq-high').value), mix: Number(document.getElementById('cable-eq-mix').value),
    phase: document.getElementById('cable-eq-phase').classList.contains('active'),
    shown: document.getElementById('cable-eq-popup').classList.contains('visible'),
  }));
  // A click on bare page hides the popup (it may cover other arrows and jacks), then the pointer
  // enters the arrow.
  const hide = async (p) => { await p.page.mouse.click(10, 10); await p.page.waitForTimeout(50); };
  const hover = async (p, a) => { await hide(p); await p.page.mouse.move(a.x + 40, a.y + 40); await p.page.mouse.move(a.x, a.y); await p.page.waitForTimeout(100); };
  const slide = (p, id, value) => p.eval(([i, v]) => {
    const s = document.getElementById(i);
    s.value = String(v);
    s.dispatchEvent(new Event('input', { bubbles: true }));
  }, [id, value]);
  const GOLD_FILL = 'rgb(201, 162, 39)';

  test('at start the arrows and the popup show the restored settings, the guitar cable\'s too', async () => {
    // The host's own answer for a restored state: cable 3>9 shaped, the guitar cable shaped.
    const restored = hostScript('cable-eq', 2, 8, -5, 3, 0, 60, 1, -1, 2, 4, 0, 0, 100, 0);
    const p = await openPage(env, { host: { routing: [[2, 8], [4, 6]], inputDest: 3 }, answers: { getCableEQ: restored } });
    try {
      await p.openPanel('right-panel');
      await p.waitForCall('getCableEQ');
      await p.settle(150);
      const list = await arrows(p);
      const by = Object.fromEntries(list.map((a) => [a.ends, a]));
      assert.deepEqual(Object.keys(by).sort(), ['guitar-signal>node-3', 'node-3>node-9', 'node-5>node-7']);
      assert.equal(by['node-3>node-9'].gold, true, 'shaped cable gold');
      assert.equal(by['node-3>node-9'].fill, GOLD_FILL);
      assert.equal(by['guitar-signal>node-3'].gold, true, 'shaped guitar cable gold');
      assert.equal(by['node-5>node-7'].gold, false, 'flat cable white');
      assert.equal(by['node-5>node-7'].fill, 'rgb(255, 255, 255)');

      await hover(p, by['node-3>node-9']);
      assert.deepEqual(await popupValues(p), { low: -5, mid: 3, high: 0, mix: 60, phase: true, shown: true });
      await hover(p, by['guitar-signal>node-3']);
      assert.deepEqual(await popupValues(p), { low: 4, mid: 0, high: 0, mix: 100, phase: false, shown: true });
      await hover(p, by['node-5>node-7']);
      assert.deepEqual(await popupValues(p), { low: 0, mid: 0, high: 0, mix: 100, phase: false, shown: true });
      assert.deepEqual(await p.unknownCalls(), []);
      assert.equal(p.errors.length, 0, p.errors.join('\n'));
    } finally {
      await p.close();
    }
  });

  test('a preset load brings its settings to the arrows and the popup, and a flat one clears them', async () => {
    const shaped = { input: { low: 0, mid: 0, high: 0, mix: 100, phase: 0 }, cables: { '0:3': { low: 7, mid: 0, high: -2, mix: 100, phase: 0 } } };
    const flat = { input: { low: 0, mid: 0, high: 0, mix: 100, phase: 0 }, cables: {} };
    const p = await openPage(env, { host: { factory: {
      5: { inputDest: 0, routing: [[0, 3], [1, 2]], cableEq: shaped },
      2: { inputDest: 0, routing: [[0, 3]], cableEq: flat },
    } } });
    try {
      await p.openPanel('right-panel');
      await chooseMenuItem(p, 'preset', 'Node Chaos');
      await p.waitForCall('getCableEQ', { count: 2 });
      await p.settle(150);
      let by = Object.fromEntries((await arrows(p)).map((a) => [a.ends, a]));
      assert.equal(by['node-1>node-4'].gold, true);
      assert.equal(by['node-2>node-3'].gold, false);
      await hover(p, by['node-1>node-4']);
      assert.deepEqual(await popupValues(p), { low: 7, mid: 0, high: -2, mix: 100, phase: false, shown: true });

      await chooseMenuItem(p, 'preset', 'High Gain Lead');
      await p.waitForCall('getCableEQ', { count: 3 });
      await p.settle(150);
      by = Object.fromEntries((await arrows(p)).map((a) => [a.ends, a]));
      assert.equal(by['node-1>node-4'].gold, false, 'the flat preset whitens the arrow');
      await hover(p, by['node-1>node-4']);
      assert.deepEqual(await popupValues(p), { low: 0, mid: 0, high: 0, mix: 100, phase: false, shown: true });
      assert.equal(p.errors.length, 0, p.errors.join('\n'));
    } finally {
      await p.close();
    }
  });

  test('changes go to the host with the connection\'s indices, and two cables of one pair share them', async () => {
    const p = await openPage(env);
    try {
      await p.openPanel('right-panel');
      await dragJack(p, 'node-3', 'node-9');
      // the second cable between the same jacks, dropped beside the first one's end
      await dragJack(p, 'node-3', [46, 418]);
      let list = await arrows(p);
      assert.deepEqual(list.map((a) => a.ends), ['node-3>node-9', 'node-3>node-9']);

      await p.page.mouse.click(list[1].x, list[1].y);   // pins the popup on the upper arrow
      await p.settle(50);
      await slide(p, 'cable-eq-low', 5);
      await p.waitForCall('setCableEQ');
      await p.waitForCall('getCableEQ', { count: 2 });
      assert.deepEqual((await p.calls('setCableEQ')).at(-1), [2, 8, 5, 0, 0, 100, 0]);
      assert.deepEqual((await p.hostState()).cableEq.cables['2:8'], { low: 5, mid: 0, high: 0, mix: 100, phase: 0 });
      list = await arrows(p);
      assert.deepEqual(list.map((a) => a.gold), [true, true], 'both cables of the pair turn gold');

      // Keyboard: arrow keys move the focused slider by one step while the popup is pinned.
      await p.eval(() => document.getElementById('cable-eq-mid').focus());
      await p.page.keyboard.press('ArrowUp');
      await p.page.keyboard.press('ArrowUp');
      await p.page.keyboard.press('ArrowDown');
      await p.settle(100);
      assert.deepEqual((await p.calls('setCableEQ')).map((c) => c[3]), [0, 1, 2, 1]);
      assert.equal((await popupValues(p)).mid, 1);
      await p.eval(() => document.getElementById('cable-eq-mix').focus());
      await p.page.keyboard.press('ArrowLeft');
      await p.settle(100);
      assert.deepEqual((await p.calls('setCableEQ')).at(-1), [2, 8, 5, 1, 0, 99, 0]);

      // Removing one cable leaves the other with the pair's settings.
      await hide(p);
      const hit = await pointOnCable(p, 'node-3', 'node-9');
      await p.page.mouse.click(hit.x, hit.y);
      await p.settle(100);
      list = await arrows(p);
      assert.equal(list.length, 1);
      assert.equal(list[0].gold, true);
      await hover(p, list[0]);
      assert.deepEqual(await popupValues(p), { low: 5, mid: 1, high: 0, mix: 99, phase: false, shown: true });

      // The guitar cable is the input's: source -1, its destination's index.
      await hide(p);
      await dragJack(p, 'guitar-signal', 'node-2');
      const guitar = (await arrows(p)).find((a) => a.ends === 'guitar-signal>node-2');
      await p.page.mouse.click(guitar.x, guitar.y);
      await p.settle(50);
      await p.page.click('#cable-eq-phase');
      await p.settle(100);
      assert.deepEqual((await p.calls('setCableEQ')).at(-1), [-1, 1, 0, 0, 0, 100, 1]);
      assert.deepEqual((await p.hostState()).cableEq.input, { low: 0, mid: 0, high: 0, mix: 100, phase: 1 });
      assert.deepEqual(await p.unknownCalls(), []);
      assert.equal(p.errors.length, 0, p.errors.join('\n'));
    } finally {
      await p.close();
    }
  });

  test('the stand-in answers setCableEQ and getCableEQ as the host does', async () => {
    const p = await openPage(env);
    try {
      // The same calls made on the host's patchbay and on the stand-in give the same text; a
      // bad pair and a non-finite value change nothing.
      const calls = [[2, 8, -5, 3, 0, 60, 1], [-1, 4, 4, 0, 0, 100, 0], [0, 10, 0, 0, 12, 100, 0], [0, 10, 0, 0, 0, 100, 0], [3, 4, 20, -30, 1, 140, 1]];
      const expected = hostScript('cable-eq', ...calls.flat());
      const got = await p.eval((list) => {
        for (const c of list) window.__fakeHost.answer('setCableEQ', c);
        window.__fakeHost.answer('setCableEQ', [11, 2, 1, 1, 1, 1, 1]);
        window.__fakeHost.answer('setCableEQ', [1, 2, NaN, 1, 1, 1, 1]);
        return window.__fakeHost.answer('getCableEQ', []);
      }, calls);
      assert.equal(got, expected);
    } finally {
      await p.close();
    }
});
});
