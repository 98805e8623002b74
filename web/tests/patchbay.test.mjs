// Patchbay: cable geometry at several window scales, and what dragging,
// removing and re-grabbing cables tells the host.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openPage, approx, chooseMenuItem, cables, cableEnds, dragJack, pointOnCable, jackAt, JACKS,
} from './support/harness.mjs';
import { PARALLEL } from './support/harness.mjs';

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
