// The demonstration page in headless Chromium, against a fresh server of the test's own:
// what a person opening "/" would see, and what the page asks of the server.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { accessSync, constants, mkdirSync } from "node:fs";
import { get } from "node:http";
import { connect } from "node:net";
import { delimiter, dirname, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { chromium } from "playwright-core";

const port = 5000;
const origin = `http://127.0.0.1:${port}`;
const executable = process.env.TINDRAKE_EXECUTABLE;
const screenshotPath = process.env.TINDRAKE_SCREENSHOT;
// sha256 of dist/htmx.min.js in the published htmx.org 2.0.7 package.
const publishedHtmxDigest = "60231ae6ba9db3825eb15a261122d5f55921c4d53b66bf637dc18b4ee27c79f9";

// Debian's Chromium, wherever PATH finds it; never a browser of Playwright's own.
function findChromium() {
  for (const folder of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = join(folder, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  throw new Error("no chromium on PATH");
}

function portTakesConnections() {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

let server;
let serverEnded = false;
let browser;
let page;
const failures = [];
const requests = [];

before(async () => {
  assert.ok(executable, "TINDRAKE_EXECUTABLE names the server to start");
  // A server already on the port would answer in place of ours, with its own count.
  assert.equal(await portTakesConnections(), false, `port ${port} is already taken`);
  server = spawn(executable, [], { stdio: ["ignore", "ignore", "inherit"] });
  server.once("exit", () => (serverEnded = true));
  // Wait for the port, not the banner: the banner is written before the port is bound.
  for (let attempt = 0; !(await portTakesConnections()); ++attempt) {
    assert.ok(!serverEnded, "the server ended before its port was open");
    assert.ok(attempt < 200, "the server's port did not open within 5 s");
    await sleep(25);
  }

  browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: [
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  page.on("request", (request) => requests.push(`${request.method()} ${request.url()}`));
  page.on("requestfailed", (request) =>
    failures.push(`${request.method()} ${request.url()}: ${request.failure()?.errorText}`),
  );
  page.on("response", (response) => {
    // Chromium asks for a favicon by itself; the server rightly answers it with the 404.
    if (response.status() >= 400 && new URL(response.url()).pathname !== "/favicon.ico")
      failures.push(`${response.request().method()} ${response.url()}: ${response.status()}`);
  });
  page.on("pageerror", (error) => failures.push(`page error: ${error.message}`));
}, { timeout: 30000 });

after(async () => {
  await browser?.close();
  if (server && !serverEnded) {
    server.kill("SIGTERM");
    await new Promise((resolve) => server.once("exit", resolve));
  }
}, { timeout: 10000 });

function postsToCounter() {
  return requests.filter((line) => line === `POST ${origin}/counter`).length;
}

// The text of the counter panel with its white space folded, once it reads `text`.
async function waitForCounter(text) {
  await page.waitForFunction(
    (wanted) => document.querySelector("#counter")?.textContent.replace(/\s+/g, " ").includes(wanted),
    text,
    { timeout: 10000 },
  );
}

test("the page is a styled text-mode window whose counter and clock work", { timeout: 60000 }, async () => {
  await page.goto(`${origin}/`, { waitUntil: "load" });

  // TuiCSS's stylesheet: the blue window, the double white fieldset border, monospace text.
  const look = await page.evaluate(() => {
    const window_ = getComputedStyle(document.querySelector("main.tui-window"));
    const fieldset = getComputedStyle(document.querySelector("fieldset.tui-fieldset"));
    // Monospace as a reader sees it: narrow and wide letters take the same width.
    const probe = (text) => {
      const span = document.createElement("span");
      span.textContent = text;
      document.querySelector("main p").append(span);
      const width = span.getBoundingClientRect().width;
      span.remove();
      return width;
    };
    return {
      windowBackground: window_.backgroundColor,
      windowColor: window_.color,
      border: [fieldset.borderTopStyle, fieldset.borderTopWidth, fieldset.borderTopColor],
      fontFamily: getComputedStyle(document.body).fontFamily,
      narrowWidth: probe("iiiiiiiiii"),
      wideWidth: probe("WWWWWWWWWW"),
    };
  });
  assert.equal(look.windowBackground, "rgb(0, 0, 168)");
  assert.equal(look.windowColor, "rgb(255, 255, 255)");
  assert.deepEqual(look.border, ["double", "6px", "rgb(255, 255, 255)"]);
  assert.match(look.fontFamily, /monospace/);
  assert.ok(look.narrowWidth > 0 && look.narrowWidth === look.wideWidth,
    `letters of unequal width: ${look.narrowWidth} and ${look.wideWidth}`);

  // Both scripts ran: htmx 2.0.7 and TuiCSS's controllers.
  const scripts = await page.evaluate(() => ({
    htmx: window.htmx?.version,
    tuicss: typeof window.tabsController,
  }));
  assert.deepEqual(scripts, { htmx: "2.0.7", tuicss: "function" });

  // htmx replaced the loading panel with the counter fragment.
  await waitForCounter("Clicks: 0");
  const button = page.locator("#counter button");
  assert.equal((await button.innerText()).trim(), "Increment");
  assert.equal(postsToCounter(), 0);

  for (const count of [1, 2]) {
    await page.locator("#counter button", { hasText: "Increment" }).click();
    await waitForCounter(`Clicks: ${count}`);
    assert.equal(postsToCounter(), count, "one POST per click");
    assert.equal(await page.locator("#counter").count(), 1, "the panel is replaced, not nested");
  }

  // The server-time panel shows the server's local date and time.
  await page.waitForFunction(
    () => /Server time: \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}/.test(
      document.querySelector("#server-time")?.textContent.replace(/\s+/g, " ") ?? ""),
    null,
    { timeout: 10000 },
  );

  if (screenshotPath) {
    mkdirSync(dirname(screenshotPath), { recursive: true });
    await page.screenshot({ path: screenshotPath, fullPage: true });
  }

  // Every file the page links was fetched from the server.
  for (const path of ["/static/lib/tuicss/tuicss.min.css", "/static/lib/htmx.2.0.7.min.js",
    "/static/lib/tuicss/tuicss.min.js", "/counter", "/time"])
    assert.ok(requests.includes(`GET ${origin}${path}`), `GET ${path} was made`);
  assert.deepEqual(failures, []);
});

test("the served htmx is the published file", { timeout: 10000 }, async () => {
  const answer = await new Promise((resolve, reject) => {
    get(`${origin}/static/lib/htmx.2.0.7.min.js`, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({
        status: response.statusCode,
        contentType: response.headers["content-type"],
        body: Buffer.concat(chunks),
      }));
    }).on("error", reject);
  });
  assert.equal(answer.status, 200);
  assert.equal(answer.contentType, "application/javascript");
  assert.equal(createHash("sha256").update(answer.body).digest("hex"), publishedHtmxDigest);
});
