// The helicorder card: the day's drum record from the station's archive
// (/api/helicorder, a PNG), today's redrawn every minute as it grows, any
// earlier day by the date picker; a click on a line opens that stretch as
// three components and the intensity over time (/api/traces), zoomed with
// the buttons or by clicking the traces. Loaded after app.js, whose texts,
// t() and language switch it joins.
'use strict';

Object.assign(TEXTS.ja, { helicorder: 'ヘリコーダー (1日の記録)', heliDay: '日付 (UTC)', heliChannel: '成分',
  heliToday: '今日', heliHint: '行をクリックするとその区間の3成分波形を表示します',
  heliClose: '閉じる', heliReport: 'この記録のレポート', heliNoDay: 'この日のアーカイブはありません',
  heliIntensity: '震度', heliLoading: '読み込み中…' });
Object.assign(TEXTS.en, { helicorder: 'Helicorder (the day\'s record)', heliDay: 'Day (UTC)', heliChannel: 'Channel',
  heliToday: 'Today', heliHint: 'Click a line to see that stretch as three components',
  heliClose: 'Close', heliReport: 'Report of this recording', heliNoDay: 'No archive for this day',
  heliIntensity: 'Intensity', heliLoading: 'Loading…' });
Object.assign(TEXTS['zh-Hant'], { helicorder: '滾筒記錄 (全日)', heliDay: '日期 (UTC)', heliChannel: '分量',
  heliToday: '今天', heliHint: '點選一行即可查看該時段的三分量波形',
  heliClose: '關閉', heliReport: '此記錄的報告', heliNoDay: '此日沒有存檔',
  heliIntensity: '震度', heliLoading: '載入中…' });
Object.assign(TEXTS['zh-Hans'], { helicorder: '滚筒记录 (全天)', heliDay: '日期 (UTC)', heliChannel: '分量',
  heliToday: '今天', heliHint: '点击一行即可查看该时段的三分量波形',
  heliClose: '关闭', heliReport: '此记录的报告', heliNoDay: '此日没有存档',
  heliIntensity: '烈度', heliLoading: '加载中…' });
Object.assign(TEXTS.ko, { helicorder: '헬리코더 (하루 기록)', heliDay: '날짜 (UTC)', heliChannel: '성분',
  heliToday: '오늘', heliHint: '줄을 클릭하면 그 구간의 3성분 파형을 봅니다',
  heliClose: '닫기', heliReport: '이 기록의 보고서', heliNoDay: '이 날의 아카이브가 없습니다',
  heliIntensity: '진도', heliLoading: '불러오는 중…' });

