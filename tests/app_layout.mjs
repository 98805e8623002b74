// Prints the page's layout as the application test needs it to aim the mouse and crop its
// screenshots: the centres (x, y) and sizes (w, h) of the named elements in the page's own CSS
// pixels (relative to the content's top-left corner, without the scale the page applies to fit the
// window), with both side panels closed and with the patchbay open. Runs the page in Debian's
// chromium without the host bridge.
//   node tests/app_layout.mjs ID...
// "preset:NAME" names an item of the preset menu (measured with the menu open); "tuner:ID" an
// element of the tuner's display (measured with the tuner open); "viewport:ID" an
// element that the page does not scale (the about dialog), measured in window pixels at the
// window size TORVEXEL_LAYOUT_VIEWPORT (WIDTHxHEIGHT, default 483x578).
import { chromium } from "playwright-core";
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const jsDir = process.env.TORVEXEL_JUCE_JS_DIR
    ?? path.join(root, "third_party/juce/modules/juce_gui_extra/native/javascript");
const files = {
    "/": [path.join(root, "web/index.html"), "text/html"],
    "/index.html": [path.join(root, "web/index.html"), "text/html"],
    "/quarn-audio-logo.png": [path.join(root, "web/quarn-audio-logo.png"), "image/png"],
    "/js/juce/index.js": [path.join(jsDir, "index.js"), "text/javascript"],
    "/js/juce/check_native_interop.js": [path.join(jsDir, "check_native_interop.js"), "text/javascript"],
};
const server = http.createServer((req, res) => {
    const entry = files[req.url];
    if (!entry) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { "content-type": entry[1] });
    res.end(fs.readFileSync(entry[0]));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
try {
    const page = await browser.newPage({ viewport: { width: 604, height: 722 } });
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    await page.waitForTimeout(1000);

    const measure = (ids) => page.evaluate((ids) => {
        const container = document.querySelector(".plugin-container");
        const saved = container.style.transform;
        container.style.transform = "none";
        const origin = container.getBoundingClientRect();
        const out = {};
        const find = (id) => {
            if (id.startsWith("tuner:")) return document.getElementById(id.slice(6));
            if (!id.startsWith("preset:")) return document.getElementById(id);
            const menu = document.getElementById("preset-selector-menu");
            return [...(menu?.children ?? [])].find((el) => el.textContent.trim() === id.slice(7));
        };
        for (const id of ids) {
            const el = find(id);
            if (!el) continue;
            const r = el.getBoundingClientRect();
            out[id] = { x: Math.round((r.left + r.width / 2 - origin.left) * 10) / 10,
                        y: Math.round((r.top + r.height / 2 - origin.top) * 10) / 10,
                        w: Math.round(r.width * 10) / 10, h: Math.round(r.height * 10) / 10 };
        }
        container.style.transform = saved;
        return out;
    }, ids);

    const all = process.argv.slice(2);
    const ids = all.filter((id) => !id.startsWith("viewport:"));
    const plain = ids.filter((id) => !id.startsWith("preset:") && !id.startsWith("tuner:"));
    const collapsed = await measure(plain);
    if (ids.some((id) => id.startsWith("tuner:"))) {
        await page.click("#tuner-btn");
        await page.waitForFunction(() => getComputedStyle(document.getElementById("tuner-display")).display !== "none");
        Object.assign(collapsed, await measure(ids.filter((id) => id.startsWith("tuner:"))));
        await page.click("#tuner-btn");
    }
    await page.click("#preset-selector-toggle");
    await page.waitForTimeout(300);
    Object.assign(collapsed, await measure(ids.filter((id) => id.startsWith("preset:"))));
    await page.mouse.click(2, 700);
    await page.evaluate(() => document.getElementById("right-toggle").click());
    await page.waitForTimeout(1200);
    const patchbayOpen = await measure(plain);

    const [vw, vh] = (process.env.TORVEXEL_LAYOUT_VIEWPORT ?? "483x578").split("x").map(Number);
    const unscaled = await browser.newPage({ viewport: { width: vw, height: vh } });
    await unscaled.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    for (const id of all.filter((id) => id.startsWith("viewport:"))) {
        // Measured once the page has laid the element out inside the window: read too early (a
        // loaded machine), a box can still lie outside it.
        await unscaled.waitForFunction((elementId) => {
            const r = document.getElementById(elementId)?.getBoundingClientRect();
            return document.readyState === "complete" && r && r.width > 0 && r.left >= 0 && r.top >= 0
                && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
        }, id.slice(9), { timeout: 30000 });
        const box = await unscaled.locator("#" + id.slice(9)).boundingBox();
        if (box) collapsed[id] = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    }
    process.stdout.write(JSON.stringify({ collapsed, patchbayOpen }) + "\n");
} finally {
    await browser.close();
    server.close();
}
