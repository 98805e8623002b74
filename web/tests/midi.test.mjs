// MIDI on the page: the learn menu a right-click opens on a control or a cable's arrow, the mark a
// control wears while the host waits for a control change, the MIDI panel (bindings, program
// changes, receive channel) and its activity light. The host's own script texts and answers come
// from torvexel-page-scripts.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage } from './support/harness.mjs';
import { hostScript } from './support/hostScripts.mjs';

let env;
let p;
const NO_BINDINGS = hostScript('midi-state-json');
before(async () => {
  env = await launchBrowser();
  p = await openPage(env, {
    viewport: { width: 906, height: 1083 },
    answers: { getMidiState: NO_BINDINGS, midiForget: 1, midiRemoveBinding: true, setMidiSettings: true },
    host: { routing: [[2, 7]] },
  });
});
after(async () => {
  assert.deepEqual(p ? await p.unknownCalls() : [], [], 'functions the host does not register were called');
  assert.deepEqual(p ? p.errors : [], [], 'page errors');
  await env?.close();
});

const menu = () => p.eval(() => {
  const m = document.getElementById('midi-menu');
  return { visible: m.classList.contains('visible'), lines: [...m.children].map((c) => c.textContent) };
});
async function rightClick(selector) {
  const c = await p.center(selector);
  await p.page.mouse.click(c.x, c.y, { button: 'right' });
  await p.settle();
}
async function chooseMenu(text) {
  await p.page.locator('#midi-menu .midi-item', { hasText: text }).first().click();
  await p.settle();
}
const waiting = () => p.eval(() => [...document.querySelectorAll('.midi-learning')].map((e) => e.id || e.getAttribute('class')));

describe('learn menu', { concurrency: false }, () => {
  test('a right-click on a control offers MIDI Learn, and choosing it marks the control waiting', async () => {
    await p.clearLogs();
    await rightClick('#gate-knob');
    assert.deepEqual(await menu(), { visible: true, lines: ['MIDI Learn'] });
    await chooseMenu('MIDI Learn');
    assert.deepEqual(await p.calls('midiLearn'), [['gate_threshold']]);
    assert.deepEqual(await waiting(), ['gate-knob']);
    assert.equal((await menu()).visible, false);
  });

  test('the host reporting the learnt binding ends the wait; the menu then shows it and Forget', async () => {
    await p.setAnswer('getMidiState', hostScript('midi-state-json', '1:20:gate_threshold:continuous'));
    const r = await p.runHostScript(hostScript('midi-state', '1:20:gate_threshold:continuous'));
    assert.ok(r.ok, r.error);
    await p.settle();
    assert.deepEqual(await waiting(), []);
    await rightClick('#gate-knob');
    assert.deepEqual((await menu()).lines, ['MIDI Learn', 'CC 20 \u00b7 ch 1', 'Forget']);
    await p.setAnswer('getMidiState', NO_BINDINGS);
    await chooseMenu('Forget');
    assert.deepEqual(await p.calls('midiForget'), [['gate_threshold']]);
    await rightClick('#gate-knob');
    assert.deepEqual((await menu()).lines, ['MIDI Learn']);
    await p.page.keyboard.press('Escape');
    assert.equal((await menu()).visible, false);
  });

  test('a second learn moves the mark; Escape or a click elsewhere stops the wait', async () => {
    await p.clearLogs();
    await rightClick('#bass-knob');
    await chooseMenu('MIDI Learn');
    await rightClick('#tuner-btn');
    await chooseMenu('MIDI Learn');
    assert.deepEqual(await p.calls('midiLearn'), [['bass'], ['tuner']]);
    assert.deepEqual(await waiting(), ['tuner-btn']);
    const cancels = (await p.calls('midiCancelLearn')).length;
    await p.page.keyboard.press('Escape');
    await p.settle();
    assert.deepEqual(await waiting(), []);
    assert.equal((await p.calls('midiCancelLearn')).length, cancels + 1);

    await rightClick('#treble-knob');
    await chooseMenu('MIDI Learn');
    const c = await p.center('.spectrum-block');
    await p.page.mouse.click(c.x, c.y);
    await p.settle();
    assert.deepEqual(await waiting(), []);
    assert.equal((await p.calls('midiCancelLearn')).length, cancels + 2);
  });

  test('a right-click neither switches nor turns the control under it', async () => {
    await p.openPanel('center-panel');
    await p.clearLogs();
    for (const id of ['#bypass-btn', '#mod-beef', '#preamp-knob', '#variac-knob']) {
      await rightClick(id);
      assert.deepEqual((await menu()).lines, ['MIDI Learn'], id);
      await p.page.keyboard.press('Escape');
    }
    await p.settle(60);
    await p.closePanel('center-panel');
    for (const relay of ['bypass', 'mod_beef', 'preamp_gain', 'variac_voltage'])
      assert.deepEqual((await p.relayLog(relay)).filter((e) => e.eventType === 'valueChanged'), [], relay);
  });

  test('the preset menu learns the next and previous preset', async () => {
    await p.clearLogs();
    await rightClick('#preset-selector-toggle');
    assert.deepEqual((await menu()).lines, ['MIDI Learn: next preset', 'MIDI Learn: previous preset']);
    await chooseMenu('previous preset');
    assert.deepEqual(await p.calls('midiLearn'), [['previous_preset']]);
    await p.page.keyboard.press('Escape');
  });

  test("a right-click on a drawn cable's arrow learns that connection", async () => {
    await p.openPanel('right-panel');
    assert.ok((await p.runHostScript(hostScript('midi-routing'))).ok);
    await p.page.waitForFunction(() => document.querySelectorAll('.cable-arrow').length === 1);
    await p.clearLogs();
    await rightClick('.cable-arrow');
    assert.deepEqual((await menu()).lines, ['MIDI Learn']);
    await chooseMenu('MIDI Learn');
    assert.deepEqual(await p.calls('midiLearn'), [['cable:2:7']]);
    assert.equal((await waiting()).length, 1);
    await p.page.keyboard.press('Escape');
    await p.closePanel('right-panel');
  });
});

