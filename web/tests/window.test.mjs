// Scale-to-fit, side panels and zoom against a host that sizes its window
// the way the editor does (see support/harness.mjs, PageHandle._resize).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, chooseMenuItem, toggleText } from './support/harness.mjs';
import { PARALLEL } from './support/harness.mjs';

let env;
before(async () => { env = await launchBrowser(); });
after(async () => { await env?.close(); });

const requests = (p, kind) => p.windowRequests.filter((r) => r[0] === kind).map((r) => [r[1], r[2]]);

async function withPage(options, fn) {
  const p = await openPage(env, options);
  try { await fn(p); } finally { await p.close(); }
}

describe('scale to fit', PARALLEL, () => {
  const CASES = [
    { viewport: [483, 578], scale: 0.8 },
    { viewport: [604, 722], scale: 1.0 },
    { viewport: [906, 1444], scale: 1.5 },
    { viewport: [1208, 722], scale: 1.0 },
    { viewport: [700, 1400], scale: 700 / 604 },
  ];
  for (const c of CASES) {
    test(`a ${c.viewport.join(' x ')} window shows the collapsed page at ${c.scale.toFixed(3)} from the top-left corner`, async () => {
      await withPage({}, async (p) => {
        await p.page.setViewportSize({ width: c.viewport[0], height: c.viewport[1] });
        await p.page.waitForTimeout(250);
        await p.settle();
        const box = await p.eval(() => {
          const el = document.querySelector('.plugin-container');
          const r = el.getBoundingClientRect();
          return { left: r.left, top: r.top, w: r.width, h: r.height, cssW: el.offsetWidth, cssH: el.offsetHeight, scrollX: document.documentElement.scrollWidth, vw: innerWidth };
        });
        assert.deepEqual([box.cssW, box.cssH], [604, 722], 'natural size');
        assert.ok(Math.abs(box.w / box.cssW - c.scale) < 0.002, `scale ${box.w / box.cssW}`);
        assert.ok(Math.abs(box.left) < 0.5 && Math.abs(box.top) < 0.5, `placed at ${box.left},${box.top}`);
        assert.ok(box.scrollX <= box.vw, 'no horizontal overflow');
      });
    });
  }
});

describe('window follows the content', PARALLEL, () => {
  test('at start the page asks for 604 x 722 and the window stays 483 x 578', async () => {
    await withPage({}, async (p) => {
      const r = await p.calls('requestWindowResize');
      assert.ok(r.length >= 1);
      assert.deepEqual(r[0], [604, 722, 0]);
      assert.deepEqual(p.page.viewportSize(), { width: 483, height: 578 });
    });
  });

  const PANELS = [
    { toggle: 'center-toggle', panel: 'center-panel' },
    { toggle: 'right-toggle', panel: 'right-panel' },
  ];
  for (const s of PANELS) {
    test(`${s.toggle}: opening asks for 726 x 722 first, closing shrinks back to 604 x 722`, async () => {
      await withPage({}, async (p) => {
        await p.clearLogs();
        await p.page.click(`#${s.toggle}`);
        await p.page.waitForTimeout(900);
        await p.settle();
        const opened = await p.calls('requestWindowResize');
        assert.deepEqual(opened[0], [726, 722, 0], 'first request after the click');
        assert.deepEqual(opened.at(-1).slice(0, 2), [726, 722]);
        assert.ok(opened.every((r) => r[0] >= 604 && r[0] <= 726 && r[1] === 722), JSON.stringify(opened));
        assert.deepEqual(p.page.viewportSize(), { width: Math.trunc(726 * 578 / 722), height: 578 });
        assert.equal(await p.eval((id) => document.getElementById(id).getAttribute('aria-expanded'), s.toggle), 'true');
        const kept = await p.settledScale(578 / 722, 0.005);
        assert.ok(Math.abs(kept - 578 / 722) < 0.005, `scale kept: ${kept}`);

        await p.clearLogs();
        await p.page.click(`#${s.toggle}`);
        await p.page.waitForTimeout(900);
        await p.settle();
        const closed = await p.calls('requestWindowResize');
        assert.ok(closed.length >= 1);
        assert.deepEqual(closed.at(-1).slice(0, 2), [604, 722]);
        for (let i = 1; i < closed.length; i++) assert.ok(closed[i][0] <= closed[i - 1][0], `widths never grow while closing: ${JSON.stringify(closed)}`);
        assert.ok(closed[0][0] < 726, 'no pre-request when closing');
        assert.deepEqual(p.page.viewportSize(), { width: 483, height: 578 });
        assert.equal(await p.eval((id) => document.getElementById(id).getAttribute('aria-expanded'), s.toggle), 'false');
      });
    });
  }

  test('both panels open gives a natural width of 848', async () => {
    await withPage({}, async (p) => {
      await p.openPanel('center-panel');
      await p.openPanel('right-panel');
      const r = await p.calls('requestWindowResize');
      assert.deepEqual(r.at(-1).slice(0, 2), [848, 722]);
      assert.equal(await p.eval(() => document.querySelector('.plugin-container').offsetWidth), 848);
    });
  });

  test('collapsed panels hide their content without display:none and keep the jacks laid out', async () => {
    await withPage({}, async (p) => {
      const r = await p.eval(() => {
        const jack = document.getElementById('node-1');
        const knob = document.getElementById('bias-knob');
        const visible = (el) => {
          for (let e = el; e; e = e.parentElement) {
            const cs = getComputedStyle(e);
            if (cs.display === 'none') return 'display-none';
            if (cs.visibility === 'hidden' || Number(cs.opacity) === 0) return 'hidden';
          }
          return 'visible';
        };
        const jr = jack.getBoundingClientRect();
        return { jack: visible(jack), knob: visible(knob), jackW: jr.width };
      });
      assert.equal(r.jack, 'hidden');
      assert.equal(r.knob, 'hidden');
      assert.ok(r.jackW > 0, 'jack keeps its size while collapsed');
    });
  });
});

describe('zoom menu', PARALLEL, () => {
  const CASES = [
    { item: '125%', open: ['center-panel', 'right-panel'], size: [1060, 903] },
    { item: '100%', open: [], size: [604, 722] },
    { item: '75%', open: [], size: [453, 542] },
    { item: '125%', open: [], size: [755, 903] },
    { item: '100%', open: ['right-panel'], size: [726, 722] },
  ];
  for (const c of CASES) {
    test(`"${c.item}" with ${c.open.length} panel(s) open asks for ${c.size.join(' x ')}`, async () => {
      await withPage({}, async (p) => {
        for (const panel of c.open) await p.openPanel(panel);
        if (c.item === '75%') await chooseMenuItem(p, 'zoom', '100%');
        await p.page.waitForTimeout(300);
        await p.clearLogs();
        await chooseMenuItem(p, 'zoom', c.item);
        await p.page.waitForTimeout(400);
        await p.settle();
        assert.deepEqual(await p.calls('setWindowSize'), [c.size]);
        assert.equal(await toggleText(p, 'zoom'), c.item);
        const vp = p.page.viewportSize();
        const natural = await p.eval(() => [document.querySelector('.plugin-container').offsetWidth, document.querySelector('.plugin-container').offsetHeight]);
        const want = Math.min(vp.width / natural[0], vp.height / natural[1]);
        const scale = await p.settledScale(want, 0.003);
        assert.ok(Math.abs(scale - want) < 0.003, `scaled to the new window: ${scale} vs ${want}`);
      });
    });
  }
});
