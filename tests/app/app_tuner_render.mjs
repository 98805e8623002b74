// Renders the page as the application shows it with the tuner open and reading a note, one
// screenshot per note, so the application test can tell which note its own screenshot shows by the
// nearest of them. The page runs in Debian's chromium without the host bridge, at the window size
// TORVEXEL_LAYOUT_VIEWPORT (WIDTHxHEIGHT, default 483x578); the reading reaches it the way the
// host's live readings do (applyReadings), in tune at 440 Hz.
//   node tests/app/app_tuner_render.mjs DIR NOTE[:OCTAVE]...   writes DIR/NOTE.png ("#" as "s": As.png)
import { chromium } from "playwright-core";
import path from "node:path";
import { startServer } from "../../web/tests/support/server.mjs";

const NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
const frequencyOf = (note, octave) => 440 * 2 ** ((NAMES.indexOf(note) - 9) / 12 + octave - 4);

// The page eases its scale to the window: a picture is taken once the page fills the window, is
// not scrolled, and no transition or finite animation runs.
const atRest = ([w, h]) => {
    const r = document.querySelector(".plugin-container").getBoundingClientRect();
    const moving = document.getAnimations().some((a) => a.playState === "running"
        && a.effect?.getComputedTiming?.().iterations !== Infinity);
    return Math.abs(r.left) < 0.5 && Math.abs(r.top) < 0.5 && Math.abs(r.right - w) < 1.5
        && Math.abs(r.bottom - h) < 1.5 && window.scrollX === 0 && window.scrollY === 0 && !moving;
};

const [dir, ...notes] = process.argv.slice(2);
if (!dir || notes.length === 0) {
    process.stderr.write("usage: node tests/app/app_tuner_render.mjs DIR NOTE[:OCTAVE]...\n");
    process.exit(2);
}
const [width, height] = (process.env.TORVEXEL_LAYOUT_VIEWPORT ?? "483x578").split("x").map(Number);
const server = await startServer();
const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
try {
    for (const spec of notes) {
        const [note, octaveText] = spec.split(":");
        const octave = Number(octaveText ?? 2);
        if (!NAMES.includes(note) || !Number.isInteger(octave)) throw new Error(`not a note: ${spec}`);
        const page = await browser.newPage({ viewport: { width, height }, deviceScaleFactor: 1 });
        await page.goto(`${server.url}/index.html`);
        await page.waitForLoadState("load");
        await page.waitForFunction(atRest, [width, height]);
        // The TUNER button opens the tuner on a press (what the page listens for); dispatched
        // rather than clicked, so that nothing scrolls the page to the button.
        await page.evaluate(() => document.getElementById("tuner-btn").dispatchEvent(
            new PointerEvent("pointerdown", { bubbles: true, cancelable: true, button: 0 })));
        const reading = { reference: 440, note, octave, cents: 0, frequency: frequencyOf(note, octave) };
        await page.evaluate((tuner) => window.applyReadings({ tuner }), reading);
        await page.waitForFunction((text) => {
            const display = document.getElementById("tuner-display");
            return getComputedStyle(display).display !== "none"
                && document.getElementById("tuner-note").textContent === text;
        }, `${note}${octave}`);
        await page.waitForFunction(atRest, [width, height]);
        await page.waitForTimeout(200);
        await page.screenshot({ path: path.join(dir, `${note.replace("#", "s")}.png`) });
        await page.close();
    }
} finally {
    await browser.close();
    await server.close();
}
