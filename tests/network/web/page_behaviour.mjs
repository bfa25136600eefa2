// Drives Debian's chromium (headless, through puppeteer-core) against web
// servers that web_page_behaviour_test.cpp runs in its own process:
//   node page_behaviour.mjs OPEN_URL TOKEN_URL TOKEN OUTDIR
// OPEN_URL serves without a token and 120 recordings; TOKEN_URL asks for
// TOKEN. Steps that need the test to act meet it through files in OUTDIR:
// this script writes "restart" when the station should restart, the test
// writes "restarted" when it has. Prints one JSON line of findings; exits 1
// on a failure.
import { launchChromium, sleep } from './chromium.mjs';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [openUrl, tokenUrl, token, outDir] = process.argv.slice(2);
const failures = [];
const findings = {};
const check = (ok, what) => { if (!ok) failures.push(what); };
const browser = await launchChromium(outDir);

try {
  // Without the token: the page says that it needs one.
  const locked = await browser.newPage();
  locked.on('pageerror', (e) => failures.push('page error: ' + e.message));
  await locked.goto(tokenUrl + '?lang=en', { waitUntil: 'load' });
  await locked.waitForFunction(() => document.getElementById('conn').dataset.i18n === 'tokenNeeded',
    { timeout: 15000 }).catch(() => {});
  findings.withoutToken = await locked.evaluate(() => ({
    badge: document.getElementById('conn').textContent,
    note: document.getElementById('noRecordings').hidden ? '' : document.getElementById('noRecordings').textContent }));
  check(/token/i.test(findings.withoutToken.badge), 'badge without the token: ' + findings.withoutToken.badge);
  check(/\?token=/.test(findings.withoutToken.note), 'note without the token: ' + findings.withoutToken.note);
  // Opened once with it: the address bar loses it, the page works.
  await locked.goto(tokenUrl + '?token=' + token + '&lang=en', { waitUntil: 'load' });
  await locked.waitForFunction(() => document.getElementById('conn').dataset.i18n === 'live', { timeout: 15000 })
    .catch(() => {});
  findings.addressAfterToken = locked.url();
  check(!locked.url().includes('token'), 'the token stays in the address: ' + locked.url());
  check(locked.url().includes('lang=en'), 'the other parameters go with it: ' + locked.url());
  check(await locked.evaluate(() => document.getElementById('conn').dataset.i18n) === 'live', 'not live with the token');
  await locked.close();

  const page = await browser.newPage();
  page.on('pageerror', (e) => failures.push('page error: ' + e.message));
  const listings = [];
  page.on('response', (r) => { if (r.url().includes('/api/recordings?')) listings.push(r.status()); });
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 3 });
  await page.goto(openUrl + '?lang=en', { waitUntil: 'load' });

  // A page of recordings at a time, more on request.
  await page.waitForFunction(() => document.querySelectorAll('#recordings details.rec').length > 0, { timeout: 15000 });
  findings.recordingsShown = await page.$$eval('#recordings details.rec', (d) => d.length);
  check(findings.recordingsShown === 50, 'recordings shown at first: ' + findings.recordingsShown);
  await page.click('#more');
  await page.waitForFunction(() => document.querySelectorAll('#recordings details.rec').length > 50, { timeout: 5000 })
    .catch(() => {});
  findings.recordingsAfterMore = await page.$$eval('#recordings details.rec', (d) => d.length);
  check(findings.recordingsAfterMore === 100, 'recordings after More: ' + findings.recordingsAfterMore);

  // The newest report's plot opens in the browser, not as a download.
  await page.waitForFunction(() => document.querySelector('#recordings img.plot'), { timeout: 5000 }).catch(() => {});
  findings.plot = await page.evaluate(() => {
    const img = document.querySelector('#recordings img.plot');
    const link = img && img.closest('a');
    const png = [...document.querySelectorAll('#recordings .downloads a')].find((a) => a.href.endsWith('.png'));
    return { link: link ? link.getAttribute('href') : null, linkDownloads: link ? link.hasAttribute('download') : null,
      pngDownloads: png ? png.hasAttribute('download') : null };
  });
  check(findings.plot.link && findings.plot.link.endsWith('.png') && !findings.plot.linkDownloads,
    'plot not opened in the page: ' + JSON.stringify(findings.plot));
  check(findings.plot.pngDownloads === false, 'the PNG link downloads');

  // The detections list: each with its verdict in the page's language,
  // the confirming stations and the catalog's earthquake.
  await page.waitForFunction(() => document.querySelectorAll('#detections .det').length > 0, { timeout: 5000 })
    .catch(() => {});
  await page.select('#lang', 'ja');
  findings.detections = await page.$$eval('#detections .det', (rows) => rows.map((r) => r.textContent));
  check(findings.detections.length === 2, 'detections shown: ' + findings.detections.length);
  check(String(findings.detections[0]).includes('地震') && String(findings.detections[0]).includes('neighbour') &&
    String(findings.detections[0]).includes('Kumamoto'), 'the newest detection: ' + findings.detections[0]);
  check(String(findings.detections[1]).includes('局所的な揺れ'), 'the older detection: ' + findings.detections[1]);
  await page.select('#lang', 'en');

  // Asked again after 10 s, the unchanged listing comes as 304.
  await sleep(11000);
  findings.listingStatuses = listings;
  check(listings.includes(304), 'the unchanged listing was sent again: ' + listings.join(','));

  // The station restarts: its sequence numbers begin at 1 again, and the
  // page must follow them.
  await page.waitForFunction(() => Number(document.body.dataset.lastSeq) >= 3000, { timeout: 15000 });
  findings.seqBefore = await page.evaluate(() => Number(document.body.dataset.lastSeq));
  const streamBefore = await page.evaluate(() => document.body.dataset.stream);
  writeFileSync(join(outDir, 'restart'), '');
  for (let i = 0; i < 100 && !existsSync(join(outDir, 'restarted')); ++i) await sleep(100);
  await page.waitForFunction((s) => document.body.dataset.stream !== s && Number(document.body.dataset.lastSeq) > 0,
    { timeout: 15000 }, streamBefore).catch(() => {});
  findings.seqAfter = await page.evaluate(() => Number(document.body.dataset.lastSeq));
  check(findings.seqAfter > 0 && findings.seqAfter < 1000, 'traces frozen after the restart: last ' + findings.seqAfter);
} catch (e) {
  failures.push(String(e && e.stack || e));
} finally {
  await browser.close();
}
findings.failures = failures;
console.log(JSON.stringify(findings));
process.exit(failures.length ? 1 : 0);