const heli = (() => {
  // The picture's layout, as the station draws it (reports/helicorder.h):
  // column 0 at x 110, 1440 columns, lines from y 96 every 24 px (48 lines
  // of 30 min, 1292 px high) or 14 px (96 lines of 15 min).
  const LEFT = 110, COLUMNS = 1440, TOP = 96;
  const geometry = (img) => img.naturalHeight >= 1400
    ? { lines: 96, spacing: 14, minutes: 15 } : { lines: 48, spacing: 24, minutes: 30 };
  const utcToday = () => new Date().toISOString().slice(0, 10);
  let refresh = null;
  let view = null;  // { start: UTC ms, seconds, data }

  function translate() {
    for (const el of $('heliCard').querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
    if (view && view.data) drawStretch();
  }

  function message(key) {
    const m = $('heliMessage');
    m.hidden = !key;
    if (key) { m.dataset.i18n = key; m.textContent = t(key); }
  }

  function load() {
    const date = $('heliDate').value || utcToday();
    const img = $('heliImg');
    img.dataset.date = date;
    img.dataset.loaded = '';
    img.src = '/api/helicorder?date=' + date + '&cha=' + $('heliCha').value + '&t=' + Date.now();
    img.alt = t('helicorder') + ' ' + date;
    clearInterval(refresh);
    // Today grows: drawn again every minute.
    if (date === utcToday()) refresh = setInterval(load, 60000);
  }

  function lineAt(e) {
    const img = $('heliImg');
    const g = geometry(img);
    const scale = img.naturalWidth / img.clientWidth;
    const x = (e.offsetX * scale - LEFT) / COLUMNS, y = (e.offsetY * scale - TOP) / g.spacing;
    if (x < 0 || x >= 1 || y < 0 || y >= g.lines) return null;
    const line = Math.floor(y);
    const dayStart = Date.parse(img.dataset.date + 'T00:00:00Z');
    return { start: dayStart + line * g.minutes * 60000, seconds: g.minutes * 60, at: x };
  }

  async function openStretch(start, seconds) {
    seconds = Math.max(10, Math.min(3600, Math.round(seconds)));
    view = { start, seconds, data: null };
    $('stretch').hidden = false;
    $('stretchTitle').textContent = t('heliLoading');
    const canvas = $('stretchCanvas');
    const points = Math.max(100, Math.min(4000, Math.round(canvas.clientWidth || 800)));
    try {
      const r = await fetch(`/api/traces?start=${Math.floor(start / 1000)}&seconds=${seconds}&points=${points}`,
        { credentials: 'same-origin', cache: 'no-store' });
      if (view.start !== start || view.seconds !== seconds) return;  // another was asked for meanwhile
      if (!r.ok) { $('stretchTitle').textContent = (await r.text()).trim(); return; }
      view.data = await r.json();
      drawStretch();
    } catch (e) { $('stretchTitle').textContent = String(e); }
  }

  function clock(ms) {
    const d = new Date(ms);
    return d.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
  }

  function drawStretch() {
    const d = view.data;
    const canvas = $('stretchCanvas');
    const dpr = window.devicePixelRatio || 1;
    const width = canvas.clientWidth, height = canvas.clientHeight;
    canvas.width = Math.round(width * dpr);
    canvas.height = Math.round(height * dpr);
    const ctx = canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, width, height);
    const end = d.start + d.seconds * 1000;
    const offset = -new Date(d.start).getTimezoneOffset();
    const zone = 'UTC' + (offset < 0 ? '-' : '+') + String(Math.floor(Math.abs(offset) / 60)).padStart(2, '0') + ':' +
      String(Math.abs(offset) % 60).padStart(2, '0');
    $('stretchTitle').textContent = `${new Date(d.start).toLocaleDateString()} ${clock(d.start)} – ${clock(end)} (${zone})` +
      (d.largestIntensity !== undefined ? `  ${t('heliIntensity')} ${d.largestIntensity.toFixed(1)}` : '');
    const report = (d.recordings || []).find((r) => r.report);
    const link = $('stretchReport');
    link.hidden = !report;
    if (report) link.href = report.report;
    const axisHeight = 18;
    const strip = (height - axisHeight) / 4;
    const xOf = (ms) => (ms - d.start) / (end - d.start) * width;
    // Recordings and detections shaded behind the traces.
    for (const [list, colour] of [[d.recordings || [], 'rgba(245,158,51,0.30)'], [d.detections || [], 'rgba(204,120,166,0.30)']]) {
      ctx.fillStyle = colour;
      for (const m of list) {
        const x0 = Math.max(0, xOf(m.start)), x1 = Math.min(width, Math.max(xOf(m.end), x0 + 2));
        if (x1 > x0) ctx.fillRect(x0, 0, x1 - x0, height - axisHeight);
      }
    }
    const names = ['HNE', 'HNN', 'HNZ'];
    names.forEach((name, c) => {
      const ch = d.channels[name];
      let peak = 0;
      for (let i = 0; i < d.points; ++i) {
        if (ch.max[i] !== null) peak = Math.max(peak, Math.abs(ch.max[i]), Math.abs(ch.min[i]));
      }
      const half = Math.max(peak * 1.1, 0.01);
      const top = c * strip, mid = top + strip / 2;
      const y = (v) => mid - v / half * (strip / 2 - 3);
      ctx.strokeStyle = '#33475e';
      ctx.beginPath(); ctx.moveTo(0, top + strip - 0.5); ctx.lineTo(width, top + strip - 0.5); ctx.stroke();
      ctx.strokeStyle = TRACE_COLOURS[c];
      ctx.beginPath();
      for (let i = 0; i < d.points; ++i) {
        if (ch.max[i] === null) continue;
        const x = (i + 0.5) / d.points * width;
        ctx.moveTo(x, y(ch.max[i])); ctx.lineTo(x, y(ch.min[i]) + 0.5);
      }
      ctx.stroke();
      ctx.fillStyle = '#c8d6e5';
      ctx.font = '12px sans-serif';
      ctx.fillText(`${name}  ±${half.toPrecision(2)} gal`, 6, top + 14);
    });
    // The intensity over time, -3 .. 7, each value at its window's end.
    const top = 3 * strip;
    const yI = (v) => top + strip - 4 - (Math.max(-3, Math.min(7, v)) + 3) / 10 * (strip - 8);
    ctx.strokeStyle = TRACE_COLOURS[3];
    ctx.beginPath();
    (d.intensity || []).forEach((p, k) => {
      const x = p.t / d.seconds * width;
      if (k === 0) ctx.moveTo(x, yI(p.i)); else ctx.lineTo(x, yI(p.i));
    });
    ctx.stroke();
    ctx.fillStyle = '#c8d6e5';
    ctx.fillText(t('heliIntensity') + ' (-3 … 7)', 6, top + 14);
    // The time axis in local time.
    const stepSeconds = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900].find((s) => d.seconds / s <= width / 90) || 1800;
    ctx.textAlign = 'center';
    for (let s = Math.ceil(d.start / 1000 / stepSeconds) * stepSeconds; s * 1000 <= end; s += stepSeconds) {
      const x = xOf(s * 1000);
      ctx.strokeStyle = 'rgba(200,214,229,0.25)';
      ctx.beginPath(); ctx.moveTo(x + 0.5, 0); ctx.lineTo(x + 0.5, height - axisHeight); ctx.stroke();
      ctx.fillText(clock(s * 1000), x, height - 4);
    }
    ctx.textAlign = 'start';
    canvas.dataset.drawn = String(d.points);
    canvas.dataset.seconds = String(d.seconds);
  }

  function zoom(factor, at) {
    if (!view) return;
    const centre = view.start + view.seconds * 1000 * (at === undefined ? 0.5 : at);
    const seconds = Math.max(10, Math.min(3600, view.seconds * factor));
    openStretch(Math.round(centre - seconds * 500), seconds);
  }

  function start() {
    const date = $('heliDate');
    date.value = utcToday();
    date.max = utcToday();
    date.addEventListener('change', load);
    $('heliCha').addEventListener('change', load);
    $('heliToday').addEventListener('click', () => { date.value = utcToday(); load(); });
    const img = $('heliImg');
    img.addEventListener('load', () => { message(null); img.hidden = false; img.dataset.loaded = '1'; });
    img.addEventListener('error', () => { message('heliNoDay'); img.hidden = true; });
    img.addEventListener('click', (e) => {
      const hit = lineAt(e);
      if (hit) openStretch(hit.start, hit.seconds);
    });
    $('zoomIn').addEventListener('click', () => zoom(0.5));
    $('zoomOut').addEventListener('click', () => zoom(2));
    $('stretchCanvas').addEventListener('click', (e) => zoom(0.5, e.offsetX / e.target.clientWidth));
    $('stretchClose').addEventListener('click', () => { $('stretch').hidden = true; view = null; });
    $('lang').addEventListener('change', translate);
    window.addEventListener('resize', () => { if (view && view.data) drawStretch(); });
    translate();
    load();
  }

  start();
  return { translate, openStretch };
})();