describe('MIDI panel', { concurrency: false }, () => {
  test('lists the bindings with channel, controller, target and mode, and the settings', async () => {
    await p.setAnswer('getMidiState', hostScript('midi-state-json', 'off:5', '1:20:gate_threshold:continuous', '0:64:next_preset:toggle', '16:3:cable:9:10:latch'));
    await p.page.click('#midi-btn');
    await p.settle();
    const shown = await p.eval(() => ({
      visible: document.getElementById('midi-panel').classList.contains('visible'),
      rows: [...document.querySelectorAll('#midi-bindings tbody tr')].map((r) => [...r.children].slice(0, 4).map((c) => c.textContent)),
      program: document.getElementById('midi-program-switch').textContent,
      channel: document.getElementById('midi-channel').value,
      channelText: document.getElementById('midi-channel').selectedOptions[0].textContent,
      empty: getComputedStyle(document.getElementById('midi-empty')).display,
    }));
    assert.equal(shown.visible, true);
    assert.deepEqual(shown.rows, [
      ['1', '20', 'Noise Gate', 'continuous'],
      ['any', '64', 'Next preset', 'toggle'],
      ['16', '3', 'Cable Node10 > Cabinet', 'latch'],
    ]);
    assert.equal(shown.program, 'OFF');
    assert.equal(shown.channel, '5');
    assert.equal(shown.empty, 'none');
  });

  test('the remove buttons, the program-change switch and the channel reach the host', async () => {
    await p.clearLogs();
    await p.page.locator('#midi-bindings .midi-remove').nth(1).click();
    await p.settle();
    assert.deepEqual(await p.calls('midiRemoveBinding'), [[1]]);
    await p.page.click('#midi-program-switch');
    await p.settle();
    await p.page.selectOption('#midi-channel', '0');
    await p.settle();
    assert.deepEqual(await p.calls('setMidiSettings'), [[true, 5], [false, 0]]);
  });

  test('with no bindings it says how to make one', async () => {
    await p.setAnswer('getMidiState', NO_BINDINGS);
    await p.page.click('#midi-close');
    await p.page.click('#midi-btn');
    await p.settle();
    const s = await p.eval(() => ({
      empty: document.getElementById('midi-empty').textContent,
      shown: getComputedStyle(document.getElementById('midi-empty')).display,
      program: document.getElementById('midi-program-switch').textContent,
      channel: document.getElementById('midi-channel').selectedOptions[0].textContent,
    }));
    assert.equal(s.shown, 'block');
    assert.match(s.empty, /MIDI Learn/);
    assert.equal(s.program, 'ON');
    assert.equal(s.channel, 'Omni');
  });

  test('the activity light blinks when MIDI arrives and goes dark again', async () => {
    const lit = () => p.eval(() => ['midi-activity', 'midi-btn-light'].map((id) => document.getElementById(id).classList.contains('lit')));
    assert.deepEqual(await lit(), [false, false]);
    assert.ok((await p.runHostScript(hostScript('midi-activity'))).ok);
    assert.deepEqual(await lit(), [true, true]);
    await p.page.waitForFunction(() => !document.getElementById('midi-activity').classList.contains('lit'), null, { timeout: 2000 });
    assert.deepEqual(await lit(), [false, false]);
    await p.page.keyboard.press('Escape');
    await p.settle();
    assert.equal(await p.eval(() => document.getElementById('midi-panel').classList.contains('visible')), false);
  });

  test('a tuner switched by MIDI shows on the TUNER button', async () => {
    assert.ok((await p.runHostScript(hostScript('midi-tuner', 'true'))).ok);
    assert.equal(await p.eval(() => document.getElementById('tuner-btn').classList.contains('active')), true);
    assert.ok((await p.runHostScript(hostScript('midi-tuner', 'false'))).ok);
    assert.equal(await p.eval(() => document.getElementById('tuner-btn').classList.contains('active')), false);
  });
});
